"""Writes the fuzzers' seed corpus: small valid regions made by the module,
in the states readers meet (fresh, frames published in each slot, stream
directory with and without extra bytes, control rings holding messages and
wrapped, reader slots held, no directory, no rings, streams of every element
type, a frame begun and not published, no checksums, and slots without write
sequences as a producer that does not keep them leaves them).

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
# One stream of each element type, and one whose records will not match its
# directory entry (5 bytes of 2-byte elements).
TYPED_STREAMS = [
    {
        "id": 10 + n,
        "name": f"t{n}",
        "dtype_code": dtype,
        "components": components,
        "bytes_per_elem": itemsize * components,
    }
    for n, (dtype, itemsize, components) in enumerate(
        [
            (vorn_core.DT_BOOL, 1, 1),
            (vorn_core.DT_I8, 1, 2),
            (vorn_core.DT_I16, 2, 1),
            (vorn_core.DT_U16, 2, 3),
            (vorn_core.DT_I32, 4, 1),
            (vorn_core.DT_U32, 4, 2),
            (vorn_core.DT_I64, 8, 1),
            (vorn_core.DT_U64, 8, 1),
            (vorn_core.DT_F16, 2, 4),
            (vorn_core.DT_BF16, 2, 1),
            (vorn_core.DT_F32, 4, 3),
            (vorn_core.DT_F64, 8, 2),
        ]
    )
] + [
    {"id": 30, "name": "odd", "dtype_code": vorn_core.DT_I16, "components": 1, "bytes_per_elem": 2}
]
# (stream id, bytes, elem_count) of a frame of every typed stream.
TYPED_RECORDS = tuple(
    (stream["id"], stream["bytes_per_elem"] * 2, 2) for stream in TYPED_STREAMS[:-1]
) + ((30, 5, 2),)
# FrameSlotHeader.write_seq and RegionHeader.features, slots, slot_stride and
# frames_offset.
WRITE_SEQ_AT = 40
FEATURES_AT = 36
SLOT_GEOMETRY_AT = 60
# max_messages, two message lengths, now_ticks, timeout_ticks
CHOICES = struct.pack("<IHHQQ", 3, 40, 0, 1 << 40, 1000) + bytes(8)


def fill(frame, server, n, sizes):
    for stream_id, size, *elem_count in sizes:
        assert server.append_stream(
            frame,
            stream_id,
            bytes((n + i) % 256 for i in range(size)),
            elem_count[0] if elem_count else size,
        )


def publish(server, frames, sizes):
    for n in range(frames):
        frame = server.begin_frame()
        fill(frame, server, n, sizes)
        assert server.publish_frame(frame, n * 0.5)


def talk(client, server, messages, drain_every):
    for n in range(messages):
        client.send_control(vorn_core.TLV_CONTROL_USER, bytes([n]) * (n * 7 % 50))
        if n % drain_every == drain_every - 1:
            server.poll_control(256)


def without_write_seqs(data):
    """The region as a producer that keeps no write sequences leaves it."""
    region = bytearray(data)
    struct.pack_into("<I", region, FEATURES_AT, 0)
    slots, stride, frames_offset = struct.unpack_from("<III", region, SLOT_GEOMETRY_AT)
    for index in range(slots):
        struct.pack_into("<Q", region, frames_offset + index * stride + WRITE_SEQ_AT, 0)
    return bytes(region)


def make(
    name,
    create,
    frames=0,
    sizes=(),
    messages=0,
    drain_every=1,
    unpublished=False,
    no_write_seqs=False,
):
    server = vorn_core.Server()
    assert server.create(name, **create)
    publish(server, frames, sizes)
    if unpublished:
        pending = server.begin_frame()
        fill(pending, server, frames, sizes[:1])
    client = vorn_core.Client()
    assert client.open(name)
    talk(client, server, messages, drain_every)
    with open(f"/dev/shm/{name}", "rb") as region:
        data = region.read()
    client.close()
    server.destroy()
    return without_write_seqs(data) if no_write_seqs else data


def typed_streams(slots, frames, checksum=True, **recipe):
    """A recipe of frames holding a record of every typed stream."""
    return dict(
        create=dict(
            slots=slots,
            reader_slots=1,
            static_bytes_cap=1024,
            frame_bytes_cap=1024,
            control_per_reader=0,
            streams=TYPED_STREAMS,
            checksum=checksum,
        ),
        frames=frames,
        sizes=TYPED_RECORDS,
        **recipe,
    )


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
    "typed-streams-one-begun": typed_streams(slots=3, frames=2, unpublished=True),
    "typed-streams-no-checksum": typed_streams(slots=2, frames=3, checksum=False),
    "typed-streams-no-write-seqs": typed_streams(slots=2, frames=3, no_write_seqs=True),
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
