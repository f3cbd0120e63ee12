"""Sizes of the stress tests.

Every count a stress test uses goes through scaled(), so one environment
variable turns the CI-sized run into a soak, for example
VORN_STRESS_SCALE=20 pytest -rA tests/python/test_stress_torn_reads.py
"""

import os


def scale() -> float:
    return float(os.environ.get("VORN_STRESS_SCALE", "1"))


def scaled(count: int) -> int:
    return max(1, round(count * scale()))


def report(test: str, figures: dict[str, object]) -> None:
    """Prints a test's figures (shown by pytest -rA or -s) and appends them to
    the file named by VORN_STRESS_REPORT, when it is set."""
    line = f"{test}: " + ", ".join(f"{key}={value}" for key, value in figures.items())
    print(line)
    path = os.environ.get("VORN_STRESS_REPORT")
    if path:
        with open(path, "a", encoding="utf-8") as out:
            out.write(line + "\n")
