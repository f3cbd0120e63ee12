"""The frame every producer sends and what a consumer does with it.

A frame of n bytes carries its counter in its first 8 bytes and again in its
last 8 bytes, and the producer's time.monotonic_ns() at publication in the 8
bytes after the first counter. A consumer whose two counters differ holds a
frame that changed while it was being delivered or read. The minimal consumer
checks the stamps; the realistic one also reads every byte (a numpy sum, as
the first step of real processing would) and then checks that the stamps have
not changed under it, which a zero-copy view of reused memory allows.
"""

import struct

from .cases import REALISTIC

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


def read_every_byte(data) -> tuple[int, int] | None:
    """The stamp of a frame that stayed intact while all of it was read, or None."""
    import numpy

    before = read_stamp(data)
    if before is None:
        return None
    words = len(data) // 8
    total = int(numpy.frombuffer(data, numpy.uint64, count=words).sum())
    total += int(numpy.frombuffer(data, numpy.uint8, offset=words * 8).sum())
    return before if read_stamp(data) == before and total >= 0 else None


def frame_reader(plan):
    if plan.mode.consumer == REALISTIC:
        import numpy  # noqa: F401  (imported before the measured window)

        return read_every_byte
    return read_stamp
