"""An independent reading of the region format, written with struct and mmap.

The module's own readers must not be the only judge of the bytes a producer
writes; these helpers decode a region straight from the system's object: the
file under /dev/shm on Linux, the named file mapping on Windows.
"""

import mmap
import os
import struct
import sys
from collections.abc import Iterator
from contextlib import contextmanager
from typing import Any

MAGIC = 0x4B41564F5F53484D
ENDIAN_TAG = 0x01020304
SEED = 0x14650FB0739D0383
PRIME = 0x100000001B3

HEADER_FIELDS = (
    "magic version_major version_minor endian_tag producer_pid session_id static_gen features "
    "static_hash static_offset static_bytes_cap static_bytes slots slot_stride frames_offset "
    "frame_bytes_cap reader_slots reader_stride readers_offset control_offset control_per_reader "
    "control_stride publications frame_seq last_published readers_connected write_index frame_waiters"
).split()
HEADER = struct.Struct("<QIIIIQIIQ" + "I" * 14 + "QIIII")
SLOT_FIELDS = "session_id frame_seq sim_time payload_bytes tlv_count checksum".split()
SLOT = struct.Struct("<QQdIII")
# A slot's write_seq and the header's counters are shared atomically: they are
# read and written as one native 8- or 4-byte access ("@": copied whole),
# never byte by byte as the little-endian formats are.
WRITE_SEQ_OFFSET = 40
CHECKSUM_SKIPPED_OFFSET = 48
WRITE_INDEX_OFFSET = 120
LAST_PUBLISHED_OFFSET = 112
FRAME_SEQ_OFFSET = 104
FRAME_WAITERS_OFFSET = 124
FEATURE_NO_CHECKSUM = 1
FEATURE_AUTO_CHECKSUM = 2
FEATURE_PUBLICATION_COUNTER = 4
READER_FIELDS = "reader_id heartbeat last_frame_seen in_use".split()
READER = struct.Struct("<QQQI")
READER_HEARTBEAT_OFFSET = 8
READER_IN_USE_OFFSET = 24
READER_MARK_OFFSET = 32
assert HEADER.size == 128


REGION_DIRECTORY = "/dev/shm"


def region_path(name: str) -> str:
    """The file behind the region called NAME (Linux)."""
    return f"{REGION_DIRECTORY}/{name}"


def region_exists(name: str) -> bool:
    """Whether the system has an object of this name, asked without vorn_core."""
    if sys.platform == "win32":
        import ctypes
        from ctypes import wintypes

        kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
        kernel32.OpenFileMappingW.restype = wintypes.HANDLE
        kernel32.OpenFileMappingW.argtypes = [wintypes.DWORD, wintypes.BOOL, wintypes.LPCWSTR]
        handle = kernel32.OpenFileMappingW(0x0004, False, name)  # FILE_MAP_READ
        if not handle:
            return False
        kernel32.CloseHandle(handle)
        return True
    return os.path.exists(region_path(name))


def remove_leftover(name: str) -> None:
    """Removes what a failed test left under NAME; Windows removes it with its last holder."""
    if sys.platform != "win32" and os.path.exists(region_path(name)):
        os.unlink(region_path(name))


def fnv(data: bytes, h: int = SEED) -> int:
    for byte in data:
        h = ((h ^ byte) * PRIME) & 0xFFFFFFFFFFFFFFFF
    return h


def payload_checksum(data: bytes) -> int:
    h = fnv(data)
    return (h ^ (h >> 32)) & 0xFFFFFFFF


def align16(n: int) -> int:
    return (n + 15) & ~15


def stream_descriptor(
    stream_id: int,
    dtype_code: int,
    components: int,
    layout_code: int,
    bytes_per_elem: int,
    name: bytes,
    extra: bytes = b"",
) -> bytes:
    body = (
        struct.pack(
            "<IIIIIIII",
            stream_id,
            dtype_code,
            components,
            layout_code,
            bytes_per_elem,
            0,
            len(name),
            len(extra),
        )
        + name
        + extra
    )
    record = struct.pack("<II", 0x1000, len(body)) + body
    return record + bytes(align16(len(record)) - len(record))


def frame_record(stream_id: int, elem_count: int, data: bytes, record_type: int = 0x2000) -> bytes:
    record = (
        struct.pack("<IIIIII", record_type, 16 + len(data), stream_id, elem_count, len(data), 0)
        + data
    )
    return record + bytes(align16(len(record)) - len(record))


class Region:
    """A writable mmap of /dev/shm/NAME with accessors for its records."""

    def __init__(self, buffer: mmap.mmap):
        self.buffer = buffer

    def header(self) -> dict[str, int]:
        return dict(zip(HEADER_FIELDS, HEADER.unpack_from(self.buffer, 0), strict=True))

    def set_header(self, **fields: int) -> None:
        values = self.header() | fields
        HEADER.pack_into(self.buffer, 0, *(values[name] for name in HEADER_FIELDS))

    def slot_offset(self, index: int) -> int:
        header = self.header()
        return header["frames_offset"] + index * header["slot_stride"]

    def slot(self, index: int) -> dict[str, Any]:
        return dict(
            zip(SLOT_FIELDS, SLOT.unpack_from(self.buffer, self.slot_offset(index)), strict=True)
        )

    def set_slot(self, index: int, **fields: Any) -> None:
        values = self.slot(index) | fields
        SLOT.pack_into(
            self.buffer, self.slot_offset(index), *(values[name] for name in SLOT_FIELDS)
        )

    def write_seq(self, index: int) -> int:
        return int(
            struct.unpack_from("@Q", self.buffer, self.slot_offset(index) + WRITE_SEQ_OFFSET)[0]
        )

    def set_write_seq(self, index: int, value: int) -> None:
        struct.pack_into("@Q", self.buffer, self.slot_offset(index) + WRITE_SEQ_OFFSET, value)

    def checksum_skipped(self, index: int) -> int:
        return int(
            struct.unpack_from(
                "@I", self.buffer, self.slot_offset(index) + CHECKSUM_SKIPPED_OFFSET
            )[0]
        )

    def set_checksum_skipped(self, index: int, value: int) -> None:
        struct.pack_into(
            "@I", self.buffer, self.slot_offset(index) + CHECKSUM_SKIPPED_OFFSET, value
        )

    def frame_seq(self) -> int:
        return int(struct.unpack_from("@Q", self.buffer, FRAME_SEQ_OFFSET)[0])

    def frame_waiters(self) -> int:
        return int(struct.unpack_from("@I", self.buffer, FRAME_WAITERS_OFFSET)[0])

    def set_last_published(self, value: int) -> None:
        struct.pack_into("@I", self.buffer, LAST_PUBLISHED_OFFSET, value)

    def set_write_index(self, value: int) -> None:
        struct.pack_into("@I", self.buffer, WRITE_INDEX_OFFSET, value)

    def strict_latest_frame(self) -> list[tuple[int, int, bytes]] | None:
        """The latest frame as a reader that knows only checksums takes it:
        (stream_id, elem_count, data) per frame stream record, or None."""
        header = self.header()
        if header["last_published"] == 0:
            return None
        index = (header["last_published"] - 1) % header["slots"]
        slot = self.slot(index)
        if (
            not 0 < slot["payload_bytes"] <= header["frame_bytes_cap"]
            or slot["session_id"] != header["session_id"]
        ):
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
                records.append(
                    (stream_id, elem_count, payload[position + 24 : position + 24 + size])
                )
            position += align16(8 + length)
        return records

    def payload(self, index: int, length: int | None = None) -> bytes:
        start = self.slot_offset(index) + 64
        if length is None:
            length = self.slot(index)["payload_bytes"]
        return bytes(self.buffer[start : start + length])

    def write_payload(self, index: int, data: bytes) -> None:
        start = self.slot_offset(index) + 64
        self.buffer[start : start + len(data)] = data

    def directory(self) -> bytes:
        header = self.header()
        return bytes(
            self.buffer[header["static_offset"] : header["static_offset"] + header["static_bytes"]]
        )

    def reader_offset(self, index: int) -> int:
        header = self.header()
        return header["readers_offset"] + index * header["reader_stride"]

    def reader(self, index: int) -> dict[str, Any]:
        return dict(
            zip(
                READER_FIELDS,
                READER.unpack_from(self.buffer, self.reader_offset(index)),
                strict=True,
            )
        )

    def set_reader(self, index: int, **fields: Any) -> None:
        values = self.reader(index) | fields
        READER.pack_into(
            self.buffer, self.reader_offset(index), *(values[name] for name in READER_FIELDS)
        )

    def reader_mark(self, index: int) -> int:
        return int(
            struct.unpack_from("@Q", self.buffer, self.reader_offset(index) + READER_MARK_OFFSET)[0]
        )

    def set_reader_mark(self, index: int, value: int) -> None:
        struct.pack_into("@Q", self.buffer, self.reader_offset(index) + READER_MARK_OFFSET, value)

    def ring_positions(self, index: int) -> tuple[int, int]:
        header = self.header()
        return struct.unpack_from(
            "<QQ", self.buffer, header["control_offset"] + index * header["control_stride"]
        )

    def set_ring_positions(self, index: int, head: int, tail: int) -> None:
        header = self.header()
        struct.pack_into(
            "<QQ",
            self.buffer,
            header["control_offset"] + index * header["control_stride"],
            head,
            tail,
        )

    def snapshot(self) -> bytes:
        return bytes(self.buffer)


def _map_whole(name: str) -> mmap.mmap:
    if sys.platform != "win32":
        fd = os.open(region_path(name), os.O_RDWR)
        try:
            return mmap.mmap(fd, os.fstat(fd).st_size)
        finally:
            os.close(fd)
    # A tag name creates the object when it is absent, so absence is asked
    # first; the header tells how many bytes the region spans.
    if not region_exists(name):
        raise FileNotFoundError(name)
    with mmap.mmap(-1, HEADER.size, tagname=name) as head:
        fields = dict(zip(HEADER_FIELDS, HEADER.unpack_from(head, 0), strict=True))
    size = fields["frames_offset"] + fields["slots"] * fields["slot_stride"]
    return mmap.mmap(-1, max(HEADER.size, size), tagname=name)


@contextmanager
def mapped(name: str) -> Iterator[Region]:
    """Maps the whole object behind NAME. On Linux the map stays valid if the
    name goes and does not keep it; on Windows the map holds the name while open."""
    buffer = _map_whole(name)
    try:
        yield Region(buffer)
    finally:
        buffer.close()
