"""An independent reading of the region format, written with struct and mmap.

The module's own readers must not be the only judge of the bytes a producer
writes; these helpers decode a region straight from /dev/shm.
"""

import mmap
import os
import struct
from contextlib import contextmanager

MAGIC = 0x4B41564F5F53484D
ENDIAN_TAG = 0x01020304
SEED = 0x14650FB0739D0383
PRIME = 0x100000001B3

HEADER_FIELDS = (
    "magic version_major version_minor endian_tag reserved0 session_id static_gen features "
    "static_hash static_offset static_bytes_cap static_bytes slots slot_stride frames_offset "
    "frame_bytes_cap reader_slots reader_stride readers_offset control_offset control_per_reader "
    "control_stride reserved1 frame_seq last_published readers_connected write_index frame_waiters"
).split()
HEADER = struct.Struct("<QIIIIQIIQ" + "I" * 14 + "QIIII")
SLOT_FIELDS = "session_id frame_seq sim_time payload_bytes tlv_count checksum".split()
SLOT = struct.Struct("<QQdIII")
# A slot's write_seq and the header's counters are shared atomically: they are
# read and written as one native 8- or 4-byte access ("@": copied whole),
# never byte by byte as the little-endian formats are.
WRITE_SEQ_OFFSET = 40
LAST_PUBLISHED_OFFSET = 112
FRAME_WAITERS_OFFSET = 124
FEATURE_NO_CHECKSUM = 1
READER_FIELDS = "reader_id heartbeat last_frame_seen in_use".split()
READER = struct.Struct("<QQQI")
assert HEADER.size == 128


REGION_DIRECTORY = "/dev/shm"


def region_path(name: str) -> str:
    """The file behind the region called NAME."""
    return f"{REGION_DIRECTORY}/{name}"


def fnv(data: bytes, h: int = SEED) -> int:
    for byte in data:
        h = ((h ^ byte) * PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def payload_checksum(data: bytes) -> int:
    h = fnv(data)
    return (h ^ (h >> 32)) & 0xFFFFFFFF


def align16(n: int) -> int:
    return (n + 15) & ~15


def stream_descriptor(stream_id, dtype_code, components, layout_code, bytes_per_elem, name, extra=b""):
    body = struct.pack("<IIIIIIII", stream_id, dtype_code, components, layout_code, bytes_per_elem, 0,
                       len(name), len(extra)) + name + extra
    record = struct.pack("<II", 0x1000, len(body)) + body
    return record + bytes(align16(len(record)) - len(record))


def frame_record(stream_id, elem_count, data, record_type=0x2000):
    record = struct.pack("<IIIIII", record_type, 16 + len(data), stream_id, elem_count, len(data), 0) + data
    return record + bytes(align16(len(record)) - len(record))


class Region:
    """A writable mmap of /dev/shm/NAME with accessors for its records."""

    def __init__(self, buffer: mmap.mmap):
        self.buffer = buffer

    def header(self) -> dict:
        return dict(zip(HEADER_FIELDS, HEADER.unpack_from(self.buffer, 0)))

    def set_header(self, **fields) -> None:
        values = self.header() | fields
        HEADER.pack_into(self.buffer, 0, *(values[name] for name in HEADER_FIELDS))

    def slot_offset(self, index: int) -> int:
        header = self.header()
        return header["frames_offset"] + index * header["slot_stride"]

    def slot(self, index: int) -> dict:
        return dict(zip(SLOT_FIELDS, SLOT.unpack_from(self.buffer, self.slot_offset(index))))

    def set_slot(self, index: int, **fields) -> None:
        values = self.slot(index) | fields
        SLOT.pack_into(self.buffer, self.slot_offset(index), *(values[name] for name in SLOT_FIELDS))

    def write_seq(self, index: int) -> int:
        return struct.unpack_from("@Q", self.buffer, self.slot_offset(index) + WRITE_SEQ_OFFSET)[0]

    def set_write_seq(self, index: int, value: int) -> None:
        struct.pack_into("@Q", self.buffer, self.slot_offset(index) + WRITE_SEQ_OFFSET, value)

    def frame_waiters(self) -> int:
        return struct.unpack_from("@I", self.buffer, FRAME_WAITERS_OFFSET)[0]

    def set_last_published(self, value: int) -> None:
        struct.pack_into("@I", self.buffer, LAST_PUBLISHED_OFFSET, value)

    def strict_latest_frame(self) -> list[tuple[int, int, bytes]] | None:
        """The latest frame as a reader that knows only checksums takes it:
        (stream_id, elem_count, data) per frame stream record, or None."""
        header = self.header()
        if header["last_published"] == 0:
            return None
        index = (header["last_published"] - 1) % header["slots"]
        slot = self.slot(index)
        if not 0 < slot["payload_bytes"] <= header["frame_bytes_cap"] or slot["session_id"] != header["session_id"]:
            return None
        payload = self.payload(index)
        if payload_checksum(payload) != slot["checksum"]:
            return None
        records, position = [], 0
        while position + 8 <= len(payload):
            record_type, length = struct.unpack_from("<II", payload, position)
            if position + 8 + length > len(payload):
                break
            if record_type == 0x2000:
                if length < 16:
                    break
                stream_id, elem_count, size = struct.unpack_from("<III", payload, position + 8)
                if size > len(payload) - position - 24:
                    break
                records.append((stream_id, elem_count, payload[position + 24:position + 24 + size]))
            position += align16(8 + length)
        return records

    def payload(self, index: int, length: int | None = None) -> bytes:
        start = self.slot_offset(index) + 64
        if length is None:
            length = self.slot(index)["payload_bytes"]
        return bytes(self.buffer[start:start + length])

    def write_payload(self, index: int, data: bytes) -> None:
        start = self.slot_offset(index) + 64
        self.buffer[start:start + len(data)] = data

    def directory(self) -> bytes:
        header = self.header()
        return bytes(self.buffer[header["static_offset"]:header["static_offset"] + header["static_bytes"]])

    def reader_offset(self, index: int) -> int:
        header = self.header()
        return header["readers_offset"] + index * header["reader_stride"]

    def reader(self, index: int) -> dict:
        return dict(zip(READER_FIELDS, READER.unpack_from(self.buffer, self.reader_offset(index))))

    def set_reader(self, index: int, **fields) -> None:
        values = self.reader(index) | fields
        READER.pack_into(self.buffer, self.reader_offset(index), *(values[name] for name in READER_FIELDS))

    def ring_positions(self, index: int) -> tuple[int, int]:
        header = self.header()
        return struct.unpack_from("<QQ", self.buffer, header["control_offset"] + index * header["control_stride"])

    def set_ring_positions(self, index: int, head: int, tail: int) -> None:
        header = self.header()
        struct.pack_into("<QQ", self.buffer, header["control_offset"] + index * header["control_stride"], head, tail)

    def snapshot(self) -> bytes:
        return bytes(self.buffer)


@contextmanager
def mapped(name: str):
    """Maps the whole object behind NAME; the map stays valid if the name goes."""
    fd = os.open(region_path(name), os.O_RDWR)
    try:
        buffer = mmap.mmap(fd, os.fstat(fd).st_size)
    finally:
        os.close(fd)
    try:
        yield Region(buffer)
    finally:
        buffer.close()
