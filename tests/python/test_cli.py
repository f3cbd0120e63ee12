import json
import os
import subprocess
import sys
import time
from pathlib import Path

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY, publish, unique_region_name
from crash_processes import OPENED, hold_as_client, hold_as_producer
from python_child import from_source, run_python
from region_format import region_path
from worker_processes import Flag, ProcessGroup, Stages

REPO = Path(__file__).resolve().parents[2]
CONSOLE_SCRIPT = Path(sys.executable).with_name("vorn-inspect")
RUN_TIMEOUT_S = 60
IMAGE_EXTRA = bytes([32, 0, 0, 0, 24, 0, 0, 0])
STREAMS = [
    {
        "id": 1,
        "name": "counter",
        "dtype_code": vorn_core.DT_U64,
        "components": 1,
        "bytes_per_elem": 8,
    },
    {
        "id": 2,
        "name": "image",
        "dtype_code": vorn_core.DT_U8,
        "components": 3,
        "bytes_per_elem": 1,
        "layout_code": vorn_core.LAYOUT_AOS_VECTOR,
        "extra": IMAGE_EXTRA,
    },
]


def installed():
    if not CONSOLE_SCRIPT.exists():
        pytest.skip("vorn-inspect is installed by `pip install .`")
    return [str(CONSOLE_SCRIPT)], dict(os.environ)


LAUNCHERS = [pytest.param(from_source, id="module"), pytest.param(installed, id="console-script")]


def inspect_cli(launcher, *args):
    command, env = launcher()
    return subprocess.run(
        command + list(args), env=env, capture_output=True, text=True, timeout=RUN_TIMEOUT_S
    )


def publish_frames(server, count):
    for _ in range(count):
        publish(server, [(1, bytes(8), 1)])


@pytest.fixture
def live(region_name):
    """A region that has published 7 frames, with one reader that saw frame 5 and one that saw none."""
    server = vorn_core.Server()
    assert server.create(region_name, streams=STREAMS)
    publish_frames(server, 5)
    reading, idle = vorn_core.Client(), vorn_core.Client()
    assert reading.open(region_name) and reading.get_latest_frame() is not None
    assert idle.open(region_name)
    publish_frames(server, 2)
    yield server
    reading.close()
    idle.close()
    server.destroy()


def inspector_report(name):
    inspector = vorn_core.Inspector()
    assert inspector.open(name)
    try:
        return {
            "header": inspector.get_header_info(),
            "producer_pid": inspector.producer_pid(),
            **inspector.inspect(),
        }
    finally:
        inspector.close()


def reader_line(output, reader_id):
    """The fields of the table row of reader_id: slot, reader_id, heartbeat age (2 fields), last frame, lag."""
    lines = [line.split() for line in output.splitlines() if f"{reader_id:016x}" in line]
    assert len(lines) == 1, output
    return lines[0]


@pytest.mark.parametrize("launcher", LAUNCHERS)
def test_tables_show_the_header_the_streams_and_a_row_per_reader(live, region_name, launcher):
    result = inspect_cli(launcher, region_name)
    assert result.returncode == 0, result.stderr
    assert result.stderr == ""
    out = result.stdout
    assert f"region {region_name}" in out
    assert "streams (2)" in out and "readers (2 of 16 slots in use)" in out
    assert ["producer_pid", str(os.getpid())] in [line.split() for line in out.splitlines()]
    stream_rows = {
        line.split()[1]: line.split()
        for line in out.splitlines()
        if line.split()[1:2] in (["counter"], ["image"])
    }
    assert stream_rows == {
        "counter": ["1", "counter", "uint64", "1", "scalar", "8", "-"],
        "image": ["2", "image", "uint8", "3", "vector", "1", IMAGE_EXTRA.hex()],
    }
    readers = inspector_report(region_name)["readers"]
    reading, idle = readers[0]["reader_id"], readers[1]["reader_id"]
    slot, _, _, _, last_seen, lag = reader_line(out, reading)
    assert (slot, last_seen, lag) == ("0", "5", "2")
    slot, _, _, _, last_seen, lag = reader_line(out, idle)
    assert (slot, last_seen, lag) == ("1", "0", "-")


def test_json_names_the_region_once_each_field_and_the_readers_in_use(live, region_name):
    result = inspect_cli(from_source, region_name, "--json")
    assert result.returncode == 0, result.stderr
    report = inspector_report(region_name)
    streams = report["streams"]
    streams[1]["extra"] = IMAGE_EXTRA.hex()
    got = json.loads(result.stdout)
    ages = [reader.pop("heartbeat_age_ns") for reader in got["readers"]]
    assert got == {
        "name": region_name,
        "producer_pid": os.getpid(),
        "producer_alive": True,
        "header": report["header"] | {"static_gen": report["static_gen"]},
        "streams": streams,
        "readers": [
            {"slot": 0, **report["readers"][0], "lag": 2},
            {"slot": 1, **report["readers"][1], "lag": None},
        ],
    }
    assert got["header"]["frame_seq"] == 7 and got["header"]["readers_connected"] == 2
    assert all(isinstance(age, int) and age >= 0 for age in ages), ages
    every = json.loads(inspect_cli(from_source, region_name, "--json", "--all-readers").stdout)
    assert [reader["slot"] for reader in every["readers"]] == list(range(16))
    assert [reader["in_use"] for reader in every["readers"]] == [True, True] + [False] * 14


def test_watch_refreshes_count_times_with_rate_and_lag_of_each_refresh(live, region_name):
    command, env = from_source()
    watcher = subprocess.Popen(
        command + [region_name, "--watch", "--count", "2", "--interval", "0.5"],
        env=env,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )
    deadline = time.monotonic() + RUN_TIMEOUT_S
    while watcher.poll() is None and time.monotonic() < deadline:
        publish_frames(live, 1)
        time.sleep(0.01)
    out, err = watcher.communicate(timeout=RUN_TIMEOUT_S)
    assert watcher.returncode == 0, err
    reading = inspector_report(region_name)["readers"][0]["reader_id"]
    blocks = [block for block in out.split("\n\n") if block.strip()]
    assert len(blocks) == 2, out
    seqs, rates = [], []
    for block in blocks:
        title = block.splitlines()[0].split()
        assert title[0] == region_name and title[1] == "frame_seq"
        seqs.append(int(title[2]))
        rates.append(title[3])
        assert reader_line(block, reading)[-1] == str(seqs[-1] - 5)
    assert rates[0] == "-"
    assert seqs[1] > seqs[0] and float(rates[1]) > 0


@pytest.mark.parametrize("launcher", LAUNCHERS)
@pytest.mark.parametrize(
    "mode", [[], ["--json"], ["--watch", "--count", "1"]], ids=["tables", "json", "watch"]
)
def test_a_missing_region_is_a_one_line_error_and_exit_code_1(region_name, launcher, mode):
    result = inspect_cli(launcher, region_name, *mode)
    assert result.returncode == 1
    assert len(result.stderr.splitlines()) == 1 and region_name in result.stderr
    if mode == ["--json"]:
        assert json.loads(result.stdout) == {
            "name": region_name,
            "error": {"id": "region_not_found", "reason": reasons.region_not_found(region_name)},
        }
    else:
        assert result.stdout == ""


def test_a_region_whose_producer_died_shows_it_and_an_orphan_says_so(region_name):
    produced, opened = Stages(1), Stages(1)
    with ProcessGroup() as group:
        producer = group.start(hold_as_producer, region_name, produced, 0, Flag())
        produced.wait_all(OPENED, 60, [producer])
        client = group.start(hold_as_client, region_name, opened, 0)
        opened.wait_all(OPENED, 60, [client])
        alive = [inspect_cli(from_source, region_name, *mode) for mode in MODES]
        producer.kill()
        gone = [inspect_cli(from_source, region_name, *mode) for mode in MODES]
        client.kill()
    orphan = inspect_cli(from_source, region_name, "--json")
    assert json.loads(orphan.stdout)["error"] == {
        "id": "region_orphaned",
        "reason": reasons.orphaned(region_name),
    }
    assert orphan.returncode == 1 and "orphaned" in orphan.stderr
    vorn_core.Server().create(region_name)  # removes the orphan
    for results, alive_word, table_word, is_alive in [
        (alive, "alive", "yes", True),
        (gone, "gone", "no:", False),
    ]:
        tables, watch, as_json = (result.stdout for result in results)
        assert ["producer_alive", table_word] == next(
            line.split()[:2] for line in tables.splitlines() if line.startswith("producer_alive")
        )
        assert f"producer {alive_word}" in watch.splitlines()[0]
        assert json.loads(as_json)["producer_alive"] is is_alive


MODES = [[], ["--watch", "--count", "1"], ["--json"]]


ODD_NAMES = [b"\xff\xfenot-utf8", b"bell\x07", b"esc\x1b[31mred", b"two\nlines"]


@pytest.fixture
def odd_names(region_name):
    """A region whose stream names are not UTF-8 or hold control characters."""
    server = vorn_core.Server()
    streams = [
        {"id": i, "name": name, "dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}
        for i, name in enumerate(ODD_NAMES)
    ]
    assert server.create(region_name, streams=streams)
    yield server
    server.destroy()


def test_tables_escape_names_that_are_not_utf8_or_hold_control_characters(odd_names, region_name):
    command, env = from_source()
    result = subprocess.run(
        command + [region_name], env=env, capture_output=True, timeout=RUN_TIMEOUT_S
    )
    assert result.returncode == 0, result.stderr
    assert not any(byte in result.stdout for byte in (b"\x1b", b"\x07", b"\xff"))
    out = result.stdout.decode("ascii")
    for shown in [r"\xff\xfenot-utf8", r"bell\x07", r"esc\x1b[31mred", r"two\nlines"]:
        assert shown in out


def test_json_stays_valid_with_names_that_are_not_utf8(odd_names, region_name):
    result = inspect_cli(from_source, region_name, "--json")
    assert result.returncode == 0, result.stderr
    names = [stream["name"] for stream in json.loads(result.stdout)["streams"]]
    assert names == [name.decode("utf-8", "backslashreplace") for name in ODD_NAMES]


KILLED_PRODUCER = """
import os, signal, sys, vorn_core
server = vorn_core.Server()
assert server.create(sys.argv[1], slots=1, frame_bytes_cap=64)
os.kill(os.getpid(), signal.SIGKILL)
"""


def listed(*args):
    result = inspect_cli(from_source, "--list", "--json", *args)
    assert result.returncode == 0, result.stderr
    return {region["name"]: region for region in json.loads(result.stdout)}


@pytest.mark.skipif(sys.platform == "win32", reason=f"{DOES_NOT_APPLY}lists /dev/shm")
def test_list_shows_our_regions_with_their_holders_and_clean_removes_only_orphans():
    live, orphan, foreign = (unique_region_name(label) for label in ("live", "orphan", "foreign"))
    server = vorn_core.Server()
    assert server.create(live, slots=1, frame_bytes_cap=64)
    with open(region_path(foreign), "wb") as f:
        f.write(bytes(4096))
    try:
        assert run_python(KILLED_PRODUCER, orphan).returncode == -9
        assert os.path.exists(region_path(orphan))

        regions = listed()
        assert foreign not in regions
        assert regions[live]["orphaned"] is False and os.getpid() in regions[live]["holders"]
        assert regions[orphan]["orphaned"] is True and regions[orphan]["holders"] == []
        assert os.path.exists(region_path(orphan)), "listing removes nothing"

        table = inspect_cli(from_source, "--list")
        assert table.returncode == 0, table.stderr
        assert any(
            line.split()[0] == orphan and line.split()[-1] == "orphaned"
            for line in table.stdout.splitlines()
        )

        cleaned = listed("--clean")
        assert cleaned[orphan]["removed"] is True and cleaned[live]["removed"] is False
        assert not os.path.exists(region_path(orphan))
        assert os.path.exists(region_path(live)) and os.path.exists(region_path(foreign))
        assert vorn_core.Client().open(live)
    finally:
        server.destroy()
        os.unlink(region_path(foreign))
        if os.path.exists(region_path(orphan)):
            os.unlink(region_path(orphan))


@pytest.mark.parametrize(
    "args",
    [[], ["NAME", "--list"], ["--clean", "NAME"], ["--list", "--watch"]],
    ids=["nothing", "name and list", "clean without list", "list and watch"],
)
def test_list_and_a_name_exclude_each_other(args):
    result = inspect_cli(from_source, *args)
    assert result.returncode == 2 and result.stdout == ""


def test_a_name_that_is_not_utf8_opens_as_its_bytes_and_as_the_tables_show_it(region_name):
    name = region_name.encode() + b"-\xff"
    shown = region_name + r"-\xff"
    server = vorn_core.Server()
    assert server.create(name, streams=STREAMS)
    try:
        command, env = from_source()
        for argument in (name, shown.encode()):
            result = subprocess.run(
                [part.encode() for part in command] + [argument],
                env=env,
                capture_output=True,
                timeout=RUN_TIMEOUT_S,
            )
            assert result.returncode == 0, result.stderr
            assert result.stdout.decode("ascii").startswith(f"region {shown}\n")
        if sys.platform != "win32":
            assert shown in listed(), "--list shows the name the tables take"
    finally:
        server.destroy()


def test_a_missing_name_that_is_not_utf8_is_reported_escaped(region_name):
    command, env = from_source()
    result = subprocess.run(
        [part.encode() for part in command] + [region_name.encode() + b"-\xfe"],
        env=env,
        capture_output=True,
        timeout=RUN_TIMEOUT_S,
    )
    assert result.returncode == 1 and result.stdout == b""
    assert result.stderr.decode("ascii") == (
        f"vorn-inspect: no region named '{region_name}-\\xfe' can be opened: "
        "none exists, or it belongs to another user\n"
    )


@pytest.mark.skipif(sys.platform == "win32", reason=f"{DOES_NOT_APPLY}POSIX pipes")
@pytest.mark.parametrize(
    "mode",
    [[], ["--json"], ["--watch", "--count", "3", "--interval", "0.01"], ["--list"]],
    ids=["tables", "json", "watch", "list"],
)
def test_a_closed_pipe_ends_the_output_quietly(live, region_name, mode):
    command, env = from_source()
    reader, writer = os.pipe()
    os.close(reader)  # as `| head` does once it has its lines
    try:
        result = subprocess.run(
            command + (mode if mode == ["--list"] else [region_name, *mode]),
            env=env,
            stdout=writer,
            stderr=subprocess.PIPE,
            text=True,
            timeout=RUN_TIMEOUT_S,
        )
    finally:
        os.close(writer)
    assert result.stderr == ""
    assert result.returncode == 1
