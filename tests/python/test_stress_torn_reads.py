"""Readers racing a producer that rewrites frames in place as fast as it can.

Four consumer processes read the latest frame over and over while the producer
publishes frames whose every byte follows from their id (frame_pattern.py).
No accepted frame may be inconsistent with its id while the region stood still
around the read, and no complete frame may be refused. A slot count of 1 makes
every frame rebuild the very slot that readers are reading.

Each reading path is raced this way: get_latest_frame checked by the payload
checksum, read_frame checked by the slot's write sequence, read_frame on a
region whose producer writes no checksums at all, and get_latest_frame on a
region of automatic checksums, which checks the frames whose checksum was
skipped by the write sequence.
"""

from collections import Counter

import pytest

from stress_scale import report, scaled
from torn_read_processes import consume, produce
from worker_processes import CONTEXT, Flag, ProcessGroup

CONSUMERS = 4
READS_PER_CONSUMER = scaled(250_000)


# path: (the client's read method, Server.create's checksum)
PATHS = {
    "checksum": ("get_latest_frame", True),
    "write_seq": ("read_frame", True),
    "write_seq_without_checksums": ("read_frame", False),
    # Frames from 1 KiB up skip the checksum while only these readers are attached.
    "automatic_checksums": ("get_latest_frame", "auto"),
}


@pytest.mark.parametrize("slots", [1, 3])
@pytest.mark.parametrize("path", PATHS)
def test_no_reader_accepts_a_torn_or_mixed_frame(region_name, slots, path):
    method, checksum = PATHS[path]
    guard = CONTEXT.RawValue("Q", 0)
    stop = Flag()
    ready = Flag()
    with ProcessGroup() as group:
        producer = group.start(produce, region_name, slots, guard, stop, ready, checksum)
        ready.wait(60)
        consumers = [
            group.start(consume, region_name, slots, READS_PER_CONSUMER, guard, method)
            for _ in range(CONSUMERS)
        ]
        results = [consumer.result(timeout=600) for consumer in consumers]
        stop.set()
        frames = producer.result(timeout=60)

    counts = sum((Counter(result["counts"]) for result in results), Counter())
    problems = [problem for result in results for problem in result["problems"]]
    vouched = counts.pop("vouched_for_by_write_seq", 0)
    report(
        f"torn reads, {path}, slots {slots}",
        {"frames_published": frames, "reads": counts.total(), "vouched_for_by_write_seq": vouched}
        | dict(counts),
    )
    assert counts.total() == CONSUMERS * READS_PER_CONSUMER
    # Each path is the one raced: the sequence vouches for every frame read_frame accepts.
    assert vouched == (counts["accepted_consistent"] if method == "read_frame" else 0)
    assert counts["accepted_consistent"] > 0
    assert counts["accepted_inconsistent"] == 0, problems
    assert counts["rejected_complete_frame"] == 0, problems
