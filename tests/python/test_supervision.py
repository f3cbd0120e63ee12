"""The server's side of the loop back from consumers: control intake, the reader
listing and the reaping of readers that went quiet."""

import selectors
import struct
import time

import pytest

import reasons
import vorn_core
from common import make_server
from python_child import start_python
from region_format import mapped

USER = vorn_core.TLV_CONTROL_USER
FREE_SLOT = {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": False}


@pytest.fixture
def connect(region_name):
    """Opens clients on the test's region; each one takes the next free slot."""
    clients = []

    def connect(count=1):
        for _ in range(count):
            clients.append(vorn_core.Client())
            assert clients[-1].open(region_name)
        return clients[-count:]

    yield connect
    for client in clients:
        client.close()


def numbered(slot, number):
    return struct.pack("<HH", slot, number)


# --- poll_control ---------------------------------------------------------------------------------


def test_one_limit_spreads_over_the_rings_in_slot_order(region_name, connect):
    server = make_server(region_name, control_per_reader=8192)
    clients = connect(3)
    for slot, client in enumerate(clients):
        for number in range(200):
            assert client.send_control(USER, numbered(slot, number))
    with mapped(region_name) as region:
        ids = [region.reader(slot)["reader_id"] for slot in range(3)]
        assert all(ids) and len(set(ids)) == 3
        # Each message takes a 16-byte record: 200 of them fill 3200 bytes of a ring.
        polls = [
            ([(0, range(200)), (1, range(56))], [3200, 56 * 16, 0]),
            ([(1, range(56, 200)), (2, range(112))], [3200, 3200, 112 * 16]),
            ([(2, range(112, 200))], [3200, 3200, 3200]),
            ([], [3200, 3200, 3200]),
        ]
        for expected, heads in polls:
            assert server.poll_control() == [
                {"reader_id": ids[slot], "type": USER, "data": numbered(slot, number)}
                for slot, numbers in expected
                for number in numbers
            ]
            assert [region.ring_positions(slot) for slot in range(3)] == [
                (head, 3200) for head in heads
            ]


@pytest.mark.parametrize(
    ("limit", "taken"), [(0, 0), (1, 1), (2, 2), (3, 3), (4, 4), (2**32 - 1, 4)]
)
def test_a_poll_takes_at_most_its_limit_and_leaves_the_rest_untouched(
    region_name, connect, limit, taken
):
    server = make_server(region_name)
    first, second = connect(2)
    sent = []
    for slot, client in enumerate([first, second]):
        for number in range(2):
            assert client.send_control(USER, numbered(slot, number))
            sent.append(numbered(slot, number))
    with mapped(region_name) as region:
        before = region.snapshot()
        assert [message["data"] for message in server.poll_control(max_messages=limit)] == sent[
            :taken
        ]
        if taken == 0:
            assert region.snapshot() == before
        heads = [min(taken, 2) * 16, max(taken - 2, 0) * 16]
        assert [region.ring_positions(slot) for slot in range(2)] == [(head, 32) for head in heads]
        assert [message["data"] for message in server.poll_control()] == sent[taken:]


@pytest.mark.parametrize(
    "types",
    [[0], [0, 7], [7, 0, 8], [0, 0, 0, 2**32 - 1], [USER, 0]],
    ids=["only filler type", "first", "between", "several", "last"],
)
def test_type_zero_is_consumed_but_never_delivered(region_name, connect, types):
    server = make_server(region_name)
    (client,) = connect()
    for index, message_type in enumerate(types):
        assert client.send_control(message_type, bytes([index]))
    assert [(m["type"], m["data"]) for m in server.poll_control()] == [
        (message_type, bytes([index]))
        for index, message_type in enumerate(types)
        if message_type != 0
    ]
    with mapped(region_name) as region:
        head, tail = region.ring_positions(0)
        assert head == tail == 16 * len(types)
    assert server.poll_control() == []


def test_an_empty_message_arrives_with_the_senders_id_and_empty_bytes(region_name, connect):
    server = make_server(region_name)
    (client,) = connect()
    assert client.send_control_empty(7)
    messages = server.poll_control()
    with mapped(region_name) as region:
        assert messages == [{"reader_id": region.reader(0)["reader_id"], "type": 7, "data": b""}]
    assert list(messages[0]) == ["reader_id", "type", "data"]
    assert type(messages[0]["data"]) is bytes


# --- snapshot_readers -----------------------------------------------------------------------------


def test_the_listing_shows_every_slot_held_or_free(region_name, connect):
    server = make_server(region_name, reader_slots=16)
    connect(2)
    listing = server.snapshot_readers()
    with mapped(region_name) as region:
        assert len(listing) == 16
        for index, entry in enumerate(listing):
            assert list(entry) == ["reader_id", "heartbeat", "last_frame_seen", "in_use"]
            slot = region.reader(index)
            assert entry == slot | {"in_use": slot["in_use"] != 0}
            assert type(entry["in_use"]) is bool
    assert [entry["in_use"] for entry in listing] == [True, True] + [False] * 14
    assert all(entry["reader_id"] and entry["heartbeat"] for entry in listing[:2])
    assert listing[2:] == [FREE_SLOT] * 14

    listing[0]["in_use"] = "changed by the caller"
    assert server.snapshot_readers()[0]["in_use"] is True


def test_a_region_without_reader_slots_gives_empty_results(region_name, connect):
    server = make_server(region_name, reader_slots=0)
    (client,) = connect()
    assert client.send_control_empty(7) is False
    assert client.last_error == reasons.NO_READER_SLOTS
    assert server.poll_control() == []
    assert server.snapshot_readers() == []
    assert server.reap_stale_readers(2**64 - 1, 0) == 0


# --- reap_stale_readers ---------------------------------------------------------------------------


@pytest.mark.parametrize(
    ("heartbeat", "now", "timeout", "reaped"),
    [
        (1000, 1500, 500, False),
        (1000, 1501, 500, True),
        (0, 10**6, 0, False),
        (2000, 1500, 0, False),
        (1500, 1500, 0, False),
        (1499, 1500, 0, True),
        (1, 2**64 - 1, 2**64 - 2, False),
        (1, 2**64 - 1, 2**64 - 3, True),
    ],
    ids=[
        "exactly the timeout old",
        "one past the timeout",
        "held but not stamped",
        "heartbeat after now",
        "heartbeat at now",
        "timeout 0 and one earlier",
        "largest age within the timeout",
        "largest age past the timeout",
    ],
)
def test_a_slot_is_reaped_only_when_its_heartbeat_is_older_than_the_timeout(
    region_name, connect, heartbeat, now, timeout, reaped
):
    server = make_server(region_name)
    connect()
    with mapped(region_name) as region:
        region.set_reader(0, heartbeat=heartbeat)
        held = region.reader(0)
        result = server.reap_stale_readers(now, timeout)
        assert type(result) is int and result == int(reaped)
        assert region.reader(0) == (
            {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": 0} if reaped else held
        )
        assert region.header()["readers_connected"] == (0 if reaped else 1)


def test_one_call_reaps_every_stale_slot_and_counts_each_out_once(region_name, connect):
    server = make_server(region_name)
    first, alive, third = connect(3)
    with mapped(region_name) as region:
        for slot, heartbeat in [(0, 100), (1, 10**6), (2, 200)]:
            region.set_reader(slot, heartbeat=heartbeat)
        assert region.header()["readers_connected"] == 3
        assert server.reap_stale_readers(10**6, 1000) == 2
        assert region.header()["readers_connected"] == 1
        listing = server.snapshot_readers()
        assert listing[0] == listing[2] == FREE_SLOT
        assert listing[1]["in_use"] and listing[1]["heartbeat"] == 10**6

        # A reaped client's release finds the slot no longer its own.
        first.close()
        third.close()
        assert region.header()["readers_connected"] == 1
        alive.close()
        assert region.header()["readers_connected"] == 0
    assert server.reap_stale_readers(2**64 - 1, 0) == 0


def keep_free(region_name, connect):
    return 0


def claim_again(region_name, connect):
    (newcomer,) = connect()
    with mapped(region_name) as region:
        return region.reader(0)["reader_id"]


@pytest.mark.parametrize("then", [keep_free, claim_again])
def test_messages_left_in_a_reaped_slot_go_out_under_the_id_then_in_the_slot(
    region_name, connect, then
):
    server = make_server(region_name)
    (reaped,) = connect()
    assert reaped.send_control(5, b"before the reaping")
    with mapped(region_name) as region:
        region.set_reader(0, heartbeat=1)
    assert server.reap_stale_readers(2, 0) == 1
    expected_id = then(region_name, connect)
    assert server.poll_control() == [
        {"reader_id": expected_id, "type": 5, "data": b"before the reaping"}
    ]


@pytest.mark.parametrize(
    ("arguments", "accepted"),
    [
        ((2**64 - 1, 2**64 - 1), True),
        ((0, 0), True),
        ((True, False), True),
        ((2**64, 0), False),
        ((0, 2**64), False),
        ((-1, 0), False),
        ((0, -1), False),
        ((1.0, 0), False),
        (("1", 0), False),
        ((None, 0), False),
    ],
)
def test_clock_arguments_are_unsigned_64_bit_integers(region_name, connect, arguments, accepted):
    server = make_server(region_name)
    connect()
    if accepted:
        assert server.reap_stale_readers(*arguments) == 0
        assert server.reap_stale_readers(now_ticks=2**64 - 1, timeout_ticks=0) == 1
    else:
        with pytest.raises(TypeError):
            server.reap_stale_readers(*arguments)
        assert server.snapshot_readers()[0]["in_use"]


@pytest.mark.parametrize("limit", [2**32, -1, 1.0, "1", None])
def test_the_poll_limit_is_an_unsigned_32_bit_integer(region_name, connect, limit):
    server = make_server(region_name)
    (client,) = connect()
    assert client.send_control_empty(7)
    with pytest.raises(TypeError):
        server.poll_control(limit)
    assert len(server.poll_control()) == 1


CHURNING_CLIENT = """
import sys
import vorn_core

name, rounds = sys.argv[1], int(sys.argv[2])
client = vorn_core.Client()
for _ in range(rounds):
    assert client.open(name)
    for _ in range(20):
        client.send_control_empty(1)
    client.close()
assert client.open(name)
print("holding", flush=True)
sys.stdin.read()
client.close()
"""


def test_reaping_racing_with_releases_keeps_the_count_equal_to_the_held_slots(region_name):
    server = make_server(region_name, reader_slots=4)
    children = [start_python(CHURNING_CLIENT, region_name, "300") for _ in range(3)]
    try:
        selector = selectors.DefaultSelector()
        for child in children:
            selector.register(child.stdout, selectors.EVENT_READ)
        holding = 0
        deadline = time.monotonic() + 60
        while holding < len(children):
            assert time.monotonic() < deadline, "the clients did not finish their rounds"
            server.reap_stale_readers(2**64 - 1, 0)
            server.poll_control()
            for key, _ in selector.select(timeout=0):
                line = key.fileobj.readline()
                assert line == "holding\n", "a client failed before it could hold a slot"
                selector.unregister(key.fileobj)
                holding += 1
        selector.close()
        with mapped(region_name) as region:
            held = sum(region.reader(slot)["in_use"] != 0 for slot in range(4))
            assert region.header()["readers_connected"] == held
            assert server.reap_stale_readers(2**64 - 1, 0) == held
            assert region.header()["readers_connected"] == 0
        for child in children:
            child.stdin.close()
            assert child.wait(timeout=30) == 0, child.stderr.read()
        with mapped(region_name) as region:
            assert region.header()["readers_connected"] == 0
            assert all(
                region.reader(slot)
                == {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": 0}
                for slot in range(4)
            )
    finally:
        for child in children:
            if child.poll() is None:
                child.kill()
                child.wait(timeout=30)
            for stream in (child.stdin, child.stdout, child.stderr):
                stream.close()
    server.destroy()
