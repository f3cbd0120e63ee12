"""The calls for small frames: Server.publish, a whole frame in one call with
each record's elem_count taken from the directory, and Client.read_frame_into,
read_frame into a dict the caller passes again and again.

What publish writes is judged through the independent decoder of
region_format; what read_frame_into gives is judged against read_frame."""

import array

import numpy as np
import pytest

import vorn_core
from common import RAW_BYTES, make_server, opened
from region_format import mapped

FLOATS = {
    "id": 2,
    "name": "xyz",
    "dtype_code": vorn_core.DT_F32,
    "components": 3,
    "bytes_per_elem": 12,
}
EMPTY_ELEMENTS = {"id": 3, "name": "none", "dtype_code": 0, "components": 0, "bytes_per_elem": 0}
POINTS = np.arange(6, dtype=np.float32).reshape(2, 3)


@pytest.fixture
def server_arguments():
    return {"slots": 1, "frame_bytes_cap": 256, "streams": [RAW_BYTES, FLOATS, EMPTY_ELEMENTS]}


# --- publish ------------------------------------------------------------------------------------

# streams -> the records of the published frame: (stream_id, elem_count, data)
PUBLISHED = {
    "bytes": ({1: b"abcd"}, [(1, 4, b"abcd")]),
    "in the dict's order, elem_count per stream": (
        {2: POINTS, 1: b"xy"},
        [(2, 2, POINTS.tobytes()), (1, 2, b"xy")],
    ),
    "bytearray": ({1: bytearray(b"ab")}, [(1, 2, b"ab")]),
    "memoryview": ({1: memoryview(b"abc")[1:]}, [(1, 2, b"bc")]),
    "array": ({2: array.array("f", range(3))}, [(2, 1, array.array("f", range(3)).tobytes())]),
    "empty data": ({1: b""}, [(1, 0, b"")]),
    "no element size, no data": ({3: b""}, [(3, 0, b"")]),
}


@pytest.mark.parametrize("case", PUBLISHED)
def test_publish_writes_one_record_per_stream(server, region_name, case):
    streams, records = PUBLISHED[case]
    with mapped(region_name) as region:
        assert server.publish(streams, 2.5) is True
        assert region.strict_latest_frame() == records
        header, slot = region.header(), region.slot(0)
        assert (header["frame_seq"], header["last_published"]) == (1, 1)
        assert (slot["sim_time"], slot["tlv_count"]) == (2.5, len(records))


def test_publish_takes_its_arguments_by_keyword(server, region_name):
    with mapped(region_name) as region:
        assert server.publish(sim_time=1, streams={1: b"k"})
        assert region.strict_latest_frame() == [(1, 1, b"k")]


def test_an_empty_dict_publishes_an_empty_frame(server, region_name):
    with mapped(region_name) as region:
        assert server.publish({}, 1.0)
        assert region.header()["last_published"] == 1
        assert region.slot(0)["payload_bytes"] == 0


REFUSED = {
    "an id not in the directory": ({9: b"a"}, "stream 9 is not in the region's stream directory"),
    "no whole number of elements": (
        {2: b"x" * 13},
        "stream 2: 13 bytes are not a whole number of its 12-byte elements",
    ),
    "data where elements have no size": (
        {3: b"x"},
        "stream 3: 1 bytes are not a whole number of its 0-byte elements",
    ),
    "too large for the frame": (
        {1: b"x" * 300},
        "stream 1: 300 bytes do not fit in the 256 bytes left in the frame "
        "(with its record head and padding the stream takes 336)",
    ),
    "too large together": (
        {1: b"x" * 100, 2: b"y" * 120},
        "stream 2: 120 bytes do not fit in the 128 bytes left in the frame "
        "(with its record head and padding the stream takes 144)",
    ),
}


@pytest.mark.parametrize("case", REFUSED)
def test_publish_refuses_without_beginning_a_frame_and_says_why(server, region_name, case):
    streams, reason = REFUSED[case]
    with mapped(region_name) as region:
        assert server.publish({1: b"before"}, 1.0)
        assert server.publish(streams, 2.0) is False
        assert server.last_error == reason
        header = region.header()
        assert (header["write_index"], header["last_published"], header["frame_seq"]) == (1, 1, 1)
        assert region.strict_latest_frame() == [(1, 6, b"before")]
        assert server.publish({1: b"after"}, 3.0) and server.last_error == ""


@pytest.mark.parametrize(
    ("arguments", "keywords"),
    [
        (([(1, b"a")], 1.0), {}),
        (({-1: b"a"}, 1.0), {}),
        (({2**32: b"a"}, 1.0), {}),
        (({"1": b"a"}, 1.0), {}),
        (({1: "text"}, 1.0), {}),
        (({2: np.zeros((4, 3), np.float32)[::2]}, 1.0), {}),
        (({1: b"a"}, "soon"), {}),
        (({1: b"a"},), {}),
        (({1: b"a"}, 1.0, 2), {}),
        (({1: b"a"},), {"time": 1.0}),
        (({1: b"a"}, 1.0), {"streams": {}}),
    ],
    ids=[
        "not a dict",
        "negative id",
        "id above 32 bits",
        "text id",
        "text data",
        "strided array",
        "text time",
        "no time",
        "three arguments",
        "unknown keyword",
        "repeated argument",
    ],
)
def test_publish_raises_type_error_for_arguments_of_the_wrong_kind(server, arguments, keywords):
    with pytest.raises(TypeError):
        server.publish(*arguments, **keywords)


@pytest.mark.parametrize("stream_id", [-1, 2**32])
def test_an_id_out_of_range_is_named_as_every_stream_id_argument(server, stream_id):
    with pytest.raises(vorn_core.ArgumentRangeError, match="stream_id"):
        server.publish({stream_id: b"a"}, 1.0)


def test_publish_without_a_region_returns_false(region_name):
    server = make_server(region_name, streams=[RAW_BYTES])
    server.destroy()
    assert server.publish({1: b"a"}, 1.0) is False
    assert server.last_error.startswith("the server holds no region")


# --- read_frame_into ------------------------------------------------------------------------------


def same_content(into: dict, fresh: dict) -> bool:
    """Whether two frame dicts hold the same keys, numbers, view bytes and view shapes."""

    def plain(frame):
        return {
            name: dict(entry)
            if name == "__metadata__"
            else (bytes(entry["data"]), entry["data"].format, entry["data"].shape)
            + (entry["elem_count"], entry["bytes"])
            for name, entry in frame.items()
        }

    return list(into) == list(fresh) and plain(into) == plain(fresh)


def test_read_frame_into_fills_the_dict_as_read_frame_would(server, client):
    assert server.publish({1: b"abc", 2: POINTS}, 1.5)
    frame = {}
    assert client.read_frame_into(frame) is True
    assert same_content(frame, client.read_frame())
    assert np.array_equal(np.asarray(frame["xyz"]["data"]), POINTS)
    assert client.frame_intact(frame)


def test_without_a_frame_the_dict_is_left_alone(server, client):
    frame = {"mine": 1}
    assert client.read_frame_into(frame) is False
    assert frame == {"mine": 1}


def test_the_dicts_and_views_are_reused_and_hold_the_newest_frame(server, client):
    assert server.publish({1: b"one", 2: POINTS}, 1.0)
    frame = {}
    assert client.read_frame_into(frame)
    metadata, raw, view = frame["__metadata__"], frame["raw"], frame["raw"]["data"]
    assert server.publish({1: b"two", 2: POINTS + 1}, 2.0)
    assert client.read_frame_into(frame)
    assert frame["__metadata__"] is metadata and frame["raw"] is raw
    assert frame["raw"]["data"] is view  # one slot: the record lies where it did
    assert metadata["frame_id"] == 2 and metadata["sim_time"] == 2.0
    assert same_content(frame, client.read_frame())


def test_streams_the_new_frame_lacks_are_removed(server, client):
    assert server.publish({1: b"a", 2: POINTS}, 1.0)
    frame = {"left over": 1}
    assert client.read_frame_into(frame)
    assert server.publish({2: POINTS}, 2.0)
    assert client.read_frame_into(frame)
    assert list(frame) == ["__metadata__", "xyz"]


def test_a_view_released_by_its_holder_is_not_handed_out_again(server, client):
    assert server.publish({1: b"abc"}, 1.0)
    frame = {}
    assert client.read_frame_into(frame)
    frame["raw"]["data"].release()
    assert client.read_frame_into(frame)
    assert bytes(frame["raw"]["data"]) == b"abc"


def test_views_follow_the_client_to_another_region(server, client, region_name):
    assert server.publish({1: b"first"}, 1.0)
    frame = {}
    assert client.read_frame_into(frame)
    other_name = region_name + "-other"
    other = make_server(other_name, slots=1, streams=[RAW_BYTES])
    try:
        assert other.publish({1: b"other"}, 1.0)
        assert client.open(other_name)
        assert client.read_frame_into(frame)
        assert bytes(frame["raw"]["data"]) == b"other"
    finally:
        client.close()
        other.destroy()


@pytest.mark.parametrize("frame", [None, [], "frame"])
def test_read_frame_into_wants_a_dict(server, client, frame):
    assert server.publish({1: b"a"}, 1.0)
    with pytest.raises(TypeError):
        client.read_frame_into(frame)


def test_a_reused_dict_agrees_with_read_frame_across_many_frames(server, region_name):
    reader = opened(region_name)
    frame = {}
    try:
        for k in range(50):
            streams = {1: bytes([k]) * (1 + k % 5)} if k % 3 else {2: POINTS * k, 1: b"z"}
            assert server.publish(streams, float(k))
            assert reader.read_frame_into(frame)
            assert same_content(frame, reader.read_frame()), k
    finally:
        reader.close()
