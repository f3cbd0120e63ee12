"""Control messages from clients to the server, and the rings that carry them."""

import itertools
import struct

import pytest

import reasons
import vorn_core
from common import make_server, opened
from region_format import mapped

EVERY_SLOT_STALE = (2**64 - 1, 0)


@pytest.fixture
def server_arguments():
    return {"reader_slots": 4}


def reader_id(server, index=0):
    return server.snapshot_readers()[index]["reader_id"]


def message(server, message_type, data, index=0):
    return {"reader_id": reader_id(server, index), "type": message_type, "data": data}


# --- what a send returns --------------------------------------------------------------------------


def test_sends_are_delivered_in_order_with_the_senders_id(server, client):
    assert client.send_control(vorn_core.TLV_CONTROL_USER, b"first")
    assert client.send_control_empty(9)
    assert client.send_control(type=2**32 - 1, data=b"\x00\xff")
    assert server.poll_control() == [
        message(server, 0x3000, b"first"),
        message(server, 9, b""),
        message(server, 2**32 - 1, b"\x00\xff"),
    ]
    assert server.poll_control() == []


def test_a_closed_client_sends_nothing(server, region_name):
    client = opened(region_name)
    client.close()
    assert client.send_control(1, b"x") is False
    assert client.last_error == reasons.CLIENT_NOT_OPEN
    assert client.send_control_empty(1) is False
    assert client.last_error == reasons.CLIENT_NOT_OPEN
    never_opened = vorn_core.Client()
    assert never_opened.send_control(1, b"x") is False
    assert never_opened.last_error == reasons.CLIENT_NOT_OPEN
    assert server.get_header_info()["readers_connected"] == 0


@pytest.mark.parametrize(
    ("arguments", "accepted"),
    [
        ((-1, b"x"), False),
        ((2**32, b"x"), False),
        ((1.0, b"x"), False),
        (("1", b"x"), False),
        ((None, b"x"), False),
        ((1, bytearray(b"x")), False),
        ((1, memoryview(b"x")), False),
        ((1, "x"), False),
        ((1, None), False),
        ((2**32 - 1, b"x"), True),
        ((True, b"x"), True),
        ((0, type("Blob", (bytes,), {})(b"x")), True),
    ],
    ids=[
        "-1",
        "2**32",
        "float",
        "str type",
        "None type",
        "bytearray",
        "memoryview",
        "str data",
        "None data",
        "largest type",
        "bool type",
        "bytes subclass",
    ],
)
def test_argument_kinds_of_send_control(server, client, arguments, accepted):
    if accepted:
        assert client.send_control(*arguments) is True
    else:
        with pytest.raises(TypeError):
            client.send_control(*arguments)
        assert server.poll_control() == []


@pytest.mark.parametrize("bad_type", [-1, 2**32, 1.0])
def test_argument_kinds_of_send_control_empty(client, bad_type):
    with pytest.raises(TypeError):
        client.send_control_empty(bad_type)


def test_a_client_without_a_slot_gets_one_by_its_first_send_once_one_is_free(region_name):
    server = make_server(region_name, reader_slots=1)
    holder, late = opened(region_name), opened(region_name)
    assert late.last_error == ""  # opening without a slot is still a success
    assert late.send_control(1, b"refused") is False
    assert late.last_error == reasons.reader_slots_full(1)
    assert server.get_header_info()["readers_connected"] == 1
    holder.close()
    assert server.get_header_info()["readers_connected"] == 0
    assert late.send_control(2, b"sent")
    assert late.last_error == ""
    assert server.get_header_info()["readers_connected"] == 1
    assert server.poll_control() == [message(server, 2, b"sent")]
    late.close()
    server.destroy()


@pytest.mark.parametrize(
    ("control_per_reader", "reason"), [(0, reasons.NO_RINGS), (16, reasons.never_fits(0, 0))]
)
def test_a_region_without_ring_capacity_refuses_every_send(region_name, control_per_reader, reason):
    server = make_server(region_name, reader_slots=2, control_per_reader=control_per_reader)
    client = opened(region_name)
    assert client.send_control(1, b"") is False
    assert client.last_error == reason
    assert client.send_control_empty(1) is False
    assert client.last_error == reason
    assert server.poll_control() == []
    assert server.get_header_info()["readers_connected"] == 1
    client.close()
    server.destroy()


def test_a_region_without_rings_claims_no_slot_for_a_send(region_name):
    server = make_server(region_name, reader_slots=1, control_per_reader=0)
    holder, late = opened(region_name), opened(region_name)
    holder.close()
    assert late.send_control(1, b"x") is False
    assert late.last_error == reasons.NO_RINGS
    assert server.get_header_info()["readers_connected"] == 0
    late.close()
    server.destroy()


def test_a_full_ring_refuses_until_drained_and_the_refusal_still_stamps_the_heartbeat(
    server, client, region_name
):
    sent = []
    for number in itertools.count():
        data = struct.pack("<I", number) + bytes(96)
        if not client.send_control(5, data):
            assert client.last_error == reasons.ring_full(112, 48)
            break
        sent.append(data)
    assert len(sent) == 4080 // 112
    with mapped(region_name) as region:
        before = region.reader(0)["heartbeat"]
        assert client.send_control(5, bytes(100)) is False
        assert client.last_error == reasons.ring_full(112, 4080 - 36 * 112)
        assert region.reader(0)["heartbeat"] > before
    assert [entry["data"] for entry in server.poll_control()] == sent
    assert client.send_control(5, b"again")
    assert server.poll_control() == [message(server, 5, b"again")]


def test_several_clients_are_drained_ring_by_ring_in_slot_order(server, region_name):
    clients = [opened(region_name) for _ in range(3)]
    for round_number in range(2):
        for index in (2, 0, 1):
            assert clients[index].send_control(index + 1, bytes([round_number]))
    assert server.poll_control() == [
        message(server, index + 1, bytes([round_number]), index)
        for index in range(3)
        for round_number in range(2)
    ]
    for client in clients:
        client.close()


def test_messages_left_in_a_ring_are_delivered_under_its_next_holder(server, region_name):
    first = opened(region_name)
    assert first.send_control(1, b"left behind")
    first.close()
    assert server.poll_control() == [{"reader_id": 0, "type": 1, "data": b"left behind"}]
    second = opened(region_name)
    assert second.send_control(2, b"mine")
    assert server.reap_stale_readers(*EVERY_SLOT_STALE) == 1
    assert server.poll_control() == [{"reader_id": 0, "type": 2, "data": b"mine"}]
    second.close()


# --- ring arithmetic as the server sees it --------------------------------------------------------


DRAIN = "drain"


def steps_and_positions(server, client, region_name, steps):
    """Sends a message of each size, or drains the rings at DRAIN; the result and ring 0's
    positions after each, and the reason of each refusal."""
    results = []
    with mapped(region_name) as region:
        for step in steps:
            outcome = (
                len(server.poll_control()) if step == DRAIN else client.send_control(7, bytes(step))
            )
            refusal = (client.last_error,) if outcome is False else ()
            results.append((outcome, region.ring_positions(0), *refusal))
    return results


@pytest.mark.parametrize(
    ("steps", "expected"),
    [
        pytest.param([4072], [(True, (0, 4080))], id="4072 bytes fill an empty ring"),
        pytest.param(
            [4073], [(False, (0, 0), reasons.never_fits(4073, 4072))], id="4073 bytes never fit"
        ),
        pytest.param(
            [2**20], [(False, (0, 0), reasons.never_fits(2**20, 4072))], id="far beyond the ring"
        ),
        pytest.param([0], [(True, (0, 16))], id="an empty message takes 16 bytes"),
        pytest.param([8, 9], [(True, (0, 16)), (True, (0, 48))], id="records round up to 16"),
        pytest.param(
            [4000, 64],
            [(True, (0, 4016)), (False, (0, 4016), reasons.ring_full(80, 64))],
            id="a full ring refuses",
        ),
        pytest.param(
            [4000, DRAIN, 56],
            [(True, (0, 4016)), (1, (4016, 4016)), (True, (4016, 4080))],
            id="a record ending exactly at the end needs no wrap",
        ),
        pytest.param(
            [4000, DRAIN, 64],
            [(True, (0, 4016)), (1, (4016, 4016)), (True, (4016, 4160))],
            id="a wrap skips the gap",
        ),
        pytest.param(
            [4000, DRAIN, 4072, DRAIN, 4072],
            [
                (True, (0, 4016)),
                (1, (4016, 4016)),
                (False, (4016, 4080), reasons.ring_full(4080, 4016)),
                (0, (4080, 4080)),
                (True, (4080, 8160)),
            ],
            id="a refusal after the filler keeps the filler",
        ),
    ],
)
def test_ring_positions_after_sends(server, client, region_name, steps, expected):
    assert steps_and_positions(server, client, region_name, steps) == expected


def test_a_type_0_message_is_accepted_and_never_reported(server, client):
    assert client.send_control(0, b"filler-like")
    assert client.send_control_empty(0)
    assert client.send_control(4, b"after")
    assert server.poll_control() == [message(server, 4, b"after")]


@pytest.mark.parametrize("control_per_reader", [100, 101, 4096, 4104])
@pytest.mark.parametrize("count", [400])
def test_mixed_sizes_round_trip_intact(region_name, control_per_reader, count):
    server = make_server(region_name, reader_slots=2, control_per_reader=control_per_reader)
    bystander, client = opened(region_name), opened(region_name)
    largest = ((control_per_reader - 16) & ~15) - 8  # the most data whose record fits the data area
    sent, received = [], []
    for number in range(count):
        size = (number * 37 + number // 7) % (largest + 1)
        data = bytes((number + i) & 0xFF for i in range(size))
        message_type = number % 5 + 1
        for _ in range(3):  # a refusal after a filler can need a second drain
            if client.send_control(message_type, data):
                break
            received += server.poll_control(max_messages=count)
        else:
            pytest.fail(f"message {number} of {size} bytes was never accepted")
        sent.append((message_type, data))
        if number % 11 == 0:
            received += server.poll_control(max_messages=3)
    received += server.poll_control(max_messages=count)
    sender = reader_id(server, 1)
    assert [(entry["type"], entry["data"]) for entry in received] == sent
    assert {entry["reader_id"] for entry in received} == {sender}
    with mapped(region_name) as region:
        header = region.header()
        for ring in range(2):
            start = header["control_offset"] + ring * header["control_stride"]
            assert region.buffer[
                start + control_per_reader : start + header["control_stride"]
            ] == bytes(header["control_stride"] - control_per_reader)
        assert region.ring_positions(0) == (0, 0)
    bystander.close()
    client.close()
    server.destroy()


@pytest.mark.parametrize("max_messages", [0, 1, 2])
def test_poll_takes_at_most_max_messages_across_rings(server, region_name, max_messages):
    clients = [opened(region_name) for _ in range(2)]
    for index, client in enumerate(clients):
        assert client.send_control(index + 1, b"a") and client.send_control(index + 1, b"b")
    first = server.poll_control(max_messages=max_messages)
    rest = server.poll_control()
    assert [(entry["type"], entry["data"]) for entry in first + rest] == [
        (1, b"a"),
        (1, b"b"),
        (2, b"a"),
        (2, b"b"),
    ]
    assert len(first) == max_messages
    for client in clients:
        client.close()
