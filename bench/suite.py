"""Runs every case of the suite in turn and writes the results."""

import os

from .case import run_case
from .machine import describe, load_average
from .measurement import Measurement
from .peers import ALL_PEERS
from .plan import CasePlan
from .report import render
from .sizes import format_size

# The latency runs publish at a pace every peer can keep up with at that size
# (about 400 MB/s, between 20 and 1000 frames per second).
PACED_BYTES_PER_S = 400e6
PACED_HZ_RANGE = (20, 1000)


def paced_hz(frame_bytes: int) -> float:
    low, high = PACED_HZ_RANGE
    return float(round(min(high, max(low, PACED_BYTES_PER_S / frame_bytes))))


def available_peers(names):
    chosen = [peer for peer in ALL_PEERS if names is None or peer.name in names]
    runnable, skipped = [], []
    for peer in chosen:
        reason = peer.unavailable()
        if reason:
            skipped.append((peer.name, reason))
        else:
            runnable.append(peer)
    return runnable, skipped


def run_suite(options, repo_dir, log=print):
    machine = describe(repo_dir)
    peers, skipped = available_peers(options.peers)
    for name, reason in skipped:
        log(f"{name}: skipped, {reason}")
    names = (f"vorn-bench-{os.getpid()}-{index}" for index in range(10**9))
    cases = [(frame_bytes, consumers, peer.name) for frame_bytes in options.sizes
             for consumers in options.consumers for peer in peers]
    runs = {case: ([], []) for case in cases}
    # Whole rounds rather than back-to-back repeats, so that a burst of other
    # work on the machine spoils one run of a case, not all of them.
    for round_index in range(options.repeat):
        if options.repeat > 1:
            log(f"round {round_index + 1} of {options.repeat}")
        for case in cases:
            frame_bytes, consumers, peer = case
            for hz, kept in zip((0.0, paced_hz(frame_bytes)), runs[case]):
                kept.append(run_case(CasePlan(peer, next(names), frame_bytes, consumers, hz,
                                              options.warmup, options.seconds)))
            log(progress_line(Measurement.from_runs(runs[case][0][-1], runs[case][1][-1])))
    measurements = [Measurement.from_runs(best_run(throughput, frames_seen),
                                          best_run(latency, median_latency_score))
                    for throughput, latency in runs.values()]
    machine["Load average at end (1, 5, 15 min)"] = load_average()
    settings = {"arguments": " ".join(options.arguments), "seconds": options.seconds,
                "warmup": options.warmup, "repeat": options.repeat}
    return measurements, render(measurements, machine, skipped, settings)


def best_run(runs, score):
    """The run the rest of the machine disturbed least: the best score among runs that worked."""
    worked = [run for run in runs if not run.error]
    return max(worked, key=score) if worked else runs[0]


def frames_seen(run) -> int:
    return sum(run.consumer_seen)


def median_latency_score(run) -> float:
    samples = sorted(run.latencies_ns)
    return -samples[len(samples) // 2] if samples else float("-inf")


def progress_line(m) -> str:
    if m.errors:
        return f"{format_size(m.frame_bytes):>7} x{m.consumers} {m.peer:<12} failed: {'; '.join(m.errors)}"
    latency = "–" if m.p50_us is None else f"{m.p50_us:,.1f}/{m.p99_us:,.1f} µs"
    return (f"{format_size(m.frame_bytes):>7} x{m.consumers} {m.peer:<12} "
            f"{m.frames_per_s:>10,.0f} frames/s per consumer of {m.published_per_s:>10,.0f}  "
            f"producer {m.cpu_us_per_frame or 0:>9,.1f} µs/frame  latency p50/p99 {latency}"
            f"{'' if m.kept_pace else ' (behind pace)'}")
