"""A reader that knows only the base format, as a consumer built before this
project's extensions is: it claims a reader slot, takes the latest frame by
its payload checksum, and frees the slot again. It never reads or writes an
extension field; the tests judge what it got with the ones in the region.

Python has no compare-and-swap on a mapping, so a claim stores in_use and then
passes a full barrier (a lock's atomic exchange) before its next load, which
orders it as the format's compare-and-swap would. Two such claims of one slot
would race: tests start a base-format reader only while nobody else claims.
It leaves readers_connected alone for the same reason.

Each field is stored on its own ("@" formats of one field): struct.pack_into
zeroes all the bytes it packs before it writes them, so packing the whole slot
to change its heartbeat would show the slot free for a moment.
"""

import secrets
import struct
import threading
import time
from dataclasses import dataclass

from region_format import READER_HEARTBEAT_OFFSET, READER_IN_USE_OFFSET, Region, payload_checksum

_barrier = threading.Lock()


def full_barrier() -> None:
    with _barrier:
        pass


@dataclass
class BaseRead:
    """One read of the latest slot. `still` says that no frame was begun in the
    slot while it was read (the header's write_index, read after the payload),
    so the bytes read are exactly what the producer published there."""

    frame_seq: int
    checksum_matches: bool
    still: bool
    payload: bytes


class BaseFormatReader:
    def __init__(self, region: Region):
        self.region = region
        self.index: int | None = None

    def claim(self) -> int | None:
        """Takes the first free slot; its index, or None when all are held."""
        for index in range(self.region.header()["reader_slots"]):
            if self.region.reader(index)["in_use"] != 0:
                continue
            offset = self.region.reader_offset(index)
            struct.pack_into("@I", self.region.buffer, offset + READER_IN_USE_OFFSET, 1)
            full_barrier()
            struct.pack_into("@Q", self.region.buffer, offset, secrets.randbits(63) | 1)
            self.index = index
            self.stamp()
            return index
        return None

    def stamp(self) -> None:
        """Stores a fresh heartbeat into the held slot."""
        assert self.index is not None, "no slot held"
        offset = self.region.reader_offset(self.index) + READER_HEARTBEAT_OFFSET
        struct.pack_into("@Q", self.region.buffer, offset, time.monotonic_ns())

    def release(self) -> None:
        """Clears reader_id, heartbeat, last_frame_seen and then in_use, in the
        format's order."""
        assert self.index is not None, "no slot held"
        offset = self.region.reader_offset(self.index)
        for field in range(3):
            struct.pack_into("@Q", self.region.buffer, offset + 8 * field, 0)
        struct.pack_into("@I", self.region.buffer, offset + READER_IN_USE_OFFSET, 0)
        self.index = None

    def read(self) -> BaseRead | None:
        """The latest frame as the base format reads it, or None before the
        first publication or for an empty, oversized or foreign slot."""
        header = self.region.header()
        latest, slots = header["last_published"], header["slots"]
        if latest == 0:
            return None
        index = (latest - 1) % slots
        slot = self.region.slot(index)
        if (
            not 0 < slot["payload_bytes"] <= header["frame_bytes_cap"]
            or slot["session_id"] != header["session_id"]
        ):
            return None
        payload = self.region.payload(index, slot["payload_bytes"])
        # Frame `latest`'s slot is begun again by frame latest + slots.
        still = self.region.header()["write_index"] < latest + slots
        if self.index is not None:
            self.stamp()
        return BaseRead(
            slot["frame_seq"], payload_checksum(payload) == slot["checksum"], still, payload
        )
