"""The producer's fast path: the slots' write sequence, regions without checksum,
records filled in place through reserve_stream and copied from any buffer by
append_buffer. Bytes are checked through the independent decoder of
region_format."""

import array
import gc
import multiprocessing
import time

import numpy as np
import pytest

import reasons
import vorn_core
from common import POINTS, make_server, opened
from foreign_handles import (
    HANDLES_OF_ANOTHER_REGION,
    NOT_A_HANDLE,
    foreign_capsule,
)
from region_format import (
    FEATURE_NO_CHECKSUM,
    FEATURE_PUBLICATION_COUNTER,
    frame_record,
    mapped,
    payload_checksum,
)

SPAWN = multiprocessing.get_context("spawn")
WAIT = 60  # seconds; a bound on every wait, never expected to be reached


@pytest.fixture
def server_arguments():
    return {"slots": 1, "frame_bytes_cap": 1024, "streams": [POINTS]}


# --- the write sequence -----------------------------------------------------------------------------


def append(server, frame):
    return server.append_stream(frame, 1, b"abc", 1)


def append_buffer(server, frame):
    return server.append_buffer(frame, 1, bytearray(b"abc"), 1)


def reserve(server, frame):
    return server.reserve_stream(frame, 1, 3, 1) is not None


def publish(server, frame):
    return server.publish_frame(frame, 1.0)


@pytest.mark.parametrize(
    ("steps", "sequence"),
    [
        ([], [1]),
        ([append], [1]),
        ([append, publish], [1, 2]),
        ([publish, publish], [2, 4]),
        ([publish, append, append, publish], [2, 3, 3, 4]),
        ([publish, append_buffer, publish], [2, 3, 4]),
        ([publish, reserve, publish], [2, 3, 4]),
    ],
    ids=[
        "begun",
        "appended",
        "published",
        "republished",
        "appended after publication",
        "buffer after publication",
        "reserved after publication",
    ],
)
def test_a_frame_keeps_its_slot_odd_while_it_changes_and_even_once_published(
    server, region_name, steps, sequence
):
    with mapped(region_name) as region:
        frame = server.begin_frame()
        seen = [region.write_seq(0)]
        for step in steps:
            assert step(server, frame)
            seen.append(region.write_seq(0))
        assert seen[-len(sequence) :] == sequence


def test_a_frame_begun_over_an_unpublished_one_keeps_the_slot_odd_until_it_is_published(
    server, region_name
):
    with mapped(region_name) as region:
        first, second = server.begin_frame(), server.begin_frame()
        assert not append(server, first) and not publish(server, first), "the first is stale"
        assert region.write_seq(0) == 1
        assert region.header()["last_published"] == 0
        assert publish(server, second)
        assert region.write_seq(0) == 2


def test_a_frame_dropped_unpublished_leaves_the_slot_odd_until_the_next_publication(
    server, region_name
):
    with mapped(region_name) as region:
        kept = server.begin_frame()
        assert publish(server, kept)
        dropped = server.begin_frame()
        assert append(server, dropped)
        del dropped
        gc.collect()
        assert region.write_seq(0) == 3
        assert not publish(server, kept), "the older handle is stale"
        assert region.write_seq(0) == 3
        assert publish(server, server.begin_frame())
        assert region.write_seq(0) == 4


# --- regions without checksum -----------------------------------------------------------------------


@pytest.mark.parametrize(
    ("checksum", "features"),
    [
        (True, FEATURE_PUBLICATION_COUNTER),
        (False, FEATURE_PUBLICATION_COUNTER | FEATURE_NO_CHECKSUM),
    ],
)
def test_the_checksum_switch_marks_the_region_and_decides_what_a_strict_reader_sees(
    region_name, checksum, features
):
    server = vorn_core.Server()
    # The positional parameters are those of before; the switch comes last.
    assert server.create(region_name, 1, 16, 4096, 1024, 4096, [POINTS], checksum)
    try:
        frame = server.begin_frame()
        assert server.append_stream(frame, 1, b"abcdef", 2)
        assert server.publish_frame(frame, 1.0)
        with mapped(region_name) as region:
            assert region.header()["features"] == features
            stored = region.slot(0)["checksum"]
            assert stored == (payload_checksum(region.payload(0)) if checksum else 0)
            assert region.write_seq(0) == 2
            # A reader that knows only checksums takes every frame of a region
            # without them for torn.
            assert region.strict_latest_frame() == ([(1, 2, b"abcdef")] if checksum else None)
    finally:
        server.destroy()


def test_creating_with_the_checksum_clears_the_mark_of_reused_memory(region_name):
    holder = vorn_core.Inspector()
    server = vorn_core.Server()
    try:
        assert server.create(region_name, checksum=False)
        assert holder.open(region_name)
        assert server.create(region_name)
        with mapped(region_name) as region:
            assert region.header()["features"] == FEATURE_PUBLICATION_COUNTER
    finally:
        server.destroy()
        holder.close()


# --- reserve_stream ---------------------------------------------------------------------------------


def test_a_reserved_record_filled_through_numpy_is_published_like_an_appended_one(
    server, region_name
):
    frame = server.begin_frame()
    view = server.reserve_stream(frame, 1, 40, 10)
    assert isinstance(view, memoryview)
    assert (view.format, view.itemsize, view.nbytes, view.readonly) == ("B", 1, 40, False)
    np.frombuffer(view, dtype=np.float32)[...] = np.arange(10, dtype=np.float32)
    assert server.append_stream(frame, 7, b"tail", 4)
    assert server.publish_frame(frame, 1.0)
    data = np.arange(10, dtype=np.float32).tobytes()
    with mapped(region_name) as region:
        assert region.slot(0)["payload_bytes"] == 64 + 32
        assert region.payload(0)[: 8 + 16 + 40] == frame_record(1, 10, data)[:64]
        assert region.strict_latest_frame() == [(1, 10, data), (7, 4, b"tail")]
    client = opened(region_name)
    assert bytes(client.get_latest_frame()["pts"]["data"]) == data
    client.close()


@pytest.mark.parametrize(
    ("capacity", "sizes", "fits"),
    [
        (64, [40], [True]),  # 24 + 40 bytes fill the payload exactly
        (64, [41], [False]),
        (64, [8, 8, 0], [True, True, False]),
        (1024, [2**32 - 1], [False]),
    ],
)
def test_a_reservation_that_does_not_fit_gives_none_and_writes_nothing(
    region_name, capacity, sizes, fits
):
    server = make_server(region_name, slots=1, frame_bytes_cap=capacity)
    try:
        frame = server.begin_frame()
        with mapped(region_name) as region:
            for size, fit in zip(sizes, fits, strict=True):
                before = region.snapshot()
                view = server.reserve_stream(frame, 1, size, 1)
                assert (view is not None) == fit
                if not fit:
                    assert region.snapshot() == before
    finally:
        server.destroy()


@pytest.mark.parametrize(
    "handle",
    [None, 5, object(), "frame", foreign_capsule()],
    ids=["None", "int", "object", "str", "foreign capsule"],
)
def test_anything_but_a_frame_handle_is_refused_by_the_fast_path(server, handle):
    assert server.reserve_stream(handle, 1, 8, 1) is None
    assert server.last_error == NOT_A_HANDLE
    assert server.append_buffer(handle, 1, bytearray(8), 1) is False
    assert server.last_error == NOT_A_HANDLE


@pytest.mark.parametrize(("make_handle", "reason"), HANDLES_OF_ANOTHER_REGION)
def test_a_handle_of_another_region_is_refused_by_the_fast_path(region_name, make_handle, reason):
    server = make_server(region_name)  # the geometry the handle makers create again
    holder = vorn_core.Inspector()
    assert holder.open(region_name)
    try:
        frame = make_handle(server, region_name)
        with mapped(region_name) as region:
            before = region.snapshot()
            assert server.reserve_stream(frame, 1, 8, 1) is None
            assert server.last_error == reason
            assert server.append_buffer(frame, 1, np.zeros(4), 1) is False
            assert server.last_error == reason
            assert region.snapshot() == before
    finally:
        holder.close()
        server.destroy()


@pytest.mark.parametrize(
    ("call", "arguments"),
    [
        ("reserve_stream", (1, -1, 1)),
        ("reserve_stream", (1, 2**32, 1)),
        ("reserve_stream", (1, 8.0, 1)),
        ("reserve_stream", (2**32, 8, 1)),
        ("append_buffer", (1, "text", 1)),
        ("append_buffer", (1, 5, 1)),
        ("append_buffer", (1, [1, 2], 1)),
        ("append_buffer", (1, b"x", -1)),
    ],
)
def test_argument_kinds_of_the_fast_path_are_refused_before_anything_runs(
    server, region_name, call, arguments
):
    frame = server.begin_frame()
    with mapped(region_name) as region:
        before = region.snapshot()
        with pytest.raises(TypeError):
            getattr(server, call)(frame, *arguments)
        assert region.snapshot() == before


# Each takes the only references to the server and the handle in a dict, so
# that it can drop them.


def release_by_destroy(region_name, owners):
    owners["server"].destroy()


def release_by_deleting_the_server(region_name, owners):
    del owners["server"]
    gc.collect()


def release_by_creating_again(region_name, owners):
    assert owners["server"].create(region_name, slots=1, frame_bytes_cap=1024)


def release_by_dropping_the_handle(region_name, owners):
    del owners["frame"]
    gc.collect()


@pytest.mark.parametrize(
    "release", [release_by_destroy, release_by_deleting_the_server, release_by_creating_again]
)
def test_a_view_kept_after_the_server_lets_go_stays_valid_and_reaches_no_region(
    region_name, release
):
    holder = vorn_core.Client()  # keeps the memory, so a new creation reuses it
    owners = {"server": vorn_core.Server()}
    assert owners["server"].create(region_name, slots=1, frame_bytes_cap=1024)
    assert holder.open(region_name)
    try:
        owners["frame"] = owners["server"].begin_frame()
        view = owners["server"].reserve_stream(owners["frame"], 1, 256, 1)
        view[:] = b"\x11" * 256
        release(region_name, owners)
        owners.pop("frame")
        gc.collect()
        with mapped(region_name) as region:
            before = region.snapshot()
            view[:] = b"\xee" * 256
            np.frombuffer(view, dtype=np.uint8)[:] = 7
            assert bytes(view) == b"\x07" * 256
            assert region.snapshot() == before
    finally:
        holder.close()
        if "server" in owners:
            owners["server"].destroy()


def test_a_view_outlives_its_handle(server, region_name):
    owners = {"frame": server.begin_frame()}
    view = server.reserve_stream(owners["frame"], 1, 16, 1)
    release_by_dropping_the_handle(region_name, owners)
    view[:] = bytes(range(16))
    assert bytes(view) == bytes(range(16))
    with mapped(region_name) as region:
        assert region.payload(0, 40)[24:] == bytes(range(16)), "the region is still the server's"


# --- append_buffer ----------------------------------------------------------------------------------


BUFFERS = {
    "bytes": b"0123456789",
    "bytearray": bytearray(b"0123456789"),
    "memoryview": memoryview(b"0123456789"),
    "memoryview slice": memoryview(b"xx0123456789")[2:],
    "empty": bytearray(),
    "array.array": array.array("f", [1.5, 2.5, 3.5]),
    "numpy 1-d": np.arange(5, dtype=np.int64),
    "numpy 2-d": np.arange(12, dtype=np.float32).reshape(4, 3),
    "numpy read-only": np.frombuffer(b"read only data", dtype=np.uint8),
    "numpy rows": np.arange(24, dtype=np.uint16).reshape(6, 4)[2:4],
    "numpy 0-d": np.array(3.25),
}


# A stream the directory lacks has no element type to hold a buffer to, so it
# takes a buffer of any format.
UNDESCRIBED = 9


@pytest.mark.parametrize("data", BUFFERS.values(), ids=BUFFERS.keys())
def test_append_buffer_copies_any_contiguous_buffer_into_one_record(server, region_name, data):
    expected = memoryview(data).tobytes()
    frame = server.begin_frame()
    assert server.append_buffer(frame, UNDESCRIBED, data, 3)
    assert server.publish_frame(frame, 1.0)
    with mapped(region_name) as region:
        assert (
            region.payload(0)[: 24 + len(expected)]
            == frame_record(UNDESCRIBED, 3, expected)[: 24 + len(expected)]
        )
        assert region.strict_latest_frame() == [(UNDESCRIBED, 3, expected)]


NON_CONTIGUOUS = {
    "numpy every second": np.arange(10, dtype=np.int32)[::2],
    "numpy transposed": np.arange(12, dtype=np.float64).reshape(3, 4).T,
    "numpy column": np.arange(12, dtype=np.uint8).reshape(3, 4)[:, 1],
    "memoryview every second": memoryview(b"0123456789")[::2],
}


@pytest.mark.parametrize("data", NON_CONTIGUOUS.values(), ids=NON_CONTIGUOUS.keys())
@pytest.mark.parametrize("handle", ["frame", None])
def test_append_buffer_refuses_a_buffer_that_is_not_contiguous(server, region_name, data, handle):
    frame = server.begin_frame() if handle == "frame" else None
    with mapped(region_name) as region:
        before = region.snapshot()
        with pytest.raises(TypeError, match="C-contiguous"):
            server.append_buffer(frame, 1, data, 1)
        assert region.snapshot() == before


def test_append_buffer_refuses_a_record_beyond_capacity(server, region_name):
    frame = server.begin_frame()
    assert server.append_buffer(frame, 1, np.zeros(1000, dtype=np.uint8), 1)
    with mapped(region_name) as region:
        before = region.snapshot()
        assert server.append_buffer(frame, 1, np.zeros(1, dtype=np.uint8), 1) is False
        assert server.last_error == reasons.does_not_fit(1, 1, 0, 32)
        assert server.reserve_stream(frame, 2, 0, 0) is None
        assert server.last_error == reasons.does_not_fit(2, 0, 0, 32)
        assert region.snapshot() == before


# --- a consumer process reads frames filled in place ------------------------------------------------


def consume(name, frames, acks):
    """Reads each new frame, checks every value and acknowledges its id."""
    client = opened(name)
    acks.put(0)
    last, deadline = 0, time.monotonic() + WAIT
    while last < frames and time.monotonic() < deadline:
        frame = client.get_latest_frame()
        if frame is None or frame["__metadata__"]["frame_id"] == last:
            time.sleep(0.0005)
            continue
        last = frame["__metadata__"]["frame_id"]
        values = np.frombuffer(frame["pts"]["data"], dtype=np.uint32)
        assert frame["pts"]["elem_count"] == len(values) == 1024
        assert (values == np.arange(1024, dtype=np.uint32) * 7 + last).all(), last
        del values, frame
        acks.put(last)
    client.close()


def test_a_consumer_process_reads_frames_filled_in_place(region_name):
    frames = 20
    server = make_server(region_name, slots=2, frame_bytes_cap=8192, streams=[POINTS])
    acks = SPAWN.Queue()
    consumer = SPAWN.Process(target=consume, args=(region_name, frames, acks))
    consumer.start()
    try:
        assert acks.get(timeout=WAIT) == 0
        for frame_id in range(1, frames + 1):
            frame = server.begin_frame()
            view = server.reserve_stream(frame, 1, 4096, 1024)
            np.frombuffer(view, dtype=np.uint32)[:] = (
                np.arange(1024, dtype=np.uint32) * 7 + frame_id
            )
            assert server.publish_frame(frame, float(frame_id))
            assert acks.get(timeout=WAIT) == frame_id
        consumer.join(WAIT)
        assert consumer.exitcode == 0
    finally:
        if consumer.is_alive():
            consumer.kill()
            consumer.join()
        server.destroy()
