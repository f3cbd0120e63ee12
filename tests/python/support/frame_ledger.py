"""What each publication put into its frame, to judge the frames readers accept.

Every record a ledger's producer appends carries its frame's tag in all of its
bytes, and the ledger notes, for each publication, the tag of the frame it
published under that frame_id. An accepted frame whose records, sim_time or
record count are not all those of the frame its frame_id names mixes two
frames.
"""

import struct
import types
from collections.abc import Mapping
from typing import Any

import vorn_core

STREAM_IDS = (7, 8)
RECORD_BYTES = 24


def tagged(tag: int) -> bytes:
    return struct.pack("<Q", tag) * (RECORD_BYTES // 8)


class FrameLedger:
    """A producer's server, with the frames it published by frame_id."""

    def __init__(self, server: vorn_core.Server):
        self.server = server
        self.published: dict[int, tuple[int, int]] = {}  # frame_id -> (tag, record count)
        # id(handle) -> records appended to that handle so far
        self.appended: dict[int, int] = {}

    def begin(self) -> types.CapsuleType:
        frame = self.server.begin_frame()
        self.appended[id(frame)] = 0
        return frame

    def append(self, frame: types.CapsuleType, tag: int) -> bool:
        count = self.appended.get(id(frame), 0)
        stream_id = STREAM_IDS[count % len(STREAM_IDS)]
        appended = self.server.append_stream(frame, stream_id, tagged(tag), RECORD_BYTES // 8)
        if appended:
            self.appended[id(frame)] = count + 1
        return appended

    def publish(self, frame: types.CapsuleType, tag: int) -> bool:
        published = self.server.publish_frame(frame, float(tag))
        if published:
            frame_id = self.server.get_header_info()["frame_seq"]
            self.published[frame_id] = (tag, self.appended.get(id(frame), 0))
        return published

    def problem(self, frame: Mapping[str, Any]) -> str | None:
        """None when the frame is one publication's, whole; else what is wrong."""
        metadata = frame["__metadata__"]
        frame_id = metadata["frame_id"]
        if frame_id not in self.published:
            return f"frame_id {frame_id} was never published"
        tag, count = self.published[frame_id]
        if metadata["sim_time"] != float(tag) or metadata["tlv_count"] != count:
            return f"frame {frame_id} of tag {tag} came with the metadata {metadata}"
        for key, entry in frame.items():
            if key != "__metadata__" and bytes(entry["data"]) != tagged(tag):
                return f"frame {frame_id} of tag {tag} holds {bytes(entry['data'])!r} in {key}"
        return None
