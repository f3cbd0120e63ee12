"""Writes recorded frames into MCAP files: the channels of each producer
session, a frame's messages, its gaps, and a new file when a split is due.

A chunk holds whole frames: it is finished after a frame once it holds
CHUNK_BYTES or is FLUSH_S old, and then handed to the system, so a recorder
killed outright loses at most that much, and what it leaves ends on a frame
boundary (vorn-record --recover completes it).
"""

import errno
import json
import math
import os
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path
from typing import BinaryIO

from mcap.writer import CompressionType, Writer

from vorn_tools.bridge.codec import Directory
from vorn_tools.record import foxglove, layout
from vorn_tools.record.errors import RecordError
from vorn_tools.stream_kinds import Kind, encode

CHUNK_BYTES = 4 << 20
FLUSH_S = 0.25
# Room kept on the disk beside the file, let go of when the disk is full, so
# that the summary --recover appends still fits.
RESERVE_BYTES = 1 << 20
U64_MAX = (1 << 64) - 1
COMPRESSIONS = {
    "none": CompressionType.NONE,
    "lz4": CompressionType.LZ4,
    "zstd": CompressionType.ZSTD,
}

Encoder = foxglove.ImageMessage | foxglove.PointsMessage | None


@dataclass(frozen=True)
class Session:
    """A producer session as the recorder writes it: its directory, and how each stream is encoded."""

    region: str
    session_id: int
    directory: Directory
    encoders: dict[int, Encoder]  # by stream id; None: a raw channel
    kinds: dict[int, Kind]  # by stream id, for the streams that have one
    frame_ids: tuple[str, ...]  # of the images and clouds, for the transforms


@dataclass
class Frame:
    """A frame copied out of the region: each record's message is whole, its bytes intact."""

    log_time: int
    frame_id: int
    sim_time: float
    skipped: int
    records: list[tuple[int, int, bytes]]  # (stream id, elem_count, message)

    @property
    def nbytes(self) -> int:
        return sum(len(message) for _, _, message in self.records)


@dataclass
class _Channels:
    frames: int
    gaps: int
    streams: dict[int, int] = field(default_factory=dict)


def split_path(path: Path, number: int) -> Path:
    """The number-th file of a split recording: the first keeps the name given."""
    return path if number == 0 else path.with_name(f"{path.stem}-{number:03d}{path.suffix}")


def publish_time_of(sim_time: float) -> int:
    """sim_time in nanoseconds as MCAP's u64 publish_time takes it: 0 below zero or for
    NaN, the largest u64 past it. The frames channel keeps the exact sim_time."""
    nanoseconds = sim_time * 1e9
    if not nanoseconds > 0:
        return 0
    return min(round(nanoseconds), U64_MAX) if math.isfinite(nanoseconds) else U64_MAX


def reserve_path(path: Path) -> Path:
    return path.with_name(f".{path.name}.reserve")


def write_failure(path: Path, error: OSError) -> RecordError:
    if error.errno == errno.ENOSPC:
        return RecordError(
            f"the disk is full: {path} stops here (vorn-record --recover {path} completes it)"
        )
    return RecordError(f"cannot write {path}: {error.strerror or error}")


class RecordingWriter:
    def __init__(
        self,
        path: Path,
        compression: str = "none",
        split_size: int | None = None,
        split_duration_s: float | None = None,
    ):
        self.path = path
        self.compression = COMPRESSIONS[compression]
        self.split_size = split_size
        self.split_duration_ns = None if split_duration_s is None else int(split_duration_s * 1e9)
        self.files: list[Path] = []
        self.written = 0  # bytes of messages
        self._closed_bytes = 0  # the sizes of the files finished before this one
        self._session: Session | None = None
        self._channels: _Channels | None = None
        self._schemas: dict[str, int] = {}
        self._file: BinaryIO | None = None
        self._writer: Writer | None = None
        self._file_start_ns = 0
        self._pending = 0
        self._last_flush = time.monotonic()
        self._open(split_path(path, 0))
        self._reserve = reserve_path(path)
        try:
            with open(self._reserve, "wb") as reserve:
                os.posix_fallocate(reserve.fileno(), 0, RESERVE_BYTES)
        except OSError:
            self._reserve.unlink(missing_ok=True)  # a disk this full fails at the first chunk

    def _open(self, path: Path) -> None:
        try:
            self._file = open(path, "wb")  # closed by close(), abandon() or the next split
            self._writer = Writer(self._file, chunk_size=1 << 62, compression=self.compression)
            self._writer.start(layout.PROFILE, layout.LIBRARY)
        except FileNotFoundError:
            raise RecordError(f"the folder of {path} does not exist") from None
        except OSError as error:
            raise write_failure(path, error) from None
        self.files.append(path)
        self._schemas = {}
        self._channels = None
        self._file_start_ns = 0

    @property
    def size(self) -> int:
        """Bytes in all the files so far; read by the status line while the writer
        thread writes, so a file it is closing just then counts as empty."""
        file, closed = self._file, self._closed_bytes
        try:
            return closed + (file.tell() if file is not None else 0)
        except ValueError:
            return closed

    def _schema(self, name: str, encoding: str, data: bytes) -> int:
        assert self._writer is not None
        if name not in self._schemas:
            self._schemas[name] = self._writer.register_schema(name, encoding, data)
        return self._schemas[name]

    def begin_session(self, session: Session, log_time: int) -> None:
        """Channels for a new producer session, in this file and in every split after it."""
        self._session = session
        self._guarded(lambda: self._register(session, log_time))

    def _register(self, session: Session, log_time: int) -> None:
        assert self._writer is not None
        writer, region = self._writer, session.region
        frames = writer.register_channel(
            layout.frames_topic(region),
            layout.FRAMES_ENCODING,
            self._schema(layout.FRAMES_SCHEMA, layout.FRAMES_ENCODING, layout.FRAMES_SCHEMA_TEXT),
            layout.session_metadata(region, session.session_id, session.directory),
        )
        gaps = writer.register_channel(
            layout.gaps_topic(region),
            "json",
            self._schema(layout.GAPS_SCHEMA, "jsonschema", layout.GAPS_SCHEMA_JSON),
            {layout.KEY_REGION: region, layout.KEY_SESSION: str(session.session_id)},
        )
        channels = _Channels(frames, gaps)
        for stream in session.directory.streams:
            encoder = session.encoders.get(stream.id)
            if encoder is None:
                schema = self._schema(
                    layout.RAW_SCHEMA, layout.RAW_ENCODING, layout.RAW_SCHEMA_TEXT
                )
                encoding = layout.RAW_ENCODING
            else:
                schema = self._schema(
                    encoder.schema, "protobuf", foxglove.file_descriptor_set(encoder.schema)
                )
                encoding = "protobuf"
            channels.streams[stream.id] = writer.register_channel(
                layout.stream_topic(region, stream),
                encoding,
                schema,
                layout.stream_metadata(
                    region,
                    session.session_id,
                    stream,
                    encode(session.kinds[stream.id]) if stream.id in session.kinds else None,
                ),
            )
        if session.frame_ids:
            schema = self._schema(
                foxglove.FRAME_TRANSFORMS,
                "protobuf",
                foxglove.file_descriptor_set(foxglove.FRAME_TRANSFORMS),
            )
            transforms = writer.register_channel(
                layout.transforms_topic(region), "protobuf", schema
            )
            message = foxglove.frame_transforms(session.frame_ids, log_time)
            writer.add_message(transforms, log_time, message, log_time)
        self._channels = channels

    def write(self, frame: Frame) -> None:
        self._guarded(lambda: self._write(frame))

    def _write(self, frame: Frame) -> None:
        if self._split_due(frame.log_time):
            self._split(frame.log_time)
        assert self._writer is not None and self._channels is not None
        if not self._file_start_ns:
            self._file_start_ns = frame.log_time
        writer, channels = self._writer, self._channels
        publish_time = publish_time_of(frame.sim_time)
        sequence = frame.frame_id & 0xFFFFFFFF
        if frame.skipped:
            gap = json.dumps({"first": frame.frame_id - frame.skipped, "count": frame.skipped})
            writer.add_message(channels.gaps, frame.log_time, gap.encode(), publish_time, sequence)
        index = layout.encode_frame(
            frame.frame_id,
            frame.sim_time,
            frame.skipped,
            [(stream_id, count) for stream_id, count, _ in frame.records],
        )
        writer.add_message(channels.frames, frame.log_time, index, publish_time, sequence)
        for stream_id, _, message in frame.records:
            channel = channels.streams[stream_id]
            writer.add_message(channel, frame.log_time, message, publish_time, sequence)
        self.written += frame.nbytes
        self._pending += frame.nbytes + len(index)
        now = time.monotonic()
        if self._pending >= CHUNK_BYTES or now - self._last_flush >= FLUSH_S:
            writer.flush()  # type: ignore[no-untyped-call]
            self._pending, self._last_flush = 0, now

    def _split_due(self, log_time: int) -> bool:
        if self._file is None or not self._file_start_ns:
            return False
        too_big = self.split_size is not None and self._file.tell() >= self.split_size
        too_long = (
            self.split_duration_ns is not None
            and log_time - self._file_start_ns >= self.split_duration_ns
        )
        return too_big or too_long

    def _split(self, log_time: int) -> None:
        self._finish()
        self._open(split_path(self.path, len(self.files)))
        if self._session is not None:
            self._register(self._session, log_time)

    def _finish(self) -> None:
        assert self._writer is not None and self._file is not None
        self._writer.finish()  # type: ignore[no-untyped-call]
        self._closed_bytes += self._file.tell()
        self._file.close()
        self._file = self._writer = None

    def _guarded(self, step: Callable[[], None]) -> None:
        try:
            step()
        except OSError as error:
            self.abandon()
            raise write_failure(self.files[-1], error) from None

    def close(self) -> None:
        """Finishes the file with its summary and index."""
        self._reserve.unlink(missing_ok=True)
        if self._writer is not None:
            self._guarded(self._finish)

    def abandon(self) -> None:
        """Lets the file go as it is after a failed write, and the room kept beside
        it: vorn-record --recover completes it."""
        self._reserve.unlink(missing_ok=True)
        file, self._file, self._writer = self._file, None, None
        if file is not None:
            try:
                file.close()
            except OSError:
                pass
