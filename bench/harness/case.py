"""One run of a case: starts the producer, then the consumers once the
producer's side exists, gives them a common start time, samples the rest of
the machine's load over the measured window, and reduces their reports to the
run's figures (a row of runs.csv). Every wait is bounded; a process that fails
or overstays fails the run, never the suite."""

import multiprocessing
import queue
import statistics
import time

from ..peers import PEERS_BY_NAME
from .machine import OtherLoad
from .roles import Timeline, role_main, sleep_until

READY_TIMEOUT_S = 30
START_DELAY_S = 0.05
FINISH_GRACE_S = 20
JOIN_TIMEOUT_S = 5


class CaseFailed(Exception):
    pass


def run_case(plan) -> dict:
    """The run's figures; {"error": ...} alone for a run that failed."""
    peer = PEERS_BY_NAME[plan.peer]
    ctx = multiprocessing.get_context("spawn")
    results = ctx.Queue()
    go = ctx.Event()
    start_ns = ctx.Value("q", 0, lock=False)
    producer_link, consumer_links = peer.links(ctx, plan)
    processes = {}

    def start(role, link) -> None:
        args = (plan, role, link, results, go, start_ns)
        processes[role] = ctx.Process(target=role_main, args=args, daemon=True)
        processes[role].start()

    try:
        start("producer", producer_link)
        await_reports(results, processes, "ready", {"producer"}, READY_TIMEOUT_S)
        for index, link in enumerate(consumer_links):
            start(f"consumer {index}", link)
        peer.release_links(producer_link, consumer_links)
        await_reports(results, processes, "ready", set(processes) - {"producer"}, READY_TIMEOUT_S)
        start_ns.value = time.monotonic_ns() + int(START_DELAY_S * 1e9)
        go.set()
        timeline = Timeline.starting_at(start_ns.value, plan)
        # The coordinator sleeps through the measured window, sampling the other load.
        sleep_until(timeline.measure_ns)
        load = OtherLoad([process.pid for process in processes.values()])
        sleep_until(timeline.end_ns)
        other_load = load.other_cores()
        finish_s = plan.warmup_s + plan.seconds + FINISH_GRACE_S
        reports = await_reports(results, processes, "done", set(processes), finish_s)
        return figures_of(reports, other_load)
    except CaseFailed as error:
        return {"error": str(error)}
    finally:
        peer.release_links(producer_link, consumer_links)
        stop(processes.values())
        peer.cleanup(plan)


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
                waiting = sorted(roles - reports.keys())
                raise CaseFailed(f"no {kind!r} from {waiting} within {timeout_s:.0f} s") from None
            continue
        if got == "error":
            lines = [line for line in payload.strip().splitlines() if line.strip()]
            raise CaseFailed(f"{role}: {lines[-1] if lines else payload}")
        if got == kind:
            reports[role] = payload
    return reports


def stop(processes) -> None:
    for process in processes:
        process.join(JOIN_TIMEOUT_S)
        if process.is_alive():
            process.terminate()
            process.join(JOIN_TIMEOUT_S)


def percentile(sorted_values, fraction):
    index = min(len(sorted_values) - 1, max(0, round(fraction * len(sorted_values)) - 1))
    return sorted_values[index]


def figures_of(reports, other_load) -> dict:
    producer = reports.pop("producer")
    consumers = [reports[role] for role in sorted(reports)]
    seconds, published = producer["seconds"], producer["published"]
    rates = [report["seen"] / seconds for report in consumers]
    # Each consumer's CPU time per frame it took.
    costs = [report["cpu_s"] / report["seen"] * 1e6 for report in consumers if report["seen"]]
    latencies = sorted(value for report in consumers for value in report["latencies_ns"])
    return {
        "other_load_cores": other_load,
        "frames_per_s": statistics.fmean(rates),
        "slowest_frames_per_s": min(rates),
        "published_per_s": published / seconds,
        "producer_cpu_us": producer["cpu_s"] / published * 1e6 if published else None,
        "consumer_cpu_us": sum(costs) / len(costs) if costs else None,
        "p50_us": percentile(latencies, 0.50) / 1e3 if latencies else None,
        "p99_us": percentile(latencies, 0.99) / 1e3 if latencies else None,
        "changed": sum(report["bad"] for report in consumers),
        "flagged": sum(report["flagged"] for report in consumers),
        "missed": sum(report["missed"] for report in consumers),
    }
