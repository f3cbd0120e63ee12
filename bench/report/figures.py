"""Reduces the runs of the suite to figures: each figure the median over a
case's kept runs, and each ratio against the baseline taken within a round
and then reduced to its median over rounds, with its lowest and highest."""

import statistics
from dataclasses import dataclass, field

from .selection import select_runs

BASELINE = "vorn_core"
# A paced run whose producer or consumers fall this far behind the pace was
# saturated: its latency includes queueing, and the report marks it.
KEPT_PACE = 0.9


def percentile(sorted_values, fraction):
    if not sorted_values:
        return None
    index = min(len(sorted_values) - 1, max(0, round(fraction * len(sorted_values)) - 1))
    return sorted_values[index]


def changed_share(run) -> float | None:
    taken = sum(run.consumer_seen) + run.bad_frames
    return run.bad_frames / taken if taken else None


def kept_pace(run) -> bool:
    target = run.plan.paced_hz
    return run.published_per_s >= KEPT_PACE * target and min(run.frames_per_s) >= KEPT_PACE * target


# What one run yields, by name; None where the run does not measure it.
METRICS = {
    "frames_per_s": lambda run: statistics.fmean(run.frames_per_s),
    "slowest_frames_per_s": lambda run: min(run.frames_per_s),
    "published_per_s": lambda run: run.published_per_s,
    "producer_cpu_us": lambda run: run.cpu_us_per_frame,
    "producer_busy": lambda run: run.producer_cpu_s / run.seconds,
    "consumer_cpu_us": lambda run: run.consumer_cpu_us_per_frame,
    "p50_us": lambda run: (
        percentile(sorted(run.latencies_ns), 0.50) / 1e3 if run.latencies_ns else None
    ),
    "p99_us": lambda run: (
        percentile(sorted(run.latencies_ns), 0.99) / 1e3 if run.latencies_ns else None
    ),
    "changed": lambda run: run.bad_frames,
    "flagged": lambda run: run.flagged_frames,
    "missed": lambda run: run.missed_frames,
    "changed_share": changed_share,
    "other_load": lambda run: run.other_load,
}


@dataclass
class Figures:
    """One peer in one case and mode: medians over its kept runs."""

    peer: str
    frame_bytes: int
    consumers: int
    mode: object
    paced_hz: float
    values: dict = field(default_factory=dict)
    rounds: dict = field(default_factory=dict)  # round -> {metric: value} of the kept runs
    runs: int = 0
    other_loads: list = field(default_factory=list)  # of every run that measured its window
    left_out: int = 0
    disturbed_kept: int = 0
    kept_pace: bool = True
    errors: tuple = ()

    def get(self, metric):
        return self.values.get(metric)


def reduce_case(key, runs, max_other_load) -> Figures:
    frame_bytes, consumers, mode, peer = key
    selection = select_runs(runs, max_other_load)
    figures = Figures(
        peer,
        frame_bytes,
        consumers,
        mode,
        runs[0][1].plan.paced_hz,
        runs=len(runs),
        left_out=selection.left_out,
        disturbed_kept=selection.disturbed_kept,
        other_loads=[run.other_load for _, run in runs if run.other_load is not None],
        errors=tuple(dict.fromkeys(run.error for _, run in runs if run.error)),
    )
    for index, run in selection.kept:
        figures.rounds[index] = {name: metric(run) for name, metric in METRICS.items()}
    for name in METRICS:
        values = [row[name] for row in figures.rounds.values() if row[name] is not None]
        figures.values[name] = statistics.median(values) if values else None
    if mode.paced:
        figures.kept_pace = all(kept_pace(run) for _, run in selection.kept)
    return figures


def reduce_suite(runs_by_case, max_other_load) -> list:
    return [reduce_case(key, runs, max_other_load) for key, runs in runs_by_case.items() if runs]


@dataclass(frozen=True)
class Ratio:
    median: float
    low: float
    high: float
    rounds: int


def round_ratio(base, other, metric, higher_is_better) -> Ratio | None:
    """baseline ÷ peer (higher_is_better) or peer ÷ baseline, per shared round."""
    values = []
    for index in sorted(base.rounds.keys() & other.rounds.keys()):
        mine, theirs = base.rounds[index][metric], other.rounds[index][metric]
        if mine is None or theirs is None or mine == theirs == 0:
            continue
        numerator, denominator = (mine, theirs) if higher_is_better else (theirs, mine)
        values.append(numerator / denominator if denominator else float("inf"))
    if not values:
        return None
    return Ratio(statistics.median(values), min(values), max(values), len(values))
