"""What a consumer does with each frame it receives: the minimal consumer
checks the frame's stamps; the realistic one also reads every byte (a numpy
sum, as the first step of real processing would) and then checks that the
stamps have not changed under it, which a zero-copy view of memory that the
producer reuses allows."""

from .frames import read_stamp
from .plan import REALISTIC


def check_stamps(data):
    """(counter, sent_ns) of an intact frame, or None."""
    return read_stamp(data)


def read_every_byte(data):
    """(counter, sent_ns) of a frame that stayed intact while all of it was read, or None."""
    import numpy

    before = read_stamp(data)
    if before is None:
        return None
    words = len(data) // 8
    total = int(numpy.frombuffer(data, numpy.uint64, count=words).sum())
    total += int(numpy.frombuffer(data, numpy.uint8, offset=words * 8).sum())
    return before if read_stamp(data) == before and total >= 0 else None


def frame_reader(plan):
    if plan.consumer == REALISTIC:
        import numpy  # noqa: F401  (imported before the measured window)

        return read_every_byte
    return check_stamps
