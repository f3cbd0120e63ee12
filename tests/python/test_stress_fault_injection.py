"""A producer that misuses frame handles and counters in every way at once,
against consumers that wait and consumers that poll, each in a process of its
own (fault_processes.py). No accepted frame may mix two frames while
frame_intact says it is unchanged.

Bounded in time: each case runs for a few seconds (VORN_STRESS_SCALE scales
it).
"""

import time
from collections import Counter

import pytest

from fault_processes import consume, consume_typed, inject_faults, recreate_in_place
from forked_publisher_processes import (
    consume_new_producer,
    forking_producer,
    new_producer,
    wait_for_exit,
)
from stress_scale import report, scale
from worker_processes import CONTEXT, Flag, ProcessGroup

SECONDS = max(0.5, 4 * scale())
CONSUMERS = ("wait_frame", "wait_frame", "read_frame", "read_frame")


@pytest.mark.parametrize("checksum", [True, False], ids=["checksum", "no_checksum"])
@pytest.mark.parametrize("slots", [1, 3])
def test_no_consumer_accepts_a_mixed_frame_from_a_misbehaving_producer(
    region_name, slots, checksum
):
    stop_producer, stop_consumers, ready = Flag(), Flag(), Flag()
    with ProcessGroup() as group:
        producer = group.start(
            inject_faults, region_name, slots, checksum, stop_producer, ready, slots
        )
        ready.wait(60)
        consumers = {
            f"{how} {i}": group.start(consume, region_name, how, stop_consumers)
            for i, how in enumerate(CONSUMERS)
        }
        time.sleep(SECONDS)
        stop_consumers.set()
        results = {label: consumer.result(timeout=120) for label, consumer in consumers.items()}
        stop_producer.set()
        produced = producer.result(timeout=120)

    by_kind = {how: Counter() for how in set(CONSUMERS)}
    for label, counts in results.items():
        by_kind[label.split()[0]].update(counts)
    report(
        f"fault injection, slots {slots}, checksum {checksum}",
        produced
        | {f"{how} {key}": value for how, c in by_kind.items() for key, value in c.items()},
    )
    assert produced["wraps_approached"] >= 1 and produced["publications"] > 0
    for how, counts in by_kind.items():
        assert counts["accepted"] > 0, f"{how} accepted no frame at all"
        assert counts["mixed_while_intact"] == 0, f"{how}: {counts}"


FORKED_CHILDREN = 3


def test_forked_children_never_reach_the_region_of_the_producer_that_follows_their_parent(
    region_name,
):
    """A producer forks children that keep publishing and draining through
    the Server they inherited; it is killed, and a new producer takes the name
    while they go on. No consumer of the new producer accepts a frame that a
    child wrote any byte of, and every call of the children is refused with a
    reason naming both pids."""
    stop_children, children_ready, stop_producer, producer_ready, stop_consumers = (
        Flag() for _ in range(5)
    )
    pids, accepted, refusals = (CONTEXT.RawArray("q", FORKED_CHILDREN) for _ in range(3))
    with ProcessGroup() as group:
        try:
            parent = group.start(
                forking_producer,
                region_name,
                stop_children,
                children_ready,
                pids,
                accepted,
                refusals,
            )
            children_ready.wait(60)
            parent.kill()
            producer = group.start(new_producer, region_name, stop_producer, producer_ready)
            producer_ready.wait(60)
            consumers = [
                group.start(consume_new_producer, region_name, stop_consumers) for _ in range(2)
            ]
            time.sleep(SECONDS)
            stop_consumers.set()
            counts = Counter()
            for consumer in consumers:
                counts.update(consumer.result(timeout=120))
        finally:
            stop_children.set()
            for pid in pids:
                wait_for_exit(pid)
        # The children's copies of the name's hold are gone, so the new
        # producer, the last holder, removes the name as it lets go.
        stop_producer.set()
        published = producer.result(timeout=120)
    report("forked children beside a new producer", dict(counts) | {"published": published})
    assert counts["accepted"] > 0 and published > 0
    assert counts["another_frames_bytes"] == 0, counts
    assert list(accepted) == [0] * FORKED_CHILDREN
    assert all(refused > 0 for refused in refusals), list(refusals)


TYPED_CONSUMERS = ("wait_frame", "read_frame", "read_frame_into")


@pytest.mark.parametrize("checksum", [True, False], ids=["checksum", "no_checksum"])
@pytest.mark.parametrize("slots", [1, 3])
def test_no_consumer_types_a_frame_by_another_creations_directory(region_name, slots, checksum):
    """The region is created anew in place again and again, each time with a
    directory of the same size whose stream has another name and type."""
    stop_producer, stop_consumers, ready = Flag(), Flag(), Flag()
    with ProcessGroup() as group:
        producer = group.start(
            recreate_in_place, region_name, slots, checksum, stop_producer, ready, slots
        )
        ready.wait(60)
        consumers = {
            how: group.start(consume_typed, region_name, how, stop_consumers)
            for how in TYPED_CONSUMERS
        }
        time.sleep(SECONDS)
        stop_consumers.set()
        results = {how: consumer.result(timeout=120) for how, consumer in consumers.items()}
        stop_producer.set()
        produced = producer.result(timeout=120)

    report(
        f"re-creation, slots {slots}, checksum {checksum}",
        produced
        | {f"{how} {key}": value for how, c in results.items() for key, value in c.items()},
    )
    assert produced["creations"] > 1 and produced["publications"] > 0
    for how, counts in results.items():
        assert counts.get("accepted", 0) > 0, f"{how} accepted no frame at all"
        assert counts.get("directory_reloads", 0) > 0, f"{how}: {counts}"
        assert counts.get("wrong_directory", 0) == 0, f"{how}: {counts}"
        assert counts.get("mixed_while_intact", 0) == 0, f"{how}: {counts}"
