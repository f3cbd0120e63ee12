"""The vorn-bridge command itself: installed as a console script, and helpful without Zenoh."""

import subprocess
import sys
from pathlib import Path

import pytest

from bridge_processes import environment

CONSOLE_SCRIPT = Path(sys.executable).with_name("vorn-bridge")
WITHOUT_ZENOH = "import sys; sys.modules['zenoh'] = None; from vorn_tools.bridge.cli import main; sys.exit(main())"


@pytest.mark.parametrize(
    "args", [["export", "some-region"], ["import", "vorn/x", "--region", "y"], []]
)
def test_without_zenoh_the_command_says_how_to_install_it_and_exits_2(args):
    result = subprocess.run(
        [sys.executable, "-c", WITHOUT_ZENOH, *args],
        env=environment(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert result.returncode == 2
    assert 'pip install "vorn_core[bridge]"' in result.stderr


def test_the_installed_console_script_runs():
    if not CONSOLE_SCRIPT.exists():
        pytest.skip('vorn-bridge is installed by pip install ".[bridge]"')
    result = subprocess.run(
        [str(CONSOLE_SCRIPT), "import", "--help"], capture_output=True, text=True, timeout=60
    )
    assert result.returncode == 0, result.stderr
    assert "--region" in result.stdout and "--connect" in result.stdout
