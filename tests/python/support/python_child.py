"""Python code run in a child interpreter that imports the same vorn_core as the tests.

A crash of the module in a child shows up as the child's exit status instead of
taking the test run down with it.
"""

import os
import subprocess
import sys

import vorn_core

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__)))))


def child_environment() -> dict[str, str]:
    inherited = [path for path in os.environ.get("PYTHONPATH", "").split(os.pathsep) if path]
    paths = [os.path.dirname(vorn_core.__file__), os.path.dirname(__file__), *inherited]
    return os.environ | {"PYTHONPATH": os.pathsep.join(paths)}


def run_python(code: str, *args: str, timeout: float = 60) -> subprocess.CompletedProcess[str]:
    """Runs code to its end; raises subprocess.TimeoutExpired after timeout seconds."""
    return subprocess.run(
        [sys.executable, "-c", code, *args],
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def start_python(code: str, *args: str) -> subprocess.Popen[str]:
    """Starts code with pipes for stdin, stdout and stderr."""
    return subprocess.Popen(
        [sys.executable, "-c", code, *args],
        env=child_environment(),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def from_source() -> tuple[list[str], dict[str, str]]:
    """The command and environment that run the inspector module from this
    checkout, with the vorn_core the tests import."""
    # This checkout's tools come before an installed copy beside the module.
    paths = [
        os.path.join(REPO, "python"),
        os.path.dirname(vorn_core.__file__),
        os.environ.get("PYTHONPATH", ""),
    ]
    return [sys.executable, "-m", "vorn_tools.inspect"], {
        **os.environ,
        "PYTHONPATH": os.pathsep.join(paths),
    }
