"""What a stream holds, said in its `extra` bytes: an image of some size and
encoding, a point cloud and its fields, or a small signal to plot.

The bytes are the line b"vorn.kind/1\\n" and one compact JSON object after it
(docs/recording.md, "Stream kinds"). The core never reads them; the tools do.
An `extra` without that line is the producer's own data and describes nothing.
A description of another version is ignored, as are JSON keys this version
does not know, so that a newer producer never breaks an older tool.

A producer that declares nothing can still be described on a tool's command
line: `--image STREAM=WIDTHxHEIGHT[:ENCODING]` and `--points STREAM[=x,y,z,...]`.
"""

from __future__ import annotations

import json
import re
from collections.abc import Mapping, Sequence
from dataclasses import dataclass, replace
from typing import TYPE_CHECKING, Any

import vorn_core

if TYPE_CHECKING:
    from vorn_core import StreamInfo, StreamSpec

PREFIX = b"vorn.kind/"
VERSION = 1
MAGIC = PREFIX + b"%d\n" % VERSION


@dataclass(frozen=True)
class Encoding:
    dtype_code: int
    channels: int
    channel_bytes: int


# An image's encoding fixes its element type: one element per pixel.
ENCODINGS: Mapping[str, Encoding] = {
    "mono8": Encoding(vorn_core.DT_U8, 1, 1),
    "rgb8": Encoding(vorn_core.DT_U8, 3, 1),
    "rgba8": Encoding(vorn_core.DT_U8, 4, 1),
    "16UC1": Encoding(vorn_core.DT_U16, 1, 2),
    "32FC1": Encoding(vorn_core.DT_F32, 1, 4),
}

# The element types a points or signal stream may name: code and bytes.
NUMERIC: Mapping[str, tuple[int, int]] = {
    "i8": (vorn_core.DT_I8, 1),
    "u8": (vorn_core.DT_U8, 1),
    "i16": (vorn_core.DT_I16, 2),
    "u16": (vorn_core.DT_U16, 2),
    "i32": (vorn_core.DT_I32, 4),
    "u32": (vorn_core.DT_U32, 4),
    "i64": (vorn_core.DT_I64, 8),
    "u64": (vorn_core.DT_U64, 8),
    "f32": (vorn_core.DT_F32, 4),
    "f64": (vorn_core.DT_F64, 8),
}
POINT_TYPES = ("f32", "f64")
POINT_AXES = ("x", "y", "z")


@dataclass(frozen=True)
class ImageKind:
    width: int
    height: int
    encoding: str = "rgb8"
    frame_id: str | None = None

    @property
    def pixels(self) -> int:
        return self.width * self.height

    @property
    def pixel_bytes(self) -> int:
        layout = ENCODINGS[self.encoding]
        return layout.channels * layout.channel_bytes


@dataclass(frozen=True)
class PointsKind:
    fields: tuple[str, ...] = POINT_AXES
    dtype: str = "f32"
    frame_id: str | None = None


@dataclass(frozen=True)
class SignalKind:
    labels: tuple[str, ...] = ()


Kind = ImageKind | PointsKind | SignalKind


def encode(kind: Kind) -> bytes:
    """The `extra` bytes that describe kind."""
    body: dict[str, Any]
    match kind:
        case ImageKind():
            body = {"kind": "image", "width": kind.width, "height": kind.height}
            body["encoding"] = kind.encoding
        case PointsKind():
            body = {"kind": "points", "fields": list(kind.fields)}
        case SignalKind():
            body = {"kind": "signal"}
            if kind.labels:
                body["labels"] = list(kind.labels)
    if not isinstance(kind, SignalKind) and kind.frame_id is not None:
        body["frame_id"] = kind.frame_id
    return MAGIC + json.dumps(body, separators=(",", ":")).encode()


def _spec(
    stream_id: int, name: str, dtype_code: int, components: int, element_bytes: int, kind: Kind
) -> StreamSpec:
    return {
        "id": stream_id,
        "name": name,
        "dtype_code": dtype_code,
        "components": components,
        "bytes_per_elem": components * element_bytes,
        "layout_code": vorn_core.LAYOUT_AOS_VECTOR
        if components > 1
        else vorn_core.LAYOUT_SOA_SCALAR,
        "extra": encode(kind),
    }


def image_stream(
    id: int,
    name: str,
    width: int,
    height: int,
    encoding: str = "rgb8",
    frame_id: str | None = None,
) -> StreamSpec:
    """A stream spec for Server.create: an image, one element per pixel."""
    kind = _checked_image(ImageKind(width, height, encoding, frame_id))
    layout = ENCODINGS[encoding]
    return _spec(id, name, layout.dtype_code, layout.channels, layout.channel_bytes, kind)


def points_stream(
    id: int,
    name: str,
    fields: Sequence[str] = POINT_AXES,
    dtype: str = "f32",
    frame_id: str | None = None,
) -> StreamSpec:
    """A stream spec for Server.create: a point cloud, one element per point."""
    kind = _checked_points(PointsKind(tuple(fields), dtype, frame_id))
    code, size = NUMERIC[dtype]
    return _spec(id, name, code, len(kind.fields), size, kind)


def signal_stream(
    id: int,
    name: str,
    dtype: str = "f64",
    components: int = 1,
    labels: Sequence[str] = (),
) -> StreamSpec:
    """A stream spec for Server.create: a few numbers per frame, to plot against sim_time."""
    if dtype not in NUMERIC:
        raise ValueError(f"signal type {dtype!r} is not one of {', '.join(NUMERIC)}")
    if components < 1 or (labels and len(labels) != components):
        raise ValueError(f"a signal of {components} components cannot take {len(labels)} labels")
    code, size = NUMERIC[dtype]
    return _spec(id, name, code, components, size, SignalKind(tuple(labels)))


def extra_version(extra: bytes) -> int | None:
    """The convention's version an `extra` names, or None for opaque bytes."""
    line, newline, _ = extra.partition(b"\n")
    if not newline or not line.startswith(PREFIX) or not line[len(PREFIX) :].isdigit():
        return None
    return int(line[len(PREFIX) :])


def describe(stream: StreamInfo | StreamSpec) -> Kind | None:
    """The kind a stream's `extra` declares, None where it declares none this
    version reads. ValueError, with a one-line reason, where the declaration is
    malformed or contradicts the stream's element type."""
    extra = stream.get("extra", b"")
    if extra_version(extra) != VERSION:
        return None
    name = _name(stream)
    try:
        body = json.loads(extra[len(MAGIC) :])
    except (UnicodeDecodeError, json.JSONDecodeError) as error:
        raise ValueError(f"stream {name!r}: its kind description is not JSON ({error})") from None
    if not isinstance(body, dict):
        raise ValueError(f"stream {name!r}: its kind description is not a JSON object")
    try:
        kind = _from_json(body)
    except (KeyError, TypeError, ValueError) as error:
        raise ValueError(f"stream {name!r}: {_reason(error)}") from None
    return None if kind is None else fit(stream, kind)


def _from_json(body: dict[str, Any]) -> Kind | None:
    frame_id = body.get("frame_id")
    if frame_id is not None and not isinstance(frame_id, str):
        raise ValueError("frame_id is not a string")
    match body.get("kind"):
        case "image":
            width, height, encoding = body["width"], body["height"], body["encoding"]
            if not all(type(value) is int for value in (width, height)):
                raise ValueError("an image's width and height are not whole numbers")
            return _checked_image(ImageKind(width, height, str(encoding), frame_id))
        case "points":
            return _checked_points(
                PointsKind(_strings(body["fields"], "fields"), frame_id=frame_id)
            )
        case "signal":
            return SignalKind(_strings(body.get("labels", []), "labels"))
    return None  # a kind of a newer version of the convention


def _strings(value: object, what: str) -> tuple[str, ...]:
    if not isinstance(value, list) or not all(isinstance(item, str) for item in value):
        raise ValueError(f"{what} is not a list of strings")
    return tuple(value)


def _reason(error: Exception) -> str:
    if isinstance(error, KeyError):
        return f"its kind description lacks {error.args[0]!r}"
    return str(error)


def _checked_image(kind: ImageKind) -> ImageKind:
    if kind.encoding not in ENCODINGS:
        raise ValueError(f"image encoding {kind.encoding!r} is not one of {', '.join(ENCODINGS)}")
    if kind.width < 1 or kind.height < 1:
        raise ValueError(f"an image of {kind.width}x{kind.height} has no pixels")
    return kind


def _checked_points(kind: PointsKind) -> PointsKind:
    if kind.fields[:3] != POINT_AXES:
        raise ValueError(f"point fields {','.join(kind.fields)} do not start with x,y,z")
    if len(set(kind.fields)) != len(kind.fields):
        raise ValueError(f"point fields {','.join(kind.fields)} name a field twice")
    if kind.dtype not in POINT_TYPES:
        raise ValueError(f"point type {kind.dtype!r} is not one of {', '.join(POINT_TYPES)}")
    return kind


def _name(stream: StreamInfo | StreamSpec) -> str:
    name = stream["name"]
    return name if isinstance(name, str) else bytes(name).decode(errors="replace")


def _type(stream: StreamInfo | StreamSpec) -> str:
    return f"{vorn_core.dtype_to_string(stream['dtype_code'])} x{stream['components']} ({stream['bytes_per_elem']} bytes)"


def fit(stream: StreamInfo | StreamSpec, kind: Kind) -> Kind:
    """kind, checked against the stream's element type (a points kind takes the
    stream's float type). ValueError, with a one-line reason, where they disagree."""
    name, code, components = _name(stream), stream["dtype_code"], stream["components"]
    bytes_per_elem = stream["bytes_per_elem"]
    match kind:
        case ImageKind():
            layout = ENCODINGS[kind.encoding]
            wanted = (layout.dtype_code, layout.channels, layout.channels * layout.channel_bytes)
            if (code, components, bytes_per_elem) != wanted:
                need = f"{vorn_core.dtype_to_string(layout.dtype_code)} x{layout.channels}"
                raise ValueError(
                    f"stream {name!r}: encoding {kind.encoding} needs {need} ({wanted[2]} bytes), the stream is {_type(stream)}"
                )
            return kind
        case PointsKind():
            dtype = next((key for key in POINT_TYPES if NUMERIC[key][0] == code), None)
            if (
                dtype is None
                or components != len(kind.fields)
                or bytes_per_elem != components * NUMERIC[dtype][1]
            ):
                raise ValueError(
                    f"stream {name!r}: points of {len(kind.fields)} fields need float32 or float64 x{len(kind.fields)}, the stream is {_type(stream)}"
                )
            return replace(kind, dtype=dtype)
        case SignalKind():
            if kind.labels and len(kind.labels) != components:
                raise ValueError(
                    f"stream {name!r}: {len(kind.labels)} labels for {components} components"
                )
            return kind


_IMAGE_FLAG = re.compile(r"(?P<stream>.+)=(?P<width>\d+)x(?P<height>\d+)(?::(?P<encoding>\w+))?")


def parse_image_flag(text: str) -> tuple[str, ImageKind]:
    """--image STREAM=WIDTHxHEIGHT[:ENCODING] (rgb8 unless given)."""
    match = _IMAGE_FLAG.fullmatch(text)
    if match is None:
        raise ValueError(f"--image {text!r} is not STREAM=WIDTHxHEIGHT[:ENCODING]")
    kind = ImageKind(int(match["width"]), int(match["height"]), match["encoding"] or "rgb8")
    try:
        return match["stream"], _checked_image(kind)
    except ValueError as error:
        raise ValueError(f"--image {text!r}: {error}") from None


def parse_points_flag(text: str) -> tuple[str, PointsKind]:
    """--points STREAM[=x,y,z,...] (x,y,z unless given)."""
    stream, equals, fields = text.rpartition("=") if "=" in text else (text, "", "")
    if not stream or (equals and not fields):
        raise ValueError(f"--points {text!r} is not STREAM[=x,y,z,...]")
    kind = PointsKind(tuple(fields.split(",")) if fields else POINT_AXES)
    try:
        return stream, _checked_points(kind)
    except ValueError as error:
        raise ValueError(f"--points {text!r}: {error}") from None


@dataclass(frozen=True)
class Flags:
    """What --image and --points say, by stream name; they take precedence over `extra`."""

    images: Mapping[str, ImageKind]
    points: Mapping[str, PointsKind]

    @classmethod
    def parse(cls, images: Sequence[str] = (), points: Sequence[str] = ()) -> Flags:
        return cls(dict(map(parse_image_flag, images)), dict(map(parse_points_flag, points)))

    def unknown(self, streams: Sequence[StreamInfo]) -> list[str]:
        """The flagged stream names that none of streams has."""
        names = {stream["name"] for stream in streams}
        return sorted(name for name in (*self.images, *self.points) if name not in names)


def resolve(stream: StreamInfo, flags: Flags | None = None) -> Kind | None:
    """A stream's kind: a flag's where one names the stream, else its `extra`'s.
    ValueError, with a one-line reason, where either contradicts the stream."""
    name = stream["name"]
    flagged: Kind | None = None
    if flags is not None:
        flagged = flags.images.get(name) or flags.points.get(name)
    return describe(stream) if flagged is None else fit(stream, flagged)


def check_elements(name: str, kind: Kind | None, elem_count: int) -> None:
    """ValueError, with a one-line reason, where a frame's record of an image
    stream does not hold width x height pixels."""
    if isinstance(kind, ImageKind) and elem_count != kind.pixels:
        raise ValueError(
            f"stream {name!r} holds {elem_count} pixels in a frame, not {kind.width}x{kind.height} = {kind.pixels}"
        )
