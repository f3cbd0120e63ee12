"""Runs one run of a case: starts the producer, then the consumers once the
producer's side exists, gives them a common start time, samples the rest of
the machine's load over the measured window, and gathers their reports. Every
wait is bounded; a process that fails or overstays fails the run, never the
suite."""

import multiprocessing
import queue
import time
from dataclasses import dataclass, field

from .load import OtherLoad
from .peers import PEERS_BY_NAME
from .processes import consumer_main, producer_main
from .timeline import Timeline, sleep_until

READY_TIMEOUT_S = 30
START_DELAY_S = 0.05
FINISH_GRACE_S = 20
JOIN_TIMEOUT_S = 5


@dataclass
class CaseResult:
    plan: object
    published: int = 0
    producer_cpu_s: float = 0.0
    seconds: float = 0.0
    consumer_seen: list = field(default_factory=list)
    consumer_cpu_s: list = field(default_factory=list)
    bad_frames: int = 0
    flagged_frames: int = 0  # told apart by the transport's own intact check
    missed_frames: int = 0  # changed although that check said intact
    latencies_ns: list = field(default_factory=list)
    other_load: float | None = None  # cores the rest of the machine kept busy meanwhile
    error: str | None = None

    @property
    def published_per_s(self) -> float:
        return self.published / self.seconds if self.seconds else 0.0

    @property
    def frames_per_s(self) -> list:
        return [seen / self.seconds for seen in self.consumer_seen] if self.seconds else []

    @property
    def cpu_us_per_frame(self) -> float | None:
        return self.producer_cpu_s / self.published * 1e6 if self.published else None

    @property
    def consumer_cpu_us_per_frame(self) -> float | None:
        """Mean over consumers of each one's CPU time per frame it took."""
        costs = [
            cpu / seen * 1e6
            for cpu, seen in zip(self.consumer_cpu_s, self.consumer_seen, strict=True)
            if seen
        ]
        return sum(costs) / len(costs) if costs else None


class CaseFailed(Exception):
    pass


def run_case(plan) -> CaseResult:
    peer = PEERS_BY_NAME[plan.peer]
    ctx = multiprocessing.get_context("spawn")
    results = ctx.Queue()
    go = ctx.Event()
    start_ns = ctx.Value("q", 0, lock=False)
    producer_link, consumer_links = peer.links(ctx, plan)
    processes = {}
    try:
        processes["producer"] = start(
            ctx, producer_main, (plan, producer_link, results, go, start_ns)
        )
        await_reports(results, processes, "ready", {"producer"}, READY_TIMEOUT_S)
        for index, link in enumerate(consumer_links):
            processes[f"consumer {index}"] = start(
                ctx, consumer_main, (plan, link, index, results, go, start_ns)
            )
        peer.release_links(producer_link, consumer_links)
        await_reports(results, processes, "ready", set(processes) - {"producer"}, READY_TIMEOUT_S)
        start_ns.value = time.monotonic_ns() + int(START_DELAY_S * 1e9)
        go.set()
        other_load = sample_window(
            Timeline.starting_at(start_ns.value, plan),
            [process.pid for process in processes.values()],
        )
        reports = await_reports(
            results,
            processes,
            "done",
            set(processes),
            plan.warmup_s + plan.seconds + FINISH_GRACE_S,
        )
        return summarize(plan, reports, other_load)
    except CaseFailed as error:
        return CaseResult(plan, error=str(error))
    finally:
        peer.release_links(producer_link, consumer_links)
        stop(processes.values())
        peer.cleanup(plan)


def sample_window(timeline, pids) -> float:
    """The other load over the measured window, which the coordinator sleeps through."""
    sleep_until(timeline.measure_ns)
    load = OtherLoad(pids)
    sleep_until(timeline.end_ns)
    return load.other_cores()


def start(ctx, target, args):
    process = ctx.Process(target=target, args=args, daemon=True)
    process.start()
    return process


def await_reports(results, processes, kind, roles, timeout_s) -> dict:
    reports = {}
    deadline = time.monotonic() + timeout_s
    while len(reports) < len(roles):
        try:
            got, role, payload = results.get(timeout=0.2)
        except queue.Empty:
            dead = [role for role in roles - reports.keys() if processes[role].exitcode is not None]
            if dead:
                raise CaseFailed(
                    f"{dead[0]} exited with code {processes[dead[0]].exitcode}"
                ) from None
            if time.monotonic() > deadline:
                raise CaseFailed(
                    f"no {kind!r} from {sorted(roles - reports.keys())} within {timeout_s:.0f} s"
                ) from None
            continue
        if got == "error":
            raise CaseFailed(f"{role}: {last_line(payload)}")
        if got == kind:
            reports[role] = payload
    return reports


def last_line(text: str) -> str:
    lines = [line for line in text.strip().splitlines() if line.strip()]
    return lines[-1] if lines else text


def stop(processes) -> None:
    for process in processes:
        process.join(JOIN_TIMEOUT_S)
        if process.is_alive():
            process.terminate()
            process.join(JOIN_TIMEOUT_S)


def summarize(plan, reports, other_load) -> CaseResult:
    producer = reports.pop("producer")
    consumers = [reports[role] for role in sorted(reports)]
    latencies = [value for report in consumers for value in report["latencies_ns"]]
    return CaseResult(
        plan,
        published=producer["published"],
        producer_cpu_s=producer["cpu_s"],
        seconds=producer["seconds"],
        consumer_seen=[report["seen"] for report in consumers],
        consumer_cpu_s=[report["cpu_s"] for report in consumers],
        bad_frames=sum(report["bad"] for report in consumers),
        flagged_frames=sum(report["flagged"] for report in consumers),
        missed_frames=sum(report["missed"] for report in consumers),
        latencies_ns=latencies,
        other_load=other_load,
    )
