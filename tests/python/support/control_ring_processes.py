"""The client processes of the control-ring stress test and the messages
they send.

Message seq of client c has a type that names both, (c + 1) << 24 | seq, and
a size drawn from a generator seeded by c and the ring size, and its data is
a run of a byte pattern that starts at a point given by c and seq; so the
receiver can rebuild every message it is given.
"""

import os
import random
from typing import Any

import vorn_core

_PATTERN = bytes(range(256)) * 17
MAX_ATTEMPTS = 20_000


def message_type(client: int, seq: int) -> int:
    return (client + 1) << 24 | seq


def sender_of(message_type_value: int) -> tuple[int, int]:
    return (message_type_value >> 24) - 1, message_type_value & 0xFFFFFF


def message_data(client: int, seq: int, size: int) -> bytes:
    start = (client * 31 + seq * 7) % 256
    return _PATTERN[start : start + size]


def largest_message(control_per_reader: int) -> int:
    """The largest data size whose record fits an empty ring."""
    capacity = control_per_reader - 16
    return (capacity & ~15) - 8


def message_sizes(client: int, control_per_reader: int, count: int) -> list[int]:
    """Mostly sizes that fit, so rings wrap and fill; now and then the
    largest that fits and one byte more, which never fits."""
    rng = random.Random(client * 1_000_003 + control_per_reader)
    largest = largest_message(control_per_reader)
    return [
        rng.choice((0, largest, largest + 1)) if rng.random() < 0.05 else rng.randint(0, largest)
        for _ in range(count)
    ]


def send_messages(
    name: str, client: int, control_per_reader: int, count: int, done: Any, release: Any
) -> list[int]:
    """Sends messages 0 .. count-1, retrying a refused one while the ring may
    still take it; returns the seqs whose send returned True. Keeps its
    reader slot until release is set, so that every message is drained while
    its sender still holds the slot."""
    sender = vorn_core.Client()
    assert sender.open(name)
    largest = largest_message(control_per_reader)
    sent = []
    for seq, size in enumerate(message_sizes(client, control_per_reader, count)):
        data = message_data(client, seq, size)
        for _ in range(MAX_ATTEMPTS if size <= largest else 1):
            if sender.send_control(message_type(client, seq), data):
                sent.append(seq)
                break
            os.sched_yield()
    done[client] = 1
    assert release.wait(300), "never released"
    sender.close()
    return sent
