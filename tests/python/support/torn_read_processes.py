"""Publishing and reading pattern frames under a guard, and the producer and
consumer processes of the torn-read stress test.

Consumers read by get_latest_frame (checked by the payload checksum) or by
read_frame (checked by the slot's write sequence), and count how many accepted
frames each check vouched for.

The producer counts every call that writes into the region on a shared
guard: odd while such a call runs, even between calls. A consumer that reads
the same even guard before get_latest_frame and after copying its result
knows that the region did not change in between, so whatever it was given
must be exactly the frame the region held; and when that frame was being
rebuilt in place (the producer stopped between two appends) the reader must
have refused it. Windows in which the guard moved only say that the copy may
postdate the checksum test, and are counted apart.
"""

import mmap
from collections import Counter
from collections.abc import Callable
from typing import TYPE_CHECKING, Any, Literal

import vorn_core
from frame_pattern import (
    DIRECTORY,
    FRAME_BYTES_CAP,
    copy_frame,
    frame_problem,
    frame_streams,
    sim_time,
)
from region_format import mapped
from worker_processes import Flag

if TYPE_CHECKING:
    from vorn_core import Frame

_LAST_PUBLISHED_OFFSET = 112
_WRITE_INDEX_OFFSET = 120


def publish_pattern_frame(server: vorn_core.Server, k: int, guard: Any) -> None:
    """Builds and publishes frame k, keeping the guard odd during each call
    that writes into the region."""
    guard.value += 1
    frame = server.begin_frame()
    guard.value += 1
    for stream_id, elem_count, data in frame_streams(k):
        guard.value += 1
        appended = server.append_stream(frame, stream_id, data, elem_count)
        guard.value += 1
        assert appended, f"frame {k}: append of stream {stream_id} refused"
    guard.value += 1
    published = server.publish_frame(frame, sim_time(k))
    guard.value += 1
    assert published, f"frame {k} not published"


def produce(
    name: str,
    slots: int,
    guard: Any,
    stop: Flag,
    ready: Flag,
    checksum: bool | Literal["auto"] = True,
) -> int:
    """Publishes frames 1, 2, ... as fast as it can until stop is set;
    returns the number published."""
    server = vorn_core.Server()
    assert server.create(
        name,
        slots=slots,
        reader_slots=8,
        frame_bytes_cap=FRAME_BYTES_CAP,
        control_per_reader=0,
        streams=DIRECTORY,
        checksum=checksum,
    )
    k = 0
    while not stop.is_set():
        k += 1
        publish_pattern_frame(server, k, guard)
        if k == 1:
            ready.set()
    server.destroy()
    return k


def positions(buffer: mmap.mmap) -> tuple[int, int]:
    """The header's last_published and write_index."""
    last_published = int.from_bytes(
        buffer[_LAST_PUBLISHED_OFFSET : _LAST_PUBLISHED_OFFSET + 4], "little"
    )
    write_index = int.from_bytes(buffer[_WRITE_INDEX_OFFSET : _WRITE_INDEX_OFFSET + 4], "little")
    return last_published, write_index


def read_and_classify(
    read: Callable[[], "Frame | None"], buffer: mmap.mmap, guard: Any, slots: int
) -> tuple[str, object]:
    """One read, judged against the guard. Returns the outcome's name and, for
    a fault, what was wrong; otherwise the frame's copy or None."""
    before = guard.value
    frame = read()
    if frame is None:
        last_published, write_index = positions(buffer)
        still = guard.value == before and before % 2 == 0
        # One frame at most is in flight; it rebuilds the latest frame's own
        # slot only when slots is 1.
        rebuilding_latest = (
            write_index != last_published and (write_index - last_published) % slots == 0
        )
        if last_published == 0:
            return "nothing_published", None
        if not still:
            return "rejected_while_written", None
        if rebuilding_latest:
            return "rejected_torn_slot", None
        return (
            "rejected_complete_frame",
            f"frame {last_published} was complete and still, yet refused",
        )
    copied = copy_frame(frame)
    del frame
    last_published, _ = positions(buffer)
    still = guard.value == before and before % 2 == 0
    problem = frame_problem(copied)
    if problem is None and still and copied[0] != last_published:
        problem = f"frame {copied[0]} returned while frame {last_published} was the latest"
    if problem is None:
        return "accepted_consistent", copied
    if still:
        return "accepted_inconsistent", problem
    return "changed_after_acceptance", None


FAULTS = ("accepted_inconsistent", "rejected_complete_frame")


def consume(
    name: str, slots: int, reads: int, guard: Any, method: str = "get_latest_frame"
) -> dict[str, Any]:
    """Reads the latest frame `reads` times with the client's method and counts
    each outcome, and the frames that a write sequence vouched for."""
    client = vorn_core.Client()
    assert client.open(name)
    read = getattr(client, method)
    counts: Counter[str] = Counter()
    problems: list[Any] = []
    with mapped(name) as region:
        for _ in range(reads):
            outcome, detail = read_and_classify(read, region.buffer, guard, slots)
            counts[outcome] += 1
            if outcome in FAULTS:
                problems.append(detail)
            if outcome == "accepted_consistent" and isinstance(detail, tuple) and detail[5]:
                counts["vouched_for_by_write_seq"] += 1
    client.close()
    return {"counts": dict(counts), "problems": problems[:5]}
