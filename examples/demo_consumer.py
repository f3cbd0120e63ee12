"""A demo consumer process: waits for each new frame, checks it, and sends
control messages back to the producer.

It sleeps in wait_frame between frames instead of polling, and asks
frame_intact whether the frame it checked was rewritten meanwhile."""

import signal
import time
from multiprocessing.synchronize import Event
from typing import Any

import demo_control
import demo_frames
import demo_parent
import vorn_core

# The longest a wait lasts, so that a stop request is seen in good time.
MAX_WAIT_S = 0.05
STATUS_EVERY_NS = 1_000_000_000
REPORT_EVERY_NS = 250_000_000
OPEN_TIMEOUT_NS = 10_000_000_000
GO_TIMEOUT_S = 60


def requests_of(index: int, rate: int) -> list[tuple[float, int, int]]:
    """What consumer index asks of the producer, at which fraction of the run.

    Together they pause the stream for a moment, halve its rate and restore it.
    """
    return {
        0: [(0.25, demo_control.PAUSE, 300)],
        1: [(0.45, demo_control.RATE, max(1, rate // 2))],
        2: [(0.70, demo_control.RATE, rate)],
    }.get(index, [])


class Consumer:
    def __init__(self, index: int, client: vorn_core.Client):
        self.index = index
        self.client = client
        self.last_frame_id = 0
        self.seen = 0
        self.skipped = 0
        self.verified = 0
        self.overtaken = 0
        self.faults = 0
        self.first_fault: str | None = None
        self.empty_reads = 0
        self.sent = 0
        self.refused = 0

    def send(self, kind: int, value: int = 0) -> None:
        if self.client.send_control(kind, demo_control.encode(self.index, value)):
            self.sent += 1
        else:
            self.refused += 1

    def read(self, timeout: float) -> None:
        """Waits up to timeout seconds for a frame newer than the last one and checks it."""
        frame = self.client.wait_frame(timeout=timeout)
        if frame is None:
            self.empty_reads += 1
            return
        frame_id = frame["__metadata__"]["frame_id"]
        if self.last_frame_id:
            self.skipped += max(0, frame_id - self.last_frame_id - 1)
        self.last_frame_id = frame_id
        self.seen += 1
        verdict = demo_frames.check(frame)
        if verdict == demo_frames.OK and not self.client.frame_intact(frame):
            verdict = demo_frames.OVERTAKEN
        if verdict == demo_frames.OK:
            self.verified += 1
        elif verdict == demo_frames.OVERTAKEN:
            self.overtaken += 1
        else:
            self.faults += 1
            self.first_fault = self.first_fault or verdict

    def stats(self, final: bool = False) -> dict[str, Any]:
        return {
            "at_ns": time.monotonic_ns(),
            "seen": self.seen,
            "skipped": self.skipped,
            "verified": self.verified,
            "overtaken": self.overtaken,
            "faults": self.faults,
            "first_fault": self.first_fault,
            "empty_reads": self.empty_reads,
            "sent": self.sent,
            "refused": self.refused,
            "last_frame_id": self.last_frame_id,
            "final": final,
        }


def open_client(name: str, stop: Event) -> vorn_core.Client | None:
    client = vorn_core.Client()
    deadline = time.monotonic_ns() + OPEN_TIMEOUT_NS
    while not stop.is_set() and time.monotonic_ns() < deadline:
        if client.open(name):
            return client
        time.sleep(0.05)
    return None


def run(
    index: int, name: str, rate: int, go: Event, stop: Event, end_ns: Any, reports: Any
) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    client = open_client(name, stop)
    if client is None:
        reports.put(("failed", "consumer", index, f"could not open region {name!r}"))
        raise SystemExit(1)
    consumer = Consumer(index, client)
    try:
        consumer.send(demo_control.HELLO)
        reports.put(("ready", "consumer", index, None))
        go.wait(GO_TIMEOUT_S)
        start = time.monotonic_ns()
        end = end_ns.value
        # Stopped before the run began, end is still 0 and nothing is requested.
        pending = [
            (start + int(fraction * (end - start)), kind, value)
            for fraction, kind, value in requests_of(index, rate)
            if end > start
        ]
        next_status = start + STATUS_EVERY_NS
        next_report = start + REPORT_EVERY_NS
        while not stop.is_set() and demo_parent.alive():
            due = min([next_status, next_report] + [request[0] for request in pending])
            consumer.read(min(MAX_WAIT_S, max(0, due - time.monotonic_ns()) / 1e9))
            now = time.monotonic_ns()
            for request in [request for request in pending if request[0] <= now]:
                consumer.send(request[1], request[2])
                pending.remove(request)
            if now >= next_status:
                consumer.send(demo_control.STATUS, consumer.seen)
                next_status = now + STATUS_EVERY_NS
            if now >= next_report:
                reports.put(("stats", "consumer", index, consumer.stats()))
                next_report = now + REPORT_EVERY_NS
        consumer.send(demo_control.STATUS, consumer.seen)
        reports.put(("stats", "consumer", index, consumer.stats(final=True)))
    finally:
        client.close()
