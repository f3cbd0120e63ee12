"""The producer and consumer processes of one run. The measuring loops are
the same for every peer; only the Sender and Receiver differ.

A frame of n bytes carries its counter in its first 8 bytes and again in its
last 8 bytes, and the producer's time.monotonic_ns() at publication in the 8
bytes after the first counter. A consumer whose two counters differ holds a
frame that changed while it was being delivered or read. The minimal consumer
checks the stamps; the realistic one also reads every byte (a numpy sum, as
the first step of real processing would) and then checks that the stamps have
not changed under it, which a zero-copy view of reused memory allows.

Every process of a run agrees on three moments of the machine-wide monotonic
clock: publishing starts at go, measuring at measure, and both stop at end.
Each process reports through the results queue: ("ready", role, None) once its
side is open, then ("done", role, report) or ("error", role, traceback).
"""

import os
import struct
import time
import traceback
from dataclasses import dataclass

from ..peers import PEERS_BY_NAME
from ..peers.base import END
from .cases import REALISTIC

HEAD = struct.Struct("<QQ")
TAIL = struct.Struct("<Q")
MIN_FRAME_BYTES = HEAD.size + TAIL.size

GO_TIMEOUT_S = 60
# A consumer keeps polling while frames keep coming; once nothing new has come
# for this long it stops spinning: the minimal consumer yields its core after
# each empty poll (with more processes than cores the producer it waits for
# may be waiting to run), the waiting ones wait in their receiver.
SPIN_NS = 50_000
WAIT_TIMEOUT_S = 0.05


@dataclass(frozen=True)
class Timeline:
    go_ns: int
    measure_ns: int
    end_ns: int

    @classmethod
    def starting_at(cls, go_ns: int, plan) -> "Timeline":
        measure_ns = go_ns + int(plan.warmup_s * 1e9)
        return cls(go_ns, measure_ns, measure_ns + int(plan.seconds * 1e9))


def sleep_until(deadline_ns: int) -> None:
    remaining = deadline_ns - time.monotonic_ns()
    if remaining > 0:
        time.sleep(remaining / 1e9)


def read_stamp(data) -> tuple[int, int] | None:
    """(counter, sent_ns) of an intact frame; None when its two counters differ."""
    counter, sent_ns = HEAD.unpack_from(data, 0)
    intact = TAIL.unpack_from(data, len(data) - TAIL.size)[0] == counter
    return (counter, sent_ns) if intact else None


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


def role_main(plan, role, link, results, go, start_ns) -> None:
    """The body of the producer's process (role "producer") or of a consumer's."""
    peer = PEERS_BY_NAME[plan.peer]
    producing = role == "producer"
    try:
        side = peer.sender(plan, link) if producing else peer.receiver(plan, link)
    except BaseException:
        results.put(("error", role, traceback.format_exc()))
        return
    try:
        results.put(("ready", role, None))
        if not go.wait(GO_TIMEOUT_S):
            raise TimeoutError("the coordinator never gave the start signal")
        measure = publish_frames if producing else consume_frames
        report = measure(plan, side, Timeline.starting_at(start_ns.value, plan))
    except BaseException:
        results.put(("error", role, traceback.format_exc()))
        return
    finally:
        side.close()
    results.put(("done", role, report))


def publish_frames(plan, sender, timeline) -> dict:
    frame = bytearray(plan.frame_bytes)
    period_ns = int(1e9 / plan.paced_hz) if plan.paced_hz else 0
    due_ns = timeline.go_ns
    counter = 0
    measured_from = None
    sleep_until(timeline.go_ns)
    while True:
        now = time.monotonic_ns()
        if now >= timeline.end_ns:
            break
        if measured_from is None and now >= timeline.measure_ns:
            measured_from = (counter, time.process_time())
        if period_ns:
            if now < due_ns:
                time.sleep((due_ns - now) / 1e9)
                continue
            due_ns = max(due_ns + period_ns, now)
        counter += 1
        HEAD.pack_into(frame, 0, counter, time.monotonic_ns())
        TAIL.pack_into(frame, len(frame) - TAIL.size, counter)
        sender.publish(frame)
    cpu_end = time.process_time()
    sender.finish()
    first_counter, cpu_start = measured_from or (counter, cpu_end)
    seconds = (timeline.end_ns - timeline.measure_ns) / 1e9
    return {"published": counter - first_counter, "cpu_s": cpu_end - cpu_start, "seconds": seconds}


def consume_frames(plan, receiver, timeline) -> dict:
    latest_value = PEERS_BY_NAME[plan.peer].latest_value
    checks_intact = plan.mode.consumer == REALISTIC
    if checks_intact:
        import numpy  # noqa: F401  (imported before the measured window)
    read = read_every_byte if checks_intact else read_stamp
    seen = bad = 0
    flagged = 0  # frames the transport's own check said were rewritten under the reader
    missed = 0  # frames whose stamps changed although that check said they were intact
    latencies_ns = []
    last_new_ns = time.monotonic_ns()
    cpu_start = cpu_end = None
    while True:
        data = receiver.receive()
        now = time.monotonic_ns()
        if cpu_start is None and now >= timeline.measure_ns:
            cpu_start = time.process_time()
        if data is END:
            break
        if data is None:
            if now >= timeline.end_ns:
                break
            if now - last_new_ns > SPIN_NS:
                if plan.waits:
                    receiver.wait(WAIT_TIMEOUT_S)
                else:
                    os.sched_yield()
            continue
        last_new_ns = now
        if not timeline.measure_ns <= now < timeline.end_ns:
            if latest_value and now >= timeline.end_ns:
                break
            continue
        frame_stamp = read(data)
        data = None
        intact = receiver.intact() if checks_intact else None
        flagged += intact is False
        if frame_stamp is None:
            bad += 1
            missed += intact is True
            continue
        if intact is False:
            continue  # a consumer with that check discards what it computed
        seen += 1
        if plan.paced_hz:
            latencies_ns.append(now - frame_stamp[1])
        cpu_end = time.process_time()
    cpu_s = (cpu_end - cpu_start) if cpu_start is not None and cpu_end is not None else 0.0
    counts = {"seen": seen, "bad": bad, "flagged": flagged, "missed": missed}
    return {**counts, "latencies_ns": latencies_ns, "cpu_s": cpu_s}
