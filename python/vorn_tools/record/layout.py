"""What a recording holds, channel by channel (docs/recording.md, "The file").

For each producer session the recorder saw, under the topic prefix /<region>:
- "/<region>/_frames": one message per recorded frame, before its streams'
  messages: the frame number, the exact sim_time, the frames skipped since the
  previous recorded frame, and each record's stream id and elem_count, in the
  frame's order. Its channel metadata holds the region's geometry and whole
  directory, from which vorn-play creates the region again.
- "/<region>/<stream>": one message per record of the stream. An image or
  point cloud stream is a Foxglove RawImage or PointCloud whose `data` field
  is the record's bytes; any other stream is a raw message that is the
  record's bytes. The channel metadata holds the stream's directory entry.
- "/<region>/_gaps": a JSON message for every run of frames the recorder
  missed, at the first frame recorded after it.
- "/<region>/_transforms": one Foxglove FrameTransforms that places every
  image and cloud frame_id in a "world" frame.
"""

import base64
import json
import struct
from collections.abc import Sequence
from dataclasses import dataclass

from vorn_tools.bridge.codec import Directory, Geometry, StreamDescriptor

FRAMES_SCHEMA = "vorn.Frame"
FRAMES_ENCODING = "vorn.frame"
RAW_SCHEMA = "vorn.StreamRecord"
RAW_ENCODING = "vorn.record"
GAPS_SCHEMA = "vorn.Gap"
PROFILE = ""
LIBRARY = "vorn-record"

# The message of the frames channel: frame_id, sim_time, frames skipped before
# it, record count; then per record its stream id and elem_count.
FRAME_HEAD = struct.Struct("<QdII")
FRAME_RECORD = struct.Struct("<II")

FRAMES_SCHEMA_TEXT = (
    b"A recorded frame, little-endian: u64 frame_id, f64 sim_time, u32 frames skipped "
    b"since the previous recorded frame, u32 record count, then per record u32 stream id "
    b"and u32 elem_count, in the frame's order. The records' bytes follow as messages of "
    b"the streams' channels with the same sequence."
)
RAW_SCHEMA_TEXT = (
    b"The bytes of one stream record exactly as the region held them; the channel's "
    b"metadata key vorn.stream gives the stream's element type."
)
GAPS_SCHEMA_JSON = json.dumps(
    {
        "type": "object",
        "title": GAPS_SCHEMA,
        "properties": {
            "first": {"type": "integer", "description": "the first frame number missed"},
            "count": {"type": "integer", "description": "how many frames were missed"},
        },
    }
).encode()

KEY_REGION = "vorn.region"
KEY_SESSION = "vorn.session"
KEY_GEOMETRY = "vorn.geometry"
KEY_DIRECTORY = "vorn.directory"
KEY_STREAM = "vorn.stream"
KEY_KIND = "vorn.kind"  # the stream's kind as the recorder took it, from its extra or its flags


def frames_topic(region: str) -> str:
    return f"/{region.lstrip('/')}/_frames"


def gaps_topic(region: str) -> str:
    return f"/{region.lstrip('/')}/_gaps"


def transforms_topic(region: str) -> str:
    return f"/{region.lstrip('/')}/_transforms"


def stream_topic(region: str, stream: StreamDescriptor) -> str:
    return f"/{region.lstrip('/')}/{stream_name(stream)}"


def stream_name(stream: StreamDescriptor) -> str:
    """The name a frame dict gives the stream."""
    return stream.name.split(b"\0", 1)[0].decode("utf-8", "replace")


def encode_frame(
    frame_id: int, sim_time: float, skipped: int, records: Sequence[tuple[int, int]]
) -> bytes:
    # a run of more missed frames than a u32 counts says as many as it can; the gap message has them all
    parts = [FRAME_HEAD.pack(frame_id, sim_time, min(skipped, 0xFFFFFFFF), len(records))]
    parts += [FRAME_RECORD.pack(stream_id, count) for stream_id, count in records]
    return b"".join(parts)


@dataclass(frozen=True)
class FrameEntry:
    frame_id: int
    sim_time: float
    skipped: int
    records: tuple[tuple[int, int], ...]  # (stream id, elem_count)


def decode_frame(data: bytes | memoryview) -> FrameEntry:
    frame_id, sim_time, skipped, count = FRAME_HEAD.unpack_from(data)
    if len(data) != FRAME_HEAD.size + count * FRAME_RECORD.size:
        raise ValueError(f"a frame message of {len(data)} bytes declares {count} records")
    records = tuple(FRAME_RECORD.iter_unpack(data[FRAME_HEAD.size :]))
    return FrameEntry(frame_id, sim_time, skipped, records)


def stream_entry(stream: StreamDescriptor) -> dict[str, object]:
    return {
        "id": stream.id,
        "name": base64.b64encode(stream.name).decode(),
        "dtype_code": stream.dtype_code,
        "components": stream.components,
        "layout_code": stream.layout_code,
        "bytes_per_elem": stream.bytes_per_elem,
        "extra": base64.b64encode(stream.extra).decode(),
    }


def stream_from_entry(entry: dict[str, object]) -> StreamDescriptor:
    def number(key: str) -> int:
        value = entry[key]
        if type(value) is not int or not 0 <= value < 2**32:
            raise ValueError(f"a stream entry's {key} is not a u32")
        return value

    def blob(key: str) -> bytes:
        value = entry[key]
        if not isinstance(value, str):
            raise ValueError(f"a stream entry's {key} is not base64 text")
        return base64.b64decode(value, validate=True)

    return StreamDescriptor(
        id=number("id"),
        dtype_code=number("dtype_code"),
        components=number("components"),
        layout_code=number("layout_code"),
        bytes_per_elem=number("bytes_per_elem"),
        name=blob("name"),
        extra=blob("extra"),
    )


def session_metadata(region: str, session: int, directory: Directory) -> dict[str, str]:
    geometry = directory.geometry
    return {
        KEY_REGION: region,
        KEY_SESSION: str(session),
        KEY_GEOMETRY: json.dumps(
            {
                "slots": geometry.slots,
                "frame_bytes_cap": geometry.frame_bytes_cap,
                "reader_slots": geometry.reader_slots,
                "control_per_reader": geometry.control_per_reader,
            }
        ),
        KEY_DIRECTORY: json.dumps([stream_entry(stream) for stream in directory.streams]),
    }


def stream_metadata(
    region: str, session: int, stream: StreamDescriptor, kind: bytes | None
) -> dict[str, str]:
    metadata = {
        KEY_REGION: region,
        KEY_SESSION: str(session),
        KEY_STREAM: json.dumps(stream_entry(stream)),
    }
    if kind is not None:
        metadata[KEY_KIND] = kind.decode()
    return metadata


def kind_bytes(text: str) -> bytes:
    return text.encode()


def directory_from_metadata(metadata: dict[str, str]) -> Directory:
    """The region a frames channel describes; ValueError where its metadata is not one."""
    try:
        geometry = json.loads(metadata[KEY_GEOMETRY])
        entries = json.loads(metadata[KEY_DIRECTORY])
        return Directory(
            Geometry(
                int(geometry["slots"]),
                int(geometry["frame_bytes_cap"]),
                int(geometry["reader_slots"]),
                int(geometry["control_per_reader"]),
            ),
            tuple(stream_from_entry(entry) for entry in entries),
        )
    except (KeyError, TypeError, ValueError, AttributeError) as error:
        raise ValueError(
            f"the frames channel's region description is damaged ({error!r})"
        ) from None
