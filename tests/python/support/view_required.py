"""What the viewer's tests need: each skips, with the reason, where it is
missing (and so fails under CI=true, as every skip there does: ci_skips.py)."""

import importlib

import pytest


def require_rerun() -> None:
    try:
        importlib.import_module("rerun")
    except ImportError:
        pytest.skip("rerun-sdk is not installed: pip install '.[view]'")


def require_record() -> None:
    try:
        importlib.import_module("vorn_tools.record.reader")
    except ImportError as error:
        pytest.skip(f"vorn-record cannot be imported ({error}): pip install '.[record]'")
