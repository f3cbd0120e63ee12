"""The frame every producer sends and every consumer checks.

A frame of n bytes carries its counter in its first 8 bytes and again in its
last 8 bytes, and the producer's time.monotonic_ns() at publication in the 8
bytes after the first counter. A consumer whose two counters differ holds a
frame that changed while it was being delivered or read.
"""

import struct

HEAD = struct.Struct("<QQ")
TAIL = struct.Struct("<Q")
MIN_FRAME_BYTES = HEAD.size + TAIL.size


def stamp(buf: bytearray, counter: int, sent_ns: int) -> None:
    HEAD.pack_into(buf, 0, counter, sent_ns)
    TAIL.pack_into(buf, len(buf) - TAIL.size, counter)


def read_stamp(data) -> tuple[int, int] | None:
    """(counter, sent_ns) of an intact frame; None when its two counters differ."""
    counter, sent_ns = HEAD.unpack_from(data, 0)
    if TAIL.unpack_from(data, len(data) - TAIL.size)[0] != counter:
        return None
    return counter, sent_ns
