"""A type checker finds the installed stubs from a plain install and holds a
user's code to them: one mypy --strict run over small user scripts, each
checked for the errors it should and should not get."""

import os
import pathlib
import subprocess
import sys
import sysconfig

import pytest

import vorn_core
from common import DOES_NOT_APPLY

SCRIPTS = {
    "uses_every_result.py": """
import time

import vorn_core

server = vorn_core.Server()
streams: list[vorn_core.StreamSpec] = [
    {"id": 1, "name": "pose", "dtype_code": vorn_core.DT_F64, "components": 7, "bytes_per_elem": 56}
]
if not server.create("typing-example", streams=streams):
    raise SystemExit(server.last_error)
frame = server.begin_frame()
ok: bool = server.append_stream(frame, 1, bytes(56), 1) and server.publish_frame(frame, 0.0)
client = vorn_core.Client()
if client.open("typing-example"):
    got = client.read_frame()
    if got is not None:
        stamp: int = got["__metadata__"]["write_seq"]
        view: memoryview = got["pose"]["data"]
        count: int = got["pose"]["elem_count"]
    latest = client.get_latest_frame()
    if latest is not None:
        frame_id: int = latest["__metadata__"]["frame_id"]
    for stream in client.get_streams_info():
        dtype: str = stream["dtype"]
in_use: list[bool] = [reader["in_use"] for reader in server.snapshot_readers()]
reaped: int = server.reap_stale_readers(time.monotonic_ns(), 2_000_000_000)
messages = [(message["reader_id"], message["data"]) for message in server.poll_control()]
reason: str = client.last_error
""",
    "misspelt_stream_key.py": """
import vorn_core

vorn_core.Server().create(
    "typing-example",
    streams=[{"id": 1, "name": "p", "dtype_code": 13, "components": 7, "byte_per_elem": 56}],
)
""",
    "metadata_key_of_a_latest_frame.py": """
import vorn_core

latest = vorn_core.Client().get_latest_frame()
if latest is not None:
    print(latest["__metadata__"]["write_seq"])
""",
    "stream_spec_called.py": """
import vorn_core

spec = vorn_core.StreamSpec(id=1, name="p", dtype_code=13, components=7, bytes_per_elem=56)
""",
    "checksum_in_capitals.py": """
import vorn_core

vorn_core.Server().create("typing-example", checksum="AUTO")
""",
    "frame_may_be_none.py": """
import vorn_core

print(vorn_core.Client().read_frame()["__metadata__"])
""",
}

# For each script, the mypy error codes it must get; any other error fails.
EXPECTED = {
    "uses_every_result.py": set(),
    # the misspelt key is unknown, and the required one it stands for is missing
    "misspelt_stream_key.py": {"typeddict-unknown-key", "typeddict-item"},
    "metadata_key_of_a_latest_frame.py": {"typeddict-item"},
    "frame_may_be_none.py": {"index"},
    # StreamSpec exists for annotations only: the module has none at run time
    "stream_spec_called.py": {"operator"},
    "checksum_in_capitals.py": {"arg-type"},
}


@pytest.fixture(scope="module")
def mypy_errors(tmp_path_factory):
    module = pathlib.Path(vorn_core.__file__).resolve()
    if module.parent != pathlib.Path(sysconfig.get_paths()["platlib"]).resolve():
        pytest.skip(
            f"{DOES_NOT_APPLY}the module under test is not the one installed with its stubs"
        )
    folder = tmp_path_factory.mktemp("user")
    for name, source in SCRIPTS.items():
        (folder / name).write_text(source.lstrip(), encoding="utf-8")
    run = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--show-error-codes", "--no-incremental"]
        + sorted(SCRIPTS),
        cwd=folder,
        capture_output=True,
        text=True,
        timeout=600,
        env=os.environ | {"MYPYPATH": ""},
    )
    errors = {name: set() for name in SCRIPTS}
    for line in run.stdout.splitlines():
        name, _, rest = line.partition(":")
        if name in errors and ": error: " in rest:
            errors[name].add(rest.rsplit("[", 1)[-1].rstrip("]"))
    assert "Cannot find implementation or library stub" not in run.stdout, run.stdout
    return errors, run.stdout


@pytest.mark.parametrize("script", sorted(SCRIPTS))
def test_mypy_strict_finds_the_stubs_and_reports_exactly_the_expected_errors(mypy_errors, script):
    errors, output = mypy_errors
    assert errors[script] == EXPECTED[script], output
