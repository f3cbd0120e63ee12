"""A producer streaming frames to three consumer processes through one region.

The producer publishes a counter, a moving float32 point cloud and a small
RGB image at a steady rate. Each consumer reads the newest frames, checks
that the three streams agree with the frame's counter and sim_time, and
sends control messages back: one pauses the producer for a moment, one
halves its rate, one restores it. The producer applies them and reaps
readers whose heartbeat has gone quiet. Once a second the terminal shows
what an Inspector sees in the region next to the counters the processes
report.

    python examples/demo.py [--seconds N] [--rate HZ] [--name REGION]

The last line printed is a JSON summary. The exit code is 0 when every
consumer checked frames without a fault and the producer received every
message the consumers sent, 130 after Ctrl-C, 1 otherwise.
"""

import argparse
import contextlib
import json
import multiprocessing
import os
import queue
import signal
import sys
import time
from collections.abc import Iterator, Sequence
from multiprocessing.process import BaseProcess
from multiprocessing.synchronize import Event
from types import FrameType
from typing import Any

import demo_consumer
import demo_producer
import demo_status
import vorn_core
from vorn_tools.inspect.report import frame_rate, read_report

CONSUMERS = 3
START_TIMEOUT_S = 60
JOIN_TIMEOUT_S = 20
REFRESH_S = 1.0
DRAIN_LIMIT = 10_000
_CLEAR_SCREEN = "\033[H\033[J"


class Reports:
    """Drains the processes' reports and keeps the latest of each."""

    def __init__(self, channel: Any) -> None:
        self.channel = channel
        self.ready: set[tuple[str, int]] = set()
        self.failures: list[str] = []
        self.producer: dict[str, Any] = {}
        self.consumers: dict[int, dict[str, Any]] = {}

    def drain(self, wait_s: float = 0.0) -> None:
        """Takes reports until none arrives for the rest of wait_s (a bounded number at most)."""
        deadline = time.monotonic() + wait_s
        for _ in range(DRAIN_LIMIT):
            try:
                kind, role, index, body = self.channel.get(
                    timeout=max(0.0, deadline - time.monotonic())
                )
            except queue.Empty:
                return
            if kind == "ready":
                self.ready.add((role, index))
            elif kind == "failed":
                self.failures.append(f"{role} {index}: {body}")
            elif role == "producer":
                self.producer = body
            else:
                self.consumers[index] = body

    def wait_ready(
        self, wanted: set[tuple[str, int]], processes: list[BaseProcess], interrupt: "Interrupt"
    ) -> bool:
        deadline = time.monotonic() + START_TIMEOUT_S
        while not wanted <= self.ready:
            if (
                interrupt.requested
                or self.failures
                or time.monotonic() > deadline
                or not all(p.is_alive() for p in processes)
            ):
                return False
            self.drain(0.1)
        return True


class Interrupt:
    """Turns Ctrl-C into a flag the loops check, so no wait is broken off halfway."""

    def __init__(self) -> None:
        self.requested = False
        signal.signal(signal.SIGINT, self._handle)

    def _handle(self, _signum: int, _frame: FrameType | None) -> None:
        self.requested = True

    @contextlib.contextmanager
    def deferred_to_parent(self) -> Iterator[None]:
        """Children started inside inherit an ignored SIGINT, so Ctrl-C reaches only this process."""
        signal.signal(signal.SIGINT, signal.SIG_IGN)
        try:
            yield
        finally:
            signal.signal(signal.SIGINT, self._handle)


def join(processes: list[BaseProcess], reports: Reports) -> None:
    """Joins the processes, draining reports meanwhile so none blocks on a full queue."""
    deadline = time.monotonic() + JOIN_TIMEOUT_S
    while any(p.is_alive() for p in processes) and time.monotonic() < deadline:
        reports.drain(0.05)
    for process in processes:
        if process.is_alive():
            reports.failures.append(f"{process.name} did not stop; terminated")
            process.terminate()
        process.join()
    reports.drain()


class Monitor:
    """The once-a-second status table."""

    def __init__(self, name: str, inspector: vorn_core.Inspector, reports: Reports):
        self.name = name
        self.inspector = inspector
        self.reports = reports
        self.started_ns = time.monotonic_ns()
        self.previous_frame = (self.report()["frame_seq"], self.started_ns)
        self.previous_seen: dict[int, tuple[int, int]] = {}
        self.clear = sys.stdout.isatty()

    def report(self) -> dict[str, Any]:
        report = read_report(self.inspector)
        if report is None:
            raise RuntimeError(f"the inspector lost region {self.name!r}")
        return report

    def refresh(self) -> None:
        report = self.report()
        now = time.monotonic_ns()
        sample = (report["frame_seq"], now)
        seen_rates = {}
        for index, stats in self.reports.consumers.items():
            sample_seen = (stats["seen"], stats["at_ns"])
            seen_rates[index] = frame_rate(self.previous_seen.get(index), sample_seen)
            self.previous_seen[index] = sample_seen
        text = demo_status.live_table(
            self.name,
            (now - self.started_ns) / 1e9,
            report,
            now,
            frame_rate(self.previous_frame, sample),
            self.reports.producer,
            self.reports.consumers,
            seen_rates,
        )
        self.previous_frame = sample
        print(f"{_CLEAR_SCREEN}{text}" if self.clear else f"{text}\n", flush=True)


def summarize(
    reports: Reports, processes: Sequence[BaseProcess], interrupted: bool, left_behind: bool
) -> dict[str, Any]:
    producer = reports.producer
    received = producer.get("received", {})
    consumers = []
    for index in range(CONSUMERS):
        stats = reports.consumers.get(index, {})
        consumers.append(
            {
                "index": index,
                "frames_seen": stats.get("seen", 0),
                "checked_ok": stats.get("verified", 0),
                "overtaken": stats.get("overtaken", 0),
                "skipped": stats.get("skipped", 0),
                "faults": stats.get("faults", 0),
                "first_fault": stats.get("first_fault"),
                "messages_sent": stats.get("sent", 0),
                "messages_received": received.get(index, 0),
            }
        )
    ok = (
        not interrupted
        and not left_behind
        and not reports.failures
        and all(p.exitcode == 0 for p in processes)
        and bool(producer.get("final"))
        and all(reports.consumers.get(c["index"], {}).get("final") for c in consumers)
        and all(
            c["checked_ok"] > 0
            and c["faults"] == 0
            and c["messages_sent"] > 0
            and c["messages_received"] == c["messages_sent"]
            for c in consumers
        )
    )
    return {
        "ok": ok,
        "interrupted": interrupted,
        "frames_published": producer.get("published", 0),
        "pauses_applied": producer.get("pauses", 0),
        "rate_changes_applied": producer.get("rate_changes", 0),
        "reaps": producer.get("reaps", 0),
        "consumers": consumers,
        "failures": reports.failures,
        "exit_codes": {p.name: p.exitcode for p in processes},
        "left_in_dev_shm": left_behind,
    }


def region_left_behind(name: str) -> bool:
    """True when the region's name is still in /dev/shm after every process of the demo let go.

    A name left by holders that died (a process that had to be terminated)
    is removed by the attempt to open it; a name that is still there belongs
    to a region somebody else holds, and is not ours to remove.
    """
    path = os.path.join("/dev/shm", name.lstrip("/"))
    if os.path.exists(path):
        probe = vorn_core.Inspector()
        probe.open(name)
        probe.close()
    return os.path.exists(path)


def stream(
    args: argparse.Namespace,
    reports: Reports,
    interrupt: Interrupt,
    started: list[BaseProcess],
    producer: BaseProcess,
    consumers: Sequence[BaseProcess],
    go: Event,
    end_ns: Any,
) -> None:
    """Starts the processes, adding each to started, and shows the status table until the time is up."""
    with interrupt.deferred_to_parent():
        producer.start()
    started.append(producer)
    if not reports.wait_ready({("producer", 0)}, started, interrupt):
        return
    with interrupt.deferred_to_parent():
        for consumer in consumers:
            consumer.start()
            started.append(consumer)
    if not reports.wait_ready({("consumer", i) for i in range(CONSUMERS)}, started, interrupt):
        return
    inspector = vorn_core.Inspector()
    if not inspector.open(args.name):
        reports.failures.append(f"the inspector could not open region {args.name!r}")
        return
    try:
        monitor = Monitor(args.name, inspector, reports)
        end_ns.value = time.monotonic_ns() + int(args.seconds * 1e9)
        go.set()
        while not interrupt.requested and time.monotonic_ns() < end_ns.value:
            reports.drain(min(REFRESH_S, max(0.0, (end_ns.value - time.monotonic_ns()) / 1e9)))
            if not interrupt.requested:
                monitor.refresh()
    finally:
        inspector.close()


def stop(
    started: list[BaseProcess],
    reports: Reports,
    stop_consumers: Event,
    stop_producer: Event,
    go: Event,
) -> None:
    """Stops the consumers first, so that the producer's last poll takes every message they sent."""
    stop_consumers.set()
    go.set()
    join(started[1:], reports)
    stop_producer.set()
    join(started[:1], reports)


def run(args: argparse.Namespace) -> int:
    interrupt = Interrupt()
    context = multiprocessing.get_context("spawn")
    reports = Reports(context.Queue())
    stop_consumers, stop_producer, go = context.Event(), context.Event(), context.Event()
    end_ns = context.Value("q", 0)
    producer = context.Process(
        target=demo_producer.run,
        name="producer",
        args=(args.name, args.rate, stop_producer, reports.channel),
    )
    consumers = [
        context.Process(
            target=demo_consumer.run,
            name=f"consumer {index}",
            args=(index, args.name, args.rate, go, stop_consumers, end_ns, reports.channel),
        )
        for index in range(CONSUMERS)
    ]
    started: list[BaseProcess] = []
    try:
        stream(args, reports, interrupt, started, producer, consumers, go, end_ns)
    finally:
        stop(started, reports, stop_consumers, stop_producer, go)
    if len(started) < 1 + CONSUMERS and not interrupt.requested and not reports.failures:
        reports.failures.append("the processes did not start")
    summary = summarize(
        reports, [producer] + consumers, interrupt.requested, region_left_behind(args.name)
    )
    print(demo_status.final_table(reports.producer, reports.consumers))
    print(f"columns:\n{demo_status.legend()}")
    for failure in reports.failures:
        print(f"failure: {failure}")
    print(json.dumps(summary), flush=True)
    if interrupt.requested:
        return 130
    return 0 if summary["ok"] else 1


def parse_args(argv: list[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--seconds", type=float, default=10.0, help="how long to stream (default 10)"
    )
    parser.add_argument(
        "--rate", type=int, default=200, help="frames per second to publish (default 200)"
    )
    parser.add_argument("--name", default=f"vorn-demo-{os.getpid()}", help="the region's name")
    args = parser.parse_args(argv)
    if args.seconds <= 0:
        parser.error("--seconds must be positive")
    if not 1 <= args.rate <= demo_producer.RATE_LIMITS[1]:
        parser.error(f"--rate must be between 1 and {demo_producer.RATE_LIMITS[1]}")
    return args


def main(argv: list[str] | None = None) -> int:
    return run(parse_args(argv))


if __name__ == "__main__":
    sys.exit(main())
