"""Every Python example of the README and of docs/ runs as written: a lone block
as a program of its own, a producer and its consumer as two processes, the
consumer started once the producer runs. Each must exit 0."""

import subprocess
import sys

import pytest

from common import DOES_NOT_APPLY
from doc_examples import runs
from python_child import child_environment

RUN_TIMEOUT_S = 120
RUNS = runs()


def start(block, folder):
    script = folder / f"{block.role}.py"
    script.write_text(block.source, encoding="utf-8")
    return subprocess.Popen(
        [sys.executable, str(script)],
        cwd=folder,
        env=child_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.STDOUT,
        text=True,
    )


def test_the_readme_and_docs_have_examples():
    assert len(RUNS) >= 5
    assert any(len(run) == 2 for run in RUNS)


@pytest.mark.parametrize("run", RUNS, ids=[run[0].name for run in RUNS])
def test_the_example_runs_as_written(run, tmp_path):
    if sys.platform == "win32" and any("/dev/shm" in block.source for block in run):
        pytest.skip(f"{DOES_NOT_APPLY}the example maps the region's file under /dev/shm")
    processes = [start(block, tmp_path) for block in run]
    outputs = []
    try:
        for process in reversed(processes):  # the consumer's end lets the producer end
            outputs.append(process.communicate(timeout=RUN_TIMEOUT_S)[0])
            if process.returncode != 0:
                break  # a producer whose consumer failed waits for nothing
    finally:
        for process in processes:
            if process.poll() is None:
                process.kill()
                process.wait()
    codes = [process.returncode for process in processes]
    assert codes == [0] * len(processes), "\n".join(outputs)
