"""The producer against clients that write into the header and reader slots.

Clients map the region writable, so whatever the producer reads back from
the header may have been rewritten by anybody. Creation, listing and reaping
must keep to the geometry the producer laid out itself.
"""

import struct

import vorn_core
from python_child import run_python, start_python
from region_format import HEADER, HEADER_FIELDS, mapped
from stress_scale import scaled


def header_offset(field: str) -> int:
    index = HEADER_FIELDS.index(field)
    return struct.calcsize(HEADER.format[:1] + HEADER.format[1 : 1 + index])


GEOMETRY_FIELDS = [
    "slots",
    "slot_stride",
    "frames_offset",
    "reader_slots",
    "reader_stride",
    "readers_offset",
    "control_offset",
    "control_per_reader",
    "control_stride",
]

# Holds the region as a client and rewrites its geometry words with zeros,
# all-ones and random values until its stdin closes.
HEADER_SCRIBBLER = """
import mmap, os, random, select, struct, sys, vorn_core
name, offsets = sys.argv[1], [int(o) for o in sys.argv[2].split(",")]
client = vorn_core.Client()
assert client.open(name)
fd = os.open(f"/dev/shm/{name}", os.O_RDWR)
region = mmap.mmap(fd, 128)
print("scribbling", flush=True)
values = [0, 0xFFFFFFFF, 1, 64]
while not select.select([sys.stdin], [], [], 0)[0]:
    for offset in offsets:
        value = random.choice(values) if random.random() < 0.7 else random.getrandbits(32)
        struct.pack_into("<I", region, offset, value)
"""

RECREATING_PRODUCER = """
import sys, vorn_core
name, rounds = sys.argv[1], int(sys.argv[2])
server = vorn_core.Server()
created = 0
for geometry in range(rounds):
    created += server.create(name, slots=2 + geometry % 3, reader_slots=4 + geometry % 5, frame_bytes_cap=4096,
                             control_per_reader=256 + 64 * (geometry % 2))
    server.snapshot_readers()
    server.reap_stale_readers(2**63, 0)
    server.poll_control()
server.destroy()
print(created, flush=True)
"""


def test_creation_survives_a_client_rewriting_the_header_geometry(region_name):
    server = vorn_core.Server()
    # The largest geometry the producer below uses, so that each of its
    # creations fits the memory the scribbler keeps alive.
    assert server.create(
        region_name, slots=4, reader_slots=8, frame_bytes_cap=4096, control_per_reader=320
    )
    offsets = ",".join(str(header_offset(field)) for field in GEOMETRY_FIELDS)
    scribbler = start_python(HEADER_SCRIBBLER, region_name, offsets)
    try:
        assert scribbler.stdout.readline() == "scribbling\n", scribbler.stderr.read()
        server.destroy()
        rounds = scaled(3000)
        producer = run_python(RECREATING_PRODUCER, region_name, str(rounds), timeout=120)
        assert producer.returncode == 0, (
            f"the producer died (status {producer.returncode}): {producer.stderr}"
        )
        assert int(producer.stdout) == rounds
    finally:
        scribbler.communicate("stop", timeout=60)


def test_listing_and_reaping_keep_to_the_reader_slots_the_producer_laid_out(region_name):
    server = vorn_core.Server()
    assert server.create(
        region_name, slots=1, reader_slots=4, frame_bytes_cap=1 << 20, control_per_reader=0
    )
    client = vorn_core.Client()
    try:
        assert client.open(region_name)
        with mapped(region_name) as region:
            region.set_header(reader_slots=0xFFFFFFFF, reader_stride=0)
        readers = server.snapshot_readers()
        assert len(readers) == 4
        assert [reader["in_use"] for reader in readers] == [True, False, False, False]
        assert server.reap_stale_readers(2**64 - 1, 0) == 1
        assert [reader["in_use"] for reader in server.snapshot_readers()] == [False] * 4
    finally:
        client.close()
        server.destroy()


def test_reaping_frees_the_slot_of_a_claimant_that_died_before_storing_its_id(region_name):
    server = vorn_core.Server()
    assert server.create(
        region_name, slots=1, reader_slots=2, frame_bytes_cap=64, control_per_reader=0
    )
    try:
        # A claimant that took slot 0 (in_use 1), counted itself in and stamped
        # its heartbeat, then died before storing its reader_id.
        with mapped(region_name) as region:
            region.set_reader(0, reader_id=0, heartbeat=1000, last_frame_seen=0, in_use=1)
            region.set_header(readers_connected=1)
        assert server.reap_stale_readers(1500, 1000) == 0, "not stale yet"
        assert server.reap_stale_readers(2001, 1000) == 1
        assert server.snapshot_readers()[0] == {
            "reader_id": 0,
            "heartbeat": 0,
            "last_frame_seen": 0,
            "in_use": False,
        }
        assert server.get_header_info()["readers_connected"] == 0
    finally:
        server.destroy()
