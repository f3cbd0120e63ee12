"""The bridge's wire messages and its translation between frame dicts, directories and regions."""

import io
import logging
import re
import struct

import pytest

import vorn_core
from common import make_server, opened, publish, unique_region_name
from vorn_tools.bridge import codec
from vorn_tools.bridge.region_directory import create_region, directory_of, records
from vorn_tools.bridge.status import Counters, LogBesideStatus, StatusLine, format_rate

GEOMETRY = codec.Geometry(slots=3, frame_bytes_cap=65536, reader_slots=16, control_per_reader=4096)
STREAMS = (
    codec.StreamDescriptor(1, vorn_core.DT_F64, 7, 0, 8, b"pose"),
    codec.StreamDescriptor(
        2, vorn_core.DT_U8, 3, 1, 1, "caméra".encode(), extra=b"\x20\x00\x18\x00"
    ),
    codec.StreamDescriptor(3, 99, 1, 5, 4, b"tail\0hidden"),
)
DIRECTORY = codec.Directory(GEOMETRY, STREAMS)
RECORDS = [(1, 1, bytes(range(56))), (2, 0, b""), (7, 4, memoryview(b"abcdefgh"))]


def frame_message() -> bytes:
    return codec.encode_frame(0x1122334455667788, DIRECTORY.digest(), 42, 1000, 12.5, RECORDS)


MESSAGES = [
    pytest.param(frame_message, codec.decode_frame, id="frame"),
    pytest.param(
        lambda: codec.encode_directory(9, DIRECTORY), codec.decode_directory, id="directory"
    ),
    pytest.param(
        lambda: codec.encode_control(vorn_core.TLV_CONTROL_USER, b"pause"),
        codec.decode_control,
        id="control",
    ),
]


def test_a_frame_message_carries_its_fields_and_records_byte_for_byte():
    message = codec.decode_frame(frame_message())
    assert (
        message.session,
        message.directory_digest,
        message.number,
        message.frame_seq,
        message.sim_time,
    ) == (0x1122334455667788, DIRECTORY.digest(), 42, 1000, 12.5)
    assert [(r.stream_id, r.elem_count, bytes(r.data)) for r in message.records] == [
        (stream_id, elem_count, bytes(data)) for stream_id, elem_count, data in RECORDS
    ]


def test_a_frame_message_is_its_headers_and_data_without_padding():
    data_bytes = sum(len(bytes(data)) for _, _, data in RECORDS)
    assert len(frame_message()) == 8 + 48 + 12 * len(RECORDS) + data_bytes


def test_a_frame_without_records_round_trips():
    assert codec.decode_frame(codec.encode_frame(1, 2, 3, 4, -0.0, [])).records == ()


def test_a_directory_message_carries_geometry_names_and_extra_bytes():
    assert codec.decode_directory(codec.encode_directory(9, DIRECTORY)) == (9, DIRECTORY)


@pytest.mark.parametrize("data", [b"", b"x" * 5000])
def test_a_control_message_round_trips(data):
    assert codec.decode_control(codec.encode_control(0xFFFFFFFF, data)) == codec.ControlMessage(
        0xFFFFFFFF, data
    )


@pytest.mark.parametrize("make, decode", MESSAGES)
def test_every_truncation_of_a_message_is_refused(make, decode):
    message = make()
    for length in range(len(message)):
        with pytest.raises(codec.MalformedMessage):
            decode(message[:length])


@pytest.mark.parametrize("make, decode", MESSAGES)
def test_a_message_with_trailing_bytes_is_refused(make, decode):
    with pytest.raises(codec.MalformedMessage, match="trailing"):
        decode(make() + b"\0")


@pytest.mark.parametrize(
    "offset, value, reason",
    [
        (0, b"XRNB", "magic"),
        (4, bytes([2]), "version"),
        (5, bytes([codec.KIND_CONTROL]), "kind"),
        (6, b"\x01\x00", "reserved field of the prefix"),
        (8 + 44, b"\x00\x00\x00\x80", "reserved field of the frame header"),
    ],
)
def test_a_frame_with_a_foreign_prefix_or_reserved_bits_is_refused(offset, value, reason):
    message = bytearray(frame_message())
    message[offset : offset + len(value)] = value
    with pytest.raises(codec.MalformedMessage, match=reason):
        codec.decode_frame(bytes(message))


def test_a_record_that_claims_more_data_than_the_message_holds_is_refused():
    message = bytearray(frame_message())
    struct.pack_into("<I", message, 8 + 48 + 8, 1 << 31)
    with pytest.raises(codec.MalformedMessage, match="record 0 data"):
        codec.decode_frame(bytes(message))


@pytest.mark.parametrize(
    "repeat",
    [
        codec.StreamDescriptor(1, vorn_core.DT_U8, 1, 0, 1, b"other"),
        codec.StreamDescriptor(9, vorn_core.DT_U8, 1, 0, 1, b"pose"),
        codec.StreamDescriptor(9, vorn_core.DT_U8, 1, 0, 1, b"tail\0other"),
    ],
    ids=["id", "name", "name-before-nul"],
)
def test_a_directory_that_repeats_a_stream_id_or_name_is_refused(repeat):
    message = codec.encode_directory(1, codec.Directory(GEOMETRY, (*STREAMS, repeat)))
    with pytest.raises(codec.MalformedMessage, match="repeats id"):
        codec.decode_directory(message)


@pytest.mark.parametrize("field, value", [("slots", 0), ("frame_bytes_cap", 0)])
def test_a_directory_whose_region_could_not_be_created_is_refused(field, value):
    geometry = codec.Geometry(**{**vars(GEOMETRY), field: value})
    with pytest.raises(codec.MalformedMessage, match="positive"):
        codec.decode_directory(codec.encode_directory(1, codec.Directory(geometry, STREAMS)))


@pytest.mark.parametrize(
    "change",
    [
        lambda d: codec.Directory(codec.Geometry(4, 65536, 16, 4096), d.streams),
        lambda d: codec.Directory(d.geometry, d.streams[:2]),
        lambda d: codec.Directory(
            d.geometry,
            (codec.StreamDescriptor(1, vorn_core.DT_F64, 7, 0, 8, b"posf"),) + d.streams[1:],
        ),
        lambda d: codec.Directory(
            d.geometry,
            d.streams[:1]
            + (codec.StreamDescriptor(2, vorn_core.DT_U8, 3, 1, 1, "caméra".encode(), extra=b""),)
            + d.streams[2:],
        ),
    ],
    ids=["slots", "stream-count", "name", "extra"],
)
def test_the_digest_tells_directories_apart(change):
    assert change(DIRECTORY).digest() != DIRECTORY.digest()
    assert codec.Directory(GEOMETRY, tuple(STREAMS)).digest() == DIRECTORY.digest()


@pytest.fixture
def source_region():
    """A region with streams of every layout, a name that is not UTF-8 and one like the metadata
    key, and a frame of four records, one of an id not in its directory."""
    name = unique_region_name("bridge-src")
    server = make_server(
        name,
        slots=4,
        reader_slots=5,
        frame_bytes_cap=4096,
        control_per_reader=512,
        streams=[
            {
                "id": 1,
                "name": "pose",
                "dtype_code": vorn_core.DT_F64,
                "components": 7,
                "bytes_per_elem": 8,
            },
            {
                "id": 2,
                "name": "image",
                "dtype_code": vorn_core.DT_U8,
                "components": 3,
                "bytes_per_elem": 1,
                "layout_code": vorn_core.LAYOUT_AOS_VECTOR,
                "extra": b"\x01\x02",
            },
            {
                "id": 3,
                "name": "odd",
                "dtype_code": 99,
                "components": 2,
                "bytes_per_elem": 2,
                "layout_code": 5,
            },
            *(
                {
                    "id": stream_id,
                    "name": name,
                    "dtype_code": vorn_core.DT_U8,
                    "components": 1,
                    "bytes_per_elem": 1,
                }
                for stream_id, name in ((4, b"caf\xe9"), (5, "__metadata__"))
            ),
        ],
    )
    publish(
        server,
        [(2, b"\x07" * 15, 5), (9, b"nine!", 3), (1, bytes(56), 1), (5, b"meta", 4)],
        sim_time=3.0,
    )
    client = opened(name)
    yield client
    client.close()
    server.destroy()


def test_a_region_created_from_a_directory_lists_the_same_streams_and_geometry(source_region):
    directory = directory_of(source_region)
    name = unique_region_name("bridge-copy")
    server = vorn_core.Server()
    try:
        assert create_region(server, name, directory)
        copy = opened(name)
        assert copy.get_stream_specs() == source_region.get_stream_specs()
        geometry = ("slots", "frame_bytes_cap", "reader_slots", "control_per_reader")
        assert {key: copy.get_header_info()[key] for key in geometry} == {
            key: source_region.get_header_info()[key] for key in geometry
        }
        copy.close()
    finally:
        server.destroy()


def test_a_frame_dict_gives_back_its_records_and_their_payload_size(source_region):
    frame = source_region.read_frame_by_id()
    found = records(frame)
    assert [(stream_id, elem_count, bytes(data)) for stream_id, elem_count, data in found] == [
        (2, 5, b"\x07" * 15),
        (9, 3, b"nine!"),
        (1, 1, bytes(56)),
        (5, 4, b"meta"),
    ]
    message = codec.decode_frame(codec.encode_frame(1, 2, 3, 4, 3.0, found))
    assert codec.payload_bytes(message) == frame["__metadata__"]["payload_bytes"]


@pytest.mark.parametrize(
    "value, text",
    [
        (0, "0.0 B/s"),
        (999, "999.0 B/s"),
        (1500, "1.5 kB/s"),
        (2.5e9, "2.5 GB/s"),
        (7e12, "7000.0 GB/s"),
    ],
)
def test_rates_are_shown_with_a_unit_prefix(value, text):
    assert format_rate(value, "B/s") == text


def test_the_status_line_shows_rates_drops_and_link_state():
    stream = io.StringIO()
    status = StatusLine("export x", stream, interval_s=0.0)
    status.show(Counters(frames=0, bytes=0), "down")
    status.show(Counters(frames=10, bytes=10_000, dropped=3, rejected=1), "up (1 peer)")
    last = stream.getvalue().splitlines()[-1]
    assert re.fullmatch(
        r"export x  [0-9.]+ [kMG]?frames/s  [0-9.]+ [kMG]?B/s  dropped 3  rejected 1  "
        r"link up \(1 peer\)",
        last,
    ), last


class Terminal(io.StringIO):
    def isatty(self) -> bool:
        return True


def test_a_log_line_never_lands_on_the_status_line():
    terminal = Terminal()
    status = StatusLine("import k", terminal, interval_s=0.0)
    logger = logging.getLogger("vorn-bridge-status-test")
    handler = LogBesideStatus(terminal, status)
    logger.addHandler(handler)
    logger.propagate = False
    try:
        logger.warning("dropped a frame")
        status.show(Counters(frames=1), "up (1 peer)")
        logger.warning("dropped another frame")
    finally:
        logger.removeHandler(handler)
    status.close()
    # What a terminal shows: a carriage return and erase-line start the line again.
    lines = [re.split(r"\r(?:\x1b\[K)?", line)[-1] for line in terminal.getvalue().split("\n")]
    assert lines[0] == "dropped a frame"
    assert lines[1] == "dropped another frame"
    assert lines[2].startswith("import k") and "link up (1 peer)" in lines[2]
    assert lines[3] == ""
