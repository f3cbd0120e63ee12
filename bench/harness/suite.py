"""Runs the suite in rounds and writes the results.

A round runs every case once. Within a round the peers of a case run back to
back, in an order that rotates from round to round, so that neither a slow
drift of the machine nor the position after a given peer favours one of them.
Before a case the harness waits, within bounds, for the machine to calm down.
A case whose runs were disturbed too often to leave a clean majority gets
make-up rounds, of all its peers again, while the suite's time allows.
"""

import os
import time

from .case import run_case
from .machine import describe, load_average
from .modes import MODES
from .peers import ALL_PEERS
from .plan import CasePlan
from .quiet import QuietWaiter
from .report import render
from .selection import select_runs
from .sizes import format_size
from .summary import reduce_suite

# The paced runs publish at a pace every peer can keep up with at that size
# (about 400 MB/s, between 20 and 1000 frames per second).
PACED_BYTES_PER_S = 400e6
PACED_HZ_RANGE = (20, 1000)
QUIET_WAIT_PER_CASE_S = 3
QUIET_WAIT_SHARE = 0.1  # of the suite's time budget
MAX_MAKE_UP_ROUNDS = 2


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


class SuiteRun:
    def __init__(self, options, peers, log):
        self.options = options
        self.peers = peers
        self.log = log
        self.names = (f"vorn-bench-{os.getpid()}-{index}" for index in range(10**9))
        self.cases = [
            (frame_bytes, consumers, mode)
            for frame_bytes in options.sizes
            for consumers in options.consumers
            for mode in MODES
        ]
        self.runs = {(*case, peer.name): [] for case in self.cases for peer in peers}
        self.started = time.monotonic()
        self.deadline = self.started + options.budget_minutes * 60
        self.quiet = QuietWaiter(
            options.max_other_load,
            QUIET_WAIT_PER_CASE_S,
            QUIET_WAIT_SHARE * options.budget_minutes * 60,
        )
        self.make_up_rounds = 0

    def rounds_of(self, case) -> int:
        return len(self.runs[(*case, self.peers[0].name)])

    def run_round_of(self, case) -> None:
        frame_bytes, consumers, mode = case
        round_index = self.rounds_of(case)
        self.quiet.wait()
        for peer in rotated(self.peers, round_index):
            plan = CasePlan(
                peer.name,
                next(self.names),
                frame_bytes,
                consumers,
                paced_hz(frame_bytes) if mode.paced else 0.0,
                self.options.warmup,
                self.options.seconds,
                mode.consumer,
                mode.waits,
            )
            run = run_case(plan)
            self.runs[frame_bytes, consumers, mode, peer.name].append((round_index, run))
            self.log(progress_line(mode, run))

    def lacks_clean_runs(self, case) -> bool:
        return any(
            select_runs(self.runs[(*case, peer.name)], self.options.max_other_load).disturbed_kept
            for peer in self.peers
        )

    def run(self) -> None:
        for round_index in range(self.options.rounds):
            self.log(f"round {round_index + 1} of {self.options.rounds}")
            for case in self.cases:
                self.run_round_of(case)
        for _ in range(MAX_MAKE_UP_ROUNDS):
            for case in [case for case in self.cases if self.lacks_clean_runs(case)]:
                if time.monotonic() >= self.deadline:
                    return
                self.log(f"make-up round for {format_size(case[0])} x{case[1]} {case[2].name}")
                self.run_round_of(case)
                self.make_up_rounds += 1


def run_suite(options, repo_dir, log=print):
    machine = describe(repo_dir)
    peers, skipped = available_peers(options.peers)
    for name, reason in skipped:
        log(f"{name}: skipped, {reason}")
    suite = SuiteRun(options, peers, log)
    suite.run()
    figures = reduce_suite(suite.runs, options.max_other_load)
    machine["Load average at end (1, 5, 15 min)"] = load_average()
    settings = {
        "arguments": " ".join(options.arguments),
        "seconds": options.seconds,
        "warmup": options.warmup,
        "rounds": options.rounds,
        "max_other_load": options.max_other_load,
        "minutes": (time.monotonic() - suite.started) / 60,
        "quiet_wait_s": suite.quiet.waited_s,
        "make_up_rounds": suite.make_up_rounds,
    }
    return figures, suite.runs, render(figures, peers, machine, skipped, settings)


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
    return (
        f"{head} {sum(rates) / len(rates):>10,.0f} frames/s  producer {run.cpu_us_per_frame or 0:>8,.1f} µs"
        f"  consumer {consumer or 0:>8,.1f} µs{latency}  changed {run.bad_frames}"
        f"  other load {run.other_load:.2f}"
    )
