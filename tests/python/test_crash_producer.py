"""A producer killed at a random moment of publishing, again and again.

Readers connected before the crash keep reading through it, and they and a
reader that connects afterwards must get the last good frame, or None where
the producer died rebuilding the latest frame's own slot; never a torn or
mixed frame, and never None for a complete one.
"""

import random
import time
from collections import Counter

import pytest

import vorn_core
from crash_processes import FROZEN_FAULTS, OPENED, judge_frozen_read, read_across_crash
from region_format import mapped, region_exists
from stress_scale import report, scaled
from torn_read_processes import FAULTS, produce
from worker_processes import CONTEXT, Flag, ProcessGroup, Stages

ROUNDS = scaled(20)
READERS = 2
FROZEN_READS = 200


def crash_once(name: str, slots: int, delay: float) -> tuple[Counter, list]:
    guard = CONTEXT.RawValue("Q", 0)
    ready, dead, never = Flag(), Flag(), Flag()
    stages = Stages(READERS)
    with ProcessGroup() as group:
        producer = group.start(produce, name, slots, guard, never, ready)
        ready.wait(60)
        readers = [
            group.start(read_across_crash, name, slots, guard, stages, i, dead, FROZEN_READS)
            for i in range(READERS)
        ]
        stages.wait_all(OPENED, 60, readers)
        time.sleep(delay)
        producer.kill()
        dead.set()
        counts, problems = Counter(), []
        late = vorn_core.Client()
        assert late.open(name), "the region went with its producer while readers held it"
        with mapped(name) as region:
            for _ in range(FROZEN_READS):
                outcome, detail = judge_frozen_read(late, region, slots)
                counts["late_" + outcome] += 1
                if outcome in FROZEN_FAULTS:
                    problems.append(detail)
        late.close()
        for reader in readers:
            result = reader.result(timeout=120)
            counts.update(result["counts"])
            problems += result["problems"]
    return counts, problems


@pytest.mark.parametrize("slots", [1, 3])
def test_a_producer_killed_mid_publication_leaves_the_last_good_frame_or_none(region_name, slots):
    rng = random.Random(slots)
    totals, problems = Counter(), []
    for round_number in range(ROUNDS):
        name = f"{region_name}-{round_number}"
        counts, round_problems = crash_once(name, slots, rng.uniform(0.001, 0.03))
        totals += counts
        problems += round_problems
        assert not region_exists(name), "the region outlived all its holders"
    report(f"producer crash, slots {slots}", {"kills": ROUNDS} | dict(sorted(totals.items())))
    assert not any(
        totals[fault]
        for fault in FAULTS + FROZEN_FAULTS + tuple("late_" + f for f in FROZEN_FAULTS)
    ), problems
