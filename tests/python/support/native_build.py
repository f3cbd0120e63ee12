"""Where the native library's installed prefix and the example programs built
against it are: ./dev test installs the library into a prefix, builds
examples/cpp there as a user project would, and names both in the
environment. Tests of the native library skip without them."""

import os
import pathlib
import subprocess

import pytest

PREFIX_VARIABLE = "VORN_NATIVE_PREFIX"
EXAMPLES_VARIABLE = "VORN_NATIVE_EXAMPLES"


def _directory(variable: str) -> pathlib.Path:
    value = os.environ.get(variable)
    if not value:
        pytest.skip(f"{variable} is not set: ./dev test builds the native library and sets it")
    return pathlib.Path(value)


def prefix() -> pathlib.Path:
    return _directory(PREFIX_VARIABLE)


def example(name: str) -> pathlib.Path:
    return _directory(EXAMPLES_VARIABLE) / name


def shared_library() -> pathlib.Path:
    """The installed shared library by its soname, as a loader would find it."""
    (found,) = prefix().glob("lib*/libvorn.so.1")
    return found


class Program:
    """A native program started with stdout as lines; killed if a test leaves it running."""

    def __init__(self, *argv: object, env: dict[str, str] | None = None):
        self.process = subprocess.Popen(
            [str(arg) for arg in argv],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
            env=env,
        )

    def first_line(self) -> str:
        assert self.process.stdout is not None
        return self.process.stdout.readline().strip()

    def finish(self, timeout: float = 60) -> tuple[int, list[str], str]:
        """Its exit status, the rest of its stdout as lines, and its stderr."""
        try:
            out, err = self.process.communicate(timeout=timeout)
        finally:
            self.stop()
        return self.process.returncode, out.splitlines(), err

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.kill()
            self.process.communicate()
