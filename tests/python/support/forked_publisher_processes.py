"""Processes of the stress test of forked children that keep publishing.

A producer forks children that go on publishing through the Server they
inherited; the test kills the producer and starts a new one under the same
name while the children still publish. Every frame is tagged: its records
carry its tag in all their bytes and its sim_time is the tag, and the tag's
high bits say which producer made it (0 for the new producer, child index + 1
for a child). A consumer of the new producer's region counts each frame it
accepts that a child wrote any byte of, or that mixes two frames, while
frame_intact says the frame is unchanged.
"""

import os
import signal
import struct
import time
from collections import Counter
from typing import TYPE_CHECKING, Any

import vorn_core
from worker_processes import Flag

if TYPE_CHECKING:
    from vorn_core import StreamSpec

STREAM_ID = 7
RECORDS = 2
RECORD_BYTES = 32
CHILD_SHIFT = 40


STREAMS: list["StreamSpec"] = [
    {
        "id": STREAM_ID + i,
        "name": f"record{i}",
        "dtype_code": vorn_core.DT_U64,
        "components": 1,
        "bytes_per_elem": 8,
    }
    for i in range(RECORDS)
]


def tagged(tag: int) -> bytes:
    return struct.pack("<Q", tag) * (RECORD_BYTES // 8)


def publish_tagged(server: vorn_core.Server, tag: int, pause: float = 0.0) -> bool:
    """Begins, fills and publishes a frame of tag; pause seconds pass between
    the records and the publication."""
    frame = server.begin_frame()
    appended = all(
        server.append_stream(frame, STREAM_ID + i, tagged(tag), RECORD_BYTES // 8)
        for i in range(RECORDS)
    )
    if pause:
        time.sleep(pause)
    return appended and server.publish_frame(frame, float(tag))


def _child(
    server: vorn_core.Server,
    index: int,
    creator: int,
    stop: Flag,
    pids: Any,
    accepted: Any,
    refusals: Any,
) -> None:
    """Publishes through the inherited server until stop; counts the calls
    the server accepted, and the refusals that name both pids."""
    pids[index] = os.getpid()
    both_pids = (str(creator), str(os.getpid()))
    tag = (index + 1) << CHILD_SHIFT
    while not stop.is_set():
        tag += 1
        if publish_tagged(server, tag):
            accepted[index] += 1
        elif all(pid in server.last_error for pid in both_pids):
            refusals[index] += 1
        if server.publish({STREAM_ID: tagged(tag)}, float(tag)):
            accepted[index] += 1
        server.poll_control()
        if server.last_error == "":
            accepted[index] += 1


def forking_producer(
    name: str, stop_children: Flag, children_ready: Flag, pids: Any, accepted: Any, refusals: Any
) -> None:
    """Creates the region (one slot), forks len(pids) children that publish
    through this server, and publishes until it is killed."""
    server = vorn_core.Server()
    assert server.create(name, slots=1, frame_bytes_cap=1024, streams=STREAMS), server.last_error
    assert publish_tagged(server, 1)
    for index in range(len(pids)):
        if os.fork() == 0:
            try:
                _child(server, index, os.getpid(), stop_children, pids, accepted, refusals)
            finally:
                os._exit(0)
    children_ready.set()
    tag = 1
    while True:
        tag += 1
        publish_tagged(server, tag)


def new_producer(name: str, stop: Flag, ready: Flag) -> int:
    """Takes the name once its producer is gone and publishes until stop."""
    server = vorn_core.Server()
    assert server.create(name, slots=1, frame_bytes_cap=1024, streams=STREAMS), server.last_error
    ready.set()
    tag = 0
    while not stop.is_set():
        tag += 1
        # A frame stays open a while, so that whatever else writes the slot
        # meanwhile lands inside it.
        assert publish_tagged(server, tag, pause=0.0002), server.last_error
    server.destroy()
    return tag


def consume_new_producer(name: str, stop: Flag) -> dict[str, int]:
    client = vorn_core.Client()
    assert client.open(name)
    counts: Counter[str] = Counter()
    try:
        while not stop.is_set():
            frame = client.read_frame()
            if frame is None:
                continue
            tag = int(frame["__metadata__"]["sim_time"])
            records = [bytes(frame[key]["data"]) for key in frame if key != "__metadata__"]
            intact = client.frame_intact(frame)
            del frame
            counts["accepted"] += 1
            foreign = tag >> CHILD_SHIFT != 0
            whole = len(records) == RECORDS and all(record == tagged(tag) for record in records)
            if intact and (foreign or not whole):
                counts["another_frames_bytes"] += 1
    finally:
        client.close()
    return dict(counts)


def wait_for_exit(pid: int, timeout: float = 30) -> None:
    """Waits for a process that is not this one's child to end (or to be a
    zombie), and kills it if it has not after timeout seconds."""
    if pid == 0:
        return
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
                if stat.read().rsplit(")", 1)[1].split()[0] == "Z":
                    return
        except FileNotFoundError:
            return
        time.sleep(0.01)
    os.kill(pid, signal.SIGKILL)
    raise AssertionError(f"forked child {pid} did not stop within {timeout} s")
