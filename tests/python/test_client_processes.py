"""Producer and consumers in separate interpreters, coordinating only through the region."""

import multiprocessing
import os
import struct
import time

import pytest

import reasons
import vorn_core
from common import opened

SPAWN = multiprocessing.get_context("spawn")
WAIT = 60  # seconds; a bound on every wait, never expected to be reached
STREAMS = [
    {"id": 1, "name": "counts", "dtype_code": 7, "components": 1, "bytes_per_elem": 4},
    {"id": 2, "name": "label", "dtype_code": 3, "components": 1, "bytes_per_elem": 1},
]


def join_all(processes):
    for process in processes:
        process.join(timeout=WAIT)
    for process in processes:
        if process.is_alive():
            process.kill()
            process.join()
    return [process.exitcode for process in processes]


# --- a frame from one interpreter to another ------------------------------------------------------


def produce_one_frame(name, ready, done):
    server = vorn_core.Server()
    assert server.create(name, streams=STREAMS)
    frame = server.begin_frame()
    assert server.append_stream(frame, 1, struct.pack("<4I", 1, 2, 3, os.getpid() & 0xFFFFFFFF), 4)
    assert server.append_stream(frame, 2, b"from the producer", 17)
    assert server.publish_frame(frame, 12.5)
    ready.set()
    assert done.wait(WAIT)
    server.destroy()


def test_a_frame_published_in_one_process_is_read_in_another(region_name):
    ready, done = SPAWN.Event(), SPAWN.Event()
    producer = SPAWN.Process(target=produce_one_frame, args=(region_name, ready, done))
    producer.start()
    client = vorn_core.Client()
    try:
        assert ready.wait(WAIT)
        assert client.open(region_name)
        frame = client.get_latest_frame()
        streams = client.get_streams_info()
    finally:
        done.set()
        exit_codes = join_all([producer])
        client.close()  # the producer is gone: the name goes with this last holder, the views stay
    assert exit_codes == [0]
    assert [stream["name"] for stream in streams] == ["counts", "label"]
    assert frame["__metadata__"] == {
        "frame_id": 1,
        "sim_time": 12.5,
        "payload_bytes": 96,
        "tlv_count": 2,
    }
    assert struct.unpack("<4I", frame["counts"]["data"]) == (1, 2, 3, producer.pid & 0xFFFFFFFF)
    assert bytes(frame["label"]["data"]) == b"from the producer"


# --- control messages from several client processes -----------------------------------------------


def send_numbered(name, count, done):
    client = opened(name)
    deadline = time.monotonic() + WAIT
    for number in range(count):
        data = struct.pack("<II", os.getpid(), number) + bytes(number % 40)
        while not client.send_control(100 + number % 3, data):  # full until the server drains
            assert client.last_error.startswith("the control ring is full: ")
            assert time.monotonic() < deadline
            time.sleep(0.0005)
    assert done.wait(WAIT)
    client.close()


@pytest.mark.parametrize(("senders", "count"), [(3, 300)])
def test_control_messages_from_several_processes_arrive_in_order_with_their_senders_id(
    region_name, senders, count
):
    server = vorn_core.Server()
    assert server.create(region_name, reader_slots=senders, control_per_reader=256)
    done = SPAWN.Event()
    processes = [
        SPAWN.Process(target=send_numbered, args=(region_name, count, done)) for _ in range(senders)
    ]
    for process in processes:
        process.start()
    received = []
    deadline = time.monotonic() + WAIT
    try:
        while len(received) < senders * count and time.monotonic() < deadline:
            received += server.poll_control(max_messages=50)
        holders = {reader["reader_id"] for reader in server.snapshot_readers() if reader["in_use"]}
    finally:
        done.set()
        exit_codes = join_all(processes)
    server.destroy()
    assert exit_codes == [0] * senders
    assert len(received) == senders * count

    by_sender = {}
    for entry in received:
        pid, number = struct.unpack_from("<II", entry["data"])
        assert entry["type"] == 100 + number % 3
        assert entry["data"][8:] == bytes(number % 40)
        by_sender.setdefault(pid, []).append((number, entry["reader_id"]))
    assert sorted(by_sender) == sorted(process.pid for process in processes)
    ids = set()
    for messages in by_sender.values():
        assert [number for number, _ in messages] == list(range(count))
        assert len({reader_id for _, reader_id in messages}) == 1
        ids.add(messages[0][1])
    assert ids == holders and len(ids) == senders


# --- racing for the last free slot ----------------------------------------------------------------


def race_in_open(name, ready, start, results, done):
    ready.wait()
    start.wait()
    client = opened(name)
    sent = client.send_control(1, struct.pack("<I", os.getpid()))
    results.put((os.getpid(), (sent, client.last_error)))
    assert done.wait(WAIT)
    client.close()


def race_in_send(name, ready, start, results, done):
    client = opened(name)  # every slot is taken now
    assert client.send_control(1, b"") is False
    assert client.last_error == reasons.reader_slots_full(client.get_header_info()["reader_slots"])
    ready.wait()
    start.wait()
    sent = client.send_control(1, struct.pack("<I", os.getpid()))
    results.put((os.getpid(), (sent, client.last_error)))
    assert done.wait(WAIT)
    client.close()


@pytest.mark.parametrize("racer", [race_in_open, race_in_send])
@pytest.mark.parametrize(("reader_slots", "racers"), [(3, 4)])
def test_racers_for_the_last_free_slot_leave_exactly_one_winner(
    region_name, racer, reader_slots, racers
):
    server = vorn_core.Server()
    assert server.create(region_name, reader_slots=reader_slots)
    holders = [opened(region_name) for _ in range(reader_slots)]
    ready, start = SPAWN.Barrier(racers + 1, timeout=WAIT), SPAWN.Barrier(racers + 1, timeout=WAIT)
    done, results = SPAWN.Event(), SPAWN.Queue()
    processes = [
        SPAWN.Process(target=racer, args=(region_name, ready, start, results, done))
        for _ in range(racers)
    ]
    for process in processes:
        process.start()
    try:
        ready.wait()
        holders.pop().close()  # frees the last slot
        assert server.get_header_info()["readers_connected"] == reader_slots - 1
        start.wait()
        outcomes = dict(results.get(timeout=WAIT) for _ in range(racers))
        connected = server.get_header_info()["readers_connected"]
        messages = server.poll_control()
        last = server.snapshot_readers()[-1]
    finally:
        done.set()
        exit_codes = join_all(processes)
        for holder in holders:
            holder.close()
    assert server.get_header_info()["readers_connected"] == 0
    server.destroy()
    assert exit_codes == [0] * racers
    winners = [pid for pid, (won, _) in outcomes.items() if won]
    assert len(winners) == 1
    assert sorted(reason for _, reason in outcomes.values()) == [""] + [
        reasons.reader_slots_full(reader_slots)
    ] * (racers - 1)
    assert connected == reader_slots
    assert messages == [
        {"reader_id": last["reader_id"], "type": 1, "data": struct.pack("<I", winners[0])}
    ]
