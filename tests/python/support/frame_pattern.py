"""Frames whose every byte and field follow from the frame's id.

Frame k (the k-th publication, k >= 1) holds one to three stream records.
Each record's data begins with k as 8 little-endian bytes and goes on with a
run of a byte pattern whose start, like the record's size, stream id and
elem_count and the frame's sim_time, is a function of k. Consecutive frames
differ in every data byte, so a result that mixes two frames shows it.
"""

from collections.abc import Iterator, Mapping
from typing import TYPE_CHECKING, Any

if TYPE_CHECKING:
    from vorn_core import Frame, StreamSpec

import vorn_core

# Ids 1 to 6 are in the directory as "s1".."s6"; id 7 is not, and is reported
# as "stream_7".
DIRECTORY: list["StreamSpec"] = [
    {"id": i, "name": f"s{i}", "dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}
    for i in range(1, 7)
]
MAX_DATA_BYTES = 1000
# Three records of the largest size fill the payload exactly.
FRAME_BYTES_CAP = 3 * 1024
_PATTERN = bytes(range(256)) * 5


def _align16(n: int) -> int:
    return (n + 15) & ~15


def stream_key(stream_id: int) -> str:
    return f"s{stream_id}" if stream_id <= 6 else f"stream_{stream_id}"


def sim_time(k: int) -> float:
    return k * 0.25


def frame_streams(k: int) -> Iterator[tuple[int, int, bytes]]:
    """Yields (stream_id, elem_count, data) for each record of frame k, making
    each record's data only when it is asked for."""
    for j in range(1 + k % 3):
        size = 8 + ((k * 37 + j * 101) % 125) * 8
        start = (k * 3 + j * 5) % 256
        data = (k & 0xFFFFFFFFFFFFFFFF).to_bytes(8, "little") + _PATTERN[start : start + size - 8]
        yield 1 + (k + 2 * j) % 7, (k * 2654435761 + j) & 0xFFFFFFFF, data


# frame_id, sim_time, payload_bytes, tlv_count, the streams as (key, data,
# elem_count, bytes), and the write sequence.
CopiedFrame = tuple[int, float, int, int, list[tuple[str, bytes, int, int]], int]


def copy_frame(frame: "Frame") -> CopiedFrame:
    """Everything a frame read returned, copied out of shared memory, and the
    write sequence that vouched for it (0 when none did)."""
    meta: Mapping[str, Any] = frame["__metadata__"]
    streams = [
        (key, bytes(frame[key]["data"]), frame[key]["elem_count"], frame[key]["bytes"])
        for key in frame
        if key != "__metadata__"
    ]
    return (
        meta["frame_id"],
        meta["sim_time"],
        meta["payload_bytes"],
        meta["tlv_count"],
        streams,
        meta.get("write_seq", 0),
    )


def frame_problem(copied: CopiedFrame) -> str | None:
    """None when the copied frame is exactly frame k for the k its first record
    names; otherwise what differs."""
    frame_id, time, payload_bytes, tlv_count, streams, _ = copied
    if not streams or len(streams[0][1]) < 8:
        return f"frame_id {frame_id}: no record carrying a frame id"
    k = int.from_bytes(streams[0][1][:8], "little")
    expected = [
        (stream_key(sid), data, elem_count, len(data)) for sid, elem_count, data in frame_streams(k)
    ]
    if streams != expected:
        return f"frame_id {frame_id}: records are not those of frame {k}"
    expected_meta = (k, sim_time(k), sum(_align16(24 + len(s[1])) for s in expected), len(expected))
    if (frame_id, time, payload_bytes, tlv_count) != expected_meta:
        return f"metadata {(frame_id, time, payload_bytes, tlv_count)} is not that of frame {k}: {expected_meta}"
    return None
