"""Writes the fuzzers' seed corpus: small valid regions made by the module,
in the states readers meet (fresh, frames published in each slot, stream
directory with and without extra bytes, control rings holding messages and
wrapped, reader slots held, no directory, no rings).

    PYTHONPATH=<dir of vorn_core> python fuzz/make_seed_corpus.py fuzz/corpus

The control-ring fuzzer reads 32 bytes of choices before the region, so each
region is also written with a choices prefix under a second name.
"""

import os
import struct
import sys

import vorn_core

STREAMS = [
    {
        "id": 1,
        "name": "pose",
        "dtype_code": vorn_core.DT_F32,
        "components": 3,
        "bytes_per_elem": 12,
    },
    {
        "id": 2,
        "name": "labels",
        "dtype_code": vorn_core.DT_U8,
        "components": 1,
        "bytes_per_elem": 1,
        "layout_code": vorn_core.LAYOUT_AOS_VECTOR,
        "extra": b"\x01\x02",
    },
]
# max_messages, two message lengths, now_ticks, timeout_ticks
CHOICES = struct.pack("<IHHQQ", 3, 40, 0, 1 << 40, 1000) + bytes(8)


def publish(server, frames, sizes):
    for n in range(frames):
        frame = server.begin_frame()
        for stream_id, size in sizes:
            assert server.append_stream(
                frame, stream_id, bytes((n + i) % 256 for i in range(size)), size
            )
        assert server.publish_frame(frame, n * 0.5)


def talk(client, server, messages, drain_every):
    for n in range(messages):
        client.send_control(vorn_core.TLV_CONTROL_USER, bytes([n]) * (n * 7 % 50))
        if n % drain_every == drain_every - 1:
            server.poll_control(256)


def make(name, create, frames=0, sizes=(), messages=0, drain_every=1):
    server = vorn_core.Server()
    assert server.create(name, **create)
    publish(server, frames, sizes)
    client = vorn_core.Client()
    assert client.open(name)
    talk(client, server, messages, drain_every)
    with open(f"/dev/shm/{name}", "rb") as region:
        data = region.read()
    client.close()
    server.destroy()
    return data


SEEDS = {
    "fresh": dict(
        create=dict(
            slots=2,
            reader_slots=2,
            static_bytes_cap=256,
            frame_bytes_cap=128,
            control_per_reader=64,
            streams=STREAMS,
        )
    ),
    "one-slot-wrapped-ring": dict(
        create=dict(
            slots=1,
            reader_slots=2,
            static_bytes_cap=0,
            frame_bytes_cap=256,
            control_per_reader=100,
            streams=STREAMS,
        ),
        frames=2,
        sizes=((1, 24), (2, 9), (7, 0)),
        messages=9,
        drain_every=2,
    ),
    "three-slots-pending-messages": dict(
        create=dict(
            slots=3,
            reader_slots=1,
            static_bytes_cap=0,
            frame_bytes_cap=192,
            control_per_reader=256,
            streams=STREAMS[:1],
        ),
        frames=4,
        sizes=((1, 36),),
        messages=4,
        drain_every=100,
    ),
    "no-directory-no-rings": dict(
        create=dict(
            slots=2, reader_slots=0, static_bytes_cap=0, frame_bytes_cap=64, control_per_reader=0
        ),
        frames=1,
        sizes=((3, 40),),
    ),
}


def main(out_dir):
    os.makedirs(out_dir, exist_ok=True)
    for label, recipe in SEEDS.items():
        data = make(f"vorn-seed-{os.getpid()}-{label}", **recipe)
        with open(os.path.join(out_dir, f"{label}.region"), "wb") as out:
            out.write(data)
        with open(os.path.join(out_dir, f"{label}.choices-region"), "wb") as out:
            out.write(CHOICES + data)


if __name__ == "__main__":
    main(sys.argv[1])
