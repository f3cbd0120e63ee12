"""Processes of the automatic-checksum tests: a producer publishing numbered
frames, a reader of this module, and a base-format reader that attaches and
detaches while frames are published.

Frame k carries one record of stream 1 whose data is k as 8 little-endian
bytes followed by a run of bytes that starts at k mod 256, so a payload that
mixes two frames, or is not frame k's, shows it.
"""

import struct
import time
from typing import TYPE_CHECKING, Any

import vorn_core
from base_reader import BaseFormatReader, full_barrier
from region_format import mapped
from worker_processes import Flag, Stages

if TYPE_CHECKING:
    from vorn_core import StreamSpec

DATA_BYTES = 1536  # above the size below which every publication is hashed
STREAMS: list["StreamSpec"] = [
    {"id": 1, "name": "s", "dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}
]
FRAME_BYTES_CAP = 2048
_PATTERN = bytes(range(256)) * 8
ATTACHED = 1


def frame_data(k: int) -> bytes:
    return k.to_bytes(8, "little") + _PATTERN[k % 256 : k % 256 + DATA_BYTES - 8]


def payload_is_frame(payload: bytes, k: int) -> bool:
    """Whether a payload is exactly frame k's record (padding aside)."""
    head = struct.pack("<IIIIII", 0x2000, 16 + DATA_BYTES, 1, DATA_BYTES, DATA_BYTES, 0)
    return payload[:24] == head and payload[24 : 24 + DATA_BYTES] == frame_data(k)


def produce(name: str, slots: int, reader_slots: int, ready: Flag, stop: Flag) -> int:
    """Publishes frames 1, 2, ... about every 200 microseconds until stop is set."""
    server = vorn_core.Server()
    assert server.create(
        name,
        slots=slots,
        reader_slots=reader_slots,
        frame_bytes_cap=FRAME_BYTES_CAP,
        streams=STREAMS,
        checksum="auto",
    )
    k = 0
    while not stop.is_set():
        k += 1
        assert server.publish({1: frame_data(k)}, float(k))
        ready.set()
        time.sleep(0.0002)
    server.destroy()
    return k


def read_with_module(
    name: str, slots: int, stages: Stages, index: int, stop: Flag
) -> dict[str, Any]:
    """Reads frames with get_latest_frame until stop is set. A frame's data is
    copied out of its live view and judged when no frame was begun in its slot
    meanwhile; counted are the frames judged and those that were not the frame
    their id names."""
    client = vorn_core.Client()
    assert client.open(name)
    stages.reach(index, ATTACHED)
    judged = wrong = 0
    with mapped(name) as region:
        while not stop.is_set():
            frame = client.get_latest_frame()
            if frame is None:
                continue
            data = bytes(frame["s"]["data"])
            k = frame["__metadata__"]["frame_id"]
            # Frame k (the k-th publication and the k-th frame begun) lives in
            # its slot until frame k + slots is begun there.
            if region.header()["write_index"] < k + slots:
                judged += 1
                wrong += data != frame_data(k)
    client.close()
    return {"judged": judged, "wrong": wrong}


def attach_and_detach(name: str, cycles: int, reads: int, timeout: float) -> dict[str, Any]:
    """Claims a slot, reads until `reads` still frames published after the claim
    have been seen, frees the slot and watches a while; `cycles` times.

    Counted: frames published after the claim that carried no valid checksum
    (`unchecksummed`), frames the base-format check accepted that were not the frame they claim to
    be (`wrong`), frames accepted, and publications seen skipped while no
    base-format reader was attached (`skipped_while_detached`)."""
    counts = dict.fromkeys(
        ["accepted", "after_claim", "unchecksummed", "wrong", "skipped_while_detached"],
        0,
    )
    with mapped(name) as region:
        reader = BaseFormatReader(region)
        for _ in range(cycles):
            assert reader.claim() is not None
            full_barrier()
            claimed_at = region.frame_seq()
            deadline = time.monotonic() + timeout
            seen = 0
            while seen < reads:
                assert time.monotonic() < deadline, f"only {seen} frames after the claim"
                read = reader.read()
                if read is None:
                    continue
                if read.checksum_matches:
                    counts["accepted"] += 1
                    counts["wrong"] += not payload_is_frame(read.payload, read.frame_seq)
                if read.still and read.frame_seq > claimed_at:
                    seen += 1
                    counts["after_claim"] += 1
                    counts["unchecksummed"] += not read.checksum_matches
            reader.release()
            skipped = set()
            watch_until = time.monotonic() + 0.05
            while time.monotonic() < watch_until:
                header = region.header()
                slot = (header["last_published"] - 1) % header["slots"]
                if region.checksum_skipped(slot):
                    skipped.add(region.slot(slot)["frame_seq"])
            counts["skipped_while_detached"] += len(skipped)
    return counts
