"""Under CI=true a test or a test module that cannot run here fails, with the
reason it gives, instead of being skipped; only a skip whose reason starts
with DOES_NOT_APPLY (a test of another system, or of a build this run does
not test) stays a skip. conftest.py takes the hooks from here."""

import os
from typing import Any

import pytest

from common import DOES_NOT_APPLY


def _fails_in_ci(report: pytest.TestReport | pytest.CollectReport) -> None:
    if os.environ.get("CI") != "true" or not report.skipped or hasattr(report, "wasxfail"):
        return
    longrepr: Any = report.longrepr
    reason = longrepr[2] if isinstance(longrepr, tuple) else str(longrepr)
    if reason.removeprefix("Skipped: ").startswith(DOES_NOT_APPLY):
        return
    report.outcome = "failed"
    report.longrepr = f"CI=true, and this cannot run here: {reason}"


@pytest.hookimpl(hookwrapper=True)
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Any:
    outcome = yield
    _fails_in_ci(outcome.get_result())


@pytest.hookimpl(hookwrapper=True)
def pytest_make_collect_report(collector: pytest.Collector) -> Any:
    outcome = yield
    _fails_in_ci(outcome.get_result())
