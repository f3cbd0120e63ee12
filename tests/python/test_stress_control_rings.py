"""Eight clients flooding their control rings while the producer drains them
a few messages at a time.

Ring sizes are chosen for their gaps: 100 leaves gaps of fewer than 8 bytes
(skipped without a header), 1000 gaps of exactly 8 (a filler with length 0),
4096 only gaps of 16 bytes or more. For every client the messages received
must be exactly those whose send returned True, in order, with their data,
under one reader id per client.
"""

import random
import time
from collections import defaultdict

import pytest

import vorn_core
from control_ring_processes import message_data, message_sizes, send_messages, sender_of
from stress_scale import report, scaled
from worker_processes import CONTEXT, ProcessGroup

CLIENTS = 8
MESSAGES_PER_CLIENT = scaled(10_000)
DEADLINE_SECONDS = 300


def drain(server, rng, received, limits):
    max_messages = rng.randint(1, 5)
    messages = server.poll_control(max_messages)
    limits.append(len(messages) <= max_messages)
    received.extend(messages)
    return messages


@pytest.mark.parametrize("control_per_reader", [100, 1000, 4096])
def test_every_accepted_message_arrives_once_and_in_order(region_name, control_per_reader):
    server = vorn_core.Server()
    assert server.create(region_name, reader_slots=CLIENTS, control_per_reader=control_per_reader)
    rng = random.Random(control_per_reader)
    received, limits = [], []
    done = CONTEXT.RawArray("b", CLIENTS)
    release = CONTEXT.Event()
    try:
        with ProcessGroup() as group:
            clients = [
                group.start(
                    send_messages,
                    region_name,
                    c,
                    control_per_reader,
                    MESSAGES_PER_CLIENT,
                    done,
                    release,
                )
                for c in range(CLIENTS)
            ]
            deadline = time.monotonic() + DEADLINE_SECONDS
            while not all(done) and time.monotonic() < deadline:
                drain(server, rng, received, limits)
            assert all(done), "the clients did not finish in time"
            while drain(server, rng, received, limits):
                pass
            release.set()
            sent = [client.result(timeout=60) for client in clients]
    finally:
        server.destroy()

    sizes = [
        message_sizes(client, control_per_reader, MESSAGES_PER_CLIENT) for client in range(CLIENTS)
    ]
    by_client = defaultdict(list)
    reader_ids = defaultdict(set)
    for message in received:
        client, seq = sender_of(message["type"])
        assert 0 <= client < CLIENTS and seq < MESSAGES_PER_CLIENT, (
            f"unknown message type {message['type']:#x}"
        )
        assert message["data"] == message_data(client, seq, sizes[client][seq]), (
            f"message {seq} of client {client} was altered"
        )
        by_client[client].append(seq)
        reader_ids[client].add(message["reader_id"])

    report(
        f"control rings, control_per_reader {control_per_reader}",
        {
            "messages_sent": sum(map(len, sent)),
            "messages_received": len(received),
            "sends_refused_for_good": CLIENTS * MESSAGES_PER_CLIENT - sum(map(len, sent)),
            "polls": len(limits),
        },
    )
    assert all(limits), "a poll returned more than max_messages"
    for client in range(CLIENTS):
        assert by_client[client] == sent[client], (
            f"client {client}: received sequence differs from sends that returned True"
        )
    assert all(len(ids) == 1 for ids in reader_ids.values())
    assert len(set().union(*reader_ids.values())) == CLIENTS and 0 not in set().union(
        *reader_ids.values()
    )
