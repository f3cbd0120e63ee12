"""The demo's producer process: publishes frames at a steady rate, applies
the consumers' control messages and reaps readers that have gone quiet."""

import signal
import time
from collections import Counter
from multiprocessing.synchronize import Event
from typing import Any

import demo_control
import demo_frames
import demo_parent
import vorn_core

REAP_TIMEOUT_NS = 2_000_000_000
REAP_EVERY_NS = 250_000_000
REPORT_EVERY_NS = 250_000_000
LONGEST_PAUSE_MS = 2_000
RATE_LIMITS = (1, 2_000)
# Consumers keep at most one frame's views while the producer reuses slots
# in turn, so more slots give a reader longer before its frame is rewritten.
FRAME_SLOTS = 8
FRAME_BYTES_CAP = 16_384
IDLE_SLEEP_S = 0.002
FINAL_DRAIN_POLLS = 64


class Producer:
    def __init__(self, server: vorn_core.Server, rate: int):
        self.server = server
        self.rate = rate
        self.published = 0
        self.sim_time = 0.0
        self.paused_until_ns = 0
        self.pauses = 0
        self.rate_changes = 0
        self.reaps = 0
        self.received: Counter[int] = Counter()
        self.reader_of: dict[int, int] = {}

    def publish_due(self, now_ns: int, next_frame_ns: int) -> int:
        """Publishes the frame that is due and returns when the next one is."""
        if now_ns < self.paused_until_ns:
            return max(next_frame_ns, self.paused_until_ns)
        if now_ns < next_frame_ns:
            return next_frame_ns
        self.sim_time += 1.0 / self.rate
        if not demo_frames.publish(self.server, self.published + 1, self.sim_time):
            raise RuntimeError(f"publishing frame {self.published + 1} failed")
        self.published += 1
        period_ns = 1_000_000_000 // self.rate
        # After a stall, carry on at the steady rate instead of catching up in a burst.
        return max(next_frame_ns + period_ns, now_ns)

    def apply_control(self, now_ns: int) -> int:
        """Applies the messages waiting in the control rings; returns how many were drained."""
        drained = self.server.poll_control()
        for polled in drained:
            message = demo_control.decode(polled)
            if message is None:
                continue
            self.received[message.consumer] += 1
            if message.kind == demo_control.HELLO:
                self.reader_of[message.reader_id] = message.consumer
            elif message.kind == demo_control.PAUSE:
                self.paused_until_ns = now_ns + min(message.value, LONGEST_PAUSE_MS) * 1_000_000
                self.pauses += 1
            elif message.kind == demo_control.RATE:
                self.rate = min(max(message.value, RATE_LIMITS[0]), RATE_LIMITS[1])
                self.rate_changes += 1
        return len(drained)

    def stats(self, now_ns: int, final: bool = False) -> dict[str, Any]:
        return {
            "published": self.published,
            "rate": self.rate,
            "paused": now_ns < self.paused_until_ns,
            "pauses": self.pauses,
            "rate_changes": self.rate_changes,
            "reaps": self.reaps,
            "received": dict(self.received),
            "reader_of": dict(self.reader_of),
            "final": final,
        }


def run(name: str, rate: int, stop: Event, reports: Any) -> None:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
    server = vorn_core.Server()
    if not server.create(
        name, slots=FRAME_SLOTS, frame_bytes_cap=FRAME_BYTES_CAP, streams=demo_frames.STREAMS
    ):
        reports.put(("failed", "producer", 0, f"could not create: {server.last_error}"))
        raise SystemExit(1)
    producer = Producer(server, rate)
    reports.put(("ready", "producer", 0, None))
    now = time.monotonic_ns()
    next_frame, next_reap, next_report = now, now + REAP_EVERY_NS, now + REPORT_EVERY_NS
    try:
        while not stop.is_set() and demo_parent.alive():
            now = time.monotonic_ns()
            next_frame = producer.publish_due(now, next_frame)
            producer.apply_control(now)
            if now >= next_reap:
                producer.reaps += server.reap_stale_readers(now, REAP_TIMEOUT_NS)
                next_reap = now + REAP_EVERY_NS
            if now >= next_report:
                reports.put(("stats", "producer", 0, producer.stats(now)))
                next_report = now + REPORT_EVERY_NS
            time.sleep(min(IDLE_SLEEP_S, max(0, next_frame - time.monotonic_ns()) / 1e9))
        # The consumers have finished: take what they sent last.
        for _ in range(FINAL_DRAIN_POLLS):
            if not producer.apply_control(time.monotonic_ns()):
                break
        reports.put(("stats", "producer", 0, producer.stats(time.monotonic_ns(), final=True)))
    finally:
        server.destroy()
