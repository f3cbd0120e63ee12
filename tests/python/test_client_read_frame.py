"""read_frame and frame_intact: frames checked by their slot's write sequence,
typed views, and the fall back to the checksum where the producer keeps no
sequence.

The write sequence and the features word are set by hand through a raw mmap,
so the reader is judged against slot states written independently of the
module's own producer.
"""

import gc

import numpy as np
import pytest

import vorn_core
from common import RAW_BYTES
from region_format import FEATURE_NO_CHECKSUM, frame_record, mapped, payload_checksum

STAMP_KEYS = [
    "frame_id",
    "sim_time",
    "payload_bytes",
    "tlv_count",
    "slot",
    "write_seq",
    "checksum",
    "session_id",
]


@pytest.fixture
def pair(open_pair):
    return open_pair([RAW_BYTES])


def publish(server, records, sim_time=0.5):
    frame = server.begin_frame()
    for stream_id, data, elem_count in records:
        assert server.append_stream(frame, stream_id, data, elem_count)
    assert server.publish_frame(frame, sim_time)


def plant_sequenced_frame(region, payload, *, write_seq, checksum=None, frame_seq=7):
    """Slot 0 holds payload as the latest frame, under write_seq; the checksum is
    the payload's unless given."""
    region.write_payload(0, payload)
    region.set_slot(
        0,
        session_id=region.header()["session_id"],
        frame_seq=frame_seq,
        sim_time=1.5,
        payload_bytes=len(payload),
        tlv_count=1,
        checksum=payload_checksum(payload) if checksum is None else checksum,
    )
    region.set_write_seq(0, write_seq)
    region.set_header(last_published=1)


# --- typed views ----------------------------------------------------------------------------------

DTYPES = [
    (vorn_core.DT_BOOL, np.bool_),
    (vorn_core.DT_I8, np.int8),
    (vorn_core.DT_U8, np.uint8),
    (vorn_core.DT_I16, np.int16),
    (vorn_core.DT_U16, np.uint16),
    (vorn_core.DT_I32, np.int32),
    (vorn_core.DT_U32, np.uint32),
    (vorn_core.DT_I64, np.int64),
    (vorn_core.DT_U64, np.uint64),
    (vorn_core.DT_F16, np.float16),
    (vorn_core.DT_F32, np.float32),
    (vorn_core.DT_F64, np.float64),
]


@pytest.mark.parametrize("components", [1, 3])
@pytest.mark.parametrize(("dtype_code", "dtype"), DTYPES, ids=[np.dtype(t).name for _, t in DTYPES])
def test_each_element_type_arrives_as_an_array_of_its_dtype_and_shape(
    open_pair, dtype_code, dtype, components
):
    itemsize = np.dtype(dtype).itemsize
    stream = {
        "id": 4,
        "name": "values",
        "dtype_code": dtype_code,
        "components": components,
        "bytes_per_elem": itemsize * components,
    }
    server, client = open_pair([stream])
    values = (
        (np.arange(5 * components) % 3 == 1) if dtype is np.bool_ else np.arange(5 * components) - 4
    )
    sent = values.astype(dtype).reshape((5, components) if components > 1 else (5,))
    publish(server, [(4, sent.tobytes(), 5)])

    view = client.read_frame()["values"]["data"]
    array = np.asarray(view)
    assert (array.dtype, array.shape) == (np.dtype(dtype), sent.shape)
    assert np.array_equal(array, sent)
    assert view.nbytes == sent.nbytes and view.c_contiguous and not view.readonly
    array[0] = sent[1]
    assert np.array_equal(np.asarray(view)[0], sent[1])


def byte_view_cases():
    f32 = {"dtype_code": vorn_core.DT_F32, "components": 2, "bytes_per_elem": 8}
    return {
        # (directory entry or None for a stream the directory lacks, elem_count, data)
        "bf16_has_no_format": (
            {"dtype_code": vorn_core.DT_BF16, "components": 1, "bytes_per_elem": 2},
            3,
            bytes(6),
        ),
        "unknown_dtype_code": (
            {"dtype_code": 99, "components": 1, "bytes_per_elem": 4},
            2,
            bytes(8),
        ),
        "byte_count_disagrees_with_elem_count": (f32, 3, bytes(16)),
        "bytes_per_elem_disagrees_with_components": ({**f32, "bytes_per_elem": 4}, 2, bytes(8)),
        "zero_components": ({**f32, "components": 0}, 2, bytes(16)),
        "stream_missing_from_the_directory": (None, 2, bytes(16)),
    }


@pytest.mark.parametrize("case", byte_view_cases().values(), ids=byte_view_cases().keys())
def test_a_record_the_directory_does_not_describe_stays_a_byte_view(open_pair, case):
    entry, elem_count, data = case
    streams = [] if entry is None else [{"id": 5, "name": "s", **entry}]
    server, client = open_pair(streams)
    publish(server, [(5, data, elem_count)])
    frame = client.read_frame()
    view = frame["s" if entry else "stream_5"]["data"]
    assert (view.format, view.itemsize, view.shape) == ("B", 1, (len(data),))
    assert np.asarray(view).dtype == np.uint8


def test_an_empty_typed_stream_has_zero_rows(open_pair):
    stream = {
        "id": 1,
        "name": "xyz",
        "dtype_code": vorn_core.DT_F32,
        "components": 3,
        "bytes_per_elem": 12,
    }
    server, client = open_pair([stream])
    publish(server, [(1, b"", 0)])
    assert np.asarray(client.read_frame()["xyz"]["data"]).shape == (0, 3)


def test_typed_views_outlive_their_client_and_server(open_pair):
    stream = {
        "id": 1,
        "name": "xyz",
        "dtype_code": vorn_core.DT_F64,
        "components": 2,
        "bytes_per_elem": 16,
    }
    server, client = open_pair([stream])
    publish(server, [(1, np.array([[1.0, 2.0], [3.0, 4.0]]).tobytes(), 2)])
    view = client.read_frame()["xyz"]["data"]
    client.close()
    server.destroy()
    del client, server
    gc.collect()
    assert view.tolist() == [[1.0, 2.0], [3.0, 4.0]]
    view[1, 1] = 8.0
    assert np.asarray(view)[1, 1] == 8.0


# --- the dict -------------------------------------------------------------------------------------


def test_read_frame_returns_the_frame_dict_with_the_stamp_in_its_metadata(pair):
    server, client = pair
    publish(server, [(1, b"abc", 3)], sim_time=2.5)
    frame = client.read_frame()
    assert list(frame) == ["__metadata__", "raw"]
    metadata = frame["__metadata__"]
    assert list(metadata) == STAMP_KEYS
    assert (metadata["frame_id"], metadata["sim_time"], metadata["slot"]) == (1, 2.5, 0)
    assert metadata["session_id"] == client.get_header_info()["session_id"]
    assert frame["raw"]["elem_count"] == 3 and bytes(frame["raw"]["data"]) == b"abc"
    assert list(client.get_latest_frame()["__metadata__"]) == STAMP_KEYS[:4]


def test_read_frame_returns_none_without_a_region_or_a_frame(pair):
    _, client = pair
    assert client.read_frame() is None
    client.close()
    assert client.read_frame() is None
    assert vorn_core.Client().read_frame() is None


# --- which frames the sequence accepts ------------------------------------------------------------

PAYLOAD = frame_record(1, 3, b"xyz")


@pytest.mark.parametrize(
    ("write_seq", "checksum_ok", "accepted"),
    [
        (2, False, True),  # even: accepted by the sequence alone, the checksum is not looked at
        (10, True, True),
        (3, True, False),  # odd: the slot is changing, whatever its checksum says
        (0, True, True),  # 0: a producer that keeps no sequence, checked by the checksum
        (0, False, False),
    ],
    ids=["even_bad_checksum", "even", "odd", "zero_checksum_ok", "zero_checksum_bad"],
)
def test_read_frame_accepts_by_an_even_sequence_and_falls_back_to_the_checksum_at_zero(
    pair, region_name, write_seq, checksum_ok, accepted
):
    _, client = pair
    with mapped(region_name) as region:
        good = payload_checksum(PAYLOAD)
        plant_sequenced_frame(
            region, PAYLOAD, write_seq=write_seq, checksum=good if checksum_ok else good ^ 1
        )
        frame = client.read_frame()
        assert (frame is not None) == accepted
        if accepted:
            assert bytes(frame["raw"]["data"]) == b"xyz"
            assert frame["__metadata__"]["write_seq"] == write_seq
        # get_latest_frame keeps to the checksum on a region that has one.
        assert (client.get_latest_frame() is not None) == checksum_ok


@pytest.mark.parametrize(("write_seq", "accepted"), [(4, True), (5, False), (0, False)])
def test_without_checksums_every_read_goes_by_the_sequence(pair, region_name, write_seq, accepted):
    _, client = pair
    with mapped(region_name) as region:
        region.set_header(features=FEATURE_NO_CHECKSUM)
        plant_sequenced_frame(region, PAYLOAD, write_seq=write_seq, checksum=0)
        for read in (client.get_latest_frame, client.read_frame):
            frame = read()
            assert (frame is not None) == accepted, read.__name__
            if accepted:
                assert bytes(frame["raw"]["data"]) == b"xyz"


def test_reads_by_the_sequence_stamp_the_reader_slot_with_the_frame(pair, region_name):
    _, client = pair
    with mapped(region_name) as region:
        plant_sequenced_frame(region, PAYLOAD, write_seq=6, frame_seq=41)
        assert client.read_frame()["__metadata__"]["frame_id"] == 41
        stamped = region.reader(0)
        assert stamped["last_frame_seen"] == 41 and stamped["heartbeat"] != 0


@pytest.mark.parametrize(
    ("read", "write_seq", "checksum_ok"),
    [
        ("get_latest_frame", 6, False),  # by the checksum, which fails
        ("read_frame", 0, False),  # by the checksum: no sequence kept
        ("read_frame", 5, True),  # by the sequence, odd: the slot is changing
    ],
    ids=["latest_checksum", "sequenced_checksum", "sequenced_odd"],
)
def test_both_read_paths_stamp_a_rejected_frame_as_seen(
    pair, region_name, read, write_seq, checksum_ok
):
    """A slot whose payload passed the size and session tests is stamped with
    the frame_seq read, accepted or not, by whichever path read it."""
    _, client = pair
    with mapped(region_name) as region:
        good = payload_checksum(PAYLOAD)
        plant_sequenced_frame(
            region,
            PAYLOAD,
            write_seq=write_seq,
            checksum=good if checksum_ok else good ^ 1,
            frame_seq=43,
        )
        region.set_reader(0, last_frame_seen=0, heartbeat=0)
        assert getattr(client, read)() is None
        stamped = region.reader(0)
        assert stamped["last_frame_seen"] == 43 and stamped["heartbeat"] != 0


# --- early publication ----------------------------------------------------------------------------


def test_a_frame_published_before_its_checksum_reaches_the_fast_reads_only(pair, region_name):
    """While the producer hashes frame 2, last_published still names frame 1 (put
    back by hand here): wait_frame and read_frame take frame 2 from the next slot,
    get_latest_frame and a reader that knows only checksums still see frame 1."""
    server, client = pair
    publish(server, [(1, b"one", 3)])
    publish(server, [(1, b"two", 3)])
    with mapped(region_name) as region:
        region.set_last_published(1)
        region.set_slot(1, checksum=0)
        assert bytes(client.wait_frame(timeout=0)["raw"]["data"]) == b"two"
        assert bytes(client.read_frame()["raw"]["data"]) == b"two"
        assert bytes(client.get_latest_frame()["raw"]["data"]) == b"one"
        assert region.strict_latest_frame() == [(1, 3, b"one")]


# --- frame_intact ---------------------------------------------------------------------------------


def republish_every_slot(server, slots):
    """Frames 3 onwards, until slot 0 holds a new publication."""
    for number in range(slots - 1):
        publish(server, [(1, bytes([number]) * 3, 3)])


def begin_and_append(server, slots):
    """Frames 3 onwards, until a frame is begun and written in slot 0 but not published."""
    for _ in range(slots - 2):
        publish(server, [(1, b"def", 3)])
    handle = server.begin_frame()
    assert server.append_stream(handle, 1, b"new", 3)
    return handle


@pytest.mark.parametrize("rewrite", [republish_every_slot, begin_and_append])
def test_frame_intact_turns_false_once_the_producer_rewrites_the_slot(pair, region_name, rewrite):
    server, client = pair
    publish(server, [(1, b"abc", 3)])
    frame = client.read_frame()
    assert client.frame_intact(frame)
    publish(server, [(1, b"xyz", 3)])
    assert client.frame_intact(frame), "another slot was written"
    unpublished = rewrite(server, client.get_header_info()["slots"])
    assert not client.frame_intact(frame)
    del unpublished


def test_frame_intact_follows_the_write_sequence_alone(pair, region_name):
    _, client = pair
    with mapped(region_name) as region:
        plant_sequenced_frame(region, PAYLOAD, write_seq=8)
        frame = client.read_frame()
        region.write_payload(0, frame_record(1, 3, b"XYZ"))
        assert client.frame_intact(frame), (
            "the sequence vouches for the slot; its bytes are not hashed"
        )
        region.set_write_seq(0, 9)
        assert not client.frame_intact(frame)
        region.set_write_seq(0, 10)
        assert not client.frame_intact(frame)


def test_frame_intact_rehashes_a_frame_read_by_its_checksum(pair, region_name):
    server, client = pair
    publish(server, [(1, b"abc", 3)])
    with mapped(region_name) as region:
        region.set_write_seq(0, 0)
        frame = client.read_frame()
        assert frame["__metadata__"]["write_seq"] == 0
        assert client.frame_intact(frame)
        frame["raw"]["data"][0] = ord("X")
        assert not client.frame_intact(frame)


@pytest.mark.parametrize(
    "value",
    [
        lambda frame: {
            **frame,
            "__metadata__": {k: v for k, v in frame["__metadata__"].items() if k != "write_seq"},
        },
        lambda frame: {**frame, "__metadata__": {**frame["__metadata__"], "slot": 2**40}},
        lambda frame: {**frame, "__metadata__": {**frame["__metadata__"], "slot": -1}},
        lambda frame: {**frame, "__metadata__": {**frame["__metadata__"], "session_id": 1}},
        lambda frame: {**frame, "__metadata__": {**frame["__metadata__"], "write_seq": "2"}},
        lambda frame: None,
        lambda frame: [],
        lambda frame: {},
    ],
    ids=[
        "no_write_seq",
        "slot_out_of_range",
        "negative_slot",
        "other_session",
        "write_seq_not_int",
        "none",
        "list",
        "empty_dict",
    ],
)
def test_frame_intact_is_false_for_values_that_are_not_an_intact_stamped_frame(pair, value):
    server, client = pair
    publish(server, [(1, b"abc", 3)])
    assert client.frame_intact(client.read_frame())
    assert not client.frame_intact(value(client.read_frame()))


def test_frame_intact_is_false_for_get_latest_frame_dicts_and_after_reopening(pair, region_name):
    server, client = pair
    publish(server, [(1, b"abc", 3)])
    assert not client.frame_intact(client.get_latest_frame())
    frame = client.read_frame()
    client.close()
    assert not client.frame_intact(frame)
    other = vorn_core.Server()
    assert other.create(region_name + "-b", streams=[RAW_BYTES])
    publish(other, [(1, b"abc", 3)])
    assert client.open(region_name + "-b")
    assert not client.frame_intact(frame), "a frame of another region"
    client.close()
    other.destroy()
