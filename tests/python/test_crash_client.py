"""A client killed while it holds frame views, a reader slot and messages in
its control ring, with the producer publishing and the other clients reading
and talking all along.

The others must notice nothing: their frames stay consistent and keep
coming, every message they send arrives once and in order, the dead client's
messages arrive as an unbroken prefix of what it sent, and reaping frees the
dead client's slot alone.
"""

import time
from collections import defaultdict

import vorn_core
from control_ring_processes import message_data, sender_of
from crash_processes import OPENED, STOPPED, read_and_talk
from frame_pattern import DIRECTORY, FRAME_BYTES_CAP
from stress_scale import report, scaled
from torn_read_processes import FAULTS, publish_pattern_frame
from worker_processes import CONTEXT, Flag, ProcessGroup, Stages

CLIENTS = 3
VICTIM = 0
SLOTS = 3
FRAMES_BEFORE_KILL = scaled(2000)
READS_AFTER_KILL = scaled(10_000)


def drain(server, received):
    messages = server.poll_control(8)
    received.extend(messages)
    return messages


def test_a_killed_client_does_not_disturb_the_others(region_name):
    server = vorn_core.Server()
    assert server.create(
        region_name,
        slots=SLOTS,
        reader_slots=4,
        frame_bytes_cap=FRAME_BYTES_CAP,
        control_per_reader=1000,
        streams=DIRECTORY,
    )
    guard = CONTEXT.RawValue("Q", 0)
    stages, killed, stop, release = Stages(CLIENTS), Flag(), Flag(), Flag()
    reads_after_kill = CONTEXT.RawArray("q", CLIENTS)
    received = []
    survivors = [i for i in range(CLIENTS) if i != VICTIM]
    try:
        with ProcessGroup() as group:
            clients = [
                group.start(
                    read_and_talk,
                    region_name,
                    SLOTS,
                    guard,
                    i,
                    stages,
                    killed,
                    stop,
                    release,
                    reads_after_kill,
                )
                for i in range(CLIENTS)
            ]
            stages.wait_all(OPENED, 60, clients)
            k, killed_at, victim_heard = 0, None, False
            deadline = time.monotonic() + 300
            while not all(reads_after_kill[i] >= READS_AFTER_KILL for i in survivors):
                assert time.monotonic() < deadline, "the surviving clients stopped reading"
                k += 1
                publish_pattern_frame(server, k, guard)
                victim_heard = (
                    any(sender_of(m["type"])[0] == VICTIM for m in drain(server, received))
                    or victim_heard
                )
                if killed_at is None and k >= FRAMES_BEFORE_KILL and victim_heard:
                    clients[VICTIM].kill()
                    killed.set()
                    killed_at = k

            slots = server.snapshot_readers()
            assert server.get_header_info()["readers_connected"] == CLIENTS
            victim_id = {
                m["reader_id"] for m in received if sender_of(m["type"])[0] == VICTIM
            }.pop()
            victim_heartbeat = next(s["heartbeat"] for s in slots if s["reader_id"] == victim_id)
            assert all(
                s["heartbeat"] > victim_heartbeat
                for s in slots
                if s["in_use"] and s["reader_id"] != victim_id
            )
            # Stale means older than the dead client's last sign of life, which
            # every survivor has passed.
            now = time.monotonic_ns()
            assert server.reap_stale_readers(now, now - victim_heartbeat - 1) == 1
            assert server.get_header_info()["readers_connected"] == CLIENTS - 1
            assert victim_id not in {s["reader_id"] for s in server.snapshot_readers()}

            stop.set()
            stages.reach(VICTIM, STOPPED)
            stages.wait_all(STOPPED, 60, [clients[i] for i in survivors])
            while drain(server, received):
                pass
            release.set()
            results = {i: clients[i].result(timeout=60) for i in survivors}
    finally:
        server.destroy()

    seqs, ids = defaultdict(list), defaultdict(set)
    for message in received:
        client, seq = sender_of(message["type"])
        assert message["data"] == message_data(client, seq, seq % 200)
        seqs[client].append(seq)
        ids[client].add(message["reader_id"])
    report(
        "client crash",
        {
            "frames_published": k,
            "killed_after_frame": killed_at,
            "victim_messages_delivered": len(seqs[VICTIM]),
        }
        | {
            f"client_{i}_{key}": value
            for i in survivors
            for key, value in results[i]["counts"].items()
        }
        | {f"client_{i}_messages": results[i]["sent"] for i in survivors},
    )
    assert seqs[VICTIM] == list(range(len(seqs[VICTIM])))
    for i in survivors:
        assert not any(results[i]["counts"].get(fault) for fault in FAULTS), results[i]["problems"]
        assert seqs[i] == list(range(results[i]["sent"]))
        assert len(ids[i]) == 1 and victim_id not in ids[i]
