"""Runs the suite in rounds and writes the results.

A round runs every case once. Within a round the peers of a case run back to
back, in an order that rotates from round to round, so that neither a slow
drift of the machine nor the position after a given peer favours one of them.
"""

import os
import time

from .case import run_case
from .machine import describe, load_average
from .modes import MODES
from .peers import ALL_PEERS
from .plan import CasePlan
from .report import render
from .sizes import format_size
from .summary import reduce_suite

# The paced runs publish at a pace every peer can keep up with at that size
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


def rotated(items, steps):
    steps %= len(items)
    return items[steps:] + items[:steps]


def run_suite(options, repo_dir, log=print):
    machine = describe(repo_dir)
    peers, skipped = available_peers(options.peers)
    for name, reason in skipped:
        log(f"{name}: skipped, {reason}")
    names = (f"vorn-bench-{os.getpid()}-{index}" for index in range(10**9))
    cases = [(frame_bytes, consumers, mode) for frame_bytes in options.sizes
             for consumers in options.consumers for mode in MODES]
    runs = {(*case, peer.name): [] for case in cases for peer in peers}
    started = time.monotonic()
    for round_index in range(options.rounds):
        log(f"round {round_index + 1} of {options.rounds}")
        for frame_bytes, consumers, mode in cases:
            for peer in rotated(peers, round_index):
                plan = CasePlan(peer.name, next(names), frame_bytes, consumers,
                                paced_hz(frame_bytes) if mode.paced else 0.0,
                                options.warmup, options.seconds, mode.consumer)
                run = run_case(plan)
                runs[frame_bytes, consumers, mode, peer.name].append((round_index, run))
                log(progress_line(mode, run))
    figures = reduce_suite(runs, options.max_other_load)
    machine["Load average at end (1, 5, 15 min)"] = load_average()
    settings = {"arguments": " ".join(options.arguments), "seconds": options.seconds,
                "warmup": options.warmup, "rounds": options.rounds,
                "max_other_load": options.max_other_load,
                "minutes": (time.monotonic() - started) / 60}
    return figures, runs, render(figures, peers, machine, skipped, settings)


def progress_line(mode, run) -> str:
    plan = run.plan
    head = f"{format_size(plan.frame_bytes):>7} x{plan.consumers} {plan.peer:<10} {mode.name:<30}"
    if run.error:
        return f"{head} failed: {run.error}"
    rates = run.frames_per_s
    latency = ""
    if run.latencies_ns:
        samples = sorted(run.latencies_ns)
        latency = f"  p50 {samples[len(samples) // 2] / 1e3:,.1f} µs"
    consumer = run.consumer_cpu_us_per_frame
    return (f"{head} {sum(rates) / len(rates):>10,.0f} frames/s  producer {run.cpu_us_per_frame or 0:>8,.1f} µs"
            f"  consumer {consumer or 0:>8,.1f} µs{latency}  changed {run.bad_frames}"
            f"  other load {run.other_load:.2f}")
