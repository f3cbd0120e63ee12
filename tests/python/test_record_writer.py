"""The file writer and reader without a region: frames of every shape the
recorder may meet come back exactly, however odd their sim_time, and a file
cut anywhere is completed by recover."""

import math
import struct

import pytest

import vorn_core
from vorn_tools.bridge.codec import Directory, Geometry, StreamDescriptor
from vorn_tools.record import foxglove
from vorn_tools.record.errors import RecordError
from vorn_tools.record.reader import open_recording
from vorn_tools.record.recover import recover
from vorn_tools.record.writer import Frame, RecordingWriter, Session, publish_time_of
from vorn_tools.stream_kinds import ImageKind, PointsKind, encode

IMAGE = StreamDescriptor(1, vorn_core.DT_U8, 1, 0, 1, b"gray", encode(ImageKind(4, 2, "mono8")))
CLOUD = StreamDescriptor(2, vorn_core.DT_F32, 3, 1, 12, b"cloud", encode(PointsKind()))
RAW = StreamDescriptor(3, vorn_core.DT_U16, 2, 1, 4, b"raw")
DIRECTORY = Directory(Geometry(3, 4096, 4, 0), (IMAGE, CLOUD, RAW))
SESSION = Session(
    "unit",
    77,
    DIRECTORY,
    {
        1: foxglove.ImageMessage(ImageKind(4, 2, "mono8"), "cam"),
        2: foxglove.PointsMessage(PointsKind(), "cam", 12),
        3: None,
    },
    {1: ImageKind(4, 2, "mono8"), 2: PointsKind()},
    ("cam",),
)
SIM_TIMES = [
    0.0,
    -0.0,
    1 / 3,
    -2.5,
    1e300,
    math.inf,
    -math.inf,
    math.nan,
    5e-324,
    18446744073.709553,
]


def message(stream_id, data, log_time):
    encoder = SESSION.encoders[stream_id]
    if encoder is None:
        return data
    head, tail = encoder.around(log_time, len(data))
    return head + data + tail


def frames():
    """Frames with odd sim_times: an empty one, an empty cloud, a raw record whose
    elem_count does not match its bytes, and a run of more missed frames than a u32 holds."""
    out = []
    for number, sim_time in enumerate(SIM_TIMES, 1):
        log_time = 1_700_000_000_000_000_000 + number * 1_000_000
        records = (
            []
            if number == 3
            else [
                (1, 8, bytes(range(number, number + 8))),
                (2, number % 2, struct.pack("<3f", number, 0.5, -1.0) * (number % 2)),
                (3, 5, bytes(number * 3)),  # 5 elements, but not 20 bytes
            ]
        )
        skipped = 2**33 if number == 7 else number % 3
        out.append(
            Frame(
                log_time,
                number * 2**40,
                sim_time,
                skipped,
                [(i, n, message(i, d, log_time)) for i, n, d in records],
            )
        )
    return out


def bits(value):
    return struct.pack("<d", value)


def test_frames_come_back_exactly(tmp_path):
    path = tmp_path / "unit.mcap"
    writer = RecordingWriter(path, "lz4")
    writer.begin_session(SESSION, 1_700_000_000_000_000_000)
    written = frames()
    for frame in written:
        writer.write(frame)
    writer.close()
    with open_recording(path) as recording:
        read = list(recording.frames())
        info = recording.info()
    assert [(f.frame_id, bits(f.sim_time), f.skipped, f.log_time) for f in read] == [
        (f.frame_id, bits(f.sim_time), min(f.skipped, 2**32 - 1), f.log_time) for f in written
    ]
    for got, frame in zip(read, written, strict=True):
        expected = [
            (i, n, foxglove.data_field(memoryview(m)) if i != 3 else m) for i, n, m in frame.records
        ]
        assert [(r.stream.descriptor.id, r.elem_count, bytes(r.data)) for r in got.records] == [
            (i, n, bytes(d)) for i, n, d in expected
        ]
    assert read[0]["gray"].array().tolist() == [[1, 2, 3, 4], [5, 6, 7, 8]]
    assert read[0]["raw"].array().dtype.itemsize == 1  # 3 bytes are no two-component u16 elements
    assert info.skipped == sum(frame.skipped for frame in written)
    assert info.frames == len(written)


@pytest.mark.parametrize(
    ("sim_time", "nanoseconds"),
    [
        (0.0, 0),
        (-1.0, 0),
        (math.nan, 0),
        (1.5, 1_500_000_000),
        (math.inf, 2**64 - 1),
        (1e300, 2**64 - 1),
    ],
)
def test_publish_time_is_sim_time_in_nanoseconds_within_a_u64(sim_time, nanoseconds):
    assert publish_time_of(sim_time) == nanoseconds


def test_a_file_cut_anywhere_is_completed_with_whole_frames(tmp_path):
    whole = tmp_path / "whole.mcap"
    writer = RecordingWriter(whole)
    writer.begin_session(SESSION, 1)
    written = frames() * 3
    for frame in written:
        writer.write(frame)
        writer._writer.flush()  # a chunk a frame, so that every cut falls somewhere new
    writer.close()
    data = whole.read_bytes()
    seen = set()
    for cut in range(8, len(data), max(1, len(data) // 97)):
        path = tmp_path / "cut.mcap"
        path.write_bytes(data[:cut])
        try:
            recover(path)
        except RecordError as error:
            assert "holds no MCAP header" in str(error)
            continue
        try:
            with open_recording(path) as recording:
                read = [(f.frame_id, bits(f.sim_time)) for f in recording.frames()]
        except RecordError as error:
            assert "holds no channels of vorn-record" in str(error)  # cut before the first chunk
            continue
        assert read == [(f.frame_id, bits(f.sim_time)) for f in written[: len(read)]]
        seen.add(len(read))
    assert len(seen) > 10
