import os
import types

import pytest

import reasons
import vorn_core
from common import HEADER_INFO_KEYS, POINTS, publish
from foreign_handles import HANDLES_OF_ANOTHER_REGION, NO_REGION, NOT_A_HANDLE, foreign_capsule
from region_format import (
    ENDIAN_TAG,
    FEATURE_PUBLICATION_COUNTER,
    MAGIC,
    fnv,
    frame_record,
    mapped,
    payload_checksum,
    stream_descriptor,
)

VECTORS = POINTS | {"components": 3}


@pytest.fixture
def server_arguments():
    return {"streams": [VECTORS]}


def test_create_lays_out_header_directory_and_slots(server, region_name):
    with mapped(region_name) as region:
        header = region.header()
        assert len(region.buffer) == 267584
        assert header | {"session_id": 0, "static_hash": 0} == {
            "magic": MAGIC,
            "version_major": 2,
            "version_minor": 0,
            "endian_tag": ENDIAN_TAG,
            "producer_pid": os.getpid(),
            "session_id": 0,
            "static_gen": 1,
            "features": FEATURE_PUBLICATION_COUNTER,
            "static_hash": 0,
            "static_offset": 128,
            "static_bytes_cap": 4096,
            "static_bytes": 48,
            "slots": 3,
            "slot_stride": 65600,
            "frames_offset": 70784,
            "frame_bytes_cap": 65536,
            "reader_slots": 16,
            "reader_stride": 64,
            "readers_offset": 4224,
            "control_offset": 5248,
            "control_per_reader": 4096,
            "control_stride": 4096,
            "publications": 0,
            "frame_seq": 0,
            "last_published": 0,
            "readers_connected": 0,
            "write_index": 0,
            "frame_waiters": 0,
        }
        assert region.directory() == stream_descriptor(1, 3, 3, 0, 1, b"pts")
        assert header["static_hash"] == fnv(region.directory())
        assert header["session_id"] != 0
        for index in range(3):
            assert region.slot(index) == {
                "session_id": header["session_id"],
                "frame_seq": 0,
                "sim_time": 0.0,
                "payload_bytes": 0,
                "tlv_count": 0,
                "checksum": 0,
            }
        assert all(
            region.reader(i) == {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": 0}
            for i in range(16)
        )
        assert all(region.ring_positions(i) == (0, 0) for i in range(16))


def test_header_info_reports_the_region(server):
    info = server.get_header_info()
    assert list(info) == HEADER_INFO_KEYS
    assert info | {"session_id": 0} == {
        "magic": MAGIC,
        "version_major": 2,
        "version_minor": 0,
        "session_id": 0,
        "slots": 3,
        "frame_bytes_cap": 65536,
        "reader_slots": 16,
        "control_per_reader": 4096,
        "frame_seq": 0,
        "readers_connected": 0,
    }


def test_every_create_gets_a_new_session_id(server, region_name):
    first = server.get_header_info()["session_id"]
    assert server.create(region_name)
    assert server.get_header_info()["session_id"] != first


def test_defaults_and_keywords_give_the_same_region(region_name):
    server = vorn_core.Server()
    assert server.create(region_name)
    by_default = server.get_header_info()
    assert server.create(
        streams=[],
        control_per_reader=4096,
        frame_bytes_cap=65536,
        static_bytes_cap=4096,
        reader_slots=16,
        slots=3,
        name=region_name,
    )
    assert server.get_header_info() | {"session_id": 0} == by_default | {"session_id": 0}
    with mapped(region_name) as region:
        assert region.header()["static_bytes"] == region.header()["static_gen"] == 0


@pytest.mark.parametrize(
    ("arguments", "reason"),
    [
        ({"name": ""}, "the region name is empty"),
        ({"name": "a/b"}, reasons.name_not_allowed("a/b", reasons.SLASH_INSIDE)),
        ({"slots": 0}, "slots is 0: a region needs at least one frame slot"),
        ({"frame_bytes_cap": 0}, "frame_bytes_cap is 0: frames need room for at least one record"),
        (
            {"static_bytes_cap": 32, "streams": [VECTORS]},  # the 48-byte directory does not fit
            "the stream directory takes 48 bytes, more than static_bytes_cap 32",
        ),
        (
            {"control_per_reader": 1},  # too small to hold the ring's two positions
            "control_per_reader 1 is too small for a ring: give 0 (no rings) or at least 16",
        ),
        (
            {"control_per_reader": 15},
            "control_per_reader 15 is too small for a ring: give 0 (no rings) or at least 16",
        ),
        (
            {"slots": 2, "frame_bytes_cap": 0xFFFFFFFF},  # more than 2^32 bytes
            "the region would be 4 GiB or larger (slots 2, frame_bytes_cap 4294967295, "
            "reader_slots 16, control_per_reader 4096)",
        ),
        (
            {"streams": [VECTORS, VECTORS | {"name": "other"}]},
            "stream id 1 is given to more than one stream",
        ),
        (
            {"streams": [VECTORS, VECTORS | {"id": 2}]},
            "stream name 'pts' is given to more than one stream",
        ),
        (
            {"streams": [VECTORS | {"name": "pts\0a"}, VECTORS | {"id": 2}]},  # one key twice
            "stream name 'pts' is given to more than one stream",
        ),
    ],
)
def test_create_refuses_and_holds_no_region(region_name, arguments, reason):
    server = vorn_core.Server()
    assert server.create(region_name)
    assert server.last_error == ""
    assert not server.create(**({"name": region_name} | arguments))
    assert server.last_error == reason
    assert server.get_header_info() == {}
    assert server.create(region_name)
    assert server.last_error == ""


@pytest.mark.parametrize(
    ("arguments", "geometry"),
    [
        (
            {"reader_slots": 0},
            {"readers_offset": 4224, "control_offset": 4224, "frames_offset": 4224},
        ),
        ({"control_per_reader": 0}, {"control_stride": 0, "frames_offset": 5248}),
        ({"control_per_reader": 16}, {"control_stride": 64}),
        (
            {"static_bytes_cap": 0, "streams": [VECTORS]},
            {"static_bytes_cap": 64, "readers_offset": 192},
        ),
        (
            {"static_bytes_cap": 0},
            {"static_bytes_cap": 0, "readers_offset": 128, "frames_offset": 66688},
        ),
        ({"frame_bytes_cap": 1}, {"slot_stride": 128}),
        ({"frame_bytes_cap": 65}, {"slot_stride": 192}),
    ],
)
def test_create_accepts_edge_geometries(region_name, arguments, geometry):
    server = vorn_core.Server()
    assert server.create(region_name, **arguments)
    with mapped(region_name) as region:
        header = region.header()
        assert {key: header[key] for key in geometry} == geometry
        assert (
            len(region.buffer) == header["frames_offset"] + header["slots"] * header["slot_stride"]
        )


def test_publication_writes_records_slot_header_and_counters(server, region_name):
    publish(server, [(1, b"abc", 1), (7, bytes(range(20)), 5)], sim_time=2.25)
    with mapped(region_name) as region:
        header = region.header()
        assert (header["frame_seq"], header["last_published"], header["write_index"]) == (1, 1, 1)
        expected = frame_record(1, 1, b"abc") + frame_record(7, 5, bytes(range(20)))
        slot = region.slot(0)
        assert slot | {"checksum": 0} == {
            "session_id": header["session_id"],
            "frame_seq": 1,
            "sim_time": 2.25,
            "payload_bytes": len(expected),
            "tlv_count": 2,
            "checksum": 0,
        }
        payload = region.payload(0)
        # Padding is not covered by the comparison: it is whatever the slot held.
        assert payload[:27] == expected[:27] and payload[32:64] == expected[32:64]
        assert slot["checksum"] == payload_checksum(payload)


def test_frames_take_slots_in_turn(server, region_name):
    with mapped(region_name) as region:
        for number, slot in [(1, 0), (2, 1), (3, 2), (4, 0)]:
            publish(server, [(1, bytes([number]), 1)])
            assert region.header()["last_published"] == number
            assert region.slot(slot)["frame_seq"] == number
            assert region.payload(slot)[24] == number


@pytest.mark.parametrize(("sizes", "used"), [([0], 32), ([8], 32), ([9], 48), ([0, 8, 9], 112)])
def test_append_uses_whole_16_byte_records(server, region_name, sizes, used):
    publish(server, [(1, bytes(size), 1) for size in sizes])
    with mapped(region_name) as region:
        assert region.slot(0)["payload_bytes"] == used


def test_append_refuses_a_record_beyond_capacity(region_name):
    server = vorn_core.Server()
    assert server.create(region_name, frame_bytes_cap=64)
    frame = server.begin_frame()
    assert server.append_stream(frame, 1, bytes(8), 1)
    assert server.append_stream(frame, 1, bytes(8), 1)
    assert not server.append_stream(frame, 1, b"", 0)
    assert server.last_error == reasons.does_not_fit(1, 0, 0, 32)
    assert server.publish_frame(frame, 0.0)
    assert server.last_error == ""
    with mapped(region_name) as region:
        assert region.slot(0)["payload_bytes"] == 64
        assert region.slot(0)["tlv_count"] == 2


def test_republishing_a_handle_counts_again_and_keeps_the_frame_number(server, region_name):
    frame = publish(server, [(1, b"x", 1)])
    assert server.publish_frame(frame, 1.0)
    with mapped(region_name) as region:
        assert region.header()["frame_seq"] == 2
        assert region.header()["last_published"] == 1
        assert region.slot(0)["frame_seq"] == 2


def test_publishing_out_of_order_leaves_the_earlier_frame_latest(server, region_name):
    first, second = server.begin_frame(), server.begin_frame()
    assert server.publish_frame(second, 0.0)
    assert server.publish_frame(first, 0.0)
    with mapped(region_name) as region:
        assert region.header()["last_published"] == 1


def test_sim_time_accepts_an_int(server, region_name):
    frame = server.begin_frame()
    assert server.publish_frame(frame, 5)
    with mapped(region_name) as region:
        assert region.slot(0)["sim_time"] == 5.0


@pytest.mark.parametrize(
    "handle",
    [None, 5, object(), "frame", foreign_capsule()],
    ids=["None", "int", "object", "str", "foreign capsule"],
)
def test_anything_but_a_frame_handle_is_refused(server, handle):
    assert server.append_stream(handle, 1, b"x", 1) is False
    assert server.last_error == NOT_A_HANDLE
    assert server.publish_frame(handle, 0.0) is False
    assert server.last_error == NOT_A_HANDLE


@pytest.mark.parametrize(("make_handle", "reason"), HANDLES_OF_ANOTHER_REGION)
def test_a_handle_of_another_region_writes_nothing(server, region_name, make_handle, reason):
    holder = vorn_core.Inspector()  # keeps the region alive after the server lets go
    assert holder.open(region_name)
    frame = make_handle(server, region_name)
    with mapped(region_name) as region:
        before = region.snapshot()
        assert server.append_stream(frame, 1, b"x", 1) is False
        assert server.last_error == reason
        assert server.publish_frame(frame, 0.0) is False
        assert server.last_error == reason
        assert region.snapshot() == before


@pytest.mark.parametrize(
    ("call", "arguments"),
    [
        ("append_stream", (1, bytearray(b"x"), 1)),
        ("append_stream", (1, memoryview(b"x"), 1)),
        ("append_stream", (1, "x", 1)),
        ("append_stream", (1.0, b"x", 1)),
        ("append_stream", (-1, b"x", 1)),
        ("append_stream", (1, b"x", 2**32)),
        ("publish_frame", ("0.5",)),
    ],
)
def test_argument_kinds_are_refused_before_anything_runs(server, call, arguments):
    frame = server.begin_frame()
    with pytest.raises(TypeError):
        getattr(server, call)(frame, *arguments)


@pytest.mark.parametrize("streams", [(VECTORS,), {"a": VECTORS}, None])
def test_streams_must_be_a_list(region_name, streams):
    with pytest.raises(TypeError):
        vorn_core.Server().create(region_name, streams=streams)


def without(key):
    return {k: v for k, v in VECTORS.items() if k != key}


@pytest.mark.parametrize(
    ("entry", "error", "message"),
    [
        (without("bytes_per_elem"), KeyError, "bytes_per_elem"),
        (without("id"), KeyError, "id"),
        (VECTORS | {"id": -1}, RuntimeError, "Unable to cast Python instance of type "),
        (VECTORS | {"id": 2.5}, RuntimeError, "Unable to cast Python instance of type "),
        (VECTORS | {"components": None}, RuntimeError, "Unable to cast Python instance of type "),
        (VECTORS | {"layout_code": 2**32}, RuntimeError, "Unable to cast Python instance of type "),
        (VECTORS | {"name": 5}, RuntimeError, "Unable to cast Python instance of type "),
        # the message names the entry and the key
        (
            VECTORS | {"dtype_code": "float64"},
            RuntimeError,
            "Unable to cast Python instance of type str to C++ type: streams[1]['dtype_code'] is "
            "'float64', and must be a type code such as vorn_core.DT_F64",
        ),
        (
            without("bytes_per_elem") | {"byte_per_elem": 1},
            KeyError,
            "streams[1]['bytes_per_elem'] is missing; the entry's keys are 'id'",
        ),
        (
            VECTORS | {"id": -1},
            RuntimeError,
            "streams[1]['id'] is -1, and must be an int from 0 to 4294967295",
        ),
        (
            VECTORS | {"extra": "text"},
            TypeError,
            "Object of type 'str' is not an instance of 'bytes'",
        ),
        (
            VECTORS | {"extra": bytearray(b"x")},
            TypeError,
            "Object of type 'bytearray' is not an instance of 'bytes'",
        ),
        (42, TypeError, "int"),
    ],
)
def test_a_bad_stream_entry_raises_and_keeps_the_region(server, region_name, entry, error, message):
    with mapped(region_name) as region:
        before = region.snapshot()
        with pytest.raises(error, match=None) as raised:
            server.create(region_name, streams=[VECTORS, entry])
        assert message in str(raised.value)
        assert region.snapshot() == before
    assert server.get_header_info()["slots"] == 3


@pytest.mark.parametrize(
    ("entry", "descriptor"),
    [
        (VECTORS, stream_descriptor(1, 3, 3, 0, 1, b"pts")),
        (
            VECTORS | {"layout_code": 1, "extra": b"\x00\x01"},
            stream_descriptor(1, 3, 3, 1, 1, b"pts", b"\x00\x01"),
        ),
        (VECTORS | {"name": b"raw\xff"}, stream_descriptor(1, 3, 3, 0, 1, b"raw\xff")),
        (VECTORS | {"name": bytearray(b"ba")}, stream_descriptor(1, 3, 3, 0, 1, b"ba")),
        (
            VECTORS | {"name": "é", "dtype_code": 99},
            stream_descriptor(1, 99, 3, 0, 1, "é".encode()),
        ),
        (list(VECTORS.items()), stream_descriptor(1, 3, 3, 0, 1, b"pts")),
        (VECTORS | {"ignored": object()}, stream_descriptor(1, 3, 3, 0, 1, b"pts")),
    ],
    ids=[
        "plain",
        "layout and extra",
        "raw bytes name",
        "bytearray name",
        "utf-8 name",
        "pairs",
        "extra keys",
    ],
)
def test_stream_entries_become_directory_records(region_name, entry, descriptor):
    server = vorn_core.Server()
    assert server.create(region_name, streams=[entry])
    with mapped(region_name) as region:
        assert region.directory() == descriptor


@pytest.mark.parametrize("teardown", ["destroy", "del"])
def test_server_teardown_writes_nothing(region_name, teardown):
    server = vorn_core.Server()
    assert server.create(region_name, streams=[VECTORS])
    publish(server, [(1, b"abc", 1)])
    with mapped(region_name) as region:
        before = region.snapshot()
        if teardown == "destroy":
            server.destroy()
            server.destroy()
        else:
            del server
        assert region.snapshot() == before


def test_begin_frame_after_destroy_still_returns_a_capsule_and_says_why(server):
    server.destroy()
    frame = server.begin_frame()
    assert type(frame) is types.CapsuleType
    assert server.last_error == NO_REGION


def test_a_server_without_region_reports_nothing():
    server = vorn_core.Server()
    frame = server.begin_frame()
    assert server.last_error == NO_REGION
    assert server.get_header_info() == {}
    assert server.append_stream(frame, 1, b"x", 1) is False
    assert server.last_error == NO_REGION
    assert server.publish_frame(frame, 0.0) is False
    assert server.last_error == NO_REGION
    assert server.poll_control() == []
    assert server.snapshot_readers() == []
    assert server.reap_stale_readers(10, 0) == 0
