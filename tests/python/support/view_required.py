"""What the viewer's tests need and how they react when it is missing: a skip
with the reason on a developer's machine, a failure under CI=true, where every
test must run."""

import importlib

import pytest


def on_ci() -> bool:
    import os

    return os.environ.get("CI", "").lower() == "true"


def missing(reason: str) -> None:
    if on_ci():
        pytest.fail(f"{reason} (CI=true: nothing may skip)", pytrace=False)
    pytest.skip(reason)


def require_rerun() -> None:
    try:
        importlib.import_module("rerun")
    except ImportError:
        missing("rerun-sdk is not installed: pip install '.[view]'")


def require_record() -> None:
    try:
        importlib.import_module("vorn_tools.record.reader")
    except ImportError as error:
        missing(f"vorn-record cannot be imported ({error}): pip install '.[record]'")
