"""Foxglove's RawImage and PointCloud messages around a record's bytes, written
by hand: a few bytes in front of the frame's data and a few after, which is
byte for byte what the protobuf runtime writes (tests/python/test_record_foxglove.py
holds them to it) and leaves the data untouched, so no frame is encoded twice.

The fields go out in field-number order, proto3 leaves out a scalar field
equal to zero and an empty string, and width, height, step, point_stride and a
field's offset are fixed32. Anything off the hot path (the schemas, the one
FrameTransforms message) goes through the runtime.
"""

import struct
from collections.abc import Iterable
from typing import Any

from foxglove_schemas_protobuf.FrameTransforms_pb2 import FrameTransforms
from foxglove_schemas_protobuf.PointCloud_pb2 import PointCloud
from foxglove_schemas_protobuf.RawImage_pb2 import RawImage
from google.protobuf.descriptor_pb2 import FileDescriptorSet  # type: ignore[import-untyped]

from vorn_tools.stream_kinds import ENCODINGS, ImageKind, PointsKind

WORLD_FRAME = "world"
RAW_IMAGE = RawImage.DESCRIPTOR.full_name
POINT_CLOUD = PointCloud.DESCRIPTOR.full_name
FRAME_TRANSFORMS = FrameTransforms.DESCRIPTOR.full_name

# PackedElementField.NumericType of the point types
_FLOAT32, _FLOAT64 = 7, 8
_WIRE_VARINT, _WIRE_FIXED64, _WIRE_BYTES, _WIRE_FIXED32 = 0, 1, 2, 5
_IDENTITY_POSE = b"\x0a\x00\x12\x09\x21" + struct.pack("<d", 1.0)


def _varint(value: int) -> bytes:
    out = bytearray()
    while value > 0x7F:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _tag(field: int, wire: int) -> bytes:
    return _varint(field << 3 | wire)


def _bytes_field(field: int, value: bytes) -> bytes:
    return _tag(field, _WIRE_BYTES) + _varint(len(value)) + value if value else b""


def _fixed32(field: int, value: int) -> bytes:
    return _tag(field, _WIRE_FIXED32) + struct.pack("<I", value) if value else b""


def _timestamp(nanoseconds: int) -> bytes:
    seconds, nanos = divmod(nanoseconds, 1_000_000_000)
    body = (_tag(1, _WIRE_VARINT) + _varint(seconds) if seconds else b"") + (
        _tag(2, _WIRE_VARINT) + _varint(nanos) if nanos else b""
    )
    return _tag(1, _WIRE_BYTES) + _varint(len(body)) + body


class ImageMessage:
    """foxglove.RawImage: the part before the data varies with the time and
    the data's length; the frame_id after it is fixed."""

    schema = RAW_IMAGE

    def __init__(self, kind: ImageKind, frame_id: str):
        pixel = ENCODINGS[kind.encoding]
        self._fixed = (
            _fixed32(2, kind.width)
            + _fixed32(3, kind.height)
            + _bytes_field(4, kind.encoding.encode())
            + _fixed32(5, kind.width * pixel.channels * pixel.channel_bytes)
        )
        self._tail = _bytes_field(7, frame_id.encode())

    def around(self, timestamp_ns: int, nbytes: int) -> tuple[bytes, bytes]:
        head = _timestamp(timestamp_ns) + self._fixed + _data_head(nbytes)
        return head, self._tail


class PointsMessage:
    """foxglove.PointCloud: the fields in order, each component one float of
    the stream's type, the stride the stream's bytes_per_elem."""

    schema = POINT_CLOUD

    def __init__(self, kind: PointsKind, frame_id: str, bytes_per_elem: int):
        size, numeric = (4, _FLOAT32) if kind.dtype == "f32" else (8, _FLOAT64)
        fields = b"".join(
            _bytes_field(
                5,
                _bytes_field(1, name.encode())
                + _fixed32(2, index * size)
                + _tag(3, _WIRE_VARINT)
                + _varint(numeric),
            )
            for index, name in enumerate(kind.fields)
        )
        self._fixed = (
            _bytes_field(2, frame_id.encode())
            + _bytes_field(3, _IDENTITY_POSE)
            + _fixed32(4, bytes_per_elem)
            + fields
        )

    def around(self, timestamp_ns: int, nbytes: int) -> tuple[bytes, bytes]:
        return _timestamp(timestamp_ns) + self._fixed + _data_head(nbytes), b""


def _data_head(nbytes: int) -> bytes:
    """proto3 leaves out empty bytes: a cloud of no points has no data field."""
    return _tag(6, _WIRE_BYTES) + _varint(nbytes) if nbytes else b""


def data_field(message: memoryview) -> memoryview:
    """The `data` field (6) of a RawImage or PointCloud message, without a copy;
    empty where the message has none. ValueError where the message is malformed."""
    position = 0
    while position < len(message):
        key, position = _read_varint(message, position)
        field, wire = key >> 3, key & 7
        if wire == _WIRE_VARINT:
            _, position = _read_varint(message, position)
        elif wire == _WIRE_FIXED64:
            position += 8
        elif wire == _WIRE_FIXED32:
            position += 4
        elif wire == _WIRE_BYTES:
            length, position = _read_varint(message, position)
            if field == 6 and position + length <= len(message):
                return message[position : position + length]
            position += length
        else:
            raise ValueError(f"protobuf wire type {wire} is not one these messages use")
        if position > len(message):
            break
    else:
        return message[0:0]
    raise ValueError("a protobuf field runs past the end of the message")


def _read_varint(data: memoryview, position: int) -> tuple[int, int]:
    value = shift = 0
    while True:
        if position >= len(data) or shift > 63:
            raise ValueError("a protobuf varint runs past the message")
        byte = data[position]
        value |= (byte & 0x7F) << shift
        position, shift = position + 1, shift + 7
        if not byte & 0x80:
            return value, position


def file_descriptor_set(full_name: str) -> bytes:
    """A schema's FileDescriptorSet, with the files it imports, as MCAP's protobuf schemas take it."""
    message: dict[str, Any] = {
        RAW_IMAGE: RawImage,
        POINT_CLOUD: PointCloud,
        FRAME_TRANSFORMS: FrameTransforms,
    }
    files = FileDescriptorSet()
    seen: set[str] = set()

    def add(file: Any) -> None:
        if file.name in seen:
            return
        seen.add(file.name)
        for dependency in file.dependencies:
            add(dependency)
        file.CopyToProto(files.file.add())

    add(message[full_name].DESCRIPTOR.file)
    return bytes(files.SerializeToString())


def frame_transforms(frame_ids: Iterable[str], timestamp_ns: int) -> bytes:
    """One FrameTransforms that puts each frame at the origin of the world frame."""
    message = FrameTransforms()
    for frame_id in sorted(set(frame_ids) - {WORLD_FRAME}):
        transform = message.transforms.add()
        transform.timestamp.FromNanoseconds(timestamp_ns)
        transform.parent_frame_id = WORLD_FRAME
        transform.child_frame_id = frame_id
        transform.translation.SetInParent()
        transform.rotation.w = 1.0
    return bytes(message.SerializeToString())
