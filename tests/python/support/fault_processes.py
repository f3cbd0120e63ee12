"""Processes of the fault-injection stress test.

The producer mixes every way of misusing frame handles and counters: several
frames in flight, stale handles written and published again, re-publications,
appends after publication, frames dropped part-written, and the frame numbers
moved near the 32-bit wrap. Every frame it begins gets a tag of its own; each
of its records carries the tag in all its bytes, its sim_time is the tag, and
record i of a frame has stream id FIRST_STREAM + i. A frame is therefore
whole exactly when all its records carry the tag its sim_time names and it
has tlv_count of them.

Consumers read it by waiting (wait_frame) or by polling (read_frame), copy
every accepted frame at once, and ask frame_intact afterwards: a copy that
mixes two frames is a fault unless frame_intact says the frame changed.
"""

import random
import struct
from collections import Counter
from collections.abc import Callable
from typing import TYPE_CHECKING, Any

import vorn_core
from region_format import mapped
from worker_processes import Flag

if TYPE_CHECKING:
    from vorn_core import Frame, StampedFrame, StreamSpec

FIRST_STREAM = 10
RECORD_BYTES = 24
MAX_RECORDS = 3
WRAP_EVERY = 500


def tagged(tag: int) -> bytes:
    return struct.pack("<Q", tag) * (RECORD_BYTES // 8)


class Injector:
    def __init__(self, server: vorn_core.Server, slots: int, rng: random.Random):
        self.server = server
        self.slots = slots
        self.rng = rng
        self.next_tag = 1
        self.records: dict[int, int] = {}  # tag -> records appended so far
        # (tag, handle), oldest first, some of them stale
        self.handles: list[tuple[int, object]] = []

    def begin(self) -> tuple[int, object]:
        tag, self.next_tag = self.next_tag, self.next_tag + 1
        handle = self.server.begin_frame()
        self.records[tag] = 0
        self.handles.append((tag, handle))
        del self.handles[: -4 * self.slots]
        return tag, handle

    def append(self, tag: int, handle: object) -> None:
        count = self.records.get(tag, 0)
        if count < MAX_RECORDS and self.server.append_stream(
            handle, FIRST_STREAM + count, tagged(tag), RECORD_BYTES // 8
        ):
            self.records[tag] = count + 1

    def publish(self, tag: int, handle: object) -> bool:
        return self.server.publish_frame(handle, float(tag))

    def one_pattern(self) -> int:
        """Plays one pattern; returns the publications it made."""
        pattern = self.rng.randrange(5)
        published = 0
        if pattern == 0:  # frames in flight, appended and published in any order
            frames = [self.begin() for _ in range(self.rng.randint(2, self.slots + 1))]
            for _ in range(2 * len(frames)):
                self.append(*self.rng.choice(frames))
            self.rng.shuffle(frames)
            published += sum(self.publish(*frame) for frame in frames)
        elif pattern == 1:  # an older handle, stale or not, written and published again
            tag, handle = self.rng.choice(self.handles) if self.handles else self.begin()
            self.append(tag, handle)
            published += self.publish(tag, handle)
        elif pattern == 2:  # published, appended after publication, published again
            frame = self.begin()
            self.append(*frame)
            published += self.publish(*frame)
            self.append(*frame)
            published += self.publish(*frame)
        elif pattern == 3:  # dropped part-written
            self.append(*self.begin())
        else:
            frame = self.begin()
            for _ in range(self.rng.randint(1, MAX_RECORDS)):
                self.append(*frame)
            published += self.publish(*frame)
        return published


def inject_faults(
    name: str, slots: int, checksum: bool, stop: Flag, ready: Flag, seed: int
) -> dict[str, Any]:
    server = vorn_core.Server()
    assert server.create(name, slots=slots, frame_bytes_cap=1024, checksum=checksum)
    injector = Injector(server, slots, random.Random(seed))
    counts: Counter[str] = Counter()
    try:
        with mapped(name) as region:
            ready.set()
            while not stop.is_set():
                if counts["patterns"] % WRAP_EVERY == 0:
                    # Near the wrap again, in the same place of the rotation.
                    write_index = region.header()["write_index"]
                    region.set_write_index(2**32 - 3 * slots - (-write_index % slots))
                    counts["wraps_approached"] += 1
                counts["publications"] += injector.one_pattern()
                counts["patterns"] += 1
    finally:
        server.destroy()
    counts["frames_begun"] = injector.next_tag - 1
    return dict(counts)


def copy_frame(frame: "Frame") -> tuple[float, int, dict[str, bytes]]:
    metadata = frame["__metadata__"]
    records = {key: bytes(frame[key]["data"]) for key in frame if key != "__metadata__"}
    return metadata["sim_time"], metadata["tlv_count"], records


def mixed(copied: tuple[float, int, dict[str, bytes]]) -> bool:
    sim_time, tlv_count, records = copied
    expected = {f"stream_{FIRST_STREAM + i}": tagged(int(sim_time)) for i in range(tlv_count)}
    return records != expected


def consume(name: str, how: str, stop: Flag) -> dict[str, Any]:
    client = vorn_core.Client()
    assert client.open(name)
    read: Callable[[], StampedFrame | None] = (
        (lambda: client.wait_frame(0.05)) if how == "wait_frame" else client.read_frame
    )
    counts: Counter[str] = Counter()
    try:
        while not stop.is_set():
            frame = read()
            if frame is None:
                counts["none"] += 1
                continue
            copied = copy_frame(frame)
            intact = client.frame_intact(frame)
            del frame
            counts["accepted"] += 1
            if mixed(copied):
                counts["mixed_while_intact" if intact else "mixed_and_flagged"] += 1
    finally:
        client.close()
    return dict(counts)


# --- a region created anew in place, again and again, with another directory ---------------------

ELEMENTS = 14
# Two directories of the same size whose one stream differs in name and type;
# creation k uses CREATED_AS[k % 2], and its frames carry k in their tags.
CREATED_AS = [
    ("temps_a", vorn_core.DT_F32, "f"),
    ("count_b", vorn_core.DT_U32, "I"),
]


def directory_of(creation: int) -> list["StreamSpec"]:
    name, dtype_code, _ = CREATED_AS[creation % 2]
    return [
        {
            "id": 1,
            "name": name,
            "dtype_code": dtype_code,
            "components": ELEMENTS,
            "bytes_per_elem": 4 * ELEMENTS,
        }
    ]


def creation_tag(creation: int, frame: int) -> int:
    return creation << 20 | frame


def recreate_in_place(
    name: str, slots: int, checksum: bool, stop: Flag, ready: Flag, seed: int
) -> dict[str, int]:
    """Creates the region anew, in the memory its clients hold, with the other
    directory each time, and publishes a few frames of each creation."""
    rng = random.Random(seed)
    server = vorn_core.Server()
    counts: Counter[str] = Counter()
    try:
        while not stop.is_set():
            creation = counts["creations"] + 1
            assert server.create(
                name,
                slots=slots,
                frame_bytes_cap=256,
                checksum=checksum,
                streams=directory_of(creation),
            ), server.last_error
            counts["creations"] += 1
            ready.set()
            for frame_index in range(rng.randint(1, 3 * slots)):
                tag = creation_tag(creation, frame_index)
                handle = server.begin_frame()
                assert server.append_stream(handle, 1, struct.pack("<Q", tag) * 7, 1)
                counts["publications"] += server.publish_frame(handle, float(tag))
    finally:
        server.destroy()
    return dict(counts)


def consume_typed(name: str, how: str, stop: Flag) -> dict[str, int]:
    """Reads frames of a region created anew again and again. A frame whose
    stream is named or typed by the directory of a creation other than the one
    its sim_time names is counted as wrong_directory; one whose bytes are not
    all its tag while frame_intact says it is unchanged, as mixed_while_intact."""
    client = vorn_core.Client()
    # Between two creations the name is gone while no client holds it.
    assert any(client.open(name) for _ in range(10000)), client.last_error
    reused: dict[str, Any] = {}
    read: Callable[[], StampedFrame | dict[str, Any] | None]
    if how == "wait_frame":

        def read() -> "StampedFrame | None":
            return client.wait_frame(0.05)
    elif how == "read_frame_into":

        def read() -> dict[str, Any] | None:
            return reused if client.read_frame_into(reused) else None
    else:
        read = client.read_frame
    counts: Counter[str] = Counter()
    try:
        while not stop.is_set():
            frame = read()
            if frame is None:
                counts["none"] += 1
                continue
            tag = int(frame["__metadata__"]["sim_time"])
            streams = {key: frame[key]["data"] for key in frame if key != "__metadata__"}
            typed = {key: (view.format, bytes(view)) for key, view in streams.items()}
            intact = client.frame_intact(frame)
            del frame, streams
            counts["accepted"] += 1
            stream_name, _, view_format = CREATED_AS[(tag >> 20) % 2]
            if {key: read_format for key, (read_format, _) in typed.items()} != {
                stream_name: view_format
            }:
                counts["wrong_directory"] += 1
            elif typed[stream_name][1] != struct.pack("<Q", tag) * 7:
                counts["mixed_while_intact" if intact else "mixed_and_flagged"] += 1
        counts["directory_reloads"] = client.directory_reloads
    finally:
        reused.clear()
        client.close()
    return dict(counts)
