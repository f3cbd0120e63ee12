"""The inspector: reports on a region that it opens by name and never changes."""

import contextlib
import json
import select
import time

import pytest

import reasons
import vorn_core
from common import make_server, publish
from python_child import run_python, start_python
from region_format import mapped

POINTS = {
    "id": 1,
    "name": "points",
    "dtype_code": vorn_core.DT_F32,
    "components": 3,
    "bytes_per_elem": 12,
    "layout_code": vorn_core.LAYOUT_AOS_VECTOR,
}
LABELS = {
    "id": 2,
    "name": "labels",
    "dtype_code": vorn_core.DT_U8,
    "components": 1,
    "bytes_per_elem": 1,
    "extra": b"\x00\x01",
}
FREE_SLOT = {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": False}
REPORT_KEYS = ["session_id", "static_gen", "frame_seq", "readers_connected", "streams", "readers"]


def publish_frames(server, count):
    for number in range(count):
        publish(server, [(1, bytes(12 * (number + 1)), number + 1)], sim_time=float(number))


@pytest.fixture
def live_region(region_name):
    """A region in use: frames published, one client that read a frame, one
    with control messages waiting in its ring."""
    server = make_server(region_name, streams=[POINTS, LABELS])
    publish_frames(server, 4)
    reading, sending = vorn_core.Client(), vorn_core.Client()
    assert reading.open(region_name) and sending.open(region_name)
    assert reading.get_latest_frame() is not None
    assert sending.send_control(vorn_core.TLV_CONTROL_USER, b"pending")
    yield server, reading, sending
    reading.close()
    sending.close()
    server.destroy()


def assert_closed(inspector):
    assert inspector.get_header_info() == {}
    assert inspector.get_streams_info() == []
    assert inspector.get_readers_info() == []
    assert inspector.inspect() == {}


# --- opening and closing --------------------------------------------------------------------------


def never_opened(inspector, region_name):
    pass


def opened_then_closed(inspector, region_name):
    assert inspector.open(region_name)
    inspector.close()
    inspector.close()


def failed_open_of_a_missing_name(inspector, region_name):
    assert inspector.open(region_name + "-missing") is False
    assert inspector.last_error == reasons.region_not_found(region_name + "-missing")


def open_then_failed_open_of_a_missing_name(inspector, region_name):
    assert inspector.open(region_name)
    assert inspector.last_error == ""
    failed_open_of_a_missing_name(inspector, region_name)


@pytest.mark.parametrize(
    "history",
    [
        never_opened,
        opened_then_closed,
        failed_open_of_a_missing_name,
        open_then_failed_open_of_a_missing_name,
    ],
)
def test_a_closed_inspector_reports_nothing(region_name, history):
    server = make_server(region_name, streams=[POINTS])
    inspector = vorn_core.Inspector()
    history(inspector, region_name)
    assert_closed(inspector)
    server.destroy()


def smaller_than_described(name, header):
    return reasons.truncated(
        name, header["frames_offset"] + header["slots"] * header["slot_stride"]
    )


@pytest.mark.parametrize(
    ("header", "reason"),
    [
        ({"version_major": 1}, lambda name, _: reasons.not_a_region(name)),
        ({"version_major": 3}, lambda name, _: reasons.not_a_region(name)),
        ({"version_minor": 1}, lambda name, _: reasons.not_a_region(name)),
        ({"version_minor": 2**32 - 1}, lambda name, _: reasons.not_a_region(name)),
        ({"magic": 0}, lambda name, _: reasons.not_a_region(name)),
        ({"endian_tag": 0x04030201}, lambda name, _: reasons.not_a_region(name)),
        ({"slots": 0}, lambda name, _: reasons.impossible_sizes(name)),
        ({"frames_offset": 0x10000000}, smaller_than_described),
    ],
    ids=[
        "older major",
        "newer major",
        "newer minor",
        "largest minor",
        "magic",
        "byte order",
        "no frame slots",
        "larger than the object",
    ],
)
@pytest.mark.parametrize("already_open", [False, True], ids=["closed", "open elsewhere"])
def test_open_refuses_a_region_of_another_format_and_ends_closed(
    region_name, header, reason, already_open
):
    server = make_server(region_name)
    other = make_server(region_name + "-other")
    inspector = vorn_core.Inspector()
    if already_open:
        assert inspector.open(region_name + "-other")
    with mapped(region_name) as region:
        region.set_header(**header)
        written = region.header()
    assert inspector.open(region_name) is False
    assert inspector.last_error == reason(region_name, written)
    assert_closed(inspector)
    server.destroy()
    other.destroy()


# --- reports --------------------------------------------------------------------------------------


def test_free_reader_slots_list_as_zeros_and_the_inspector_is_not_counted(region_name):
    server = make_server(region_name, reader_slots=16)
    inspector = vorn_core.Inspector()
    assert inspector.open(region_name)
    assert inspector.get_readers_info() == [FREE_SLOT] * 16
    assert all(type(entry["in_use"]) is bool for entry in inspector.get_readers_info())
    assert inspector.get_header_info()["readers_connected"] == 0
    assert inspector.inspect()["readers_connected"] == 0
    with mapped(region_name) as region:
        assert region.header()["readers_connected"] == 0
    inspector.close()
    server.destroy()


def test_a_stream_lists_extra_only_when_it_has_extra_bytes(region_name):
    server = make_server(
        region_name, streams=[POINTS, LABELS, LABELS | {"id": 3, "name": "tags", "extra": b""}]
    )
    inspector = vorn_core.Inspector()
    assert inspector.open(region_name)
    streams = inspector.get_streams_info()
    assert streams == [
        {
            "id": 1,
            "name": "points",
            "dtype": "float32",
            "dtype_code": 12,
            "components": 3,
            "layout": "vector",
            "bytes_per_elem": 12,
        },
        {
            "id": 2,
            "name": "labels",
            "dtype": "uint8",
            "dtype_code": 3,
            "components": 1,
            "layout": "scalar",
            "bytes_per_elem": 1,
            "extra": b"\x00\x01",
        },
        {
            "id": 3,
            "name": "tags",
            "dtype": "uint8",
            "dtype_code": 3,
            "components": 1,
            "layout": "scalar",
            "bytes_per_elem": 1,
        },
    ]
    assert [list(stream) for stream in streams] == [
        ["id", "name", "dtype", "dtype_code", "components", "layout", "bytes_per_elem"],
        ["id", "name", "dtype", "dtype_code", "components", "layout", "bytes_per_elem", "extra"],
        ["id", "name", "dtype", "dtype_code", "components", "layout", "bytes_per_elem"],
    ]
    inspector.close()
    server.destroy()


def test_inspect_agrees_with_the_separate_reports_the_server_and_a_client(live_region, region_name):
    server, reading, _ = live_region
    inspector = vorn_core.Inspector()
    assert inspector.open(region_name)
    report = inspector.inspect()
    assert list(report) == REPORT_KEYS
    with mapped(region_name) as region:
        header = region.header()
    assert {key: report[key] for key in REPORT_KEYS[:4]} == {
        "session_id": header["session_id"],
        "static_gen": 1,
        "frame_seq": 4,
        "readers_connected": 2,
    }
    assert report["streams"] == inspector.get_streams_info() == reading.get_streams_info()
    assert len(report["streams"]) == 2
    assert report["readers"] == inspector.get_readers_info() == server.snapshot_readers()
    assert [entry["last_frame_seen"] for entry in report["readers"][:3]] == [4, 0, 0]
    assert inspector.get_header_info() == server.get_header_info() == reading.get_header_info()
    assert report is not inspector.inspect()
    inspector.close()


def test_inspect_raw_is_inspect_with_stream_names_as_bytes(live_region, region_name):
    inspector = vorn_core.Inspector()
    assert inspector.inspect_raw() == {}
    assert inspector.open(region_name)
    report, raw = inspector.inspect(), inspector.inspect_raw()
    assert [stream["name"] for stream in raw["streams"]] == [b"points", b"labels"]
    for stream in raw["streams"]:
        stream["name"] = stream["name"].decode()
    assert raw == report
    inspector.close()


def test_inspect_raw_reports_a_name_that_is_not_utf8(region_name):
    server = make_server(region_name, streams=[POINTS | {"name": b"\xffpoints"}])
    inspector = vorn_core.Inspector()
    assert inspector.open(region_name)
    with pytest.raises(UnicodeDecodeError):
        inspector.inspect()
    assert inspector.inspect_raw()["streams"][0]["name"] == b"\xffpoints"
    inspector.close()
    server.destroy()


INSPECTOR_CALLS = [
    ("open", lambda inspector, name: inspector.open(name)),
    ("get_header_info", lambda inspector, name: inspector.get_header_info()),
    ("get_streams_info", lambda inspector, name: inspector.get_streams_info()),
    ("get_readers_info", lambda inspector, name: inspector.get_readers_info()),
    ("inspect", lambda inspector, name: inspector.inspect()),
    ("inspect_raw", lambda inspector, name: inspector.inspect_raw()),
    ("open again", lambda inspector, name: inspector.open(name)),
    ("close", lambda inspector, name: inspector.close()),
    ("close again", lambda inspector, name: inspector.close()),
    ("reopen", lambda inspector, name: inspector.open(name)),
]


def test_no_inspector_call_changes_a_byte_of_a_live_region(live_region, region_name):
    inspector = vorn_core.Inspector()
    with mapped(region_name) as region:
        for call, run in INSPECTOR_CALLS:
            before = region.snapshot()
            run(inspector, region_name)
            assert region.snapshot() == before, call
        before = region.snapshot()
        del inspector
        assert region.snapshot() == before


PUBLISHER = """
import select
import sys
import vorn_core

server = vorn_core.Server()
assert server.create(sys.argv[1], streams=[{"id": 1, "name": "n", "dtype_code": 7, "components": 1,
                                            "bytes_per_elem": 4}])
print("created", flush=True)
number = 0
while not select.select([sys.stdin], [], [], 0)[0]:
    number += 1
    frame = server.begin_frame()
    server.append_stream(frame, 1, number.to_bytes(4, "little"), 1)
    server.publish_frame(frame, float(number))
server.destroy()
"""


@contextlib.contextmanager
def publishing_elsewhere(region_name):
    """A process publishing into region_name until the block ends; yields it
    once the region exists."""
    publisher = start_python(PUBLISHER, region_name)
    try:
        ready, _, _ = select.select([publisher.stdout], [], [], 60)
        assert ready and publisher.stdout.readline() == "created\n", "the publisher did not start"
        yield publisher
    finally:
        publisher.stdin.close()
        assert publisher.wait(timeout=60) == 0, publisher.stderr.read()
        publisher.stdout.close()
        publisher.stderr.close()


def test_frame_seq_never_goes_back_while_another_process_publishes(region_name):
    inspector = vorn_core.Inspector()
    with publishing_elsewhere(region_name):
        assert inspector.open(region_name)
        seen = [inspector.inspect()["frame_seq"]]
        deadline = time.monotonic() + 60
        while len(seen) < 200 or seen[-1] == seen[0]:
            assert time.monotonic() < deadline, "frame_seq did not move"
            seen.append(inspector.inspect()["frame_seq"])
        assert seen == sorted(seen)
        inspector.close()


HOSTILE_READER = """
import json
import sys
import vorn_core

inspector = vorn_core.Inspector()
assert inspector.open(sys.argv[1])
report = inspector.inspect()
print(json.dumps({
    "streams": [stream["name"] for stream in inspector.get_streams_info()],
    "readers": len(inspector.get_readers_info()),
    "report": [[stream["name"] for stream in report["streams"]], len(report["readers"])],
    "slots": inspector.get_header_info()["slots"],
}))
"""

REGION_BYTES = 267584  # the default geometry with one stream directory
READERS_OFFSET = 4224


@pytest.mark.parametrize(
    ("header", "streams", "readers"),
    [
        ({"static_offset": 0xFFFFFFF0}, [], 16),
        ({"static_bytes": 0xFFFFFFFF}, [], 16),
        ({"static_offset": REGION_BYTES - 16}, [], 16),
        ({"readers_offset": 0xFFFFFFC0}, ["points"], 0),
        ({"readers_offset": REGION_BYTES - 128}, ["points"], 2),
        ({"readers_offset": READERS_OFFSET + 4}, ["points"], 0),
        ({"reader_slots": 0xFFFFFFFF}, ["points"], (REGION_BYTES - READERS_OFFSET) // 64),
        ({"reader_slots": 0xFFFFFFFF, "reader_stride": 0}, ["points"], REGION_BYTES // 64),
        ({"reader_stride": 0xFFFFFFFF}, ["points"], 1),
        ({"frames_offset": 128, "slots": 1, "slot_stride": 64}, ["points"], 0),
        ({"frames_offset": 128, "slots": 1, "slot_stride": 32}, [], 0),
    ],
    ids=[
        "directory far outside",
        "directory longer than the view",
        "directory across the end",
        "slots far outside",
        "two slots fit",
        "misaligned slots",
        "more slots than the view holds",
        "zero slot stride",
        "huge slot stride",
        "view shrunk around the directory",
        "view shrunk below the directory's end",
    ],
)
def test_geometry_outside_the_view_gives_what_fits_and_never_crashes(
    region_name, header, streams, readers
):
    server = make_server(region_name, streams=[POINTS])
    with mapped(region_name) as region:
        assert len(region.buffer) == REGION_BYTES
        region.set_header(**header)
    child = run_python(HOSTILE_READER, region_name)
    assert child.returncode == 0, child.stderr
    assert json.loads(child.stdout) == {
        "streams": streams,
        "readers": readers,
        "report": [streams, readers],
        "slots": header.get("slots", 3),
    }
    server.destroy()


def test_producer_pid_names_the_process_that_created_the_region(region_name):
    inspector = vorn_core.Inspector()
    with publishing_elsewhere(region_name) as publisher:
        assert inspector.open(region_name)
        assert inspector.producer_pid() == publisher.pid
        inspector.close()
    assert inspector.producer_pid() == 0


def test_producer_pid_is_0_for_a_region_a_base_format_producer_wrote(region_name):
    server = make_server(region_name, streams=[POINTS])
    inspector = vorn_core.Inspector()
    try:
        assert inspector.open(region_name)
        with mapped(region_name) as region:
            region.set_header(producer_pid=0)
        assert inspector.producer_pid() == 0
    finally:
        inspector.close()
        server.destroy()
