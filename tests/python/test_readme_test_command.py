"""The README tells what `./dev test` runs as `./dev help` does: every leg that the
help names for it, and every command that runs one of them alone."""

import re
import subprocess
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
# The words by which the help names the legs of ./dev test.
LEGS = [
    "./dev check",
    "warnings as errors",
    "ASan",
    "UBSan",
    "fuzz",
    "Python tests",
    "ThreadSanitizer",
    "Windows",
    "aarch64",
    "wheel",
]


def help_of_test() -> str:
    """The help's entry for `test`: its lines up to the next command."""
    text = subprocess.run(
        [str(REPO / "dev"), "help"], capture_output=True, text=True, timeout=60, check=True
    ).stdout
    entry = re.search(r"^  test  +(.*?)(?=^  \S)", text, re.MULTILINE | re.DOTALL)
    assert entry is not None, text
    return " ".join(entry[1].split())


def test_the_readme_names_every_leg_and_command_the_help_names():
    described = help_of_test()
    readme = " ".join((REPO / "README.md").read_text(encoding="utf-8").split())
    named = [leg for leg in LEGS if leg in described]
    assert len(named) == len(LEGS), f"the help no longer names some legs: {described}"
    assert [leg for leg in named if leg not in readme] == []
    commands = re.findall(r"\((test-[a-z0-9]+)\)", described)
    assert commands, described
    assert [c for c in commands if f"./dev {c}" not in readme] == []
