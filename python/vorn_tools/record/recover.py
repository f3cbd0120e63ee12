"""Completes, in place, a recording that was cut short (killed, or stopped by
a full disk): it keeps every record up to the last whole chunk with its
message indexes, cuts the file there, and appends the data end, the summary
(schemas, channels, statistics, chunk and metadata indexes) and the footer
that the MCAP indexed readers need.

Working in place needs no second copy of the file, only room for the
summary, which the cut-off tail usually frees; the chunks hold whole frames,
so what is kept ends on a frame boundary.
"""

import struct
import zlib
from dataclasses import dataclass, field
from io import BytesIO
from pathlib import Path
from typing import BinaryIO

from mcap.data_stream import ReadDataStream, RecordBuilder
from mcap.exceptions import McapError
from mcap.opcode import Opcode
from mcap.reader import make_reader
from mcap.records import (
    Channel,
    Chunk,
    ChunkIndex,
    DataEnd,
    Footer,
    Message,
    MessageIndex,
    Metadata,
    MetadataIndex,
    Schema,
    Statistics,
    SummaryOffset,
)
from mcap.stream_reader import breakup_chunk

from vorn_tools.record.errors import RecordError
from vorn_tools.record.writer import reserve_path

MAGIC = b"\x89MCAP0\r\n"
_RECORD_HEAD = struct.Struct("<BQ")


@dataclass
class Recovered:
    kept_bytes: int
    dropped_bytes: int
    chunks: int
    messages: int
    complete_already: bool = False


@dataclass
class _Walk:
    """What the records up to the last good one hold."""

    end: int = 0  # where the last good record ends
    header: bool = False
    schemas: dict[int, Schema] = field(default_factory=dict)
    channels: dict[int, Channel] = field(default_factory=dict)
    chunk_indexes: list[ChunkIndex] = field(default_factory=list)
    metadata_indexes: list[MetadataIndex] = field(default_factory=list)
    counts: dict[int, int] = field(default_factory=dict)
    start_time: int | None = None
    end_time: int = 0
    # the chunk whose message indexes are still being read, and the channels they lack
    pending: ChunkIndex | None = None
    pending_channels: set[int] = field(default_factory=set)
    pending_counts: dict[int, int] = field(default_factory=dict)

    def take_chunk(self, offset: int, end: int, chunk: Chunk) -> None:
        records = breakup_chunk(chunk, validate_crc=True)
        counts: dict[int, int] = {}
        for record in records:
            if isinstance(record, Schema):
                self.schemas[record.id] = record
            elif isinstance(record, Channel):
                self.channels[record.id] = record
            elif isinstance(record, Message):
                counts[record.channel_id] = counts.get(record.channel_id, 0) + 1
        self.pending = ChunkIndex(
            message_start_time=chunk.message_start_time,
            message_end_time=chunk.message_end_time,
            chunk_start_offset=offset,
            chunk_length=end - offset,
            message_index_offsets={},
            message_index_length=0,
            compression=chunk.compression,
            compressed_size=len(chunk.data),
            uncompressed_size=chunk.uncompressed_size,
        )
        self.pending_channels, self.pending_counts = set(counts), counts
        self._settle(end)

    def take_message_index(self, offset: int, end: int, index: MessageIndex) -> None:
        assert self.pending is not None
        if not self.pending.message_index_offsets:
            self.pending.message_index_length = 0
        self.pending.message_index_offsets[index.channel_id] = offset
        self.pending.message_index_length += end - offset
        self.pending_channels.discard(index.channel_id)
        self._settle(end)

    def _settle(self, end: int) -> None:
        """A chunk counts once every channel in it has its message index."""
        chunk = self.pending
        if chunk is None or self.pending_channels:
            return
        self.chunk_indexes.append(chunk)
        for channel_id, count in self.pending_counts.items():
            self.counts[channel_id] = self.counts.get(channel_id, 0) + count
        if self.pending_counts:
            start = chunk.message_start_time
            self.start_time = start if self.start_time is None else min(self.start_time, start)
            self.end_time = max(self.end_time, chunk.message_end_time)
        self.pending = None
        self.end = end


def _walk(file: BinaryIO) -> _Walk:
    walk = _Walk(end=len(MAGIC))
    offset = len(MAGIC)
    file.seek(offset)
    while True:
        head = file.read(_RECORD_HEAD.size)
        if len(head) < _RECORD_HEAD.size:
            break
        opcode, length = _RECORD_HEAD.unpack(head)
        content = file.read(length)
        if len(content) < length:
            break
        end = offset + _RECORD_HEAD.size + length
        stream = ReadDataStream(BytesIO(content))
        try:
            if opcode in (Opcode.DATA_END, Opcode.FOOTER, Opcode.CHUNK_INDEX, Opcode.STATISTICS):
                break  # a summary that a finished file would begin with: rewritten below
            if opcode == Opcode.MESSAGE_INDEX and walk.pending is not None:
                walk.take_message_index(offset, end, MessageIndex.read(stream))
            elif walk.pending is not None:
                break  # a chunk whose message indexes never all came: it goes too
            elif opcode == Opcode.HEADER:
                walk.header, walk.end = True, end
            elif opcode == Opcode.CHUNK:
                walk.take_chunk(offset, end, Chunk.read(stream))
            elif opcode == Opcode.SCHEMA:
                schema = Schema.read(stream)
                walk.schemas[schema.id], walk.end = schema, end
            elif opcode == Opcode.CHANNEL:
                channel = Channel.read(stream)
                walk.channels[channel.id], walk.end = channel, end
            elif opcode == Opcode.METADATA:
                metadata = Metadata.read(stream)
                walk.metadata_indexes.append(MetadataIndex(offset, end - offset, metadata.name))
                walk.end = end
            else:
                walk.end = end
        except (McapError, struct.error, ValueError, UnicodeDecodeError, EOFError):
            break  # a record damaged inside: the file ends before it
        offset = end
    return walk


def _summary(walk: _Walk, start: int) -> bytes:
    """The summary section, its offsets and the footer, for a summary starting at start."""
    builder = RecordBuilder()
    offsets = []
    groups: list[
        tuple[
            Opcode,
            list[Schema]
            | list[Channel]
            | list[Statistics]
            | list[ChunkIndex]
            | list[MetadataIndex],
        ]
    ] = [
        (Opcode.SCHEMA, list(walk.schemas.values())),
        (Opcode.CHANNEL, list(walk.channels.values())),
        (Opcode.STATISTICS, [_statistics(walk)]),
        (Opcode.CHUNK_INDEX, walk.chunk_indexes),
        (Opcode.METADATA_INDEX, walk.metadata_indexes),
    ]
    for opcode, records in groups:
        group_start = builder.count
        for record in records:
            record.write(builder)
        offsets.append(SummaryOffset(opcode, start + group_start, builder.count - group_start))
    offset_start = start + builder.count
    for summary_offset in offsets:
        summary_offset.write(builder)
    summary: bytes = builder.end()  # type: ignore[no-untyped-call]
    crc = zlib.crc32(summary)
    crc = zlib.crc32(struct.pack("<BQQQ", Opcode.FOOTER, 20, start, offset_start), crc)
    Footer(summary_start=start, summary_offset_start=offset_start, summary_crc=crc).write(builder)
    footer: bytes = builder.end()  # type: ignore[no-untyped-call]
    return summary + footer + MAGIC


def _statistics(walk: _Walk) -> Statistics:
    return Statistics(
        attachment_count=0,
        channel_count=len(walk.channels),
        channel_message_counts=dict(walk.counts),
        chunk_count=len(walk.chunk_indexes),
        message_count=sum(walk.counts.values()),
        message_end_time=walk.end_time,
        message_start_time=walk.start_time or 0,
        metadata_count=len(walk.metadata_indexes),
        schema_count=len(walk.schemas),
    )


def _complete(file: BinaryIO) -> bool:
    """Whether the file has a summary an indexed reader finds."""
    file.seek(0)
    try:
        return make_reader(file).get_summary() is not None
    except (
        McapError,
        struct.error,
        ValueError,
        EOFError,
        OSError,
    ):  # OSError: shorter than a footer
        return False


def recover(path: Path) -> Recovered:
    """Makes the recording at path a complete MCAP file, in place."""
    try:
        file = open(path, "r+b")  # closed below
    except OSError as error:
        raise RecordError(f"cannot open {path}: {error.strerror or error}") from None
    with file:
        if file.read(len(MAGIC)) != MAGIC:
            raise RecordError(f"{path} is not an MCAP file")
        size = file.seek(0, 2)
        if _complete(file):
            return Recovered(size, 0, 0, 0, complete_already=True)
        walk = _walk(file)
        if not walk.header:
            raise RecordError(f"{path} holds no MCAP header: nothing to recover")
        data_end = RecordBuilder()
        DataEnd(0).write(data_end)
        tail: bytes = data_end.end()  # type: ignore[no-untyped-call]
        try:
            file.truncate(walk.end)
            file.seek(walk.end)
            file.write(tail + _summary(walk, walk.end + len(tail)))
            file.flush()
        except OSError as error:
            raise RecordError(f"cannot complete {path}: {error.strerror or error}") from None
    reserve_path(path).unlink(missing_ok=True)  # left by a recorder that was killed
    messages = sum(walk.counts.values())
    return Recovered(walk.end, size - walk.end, len(walk.chunk_indexes), messages)
