"""Runs the suite in rounds.

A round runs every case once. Within a round the peers of a case run back to
back, in an order that rotates from round to round, so that neither a slow
drift of the machine nor the position after a given peer favours one of them.
Before a case the harness waits, within bounds, for the machine to calm down.
A case whose runs were disturbed too often to leave a clean majority gets
make-up rounds, of all its peers again, while the suite's time allows.
"""

import itertools
import os
import time

from ..peers import ALL_PEERS
from ..report.figures import select_runs
from .case import run_case
from .cases import MODES, CasePlan, format_size, measured_seconds
from .machine import describe, load_average, wait_for_quiet

QUIET_WAIT_PER_CASE_S = 3
QUIET_WAIT_SHARE = 0.1  # of the suite's time budget
MAX_MAKE_UP_ROUNDS = 2


def available_peers(names):
    chosen = [peer for peer in ALL_PEERS if names is None or peer.name in names]
    reasons = {peer.name: peer.unavailable() for peer in chosen}
    runnable = [peer for peer in chosen if not reasons[peer.name]]
    return runnable, [(name, reason) for name, reason in reasons.items() if reason]


class Suite:
    def __init__(self, options, peers):
        self.options, self.peers = options, peers
        self.names = (f"vorn-bench-{os.getpid()}-{index}" for index in itertools.count())
        self.cases = list(itertools.product(options.sizes, options.consumers, MODES))
        self.runs = {(*case, peer.name): [] for case in self.cases for peer in peers}
        self.started = time.monotonic()
        self.deadline = self.started + options.budget_minutes * 60
        self.quiet_wait_s = 0.0
        self.make_up_rounds = 0

    def run_round_of(self, case) -> None:
        options, (frame_bytes, consumers, mode) = self.options, case
        round_index = len(self.runs[(*case, self.peers[0].name)])
        quiet_left_s = QUIET_WAIT_SHARE * options.budget_minutes * 60 - self.quiet_wait_s
        limit_s = min(QUIET_WAIT_PER_CASE_S, quiet_left_s)
        self.quiet_wait_s += wait_for_quiet(options.max_other_load, limit_s)
        steps = round_index % len(self.peers)
        for peer in self.peers[steps:] + self.peers[:steps]:
            seconds = measured_seconds(mode, frame_bytes, options.seconds)
            plan = CasePlan(peer.name, next(self.names), *case, options.warmup, seconds)
            run = {
                "round": round_index + 1,
                "frame_bytes": frame_bytes,
                "consumers": consumers,
                "mode": mode.name,
                "peer": peer.name,
                **run_case(plan),
            }
            self.runs[(*case, peer.name)].append(run)
            print(progress_line(run))

    def lacks_clean_runs(self, case) -> bool:
        return any(
            select_runs(self.runs[(*case, peer.name)], self.options.max_other_load).disturbed_kept
            for peer in self.peers
        )

    def run(self) -> None:
        for round_index in range(self.options.rounds):
            print(f"round {round_index + 1} of {self.options.rounds}")
            for case in self.cases:
                self.run_round_of(case)
        for _ in range(MAX_MAKE_UP_ROUNDS):
            for case in [case for case in self.cases if self.lacks_clean_runs(case)]:
                if time.monotonic() >= self.deadline:
                    return
                print(f"make-up round for {format_size(case[0])} x{case[1]} {case[2].name}")
                self.run_round_of(case)
                self.make_up_rounds += 1


def run_suite(options, repo_dir):
    """(every run, in the order of its round; the settings and machine of the suite)."""
    machine = describe(repo_dir)
    peers, skipped = available_peers(options.peers)
    for name, reason in skipped:
        print(f"{name}: skipped, {reason}")
    suite = Suite(options, peers)
    suite.run()
    machine["Load average at end (1, 5, 15 min)"] = load_average()
    settings = {
        "arguments": " ".join(options.arguments),
        "seconds": options.seconds,
        "warmup": options.warmup,
        "rounds": options.rounds,
        "max_other_load": options.max_other_load,
        "minutes": (time.monotonic() - suite.started) / 60,
        "quiet_wait_s": suite.quiet_wait_s,
        "make_up_rounds": suite.make_up_rounds,
        "skipped": skipped,
        "machine": machine,
    }
    runs = sorted((run for runs in suite.runs.values() for run in runs), key=lambda r: r["round"])
    return runs, settings


def progress_line(run) -> str:
    head = f"{format_size(run['frame_bytes']):>7} x{run['consumers']} {run['peer']:<10} {run['mode']:<30}"
    if run.get("error"):
        return f"{head} failed: {run['error']}"
    p50 = run["p50_us"]
    return (
        f"{head} {run['frames_per_s']:>10,.0f} frames/s  producer {run['producer_cpu_us'] or 0:>8,.1f} µs"
        f"  consumer {run['consumer_cpu_us'] or 0:>8,.1f} µs{'' if p50 is None else f'  p50 {p50:,.1f} µs'}"
        f"  changed {run['changed']}  other load {run['other_load_cores']:.2f}"
    )
