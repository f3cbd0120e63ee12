"""Latest-frame reading and the stream directory, seen through a Client.

Frames and directories are built byte by byte through a raw mmap of the region,
so the client's walks are judged against bytes it did not write itself.
"""

import gc
import struct

import pytest

import reasons
import vorn_core
from common import POINTS, publish
from region_format import align16, frame_record, mapped, payload_checksum, stream_descriptor

SPEED = {"id": 2, "name": "speed", "dtype_code": 12, "components": 1, "bytes_per_elem": 4}


@pytest.fixture
def server_arguments():
    return {"streams": [POINTS, SPEED]}


def record(record_type, body):
    """A record of any type: header, body, padding to 16 bytes."""
    raw = struct.pack("<II", record_type, len(body)) + body
    return raw + bytes(align16(len(raw)) - len(raw))


def plant_frame(
    region, payload, *, payload_bytes=None, frame_seq=1, sim_time=0.25, tlv_count=0, session_id=None
):
    """Writes payload into slot 0 as a frame with a matching checksum and makes it the latest."""
    region.write_payload(0, payload)
    length = len(payload) if payload_bytes is None else payload_bytes
    region.set_slot(
        0,
        session_id=region.header()["session_id"] if session_id is None else session_id,
        frame_seq=frame_seq,
        sim_time=sim_time,
        payload_bytes=length,
        tlv_count=tlv_count,
        checksum=payload_checksum(region.payload(0, length)),
    )
    region.set_header(last_published=1)


def plant_directory(region, directory):
    offset = region.header()["static_offset"]
    region.buffer[offset : offset + len(directory)] = directory
    region.set_header(static_bytes=len(directory))


def streams_of(frame):
    return {
        key: (bytes(value["data"]), value["elem_count"], value["bytes"])
        for key, value in frame.items()
        if key != "__metadata__"
    }


# --- the frame dict -----------------------------------------------------------------------------


def test_a_published_frame_arrives_with_metadata_first_and_named_views(server, client):
    publish(server, [(1, b"abc", 3), (2, struct.pack("<f", 1.5), 1)], sim_time=2.5)
    frame = client.get_latest_frame()
    assert list(frame) == ["__metadata__", "pts", "speed"]
    metadata = frame["__metadata__"]
    assert list(metadata) == ["frame_id", "sim_time", "payload_bytes", "tlv_count"]
    assert metadata == {"frame_id": 1, "sim_time": 2.5, "payload_bytes": 64, "tlv_count": 2}
    assert type(metadata["sim_time"]) is float
    assert list(frame["pts"]) == ["data", "elem_count", "bytes"]
    assert streams_of(frame) == {"pts": (b"abc", 3, 3), "speed": (struct.pack("<f", 1.5), 1, 4)}


def test_views_are_writable_one_dimensional_unsigned_bytes(server, client):
    publish(server, [(1, bytes(range(10)), 10)])
    view = client.get_latest_frame()["pts"]["data"]
    assert isinstance(view, memoryview)
    assert (view.readonly, view.ndim, view.format, view.itemsize, view.shape) == (
        False,
        1,
        "B",
        1,
        (10,),
    )
    assert view.c_contiguous
    assert view.tolist() == list(range(10))


def test_every_read_builds_new_dicts_over_the_same_memory(server, client):
    publish(server, [(1, b"abc", 3)])
    first, second = client.get_latest_frame(), client.get_latest_frame()
    assert first is not second and first["__metadata__"] is not second["__metadata__"]
    first["pts"]["data"][0] = ord("X")
    assert bytes(second["pts"]["data"]) == b"Xbc"


def test_the_latest_of_several_frames_is_read(server, client):
    for number in range(1, 6):
        publish(server, [(1, bytes([number]), 1)], sim_time=float(number))
    frame = client.get_latest_frame()
    assert frame["__metadata__"]["frame_id"] == 5
    assert bytes(frame["pts"]["data"]) == b"\x05"


# --- when there is no frame -----------------------------------------------------------------------


def nothing_published(server, region):
    pass


def empty_frame(server, region):
    publish(server, [])


def foreign_session(server, region):
    publish(server, [(1, b"abc", 3)])
    region.set_slot(0, session_id=region.slot(0)["session_id"] ^ 1)


def payload_above_capacity(server, region):
    publish(server, [(1, b"abc", 3)])
    region.set_slot(0, payload_bytes=region.header()["frame_bytes_cap"] + 1)


@pytest.mark.parametrize(
    "situation", [nothing_published, empty_frame, foreign_session, payload_above_capacity]
)
def test_no_frame_is_returned_and_the_reader_slot_is_not_stamped(
    server, client, region_name, situation
):
    with mapped(region_name) as region:
        situation(server, region)
        before = region.reader(0)
        assert client.get_latest_frame() is None
        assert region.reader(0) == before


def test_a_checksum_mismatch_returns_none_yet_stamps_the_reader_slot(server, client, region_name):
    publish(server, [(1, b"abc", 3)])
    publish(server, [(1, b"def", 3)])
    with mapped(region_name) as region:
        region.set_slot(1, checksum=region.slot(1)["checksum"] ^ 1)
        before = region.reader(0)
        assert before["last_frame_seen"] == 0
        assert client.get_latest_frame() is None
        after = region.reader(0)
        assert after["last_frame_seen"] == 2
        assert after["heartbeat"] > before["heartbeat"]
        assert (after["reader_id"], after["in_use"]) == (before["reader_id"], 1)


def test_writing_into_a_view_makes_the_next_read_fail_its_checksum(server, client):
    publish(server, [(1, b"abc", 3)])
    view = client.get_latest_frame()["pts"]["data"]
    view[1] = ord("B")
    assert client.get_latest_frame() is None
    view[1] = ord("b")
    assert bytes(client.get_latest_frame()["pts"]["data"]) == b"abc"


@pytest.mark.parametrize(("payload_bytes", "accepted"), [(64, True), (65, False)])
def test_a_payload_of_exactly_the_capacity_is_accepted(region_name, payload_bytes, accepted):
    server = vorn_core.Server()
    assert server.create(region_name, frame_bytes_cap=64, streams=[POINTS])
    client = vorn_core.Client()
    assert client.open(region_name)
    with mapped(region_name) as region:
        payload = frame_record(1, 8, bytes(range(8))) + frame_record(1, 8, bytes(range(8, 16)))
        assert len(payload) == 64
        plant_frame(region, payload + b"\x00", payload_bytes=payload_bytes)
        frame = client.get_latest_frame()
        assert (frame is not None) == accepted
        if accepted:
            assert streams_of(frame) == {"pts": (bytes(range(8, 16)), 8, 8)}
    client.close()
    server.destroy()


def test_a_client_without_a_reader_slot_reads_and_writes_nothing_into_the_region(region_name):
    server = vorn_core.Server()
    assert server.create(region_name, reader_slots=1, streams=[POINTS])
    holder, late = vorn_core.Client(), vorn_core.Client()
    assert holder.open(region_name) and late.open(region_name)
    publish(server, [(1, b"abc", 3)])
    with mapped(region_name) as region:
        before = region.snapshot()
        assert streams_of(late.get_latest_frame()) == {"pts": (b"abc", 3, 3)}
        assert region.snapshot() == before
    assert server.get_header_info()["readers_connected"] == 1
    holder.close()
    late.close()
    server.destroy()


# --- payload walks --------------------------------------------------------------------------------

FOREIGN = record(0x7777, b"not a stream")


@pytest.mark.parametrize(
    ("payload", "streams"),
    [
        pytest.param(
            FOREIGN + frame_record(1, 1, b"a"), {"pts": (b"a", 1, 1)}, id="foreign record skipped"
        ),
        pytest.param(FOREIGN + record(0x1000, bytes(40)), {}, id="no frame stream record"),
        pytest.param(b"\x00\x20\x00\x00", {}, id="fewer than 8 bytes"),
        pytest.param(
            frame_record(1, 1, b"a") + record(0x2000, bytes(8)) + frame_record(2, 1, b"b"),
            {"pts": (b"a", 1, 1)},
            id="short record ends the walk",
        ),
        pytest.param(
            frame_record(1, 1, b"a") + struct.pack("<II", 0x2000, 200) + bytes(40),
            {"pts": (b"a", 1, 1)},
            id="overlong record ends the walk",
        ),
        pytest.param(
            frame_record(1, 1, b"a") + struct.pack("<IIIII", 0x2000, 16, 2, 1, 1000) + bytes(28),
            {"pts": (b"a", 1, 1)},
            id="bytes past the payload end the walk",
        ),
        pytest.param(
            frame_record(1, 1, b"a") + frame_record(1, 2, b"bc"),
            {"pts": (b"bc", 2, 2)},
            id="duplicate ids keep the later record",
        ),
        pytest.param(
            frame_record(42, 1, b"z") + frame_record(0, 1, b"y"),
            {"stream_42": (b"z", 1, 1), "stream_0": (b"y", 1, 1)},
            id="unknown ids",
        ),
        pytest.param(
            frame_record(4294967295, 1, b"z"), {"stream_4294967295": (b"z", 1, 1)}, id="largest id"
        ),
        pytest.param(frame_record(1, 7, b""), {"pts": (b"", 7, 0)}, id="empty data"),
        pytest.param(
            struct.pack("<IIIIII", 0x2000, 40, 1, 3, 3, 0) + b"abc" + bytes(21),
            {"pts": (b"abc", 3, 3)},
            id="bytes shorter than the record",
        ),
        pytest.param(
            struct.pack("<IIIIII", 0x2000, 16, 1, 9, 9, 0) + b"abcdefghi" + bytes(7),
            {"pts": (b"abcdefghi", 9, 9)},
            id="bytes longer than the record",
        ),
    ],
)
def test_payload_walk(client, region_name, payload, streams):
    with mapped(region_name) as region:
        plant_frame(region, payload, tlv_count=99)
        frame = client.get_latest_frame()
        assert frame["__metadata__"] == {
            "frame_id": 1,
            "sim_time": 0.25,
            "payload_bytes": len(payload),
            "tlv_count": 99,
        }
        assert streams_of(frame) == streams


def test_a_walk_that_runs_over_many_records_keeps_their_order(client, region_name):
    payload = b"".join(frame_record(100 + i, i, bytes([i]) * i) for i in range(60))
    with mapped(region_name) as region:
        plant_frame(region, payload)
        frame = client.get_latest_frame()
        assert list(frame)[1:] == [f"stream_{100 + i}" for i in range(60)]
        assert all(bytes(frame[f"stream_{100 + i}"]["data"]) == bytes([i]) * i for i in range(60))


# --- names of streams in frames -------------------------------------------------------------------


@pytest.mark.parametrize(
    ("directory", "expected"),
    [
        pytest.param(
            [(1, b"first"), (1, b"second")], ["__metadata__", "first"], id="first of duplicate ids"
        ),
        pytest.param([(1, b"__metadata__")], ["__metadata__", "stream_1"], id="metadata collision"),
        pytest.param([(1, b"cut\x00here")], ["__metadata__", "cut"], id="name ends at NUL"),
        pytest.param([(1, b"\x00")], ["__metadata__", ""], id="empty after NUL"),
        pytest.param([(1, "é".encode())], ["__metadata__", "é"], id="utf-8 name"),
    ],
)
def test_frame_keys_come_from_the_first_directory_entry_of_the_id(
    client, region_name, directory, expected
):
    with mapped(region_name) as region:
        plant_directory(
            region, b"".join(stream_descriptor(i, 3, 1, 0, 1, name) for i, name in directory)
        )
        assert client.refresh_static()
        plant_frame(region, frame_record(1, 3, b"abc"))
        frame = client.get_latest_frame()
        assert list(frame) == expected
        value = frame[expected[-1]]
        assert bytes(value["data"]) == b"abc" and value["bytes"] == 3


def test_an_invalid_utf8_name_raises_and_still_stamps_the_reader_slot(client, region_name):
    with mapped(region_name) as region:
        plant_directory(region, stream_descriptor(1, 3, 1, 0, 1, b"bad\xff"))
        assert client.refresh_static()
        plant_frame(region, frame_record(1, 3, b"abc"), frame_seq=7)
        with pytest.raises(UnicodeDecodeError):
            client.get_latest_frame()
        assert region.reader(0)["last_frame_seen"] == 7
        with pytest.raises(UnicodeDecodeError):
            client.get_streams_info()


def test_frames_use_the_cache_until_it_is_refreshed(client, region_name):
    with mapped(region_name) as region:
        plant_frame(region, frame_record(1, 1, b"a"))
        plant_directory(region, stream_descriptor(1, 3, 1, 0, 1, b"renamed"))
        assert list(client.get_latest_frame()) == ["__metadata__", "pts"]
        assert client.refresh_static()
        assert list(client.get_latest_frame()) == ["__metadata__", "renamed"]


# --- directory walks ------------------------------------------------------------------------------


def listing(stream_id, name, dtype_code=3, layout_code=0, extra=b""):
    entry = {
        "id": stream_id,
        "name": name,
        "dtype": vorn_core.dtype_to_string(dtype_code),
        "dtype_code": dtype_code,
        "components": 1,
        "layout": vorn_core.layout_to_string(layout_code),
        "bytes_per_elem": 1,
    }
    return entry | ({"extra": extra} if extra else {})


A = stream_descriptor(1, 3, 1, 0, 1, b"a")
B = stream_descriptor(2, 3, 1, 0, 1, b"b")


@pytest.mark.parametrize(
    ("directory", "streams"),
    [
        pytest.param(b"", [], id="empty"),
        pytest.param(
            A + record(0x2000, bytes(24)) + B,
            [listing(1, "a"), listing(2, "b")],
            id="foreign record",
        ),
        pytest.param(A + record(0x1000, bytes(24)) + B, [listing(1, "a")], id="short record ends"),
        pytest.param(
            A + struct.pack("<II", 0x1000, 500) + B[8:],
            [listing(1, "a")],
            id="overlong record ends",
        ),
        pytest.param(
            A + record(0x1000, struct.pack("<IIIIIIII", 2, 3, 1, 0, 1, 0, 5, 4) + b"abcdefgh") + B,
            [listing(1, "a")],
            id="name and extra longer than the record",
        ),
        pytest.param(A + b"\x00\x10\x00", [listing(1, "a")], id="trailing bytes"),
        pytest.param(
            A + stream_descriptor(1, 3, 1, 0, 1, b"a2"),
            [listing(1, "a"), listing(1, "a2")],
            id="duplicate ids both listed",
        ),
        pytest.param(
            stream_descriptor(5, 99, 1, 2, 1, b"", b"\x00\x01"),
            [listing(5, "", dtype_code=99, layout_code=2, extra=b"\x00\x01")],
            id="unknown codes and extra",
        ),
        pytest.param(
            stream_descriptor(5, 3, 1, 0, 1, b"x\x00y"),
            [listing(5, "x\x00y")],
            id="NUL kept in listing",
        ),
        pytest.param(
            record(0x1000, struct.pack("<IIIIIIII", 7, 3, 1, 0, 1, 0xFFFFFFFF, 0, 0)) + B,
            [listing(7, ""), listing(2, "b")],
            id="reserved field ignored",
        ),
        pytest.param(
            record(0x1000, struct.pack("<IIIIIIII", 7, 3, 1, 0, 1, 0, 0xFFFFFFFF, 0xFFFFFFFF)),
            [],
            id="lengths that overflow u32 when summed",
        ),
    ],
)
def test_directory_walk(client, region_name, directory, streams):
    with mapped(region_name) as region:
        plant_directory(region, directory)
        assert client.refresh_static() is True
        assert client.get_streams_info() == streams
        assert [list(entry) for entry in client.get_streams_info()] == [
            list(entry) for entry in streams
        ]


def test_the_listing_comes_from_the_cache_until_a_refresh(client, region_name):
    with mapped(region_name) as region:
        plant_directory(region, B)
        region.set_header(static_gen=region.header()["static_gen"] + 1)
        assert [entry["name"] for entry in client.get_streams_info()] == ["pts", "speed"]
        assert client.refresh_static()
        assert client.get_streams_info() == [listing(2, "b")]


# --- view lifetime --------------------------------------------------------------------------------


def close_client(server, client, region_name):
    client.close()


def reopen_client(server, client, region_name):
    assert client.open(region_name)


def open_another_region(server, client, region_name):
    other = vorn_core.Server()
    assert other.create(region_name + "-b")
    assert client.open(region_name + "-b")
    other.destroy()
    client.close()


def destroy_producer(server, client, region_name):
    server.destroy()


def tear_everything_down(server, client, region_name):
    client.close()
    server.destroy()


@pytest.mark.parametrize(
    "teardown",
    [close_client, reopen_client, open_another_region, destroy_producer, tear_everything_down],
)
@pytest.mark.parametrize("drop_client", [False, True], ids=["client kept", "client deleted"])
def test_views_stay_readable_and_writable_after_teardown(region_name, teardown, drop_client):
    server = vorn_core.Server()
    assert server.create(region_name, streams=[POINTS, SPEED])
    client = vorn_core.Client()
    assert client.open(region_name)
    publish(server, [(1, b"abcdef", 6), (2, bytes(4), 1)])
    frame = client.get_latest_frame()
    views = [frame["pts"]["data"], frame["speed"]["data"], memoryview(frame["pts"]["data"])[2:4]]
    del frame
    teardown(server, client, region_name)
    if drop_client:
        del client
    gc.collect()

    assert [bytes(view) for view in views] == [b"abcdef", bytes(4), b"cd"]
    views[0][:] = b"ABCDEF"
    views[1][3] = 255
    assert [bytes(view) for view in views] == [b"ABCDEF", b"\x00\x00\x00\xff", b"CD"]
    del views
    gc.collect()
    server.destroy()
    if not drop_client:
        client.close()


def test_close_frees_the_slot_and_the_name_while_views_live(region_name):
    server = vorn_core.Server()
    assert server.create(region_name, streams=[POINTS])
    client = vorn_core.Client()
    assert client.open(region_name)
    publish(server, [(1, b"abc", 3)])
    view = client.get_latest_frame()["pts"]["data"]
    client.close()
    assert server.get_header_info()["readers_connected"] == 0
    assert server.snapshot_readers()[0]["in_use"] is False
    server.destroy()
    late = vorn_core.Client()
    assert not late.open(region_name)  # the name went with its last holder
    assert late.last_error == reasons.region_not_found(region_name)
    assert bytes(view) == b"abc"


def test_a_view_from_before_a_reopen_writes_into_the_same_region(server, client, region_name):
    publish(server, [(1, b"abc", 3)])
    view = client.get_latest_frame()["pts"]["data"]
    assert client.open(region_name)
    assert client.get_latest_frame() is not None
    view[0] = ord("z")
    assert client.get_latest_frame() is None


def test_the_buffer_behind_a_view_cannot_be_made_from_python(server, client):
    publish(server, [(1, b"abc", 3)])
    view = client.get_latest_frame()["pts"]["data"]
    exporter = view.obj
    with pytest.raises(TypeError):
        type(exporter)()
    assert bytes(memoryview(exporter)) == b"abc"
    del view
    gc.collect()
    assert bytes(memoryview(exporter)) == b"abc"
