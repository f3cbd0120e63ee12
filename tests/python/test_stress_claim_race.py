"""Thirty-two processes racing for eight reader slots, then leaving: some
release their slot, some are killed holding it, while the producer keeps
reaping slots whose heartbeat is older than a timeout that changes from round
to round, so that reaping beats the releases in some rounds, trails them in
others and races them in between. Every slot must have had exactly one
holder, and the releases and reaps together must bring the count back to
zero with every slot free."""

import time

import vorn_core
from claim_race_processes import SENT, claim_and_hold
from region_format import mapped
from stress_scale import report, scaled
from worker_processes import CONTEXT, Flag, ProcessGroup, Stages

CLAIMANTS = 32
READER_SLOTS = 8
# Stale-reader timeouts in nanoseconds, one per round, cycled through.
REAP_TIMEOUTS = [0, 1_000_000, 3_000_000, 10_000_000, 100_000_000]
ROUNDS = scaled(2 * len(REAP_TIMEOUTS))
FREE = {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": False}


def race_once(server, name, reap_timeout):
    """One round; returns the slots reaped and the holders killed."""
    stages = Stages(CLAIMANTS)
    holds = CONTEXT.RawArray("b", [-1] * CLAIMANTS)
    go = Flag()
    with ProcessGroup() as group:
        workers = [
            group.start(claim_and_hold, name, i, stages, holds, go) for i in range(CLAIMANTS)
        ]
        stages.wait_all(SENT, 120, workers)

        holders = [i for i in range(CLAIMANTS) if holds[i] == 1]
        assert len(holders) == READER_SLOTS and all(h in (0, 1) for h in holds)
        assert server.get_header_info()["readers_connected"] == READER_SLOTS
        slot_ids = {slot["reader_id"] for slot in server.snapshot_readers() if slot["in_use"]}
        assert len(slot_ids) == READER_SLOTS and 0 not in slot_ids
        messages = server.poll_control(64)
        assert {m["reader_id"] for m in messages} == slot_ids
        assert sorted(int.from_bytes(m["data"], "little") for m in messages) == holders

        killed = holders[::2] + [i for i in range(CLAIMANTS) if i not in holders][::2]
        for i in killed:
            workers[i].process.kill()
        go.set()
        reaped = 0
        deadline = time.monotonic() + 60
        while any(w.process.is_alive() for w in workers) and time.monotonic() < deadline:
            reaped += server.reap_stale_readers(time.monotonic_ns(), reap_timeout)
        for i, worker in enumerate(workers):
            if i not in killed:
                worker.result(timeout=60)
    reaped += server.reap_stale_readers(time.monotonic_ns(), 0)
    return reaped, len(holders[::2])


def test_exactly_the_slot_count_is_held_and_everything_comes_back(region_name):
    server = vorn_core.Server()
    assert server.create(region_name, reader_slots=READER_SLOTS, control_per_reader=256)
    try:
        for round_number in range(ROUNDS):
            reap_timeout = REAP_TIMEOUTS[round_number % len(REAP_TIMEOUTS)]
            reaped, killed_holders = race_once(server, region_name, reap_timeout)
            report(
                f"claim race, round {round_number}",
                {
                    "claimants": CLAIMANTS,
                    "slots": READER_SLOTS,
                    "reap_timeout_ns": reap_timeout,
                    "killed_holders": killed_holders,
                    "slots_reaped": reaped,
                },
            )
            assert killed_holders <= reaped <= READER_SLOTS
            assert server.snapshot_readers() == [FREE] * READER_SLOTS
            with mapped(region_name) as region:
                assert region.header()["readers_connected"] == 0
                assert all(region.reader(i) == FREE | {"in_use": 0} for i in range(READER_SLOTS))
    finally:
        server.destroy()
