"""Processes of the crash tests, and the judgement of a read from a region
whose producer is dead.

Once the producer is dead the region stands still, so a read can be judged
exactly against the bytes the producer left: the frame in the latest slot,
or None only where it died while rebuilding that very slot.
"""

import time
from collections import Counter, deque
from typing import TYPE_CHECKING, Any

import vorn_core
from control_ring_processes import message_data, message_type
from frame_pattern import DIRECTORY, copy_frame, frame_problem
from region_format import Region, mapped, payload_checksum
from torn_read_processes import FAULTS, read_and_classify
from worker_processes import Flag, Stages

if TYPE_CHECKING:
    from vorn_core import Frame

FROZEN_FAULTS = ("refused_complete_frame", "returned_wrong_frame")
OPENED, STOPPED = 1, 2


def judge_frozen_read(
    client: vorn_core.Client, region: Region, slots: int
) -> tuple[str, str | None]:
    """Reads once from a region nobody writes; returns the outcome and, for
    a fault, what was wrong."""
    header = region.header()
    latest, begun = header["last_published"], header["write_index"]
    slot = region.slot((latest - 1) % slots)
    # The producer builds one frame at a time; only with one slot does it
    # build it over the latest frame.
    rebuilding = begun != latest and (begun - latest) % slots == 0
    frame = client.get_latest_frame()
    if frame is None:
        if rebuilding:
            return "refused_torn_slot", None
        return "refused_complete_frame", f"frame {latest} was complete, yet refused"
    copied = copy_frame(frame)
    del frame
    frame_id = copied[0]
    if copied[:4] != (
        slot["frame_seq"],
        slot["sim_time"],
        slot["payload_bytes"],
        slot["tlv_count"],
    ):
        return (
            "returned_wrong_frame",
            f"metadata {copied[:4]} is not that of the latest slot {slot}",
        )
    if frame_problem(copied) is None and (
        frame_id == latest or rebuilding and frame_id == latest + 1
    ):
        return "returned_latest", None
    # Killed between storing the slot's checksum and its frame_seq: the
    # payload is the next frame's, complete and checksummed, under the
    # previous frame's id.
    if (
        rebuilding
        and header["frame_seq"] == frame_id + 1
        and frame_problem((frame_id + 1,) + copied[1:]) is None
        and payload_checksum(region.payload((latest - 1) % slots)) == slot["checksum"]
    ):
        return "returned_next_under_previous_id", None
    return "returned_wrong_frame", frame_problem(
        copied
    ) or f"frame {frame_id} while {latest} was the latest"


def read_across_crash(
    name: str, slots: int, guard: Any, stages: Stages, index: int, dead: Flag, frozen_reads: int
) -> dict[str, Any]:
    """Reads while the producer runs and dies, then reads the frozen region."""
    client = vorn_core.Client()
    assert client.open(name)
    stages.reach(index, OPENED)
    counts: Counter[str] = Counter()
    problems: list[object] = []
    with mapped(name) as region:
        while not dead.is_set():
            outcome, detail = read_and_classify(
                client.get_latest_frame, region.buffer, guard, slots
            )
            counts[outcome] += 1
            if outcome in FAULTS:
                problems.append(detail)
        for _ in range(frozen_reads):
            outcome, detail = judge_frozen_read(client, region, slots)
            counts[outcome] += 1
            if outcome in FROZEN_FAULTS:
                problems.append(detail)
    client.close()
    return {"counts": dict(counts), "problems": problems[:5]}


def _wait_to_be_killed() -> None:
    while True:
        time.sleep(1)


def hold_as_producer(name: str, stages: Stages, index: int, let_go: Flag) -> None:
    """Creates the region, publishes a frame, then holds the region until
    killed or, once let_go is set, releases it and returns."""
    server = vorn_core.Server()
    assert server.create(
        name,
        slots=2,
        reader_slots=4,
        frame_bytes_cap=4096,
        control_per_reader=256,
        streams=DIRECTORY,
    )
    frame = server.begin_frame()
    assert server.append_stream(frame, 1, b"\x5a" * 1000, 1000)
    assert server.publish_frame(frame, 1.0)
    stages.reach(index, OPENED)
    let_go.wait(600)
    server.destroy()


def hold_as_client(name: str, stages: Stages, index: int) -> None:
    """Opens the region, sends control messages, keeps a frame's views, and
    holds all of it until killed."""
    client = vorn_core.Client()
    assert client.open(name)
    for seq in range(5):
        assert client.send_control(1, bytes([seq]) * 20)
    frame = client.get_latest_frame()
    assert frame is not None
    stages.reach(index, OPENED)
    _wait_to_be_killed()


def read_and_talk(
    name: str,
    slots: int,
    guard: Any,
    index: int,
    stages: Stages,
    killed: Flag,
    stop: Flag,
    release: Flag,
    reads_after_kill: Any,
) -> dict[str, Any]:
    """Reads frames, keeping the views of the last few, and sends numbered
    control messages (each one retried until it is taken) until stop is set;
    keeps its slot until release is set. Returns how many messages were sent
    and how the reads went."""
    client = vorn_core.Client()
    assert client.open(name)
    stages.reach(index, OPENED)
    kept: deque[Frame | None] = deque(maxlen=4)
    counts: Counter[str] = Counter()
    problems: list[object] = []
    sent = 0
    with mapped(name) as region:
        while not stop.is_set():
            outcome, detail = read_and_classify(
                client.get_latest_frame, region.buffer, guard, slots
            )
            counts[outcome] += 1
            if outcome in FAULTS:
                problems.append(detail)
            kept.append(client.get_latest_frame())
            if client.send_control(
                message_type(index, sent), message_data(index, sent, sent % 200)
            ):
                sent += 1
            if killed.is_set():
                reads_after_kill[index] += 1
    kept.clear()
    stages.reach(index, STOPPED)
    release.wait(60)
    client.close()
    return {"sent": sent, "counts": dict(counts), "problems": problems[:5]}
