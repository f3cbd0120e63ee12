"""The bridge's wire messages: compact, versioned, little-endian binary.

Every message opens with an 8-byte prefix: the magic b"VRNB", the format
version, the message kind and two reserved bytes. Three kinds follow it:

- frame: exporter session, directory digest, message number, the source
  frame's frame_seq and sim_time, the record count, then per stream record
  its stream id, elem_count and byte count followed by its data bytes, with
  no padding. The data bytes travel exactly as the region held them.
- directory: exporter session, the region geometry the importer needs to
  recreate it, then every stream descriptor with its name and extra bytes.
- control: the message type and its data bytes.

Decoders accept a message only when every length it declares adds up to the
message's exact size and its reserved fields are zero (and a directory only
when no two of its streams share an id or a name), so that a message
they accept is the one encoding of what they return; anything else raises
MalformedMessage with the reason.
"""

import hashlib
import struct
from collections.abc import Buffer, Iterable
from dataclasses import dataclass
from typing import Any

import vorn_core

MAGIC = b"VRNB"
VERSION = 1
KIND_FRAME = 1
KIND_DIRECTORY = 2
KIND_CONTROL = 3

_PREFIX = struct.Struct("<4sBBH")
_FRAME_HEAD = struct.Struct("<QQQQdII")
_RECORD_HEAD = struct.Struct("<III")
_DIRECTORY_HEAD = struct.Struct("<QIIIII")
_STREAM_HEAD = struct.Struct("<IIIIIII")
_CONTROL_HEAD = struct.Struct("<II")


class MalformedMessage(ValueError):
    """A message that is not a well-formed bridge message of the expected kind."""


@dataclass(frozen=True)
class StreamDescriptor:
    id: int
    dtype_code: int
    components: int
    layout_code: int
    bytes_per_elem: int
    name: bytes
    extra: bytes = b""


@dataclass(frozen=True)
class Geometry:
    slots: int
    frame_bytes_cap: int
    reader_slots: int
    control_per_reader: int


@dataclass(frozen=True)
class Directory:
    geometry: Geometry
    streams: tuple[StreamDescriptor, ...]

    def digest(self) -> int:
        """A 64-bit digest of the geometry and streams; frames name the directory they belong to by it."""
        return int.from_bytes(
            hashlib.blake2b(_directory_body(self), digest_size=8).digest(), "little"
        )


@dataclass(frozen=True)
class StreamRecord:
    stream_id: int
    elem_count: int
    data: memoryview


@dataclass(frozen=True)
class FrameMessage:
    session: int
    directory_digest: int
    number: int
    frame_seq: int
    sim_time: float
    records: tuple[StreamRecord, ...]


@dataclass(frozen=True)
class ControlMessage:
    type: int
    data: bytes


def _prefix(kind: int) -> bytes:
    return _PREFIX.pack(MAGIC, VERSION, kind, 0)


def encode_frame(
    session: int,
    directory_digest: int,
    number: int,
    frame_seq: int,
    sim_time: float,
    records: Iterable[tuple[int, int, Buffer]],
) -> bytes:
    """records: (stream_id, elem_count, data) triples, data any buffer; its bytes are copied once."""
    parts: list[Buffer] = [_prefix(KIND_FRAME), b""]
    count = 0
    for stream_id, elem_count, data in records:
        view = memoryview(data).cast("B")
        parts.append(_RECORD_HEAD.pack(stream_id, elem_count, view.nbytes))
        parts.append(view)
        count += 1
    parts[1] = _FRAME_HEAD.pack(session, directory_digest, number, frame_seq, sim_time, count, 0)
    return b"".join(parts)


def _directory_body(directory: Directory) -> bytes:
    geometry = directory.geometry
    parts = [
        struct.pack(
            "<IIIII",
            geometry.slots,
            geometry.frame_bytes_cap,
            geometry.reader_slots,
            geometry.control_per_reader,
            len(directory.streams),
        )
    ]
    for stream in directory.streams:
        parts.append(
            _STREAM_HEAD.pack(
                stream.id,
                stream.dtype_code,
                stream.components,
                stream.layout_code,
                stream.bytes_per_elem,
                len(stream.name),
                len(stream.extra),
            )
        )
        parts += [stream.name, stream.extra]
    return b"".join(parts)


def encode_directory(session: int, directory: Directory) -> bytes:
    return _prefix(KIND_DIRECTORY) + struct.pack("<Q", session) + _directory_body(directory)


def encode_control(message_type: int, data: bytes) -> bytes:
    return _prefix(KIND_CONTROL) + _CONTROL_HEAD.pack(message_type, len(data)) + data


class _Reader:
    """Walks a message, refusing every read that would run past its end."""

    def __init__(self, buffer: Buffer, kind: int, name: str) -> None:
        self.view = memoryview(buffer).cast("B")
        self.offset = 0
        self.name = name
        magic, version, found_kind, reserved = self.unpack(_PREFIX, "prefix")
        if magic != MAGIC:
            raise MalformedMessage(f"{name}: bad magic {bytes(magic)!r}")
        if version != VERSION:
            raise MalformedMessage(f"{name}: unsupported version {version}")
        if found_kind != kind:
            raise MalformedMessage(f"{name}: message kind {found_kind}, expected {kind}")
        self.reserved(reserved, "prefix")

    def unpack(self, layout: struct.Struct, what: str) -> tuple[Any, ...]:
        self.need(layout.size, what)
        values = layout.unpack_from(self.view, self.offset)
        self.offset += layout.size
        return values

    def take(self, count: int, what: str) -> memoryview:
        self.need(count, what)
        data = self.view[self.offset : self.offset + count]
        self.offset += count
        return data

    def reserved(self, value: int, what: str) -> None:
        if value != 0:
            raise MalformedMessage(f"{self.name}: reserved field of the {what} is {value}, not 0")

    def need(self, count: int, what: str) -> None:
        remaining = len(self.view) - self.offset
        if count > remaining:
            raise MalformedMessage(
                f"{self.name}: {what} needs {count} bytes at offset {self.offset}, "
                f"{remaining} left of {len(self.view)}"
            )

    def finish(self) -> None:
        if self.offset != len(self.view):
            raise MalformedMessage(
                f"{self.name}: {len(self.view) - self.offset} trailing bytes "
                f"after {self.offset} of {len(self.view)}"
            )


def decode_frame(buffer: Buffer) -> FrameMessage:
    """The records' data are views into buffer."""
    reader = _Reader(buffer, KIND_FRAME, "frame message")
    session, digest, number, frame_seq, sim_time, count, reserved = reader.unpack(
        _FRAME_HEAD, "frame header"
    )
    reader.reserved(reserved, "frame header")
    records = []
    for index in range(count):
        stream_id, elem_count, size = reader.unpack(_RECORD_HEAD, f"record {index} header")
        records.append(
            StreamRecord(stream_id, elem_count, reader.take(size, f"record {index} data"))
        )
    reader.finish()
    return FrameMessage(session, digest, number, frame_seq, sim_time, tuple(records))


def decode_directory(buffer: Buffer) -> tuple[int, Directory]:
    """The exporter session and the directory it announced."""
    reader = _Reader(buffer, KIND_DIRECTORY, "directory message")
    session, slots, frame_bytes_cap, reader_slots, control_per_reader, count = reader.unpack(
        _DIRECTORY_HEAD, "directory header"
    )
    if slots == 0 or frame_bytes_cap == 0:
        raise MalformedMessage(
            f"directory message: slots {slots} and frame_bytes_cap {frame_bytes_cap} "
            "must both be positive"
        )
    streams = []
    ids: set[int] = set()
    names: set[bytes] = set()
    for index in range(count):
        stream_id, dtype_code, components, layout_code, bytes_per_elem, name_size, extra_size = (
            reader.unpack(_STREAM_HEAD, f"stream {index} descriptor")
        )
        name = bytes(reader.take(name_size, f"stream {index} name"))
        extra = bytes(reader.take(extra_size, f"stream {index} extra bytes"))
        # A region refuses two streams of one id or name, and only after the
        # importer has let go of its old one.
        shown_name = name.split(b"\0", 1)[0]
        if stream_id in ids or shown_name in names:
            raise MalformedMessage(
                f"directory message: stream {index} repeats id {stream_id} or name {shown_name!r}"
            )
        ids.add(stream_id)
        names.add(shown_name)
        streams.append(
            StreamDescriptor(
                stream_id, dtype_code, components, layout_code, bytes_per_elem, name, extra
            )
        )
    reader.finish()
    return session, Directory(
        Geometry(slots, frame_bytes_cap, reader_slots, control_per_reader), tuple(streams)
    )


def decode_control(buffer: Buffer) -> ControlMessage:
    reader = _Reader(buffer, KIND_CONTROL, "control message")
    message_type, size = reader.unpack(_CONTROL_HEAD, "control header")
    data = bytes(reader.take(size, "control data"))
    reader.finish()
    return ControlMessage(message_type, data)


def payload_bytes(message: FrameMessage) -> int:
    """Room the message's records take in a region's frame payload, by the core's record layout."""
    return sum(vorn_core.frame_record_size(len(record.data)) for record in message.records)
