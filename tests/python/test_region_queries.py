"""What the module answers for programs: sizes, name rules, error ids, stream
codes, frames by stream id and the listing of regions."""

import os
import sys

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY, publish, unique_region_name
from python_child import run_python, start_python
from region_format import mapped, region_path

GEOMETRIES = [
    # slots, reader_slots, static_bytes_cap, frame_bytes_cap, control_per_reader
    (3, 16, 4096, 65536, 4096),
    (1, 0, 0, 1, 0),
    (2, 3, 100, 1000, 17),
    (7, 1, 65, 63, 64),
]


@pytest.mark.parametrize("geometry", GEOMETRIES, ids=str)
def test_region_size_is_the_size_of_the_region_create_makes(region_name, geometry):
    slots, reader_slots, static_bytes_cap, frame_bytes_cap, control_per_reader = geometry
    size = vorn_core.region_size(*geometry)
    server = vorn_core.Server()
    assert server.create(
        region_name,
        slots=slots,
        reader_slots=reader_slots,
        static_bytes_cap=static_bytes_cap,
        frame_bytes_cap=frame_bytes_cap,
        control_per_reader=control_per_reader,
    ), server.last_error
    try:
        with mapped(region_name) as region:
            header = region.header()
        assert size == header["frames_offset"] + header["slots"] * header["slot_stride"]
        if sys.platform != "win32":
            assert size == os.stat(region_path(region_name)).st_size
    finally:
        server.destroy()


def test_region_size_is_none_where_create_refuses_the_size(region_name):
    huge = (0xFFFF, 1, 64, 0x10000, 64)
    assert vorn_core.region_size(*huge) is None
    server = vorn_core.Server()
    assert not server.create(region_name, *huge)
    assert server.last_error_id == "region_too_large"
    with pytest.raises(vorn_core.ArgumentRangeError, match="slots"):
        vorn_core.region_size(-1, 1, 1, 1, 1)


@pytest.mark.parametrize("nbytes", [0, 1, 8, 9, 16, 100, 4096])
def test_frame_record_size_is_what_a_record_takes_in_a_frame(open_pair, nbytes):
    server, client = open_pair([])
    publish(server, [(1, bytes(nbytes), nbytes), (2, b"x", 1)])
    frame = client.get_latest_frame()
    assert frame is not None
    sizes = vorn_core.frame_record_size(nbytes) + vorn_core.frame_record_size(1)
    assert frame["__metadata__"]["payload_bytes"] == sizes


REFUSED_NAMES = [("", "region_name_empty"), ("a\0b", "region_name_refused")]
if sys.platform != "win32":
    REFUSED_NAMES += [
        ("/", "region_name_refused"),
        ("a/b", "region_name_refused"),
        ("..", "region_name_refused"),
        ("x" * 256, "region_name_refused"),
    ]


@pytest.mark.parametrize(("name", "error_id"), REFUSED_NAMES, ids=lambda v: repr(v)[:12])
def test_a_refused_name_gives_the_id_open_and_create_report(name, error_id):
    refusal = vorn_core.region_name_refusal(name)
    assert refusal is not None and refusal[0] == error_id
    server, client, inspector = vorn_core.Server(), vorn_core.Client(), vorn_core.Inspector()
    assert not server.create(name) and not client.open(name) and not inspector.open(name)
    for each in (server, client, inspector):
        assert each.last_error_id == error_id
        assert refusal[1].startswith(each.last_error)
    if error_id == "region_name_refused":
        assert "is not allowed on this system: " in server.last_error, "the reason tells the rule"


@pytest.mark.parametrize("name", ["plain", "/leading", "//two", "dots.in.it", "x" * 255, "é"])
def test_an_allowed_name_gives_none_and_opens_as_a_region(name):
    assert vorn_core.region_name_refusal(name) is None
    name = name + unique_region_name("")[: max(0, 255 - len(name.encode()))][:8]
    assert vorn_core.region_name_refusal(name) is None
    server = vorn_core.Server()
    assert server.create(name, slots=1, frame_bytes_cap=64), server.last_error
    server.destroy()


def test_last_error_id_follows_the_last_call(region_name):
    server, client, inspector = vorn_core.Server(), vorn_core.Client(), vorn_core.Inspector()
    assert [o.last_error_id for o in (server, client, inspector)] == ["", "", ""]
    assert not client.open(region_name) and not inspector.open(region_name)
    assert client.last_error_id == inspector.last_error_id == "region_not_found"
    assert client.last_error == reasons.region_not_found(region_name)
    assert not server.create(region_name, slots=0)
    assert server.last_error_id == "zero_slots"
    assert server.create(region_name, slots=1, frame_bytes_cap=64)
    try:
        assert server.last_error_id == ""
        assert client.open(region_name) and inspector.open(region_name)
        assert client.last_error_id == inspector.last_error_id == ""
        assert not client.send_control(1, b"x" * 10_000)
        assert client.last_error_id == "control_message_too_long"
        assert not server.publish({99: b"abc"}, 0.0)
        assert server.last_error_id == "stream_not_in_directory"
        assert not server.publish({1: bytes(100)}, 0.0)
        assert server.last_error_id in ("stream_not_in_directory", "record_does_not_fit")
    finally:
        client.close()
        inspector.close()
        server.destroy()


STREAMS = [
    {
        "id": 9,
        "name": "odd layout",
        "dtype_code": vorn_core.DT_F32,
        "components": 3,
        "bytes_per_elem": 12,
        "layout_code": 5,
        "extra": b"\x01\x02",
    },
    {"id": 2, "name": b"raw\xff", "dtype_code": 99, "components": 1, "bytes_per_elem": 1},
]


def test_stream_specs_keep_every_code_and_recreate_the_directory(open_pair, region_name):
    _, client = open_pair(STREAMS)
    inspector = vorn_core.Inspector()
    assert inspector.open(region_name)
    specs = client.get_stream_specs()
    assert specs == inspector.get_stream_specs()
    assert inspector.inspect_raw()["streams"][0]["layout"] == "unknown"
    inspector.close()
    assert [(s["id"], s["name"], s["dtype_code"], s["layout_code"], s["extra"]) for s in specs] == [
        (9, b"odd layout", vorn_core.DT_F32, 5, b"\x01\x02"),
        (2, b"raw\xff", 99, 0, b""),
    ]
    copy = unique_region_name("copy")
    again = vorn_core.Server()
    assert again.create(copy, streams=specs)
    try:
        copied = vorn_core.Client()
        assert copied.open(copy)
        assert copied.get_stream_specs() == specs
        copied.close()
    finally:
        again.destroy()
    assert vorn_core.Client().get_stream_specs() == []


def test_frames_by_id_carry_every_record_under_its_stream_id(open_pair):
    server, client = open_pair(STREAMS)
    publish(server, [(9, bytes(range(24)), 2)], sim_time=2.5)
    by_name, by_id = client.read_frame(), client.read_frame_by_id()
    assert by_name is not None and by_id is not None
    assert list(by_id) == ["__metadata__", 9]
    assert by_id["__metadata__"] == by_name["__metadata__"]
    assert by_id[9]["data"].shape == by_name["odd layout"]["data"].shape == (2, 3)
    assert bytes(by_id[9]["data"]) == bytes(range(24)) and by_id[9]["elem_count"] == 2

    # A name that is not UTF-8 stops a read by name, never a read by id.
    publish(server, [(9, bytes(12), 1), (2, b"\x07", 1)])
    with pytest.raises(UnicodeDecodeError):
        client.read_frame()
    frame = client.read_frame_by_id()
    assert frame is not None and list(frame) == ["__metadata__", 9, 2]
    assert bytes(frame[2]["data"]) == b"\x07" and client.frame_intact(frame)
    assert client.wait_frame_by_id(0) is None, "no frame newer than the last one returned"
    publish(server, [(2, b"\x08", 1)])
    waited = client.wait_frame_by_id(5)
    assert waited is not None and list(waited) == ["__metadata__", 2]
    publish(server, [(2, b"\x09", 1)])
    publish(server, [(2, b"\x0a", 1)])
    assert not client.frame_intact(frame)


HOLDING_PRODUCER = """
import sys, vorn_core
server = vorn_core.Server()
assert server.create(sys.argv[1], slots=1, frame_bytes_cap=64)
print("ready", flush=True)
sys.stdin.read()
"""
KILLED_PRODUCER = """
import os, signal, sys, vorn_core
server = vorn_core.Server()
assert server.create(sys.argv[1], slots=1, frame_bytes_cap=64)
os.kill(os.getpid(), signal.SIGKILL)
"""


def listed(clean=False):
    regions = vorn_core.list_regions(clean)
    assert regions is not None
    return {region["name"]: region for region in regions}


@pytest.mark.skipif(
    sys.platform == "win32", reason=f"{DOES_NOT_APPLY}Windows keeps no listing of file mappings"
)
def test_list_regions_names_holders_and_removes_only_orphans_when_asked():
    live, orphan, foreign = (unique_region_name(label) for label in ("live", "orphan", "foreign"))
    holder = start_python(HOLDING_PRODUCER, live)
    with open(region_path(foreign), "wb") as f:
        f.write(bytes(4096))
    try:
        assert holder.stdout.readline().strip() == "ready"
        assert run_python(KILLED_PRODUCER, orphan).returncode == -9
        regions = listed()
        assert foreign.encode() not in regions
        names = [name for name in regions]
        assert names == sorted(names)
        shown = regions[live.encode()]
        assert shown["holders"] == [holder.pid] and shown["orphaned"] is False
        assert shown["size"] == os.stat(region_path(live)).st_size
        with mapped(live) as region:
            assert shown["session_id"] == region.header()["session_id"]
        assert regions[orphan.encode()]["orphaned"] is True
        assert regions[orphan.encode()]["holders"] == []
        assert os.path.exists(region_path(orphan)), "listing removes nothing"

        cleaned = listed(clean=True)
        assert cleaned[orphan.encode()]["removed"] is True
        assert cleaned[live.encode()]["removed"] is False
        assert not os.path.exists(region_path(orphan))
        assert os.path.exists(region_path(live)) and os.path.exists(region_path(foreign))
        client = vorn_core.Client()
        assert client.open(live), "listing disturbed no holder"
        client.close()
    finally:
        holder.communicate(timeout=60)
        os.unlink(region_path(foreign))
        if os.path.exists(region_path(orphan)):
            os.unlink(region_path(orphan))
