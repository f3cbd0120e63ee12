"""Reads a recording back: its sessions and streams, and its frames with each
record's bytes exactly as the region held them, as typed numpy views.

    from vorn_tools.record import open_recording

    with open_recording("run.mcap") as recording:
        for frame in recording.frames():
            pixels = frame["image"].array()  # (height, width, 3) uint8 for an rgb8 image

A file that is not MCAP, that was never closed (vorn-record --recover mends
it) or that holds no channels of vorn-record raises RecordError with a
one-line reason.
"""

import json
import struct
from collections.abc import Iterator
from dataclasses import dataclass
from pathlib import Path
from types import TracebackType
from typing import Any, BinaryIO

import numpy as np
import numpy.typing as npt
from mcap.exceptions import McapError
from mcap.reader import SeekingReader, make_reader
from mcap.records import Channel
from mcap.summary import Summary

import vorn_core
from vorn_tools.bridge.codec import Directory, StreamDescriptor
from vorn_tools.record import foxglove, layout
from vorn_tools.record.errors import RecordError
from vorn_tools.stream_kinds import ImageKind, Kind, describe

_DTYPES = {
    vorn_core.DT_BOOL: np.bool_,
    vorn_core.DT_I8: np.int8,
    vorn_core.DT_U8: np.uint8,
    vorn_core.DT_I16: np.int16,
    vorn_core.DT_U16: np.uint16,
    vorn_core.DT_I32: np.int32,
    vorn_core.DT_U32: np.uint32,
    vorn_core.DT_I64: np.int64,
    vorn_core.DT_U64: np.uint64,
    vorn_core.DT_F16: np.float16,
    vorn_core.DT_F32: np.float32,
    vorn_core.DT_F64: np.float64,
}


@dataclass(frozen=True)
class RecordedStream:
    descriptor: StreamDescriptor
    kind: Kind | None  # as the recorder took it: from the stream's extra or its flags
    topic: str
    channel_id: int
    schema: str
    wrapped: bool  # a Foxglove message around the record's bytes

    @property
    def name(self) -> str:
        return layout.stream_name(self.descriptor)


@dataclass(frozen=True)
class Record:
    stream: RecordedStream
    elem_count: int
    data: memoryview  # the record's bytes exactly

    def array(self) -> npt.NDArray[Any]:
        """The record as a read-only numpy view of its element type: (height, width[,
        channels]) for an image, (elem_count, components) or (elem_count,) otherwise,
        and plain bytes where the stream's element size does not divide it."""
        stream = self.stream.descriptor
        dtype = np.dtype(_DTYPES.get(stream.dtype_code, np.uint8))
        whole = self.elem_count * stream.bytes_per_elem == self.data.nbytes
        if (
            stream.bytes_per_elem != stream.components * dtype.itemsize
            or not whole
            or not self.elem_count
        ):
            return np.frombuffer(self.data, np.uint8)
        values = np.frombuffer(self.data, dtype, count=self.elem_count * stream.components)
        kind = self.stream.kind
        if isinstance(kind, ImageKind) and self.elem_count == kind.pixels:
            shape = (kind.height, kind.width) + (
                (stream.components,) if stream.components > 1 else ()
            )
            return values.reshape(shape)
        return values.reshape((self.elem_count, stream.components) if stream.components > 1 else -1)


@dataclass(frozen=True)
class RecordedSession:
    region: str
    session_id: int
    directory: Directory
    streams: dict[int, RecordedStream]  # by stream id
    frames_channel: int


@dataclass(frozen=True)
class RecordedFrame:
    session: RecordedSession
    frame_id: int
    sim_time: float
    log_time: int  # nanoseconds since the epoch, when the recorder read it
    skipped: int  # frames the recorder missed just before this one
    records: tuple[Record, ...]  # in the frame's order

    def __getitem__(self, name: str) -> Record:
        for record in self.records:
            if record.stream.name == name:
                return record
        raise KeyError(name)

    def __contains__(self, name: object) -> bool:
        return any(record.stream.name == name for record in self.records)


@dataclass(frozen=True)
class StreamInfo:
    topic: str
    name: str
    schema: str
    type: str
    kind: str
    messages: int


@dataclass(frozen=True)
class Info:
    path: str
    size: int
    frames: int
    skipped: int
    duration_s: float
    sessions: int
    streams: tuple[StreamInfo, ...]


class Recording:
    def __init__(self, path: str | Path):
        self.path = Path(path)
        try:
            self._file: BinaryIO = open(self.path, "rb")  # closed by close()
        except OSError as error:
            raise RecordError(f"cannot open {self.path}: {error.strerror or error}") from None
        try:
            self._reader, self._summary = self._read_summary()
            self.sessions = self._read_sessions(self._summary)
        except BaseException:
            self._file.close()
            raise

    def _read_summary(self) -> tuple[SeekingReader, Summary]:
        try:
            reader = make_reader(self._file)
            summary = reader.get_summary() if isinstance(reader, SeekingReader) else None
        except (McapError, struct.error, ValueError, EOFError, OSError) as error:
            if self._first_bytes() != b"\x89MCAP0\r\n":
                raise RecordError(f"{self.path} is not an MCAP file") from None
            raise RecordError(
                f"{self.path} is truncated or damaged ({type(error).__name__}): "
                f"vorn-record --recover {self.path} completes a recording that was cut short"
            ) from None
        if summary is None or not isinstance(reader, SeekingReader):
            raise RecordError(
                f"{self.path} has no summary: it was not closed; vorn-record --recover {self.path} completes it"
            )
        return reader, summary

    def _first_bytes(self) -> bytes:
        self._file.seek(0)
        return self._file.read(8)

    def _read_sessions(self, summary: Summary) -> list[RecordedSession]:
        channels = summary.channels
        sessions = []
        by_key: dict[tuple[str, str], RecordedSession] = {}
        for channel in channels.values():
            schema = summary.schemas.get(channel.schema_id)
            if schema is None or schema.name != layout.FRAMES_SCHEMA:
                continue
            try:
                region = channel.metadata[layout.KEY_REGION]
                session_id = int(channel.metadata[layout.KEY_SESSION])
                directory = layout.directory_from_metadata(channel.metadata)
            except (KeyError, ValueError) as error:
                raise RecordError(
                    f"{self.path}: channel {channel.topic!r} is damaged: {error}"
                ) from None
            session = RecordedSession(region, session_id, directory, {}, channel.id)
            sessions.append(session)
            by_key[(region, str(session_id))] = session
        if not sessions:
            raise RecordError(f"{self.path} holds no channels of vorn-record")
        for channel in channels.values():
            self._add_stream(channel, by_key)
        return sessions

    def _add_stream(
        self, channel: Channel, sessions: dict[tuple[str, str], RecordedSession]
    ) -> None:
        metadata = channel.metadata
        key = (metadata.get(layout.KEY_REGION, ""), metadata.get(layout.KEY_SESSION, ""))
        session = sessions.get(key)
        if session is None or layout.KEY_STREAM not in metadata:
            return
        try:
            descriptor = layout.stream_from_entry(json.loads(metadata[layout.KEY_STREAM]))
        except ValueError as error:
            raise RecordError(
                f"{self.path}: channel {channel.topic!r} is damaged: {error}"
            ) from None
        try:
            listing = _listing(descriptor)
            if layout.KEY_KIND in metadata:
                listing["extra"] = layout.kind_bytes(metadata[layout.KEY_KIND])
            kind = describe(listing)
        except ValueError:
            kind = None
        schema = self._summary.schemas.get(channel.schema_id)
        session.streams[descriptor.id] = RecordedStream(
            descriptor,
            kind,
            channel.topic,
            channel.id,
            schema.name if schema else "",
            channel.message_encoding == "protobuf",
        )

    def start_time(self) -> int:
        """The log_time of the first message, in nanoseconds since the epoch."""
        statistics = self._summary.statistics
        return statistics.message_start_time if statistics else 0

    def frames(
        self, start_s: float | None = None, end_s: float | None = None
    ) -> Iterator[RecordedFrame]:
        """The frames in the order they were recorded; start_s and end_s count seconds
        from the recording's first message."""
        first = self.start_time()
        starting_at = None if start_s is None else first + int(start_s * 1e9)
        ending_before = None if end_s is None else first + int(end_s * 1e9)
        frames_by_channel = {session.frames_channel: session for session in self.sessions}
        streams_by_channel = {
            stream.channel_id: (session, stream)
            for session in self.sessions
            for stream in session.streams.values()
        }
        pending: tuple[RecordedSession, layout.FrameEntry, int, list[Record]] | None = None
        try:
            messages = self._reader.iter_messages(
                log_time_order=False, starting_at=starting_at, ending_before=ending_before
            )
            for _, channel, message in messages:
                session = frames_by_channel.get(channel.id)
                if session is not None:
                    pending = (session, layout.decode_frame(message.data), message.log_time, [])
                elif channel.id in streams_by_channel and pending is not None:
                    owner, stream = streams_by_channel[channel.id]
                    entry, index = pending[1], len(pending[3])
                    if (
                        owner is not pending[0]
                        or index >= len(entry.records)
                        or entry.records[index][0] != stream.descriptor.id
                    ):
                        pending = None  # a frame cut short; its records never all arrived
                        continue
                    data = memoryview(message.data)
                    if stream.wrapped:
                        data = foxglove.data_field(data)
                    pending[3].append(Record(stream, entry.records[index][1], data))
                else:
                    continue
                if pending is not None and len(pending[3]) == len(pending[1].records):
                    owner, entry, log_time, records = pending
                    pending = None
                    yield RecordedFrame(
                        owner,
                        entry.frame_id,
                        entry.sim_time,
                        log_time,
                        entry.skipped,
                        tuple(records),
                    )
        except (McapError, struct.error, EOFError) as error:
            raise RecordError(f"{self.path} is damaged ({type(error).__name__}: {error})") from None

    def info(self) -> Info:
        statistics = self._summary.statistics
        counts = statistics.channel_message_counts if statistics else {}
        duration = (
            (statistics.message_end_time - statistics.message_start_time) / 1e9
            if statistics
            else 0.0
        )
        gaps = sorted({layout.gaps_topic(session.region) for session in self.sessions})
        skipped = sum(
            int(json.loads(message.data)["count"])
            for _, _, message in self._reader.iter_messages(topics=gaps, log_time_order=False)
        )
        streams = tuple(
            StreamInfo(
                stream.topic,
                stream.name,
                stream.schema,
                f"{vorn_core.dtype_to_string(stream.descriptor.dtype_code)} x{stream.descriptor.components}",
                _kind_name(stream.kind),
                counts.get(stream.channel_id, 0),
            )
            for session in self.sessions
            for stream in session.streams.values()
        )
        return Info(
            str(self.path),
            self.path.stat().st_size,
            sum(counts.get(session.frames_channel, 0) for session in self.sessions),
            skipped,
            duration,
            len(self.sessions),
            streams,
        )

    def close(self) -> None:
        self._file.close()

    def __enter__(self) -> "Recording":
        return self

    def __exit__(
        self,
        kind: type[BaseException] | None,
        value: BaseException | None,
        trace: TracebackType | None,
    ) -> None:
        self.close()


def _listing(descriptor: StreamDescriptor) -> "vorn_core.StreamInfo":
    """The stream as the binding lists it, for describe."""
    return {
        "id": descriptor.id,
        "name": layout.stream_name(descriptor),
        "dtype": vorn_core.dtype_to_string(descriptor.dtype_code),
        "dtype_code": descriptor.dtype_code,
        "components": descriptor.components,
        "layout": vorn_core.layout_to_string(descriptor.layout_code),
        "bytes_per_elem": descriptor.bytes_per_elem,
        "extra": descriptor.extra,
    }


def _kind_name(kind: Kind | None) -> str:
    return "-" if kind is None else type(kind).__name__.removesuffix("Kind").lower()


def open_recording(path: str | Path) -> Recording:
    return Recording(path)


__all__ = [
    "Info",
    "Record",
    "RecordedFrame",
    "RecordedSession",
    "RecordedStream",
    "Recording",
    "open_recording",
]
