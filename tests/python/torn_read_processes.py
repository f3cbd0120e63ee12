"""The producer and consumer processes of the torn-read stress test.

The producer counts every call that writes into the region on a shared
guard: odd while such a call runs, even between calls. A consumer that reads
the same even guard before get_latest_frame and after copying its result
knows that the region did not change in between, so whatever it was given
must be exactly the frame the region held; and when that frame was still
being rebuilt in place (the producer stopped between two appends) the reader
must have refused it. Windows in which the guard moved only say that the
copy may postdate the checksum test, and are counted apart.
"""

from collections import Counter

import vorn_core
from frame_pattern import DIRECTORY, FRAME_BYTES_CAP, copy_frame, frame_problem, frame_streams, sim_time
from region_format import mapped

_LAST_PUBLISHED_OFFSET = 112
_WRITE_INDEX_OFFSET = 120


def produce(name: str, slots: int, guard, stop, ready) -> int:
    """Publishes frames 1, 2, ... as fast as it can until stop is set;
    returns the number published."""
    server = vorn_core.Server()
    assert server.create(name, slots=slots, reader_slots=8, frame_bytes_cap=FRAME_BYTES_CAP,
                         control_per_reader=0, streams=DIRECTORY)
    k = 0
    while not stop.value:
        k += 1
        guard.value += 1
        frame = server.begin_frame()
        guard.value += 1
        for stream_id, elem_count, data in frame_streams(k):
            guard.value += 1
            appended = server.append_stream(frame, stream_id, data, elem_count)
            guard.value += 1
            assert appended, f"frame {k}: append of stream {stream_id} refused"
        guard.value += 1
        published = server.publish_frame(frame, sim_time(k))
        guard.value += 1
        assert published, f"frame {k} not published"
        if k == 1:
            ready.set()
    server.destroy()
    return k


def _positions(buffer) -> tuple[int, int]:
    last_published = int.from_bytes(buffer[_LAST_PUBLISHED_OFFSET:_LAST_PUBLISHED_OFFSET + 4], "little")
    write_index = int.from_bytes(buffer[_WRITE_INDEX_OFFSET:_WRITE_INDEX_OFFSET + 4], "little")
    return last_published, write_index


def consume(name: str, slots: int, reads: int, guard) -> dict:
    """Reads the latest frame `reads` times and classifies every result."""
    client = vorn_core.Client()
    assert client.open(name)
    counts = Counter()
    problems = []
    with mapped(name) as region:
        buffer = region.buffer
        for _ in range(reads):
            before = guard.value
            frame = client.get_latest_frame()
            if frame is None:
                last_published, write_index = _positions(buffer)
                still = guard.value == before and before % 2 == 0
                # One frame at most is in flight; it rebuilds the latest
                # frame's own slot only when slots is 1.
                rebuilding_latest = write_index != last_published and (write_index - last_published) % slots == 0
                if not still:
                    counts["rejected_while_written"] += 1
                elif rebuilding_latest:
                    counts["rejected_torn_slot"] += 1
                else:
                    counts["rejected_complete_frame"] += 1
                    problems.append(f"frame {last_published} was complete and still, yet refused")
                continue
            copied = copy_frame(frame)
            del frame
            last_published, _ = _positions(buffer)
            still = guard.value == before and before % 2 == 0
            problem = frame_problem(copied)
            if problem is None and still and copied[0] != last_published:
                problem = f"frame {copied[0]} returned while frame {last_published} was the latest"
            if problem is None:
                counts["accepted_consistent"] += 1
            elif still:
                counts["accepted_inconsistent"] += 1
                problems.append(problem)
            else:
                counts["changed_after_acceptance"] += 1
    client.close()
    return {"counts": dict(counts), "problems": problems[:5]}
