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


# What a caller may do to the dict between two reads of frames laid out alike;
# the second read must undo it all, as a read into a fresh dict would.
def swap_in_stream(frame, field, value):
    frame["raw"][field] = value


CHANGES_BY_THE_CALLER = {
    "a view replaced": lambda frame: swap_in_stream(frame, "data", None),
    "a size replaced": lambda frame: swap_in_stream(frame, "bytes", 0),
    "a stream's entries reordered": lambda frame: swap_in_stream(
        frame, "data", frame["raw"].pop("data")
    ),
    "a stream dict replaced": lambda frame: frame.update(raw={}),
    "a stream removed": lambda frame: frame.pop("xyz"),
    "the metadata moved last": lambda frame: frame.update(__metadata__=frame.pop("__metadata__")),
    "the metadata replaced": lambda frame: frame.update(__metadata__={}),
    "a number replaced": lambda frame: frame["__metadata__"].update(frame_id=-1),
    "a number removed": lambda frame: frame["__metadata__"].pop("sim_time"),
    "numbers reordered": lambda frame: frame["__metadata__"].update(
        frame_id=frame["__metadata__"].pop("frame_id")
    ),
}


@pytest.mark.parametrize("change", CHANGES_BY_THE_CALLER)
def test_a_read_undoes_what_the_caller_changed_in_a_frame_laid_out_as_before(
    server, client, change
):
    frame = {}
    for sim_time in (1.0, 2.0):
        assert server.publish({1: b"abc", 2: POINTS}, sim_time)
        assert client.read_frame_into(frame)
    CHANGES_BY_THE_CALLER[change](frame)
    assert server.publish({1: b"xyz", 2: POINTS + 1}, 3.0)
    assert client.read_frame_into(frame)
    assert same_content(frame, client.read_frame())
    assert frame["__metadata__"]["sim_time"] == 3.0


# Frames published in turn into a one-slot region: each read into the held dict
# must agree with read_frame whether its records lie as the last frame's did or not.
LAYOUTS_IN_TURN = {
    "the same streams and sizes": [{1: b"abc"}, {1: b"xyz"}, {1: b"uvw"}],
    "a record grows": [{1: b"abc"}, {1: b"abcdef"}, {1: b"uvwxyz"}],
    "another stream": [{1: b"abc"}, {2: POINTS}, {1: b"xyz"}, {1: b"uvw"}],
    "the streams reordered": [{1: b"ab", 2: POINTS}, {2: POINTS, 1: b"ab"}, {1: b"cd", 2: POINTS}],
    "a stream added": [{1: b"abc"}, {1: b"abc", 2: POINTS}, {1: b"xyz", 2: POINTS + 2}],
    "one stream twice": [{1: b"abc"}, {1: b"abc"}],
}


@pytest.mark.parametrize("layouts", LAYOUTS_IN_TURN)
def test_a_held_dict_follows_the_record_layout_of_its_slot(server, client, layouts):
    frame = {}
    for sim_time, streams in enumerate(LAYOUTS_IN_TURN[layouts]):
        assert server.publish(streams, float(sim_time))
        assert client.read_frame_into(frame)
        assert same_content(frame, client.read_frame()), sim_time


def test_a_record_written_twice_in_one_frame_reads_as_read_frame_reads_it(server, client):
    frame = {}
    for data in (b"one", b"two", b"six"):
        handle = server.begin_frame()
        assert server.append_stream(handle, 1, data, 3)
        assert server.append_stream(handle, 1, data.upper(), 3)
        assert server.publish_frame(handle, 1.0)
        assert client.read_frame_into(frame)
        assert same_content(frame, client.read_frame())


@pytest.mark.parametrize("server_arguments", [{"slots": 3, "streams": [RAW_BYTES]}])
def test_views_kept_across_reads_are_handed_out_again_for_their_slot(server, client):
    frame = {}
    kept = []
    for k in range(3):
        assert server.publish({1: bytes([k]) * 4}, float(k))
        assert client.read_frame_into(frame)
        kept.append(frame["raw"]["data"])
    assert len({id(view) for view in kept}) == 3  # one view per slot
    for k in range(3, 6):
        assert server.publish({1: bytes([k]) * 4}, float(k))
        assert client.read_frame_into(frame)
        assert frame["raw"]["data"] is kept[k % 3]
        assert bytes(kept[k % 3]) == bytes([k]) * 4
    assert [bytes(view) for view in kept] == [bytes([k]) * 4 for k in (3, 4, 5)]


def test_a_held_dict_is_read_with_the_directory_of_a_region_created_anew(region_name):
    """The same name, streams of the same id and sizes in the same slot, another
    directory: the held dict takes the new creation's names and types."""
    points = FLOATS
    counts = {**FLOATS, "name": "counts", "dtype_code": vorn_core.DT_U32}
    server = make_server(region_name, slots=1, streams=[points])
    client = opened(region_name)
    frame = {}
    try:
        for sim_time in (1.0, 2.0):
            assert server.publish({2: POINTS}, sim_time)
            assert client.read_frame_into(frame)
        assert frame["xyz"]["data"].format == "f"
        assert server.create(region_name, slots=1, streams=[counts]), server.last_error
        values = np.arange(6, dtype=np.uint32).reshape(2, 3)
        for sim_time in (3.0, 4.0):
            assert server.publish({2: values}, sim_time)
            assert client.read_frame_into(frame)
            assert list(frame) == ["__metadata__", "counts"]
            assert frame["counts"]["data"].format == "I"
            assert np.array_equal(np.asarray(frame["counts"]["data"]), values)
            assert same_content(frame, client.read_frame())
    finally:
        client.close()
        server.destroy()


@pytest.mark.parametrize("count", [4, 5, 9])
def test_publish_holds_the_buffers_of_many_streams(region_name, count):
    streams = [{**RAW_BYTES, "id": k, "name": f"raw{k}"} for k in range(1, count + 1)]
    server = make_server(region_name, slots=1, streams=streams)
    client = opened(region_name)
    try:
        data = {k: bytearray([k]) * k for k in range(count, 0, -1)}
        assert server.publish(data, 1.0), server.last_error
        frame = client.read_frame_by_id()
        assert [key for key in frame if key != "__metadata__"] == list(data)
        assert {k: bytes(frame[k]["data"]) for k in data} == {k: bytes(v) for k, v in data.items()}
    finally:
        client.close()
        server.destroy()
