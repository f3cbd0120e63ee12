"""Clients and servers facing corrupt or hostile region bytes written through a raw mapping.

Every case runs in a child interpreter, so that a crash fails the test instead of
killing the test run; the child reports each case's name before running it.
"""

import multiprocessing
import os
import random

import pytest

import vorn_core
from common import POINTS, publish
from region_format import frame_record, mapped

SPAWN = multiprocessing.get_context("spawn")
WAIT = 120
# Large enough to find faults, small enough for CI; raise it by hand for a soak.
FUZZ_ROUNDS = int(os.environ.get("VORN_FUZZ_ROUNDS", "400"))


def run_isolated(target, *args):
    """Runs target(report, *args) in a fresh interpreter; fails with the last case it reported."""
    report = SPAWN.Queue()
    child = SPAWN.Process(target=target, args=(report, *args))
    child.start()
    child.join(timeout=WAIT)
    if child.is_alive():
        child.kill()
        child.join()
    reported = []
    while not report.empty():
        reported.append(report.get())
    assert child.exitcode == 0, (
        f"child ended with {child.exitcode} during {reported[-1:] or 'setup'}"
    )
    return reported


def exercise(client):
    """Every client method; the results' kinds are fixed whatever the bytes say."""
    frame = client.get_latest_frame()
    assert frame is None or "__metadata__" in frame
    for stream in (frame or {}).values():
        if "data" in stream:
            bytes(stream["data"])
    assert isinstance(client.refresh_static(), bool)
    try:
        assert isinstance(client.get_streams_info(), list)
    except UnicodeDecodeError:
        pass
    assert isinstance(client.get_header_info(), dict)
    assert isinstance(client.send_control(5, b"hostile"), bool)
    assert isinstance(client.send_control_empty(5), bool)
    return frame


# --- hostile geometry under an open client --------------------------------------------------------

# Each case: header fields as a function of the region's size, and what the client must then give.
FRAME_NONE = {"frame": None}
GEOMETRY_CASES = [
    ("frames far beyond the view", lambda size: {"frames_offset": 0xFFFFFFC0}, FRAME_NONE),
    ("slot header at the very end", lambda size: {"frames_offset": size - 64}, FRAME_NONE),
    ("slot header across the end", lambda size: {"frames_offset": size - 32}, FRAME_NONE),
    ("misaligned slot", lambda size: {"frames_offset": 70784 + 4}, FRAME_NONE),
    (
        "stride past the view",
        lambda size: {"slot_stride": 0xFFFFFFFF, "last_published": 2},
        FRAME_NONE,
    ),
    (
        "index past the view",
        lambda size: {"slots": 0xFFFFFFFF, "last_published": 0xFFFFFFFF},
        FRAME_NONE,
    ),
    ("slots zero", lambda size: {"slots": 0}, FRAME_NONE),
    (
        "payload past the view",
        lambda size: {"frame_bytes_cap": 0xFFFFFFFF, "slot0_payload_bytes": 0xFFFFFFF0},
        FRAME_NONE,
    ),
    (
        "payload one byte past the view",
        lambda size: {
            "frame_bytes_cap": 0xFFFFFFFF,
            "frames_offset": size - 64 - 65536,
            "slot0_payload_bytes": 65536 + 1,
        },
        FRAME_NONE,
    ),
    (
        "directory far beyond the view",
        lambda size: {"static_offset": 0xFFFFFFF0},
        {"refresh": False},
    ),
    (
        "directory longer than the view",
        lambda size: {"static_bytes": 0xFFFFFFFF},
        {"refresh": False},
    ),
    (
        "directory one byte past the view",
        lambda size: {"static_offset": size - 16, "static_bytes": 17},
        {"refresh": False},
    ),
    (
        "directory ending at the view's end",
        lambda size: {"static_offset": size - 16, "static_bytes": 16},
        {"refresh": True, "streams": []},
    ),
    ("reader slots beyond the view", lambda size: {"readers_offset": 0xFFFFFFC0}, {"send": False}),
    (
        "countless reader slots",
        lambda size: {"reader_slots": 0xFFFFFFFF, "readers_offset": size - 64},
        {},
    ),
    ("reader stride zero", lambda size: {"reader_stride": 0}, {}),
    ("rings beyond the view", lambda size: {"control_offset": 0xFFFFFFC0}, {"send": False}),
    (
        "ring wider than its stride",
        lambda size: {"control_per_reader": 0xFFFFFFFF},
        {"send": False},
    ),
    (
        "ring wider than the view",
        lambda size: {"control_stride": 0xFFFFFFFF, "control_per_reader": 0xFFFFFFF0},
        {"send": False},
    ),
    ("ring too small for its positions", lambda size: {"control_per_reader": 8}, {"send": False}),
    (
        "ring positions at the view's end",
        lambda size: {"control_offset": size - 16, "control_per_reader": 16},
        {"send": False},
    ),
    ("identity broken after open", lambda size: {"magic": 0}, {"frame": None, "refresh": False}),
]


def hostile_geometry_child(report, name):
    server = vorn_core.Server()
    assert server.create(name, streams=[POINTS])
    publish(server)
    with mapped(name) as region:
        pristine = region.snapshot()
        size = len(pristine)
        for case, fields_of, expected in GEOMETRY_CASES:
            report.put(case)
            region.buffer[:] = pristine
            client = vorn_core.Client()
            assert client.open(name)
            fields = fields_of(size)
            payload_bytes = fields.pop("slot0_payload_bytes", None)
            region.set_header(**fields)
            if payload_bytes is not None:
                region.set_slot(0, payload_bytes=payload_bytes)
            frame = exercise(client)
            if "frame" in expected:
                assert frame is expected["frame"], case
            if "refresh" in expected:
                assert client.refresh_static() is expected["refresh"], case
            if "streams" in expected:
                assert client.get_streams_info() == expected["streams"], case
            if "send" in expected:
                assert client.send_control(1, b"x") is expected["send"], case
            client.close()
            assert server.poll_control() is not None
    server.destroy()


def test_hostile_geometry_under_an_open_client_stays_inside_the_view(region_name):
    assert len(run_isolated(hostile_geometry_child, region_name)) == len(GEOMETRY_CASES)


# --- random header, slot and ring bytes -----------------------------------------------------------

HEADER_TARGETS = [
    "static_offset",
    "static_bytes",
    "slots",
    "slot_stride",
    "frames_offset",
    "frame_bytes_cap",
    "reader_slots",
    "reader_stride",
    "readers_offset",
    "control_offset",
    "control_per_reader",
    "control_stride",
    "last_published",
    "readers_connected",
]


def interesting_values(size):
    return [
        0,
        1,
        8,
        15,
        16,
        17,
        63,
        64,
        65,
        4096,
        size - 64,
        size - 1,
        size,
        size + 1,
        2**31,
        2**32 - 64,
        2**32 - 1,
    ]


def fuzz_child(report, name, seed, rounds):
    rng = random.Random(seed)
    server = vorn_core.Server()
    assert server.create(
        name,
        slots=2,
        reader_slots=3,
        frame_bytes_cap=1024,
        control_per_reader=200,
        streams=[POINTS],
    )
    publish(server, [(1, b"payload", 7)])
    steady = vorn_core.Client()
    assert steady.open(name)
    with mapped(name) as region:
        pristine = region.snapshot()
        values = interesting_values(len(pristine))
        for round_number in range(rounds):
            report.put(round_number)
            region.buffer[:] = pristine
            before_open = rng.random() < 0.5
            client = vorn_core.Client()
            if not before_open:
                client.open(name)
            # Slot and ring bytes where the intact header places them, then the header.
            if rng.random() < 0.3:
                region.set_slot(0, payload_bytes=rng.choice(values))
            if rng.random() < 0.3:
                region.set_ring_positions(rng.randrange(3), rng.choice(values), rng.choice(values))
            changes = {
                field: rng.choice(values) for field in rng.sample(HEADER_TARGETS, rng.randint(1, 4))
            }
            region.set_header(**changes)
            if before_open:
                client.open(name)
            exercise(client)
            exercise(steady)
            assert isinstance(server.poll_control(), list)
            assert isinstance(server.snapshot_readers(), list)
            client.close()
    steady.close()
    server.destroy()


@pytest.mark.parametrize("seed", [1, 2])
def test_random_hostile_bytes_never_crash_a_client_or_the_server(region_name, seed):
    assert len(run_isolated(fuzz_child, region_name, seed, FUZZ_ROUNDS)) == FUZZ_ROUNDS


# --- corrupt rings --------------------------------------------------------------------------------

# Ring 0's positions, and optionally a record at the head, as a hostile writer leaves them.
RING_CASES = [
    ("tail behind head", (100, 50), None),
    ("more pending than the ring holds", (0, 5000), None),
    ("positions near the top of u64", (2**64 - 16, 2**64 - 1), None),
    ("record running past the tail", (0, 24), frame_record(9, 0, b"")[:16]),
    ("record longer than the ring", (0, 64), b"\x05\x00\x00\x00\xf0\xff\xff\xff"),
    ("record past the end of the data area", (4000, 4064), b"\x05\x00\x00\x00\x49\x00\x00\x00"),
]


def corrupt_ring_child(report, name):
    server = vorn_core.Server()
    assert server.create(name, reader_slots=3)
    victim, healthy = vorn_core.Client(), vorn_core.Client()
    assert victim.open(name) and healthy.open(name)
    with mapped(name) as region:
        header = region.header()
        for case, (head, tail), record in RING_CASES:
            report.put(case)
            region.set_ring_positions(0, head, tail)
            if record is not None:
                at = header["control_offset"] + 16 + head % (header["control_per_reader"] - 16)
                region.buffer[at : at + len(record)] = record
            assert isinstance(victim.send_control(1, b"into a corrupt ring"), bool)
            assert healthy.send_control(2, case.encode())
            messages = server.poll_control()
            assert {
                "reader_id": server.snapshot_readers()[1]["reader_id"],
                "type": 2,
                "data": case.encode(),
            } in messages, case
            reset_head, reset_tail = region.ring_positions(0)
            assert reset_head == reset_tail, case
            assert victim.send_control(3, b"after")
            assert server.poll_control() == [
                {
                    "reader_id": server.snapshot_readers()[0]["reader_id"],
                    "type": 3,
                    "data": b"after",
                }
            ], case
    victim.close()
    healthy.close()
    server.destroy()


def test_a_corrupt_ring_is_reset_by_the_drain_and_other_rings_still_deliver(region_name):
    assert len(run_isolated(corrupt_ring_child, region_name)) == len(RING_CASES)
