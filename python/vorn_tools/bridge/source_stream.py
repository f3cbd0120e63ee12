"""The stream an importer adds to its region: the source frame's number and the link's state.

An imported region numbers its frames itself (frame_id counts the importer's
publications, and starts again with a new importer), so the number the
source region gave the frame travels in a stream of its own, named
SOURCE_STREAM_NAME: one element of two u64 components, the source's
frame_seq and the link's state, 1 while the importer has a peer and 0 once
it has none. When the link goes down the importer publishes its last frame
once more with 0 there: the same records and sim_time, a new frame_id, so
that a consumer reading the latest frame, or waiting for the next, learns
it without new data. The stream takes the highest id the source's
directory leaves free; an importer of an imported region keeps the stream
it finds, and with it the first source's frame numbers.
"""

import dataclasses
import struct
from collections.abc import Buffer

import vorn_core
from vorn_tools.bridge.codec import Directory, StreamDescriptor

SOURCE_STREAM_NAME = b"vorn-bridge.source"
ELEMENT = struct.Struct("<QQ")
LINK_UP, LINK_DOWN = 1, 0


def with_source_stream(directory: Directory) -> tuple[Directory, int]:
    """The directory the importer creates its region with, and the source stream's id."""
    for stream in directory.streams:
        if stream.name == SOURCE_STREAM_NAME:
            return directory, stream.id
    used = {stream.id for stream in directory.streams}
    stream_id = next(candidate for candidate in range(0xFFFFFFFF, -1, -1) if candidate not in used)
    descriptor = StreamDescriptor(
        stream_id,
        vorn_core.DT_U64,
        2,
        vorn_core.LAYOUT_AOS_VECTOR,
        ELEMENT.size,
        SOURCE_STREAM_NAME,
    )
    room = directory.geometry.frame_bytes_cap + vorn_core.frame_record_size(ELEMENT.size)
    geometry = dataclasses.replace(directory.geometry, frame_bytes_cap=room)
    return Directory(geometry, (*directory.streams, descriptor)), stream_id


def source_record(frame_seq: int, linked: bool) -> bytes:
    return ELEMENT.pack(frame_seq, LINK_UP if linked else LINK_DOWN)


def source_frame_seq(data: Buffer) -> int:
    """The source's frame number in a record of the source stream (an imported region's own)."""
    frame_seq: int = ELEMENT.unpack_from(data)[0]
    return frame_seq
