"""Under CI=true a test that cannot run fails, while one that does not apply
to this system stays skipped; without CI both skip."""

import os
import subprocess
import sys
from pathlib import Path
from xml.etree import ElementTree

import pytest

SUPPORT = Path(__file__).parent / "support"

PROBES = {
    "test_probe_tests.py": """
import pytest
from common import DOES_NOT_APPLY

def test_runs():
    pass

def test_cannot_run():
    pytest.skip("no such tool here")

@pytest.mark.skipif(True, reason=f"{DOES_NOT_APPLY}another system")
def test_of_another_system():
    pass
""",
    "test_probe_module.py": """
import pytest

pytest.importorskip("a_module_nobody_installed")

def test_never_collected():
    pass
""",
}


def outcomes(folder: Path, ci: str | None) -> dict[str, str]:
    """test name (or module, for a collection) -> outcome, from a pytest run in a child."""
    environment = {k: v for k, v in os.environ.items() if k != "CI"}
    environment["PYTHONPATH"] = os.pathsep.join([str(SUPPORT), environment.get("PYTHONPATH", "")])
    if ci is not None:
        environment["CI"] = ci
    report = folder / f"report-{ci}.xml"
    subprocess.run(
        [sys.executable, "-m", "pytest", "-p", "ci_skips", "-p", "no:cacheprovider", "-q"]
        + ["--continue-on-collection-errors", "--rootdir", str(folder), f"--junitxml={report}"]
        + [str(folder)],
        env=environment,
        cwd=folder,
        capture_output=True,
        text=True,
        timeout=120,
    )
    found = {}
    for case in ElementTree.parse(report).iter("testcase"):
        kinds = [child.tag for child in case if child.tag in ("failure", "error", "skipped")]
        found[case.get("name", "")] = kinds[0] if kinds else "passed"
    return found


@pytest.fixture(scope="module")
def probes(tmp_path_factory: pytest.TempPathFactory) -> Path:
    folder = tmp_path_factory.mktemp("probes")
    for name, source in PROBES.items():
        (folder / name).write_text(source, encoding="utf-8")
    return folder


@pytest.mark.parametrize(
    ("ci", "expected"),
    [
        (
            "true",
            {
                "test_runs": "passed",
                "test_cannot_run": "failure",
                "test_of_another_system": "skipped",
                "test_probe_module": "error",
            },
        ),
        (
            None,
            {
                "test_runs": "passed",
                "test_cannot_run": "skipped",
                "test_of_another_system": "skipped",
                "test_probe_module": "skipped",
            },
        ),
    ],
    ids=["CI=true", "no CI"],
)
def test_a_skip_fails_under_ci_unless_the_test_does_not_apply(probes, ci, expected):
    assert outcomes(probes, ci) == expected
