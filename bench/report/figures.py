"""runs.csv, and the figures the report takes from it.

runs.csv holds every run of the suite, kept or left out, with the other load
of its window, so that any figure of results.md can be traced back; run.json
beside it holds the suite's settings and machine. A case keeps the runs the
rest of the machine left alone, while they are a majority of its rounds (see
select_runs). Each figure is the median over a case's kept runs; each ratio
between two peers is taken within a round and reduced to its median over
rounds, with its lowest and highest.
"""

import csv
import json
import os
import statistics
from dataclasses import dataclass, field

from ..harness.cases import MODES_BY_NAME, measured_seconds, paced_hz

BASELINE = "vorn_core"
DEFAULT_MAX_OTHER_LOAD = 0.25  # cores
# A paced run whose producer or slowest consumer falls this far behind the pace
# was saturated: its latency includes queueing, and the report marks it.
KEPT_PACE = 0.9
KEYS = ("round", "frame_bytes", "consumers", "mode", "peer")
# The figures of a run, in the order of their columns; a failed run has none.
FIGURES = ("other_load_cores", "frames_per_s", "slowest_frames_per_s", "published_per_s",
           "producer_cpu_us", "consumer_cpu_us", "p50_us", "p99_us", "changed", "flagged", "missed")  # fmt: skip
COUNTS = ("round", "frame_bytes", "consumers", "changed", "flagged", "missed")


def write_runs(runs, settings, out_dir) -> None:
    with open(os.path.join(out_dir, "runs.csv"), "w", encoding="utf-8", newline="") as file:
        writer = csv.writer(file)
        writer.writerow([*KEYS, *FIGURES, "error"])
        for run in runs:
            cells = [run[key] for key in KEYS] + [run.get(name) for name in FIGURES]
            cells = [f"{cell:.7g}" if isinstance(cell, float) else cell for cell in cells]
            writer.writerow(["" if cell is None else cell for cell in cells + [run.get("error")]])
    with open(os.path.join(out_dir, "run.json"), "w", encoding="utf-8") as file:
        json.dump(settings, file, indent=2, ensure_ascii=False)
        file.write("\n")


def read_runs(out_dir) -> tuple[list, dict]:
    """The runs and settings write_runs wrote; a figure the log lacks reads as None."""
    with open(os.path.join(out_dir, "run.json"), encoding="utf-8") as file:
        settings = json.load(file)
    with open(os.path.join(out_dir, "runs.csv"), encoding="utf-8", newline="") as file:
        rows = list(csv.DictReader(file))
    runs = []
    for row in rows:
        run = {name: row.get(name) or None for name in (*KEYS, *FIGURES, "error")}
        for name, cell in run.items():
            if cell is not None and name not in ("mode", "peer", "error"):
                run[name] = int(cell) if name in COUNTS else float(cell)
        if run["consumers"] == 1 and "slowest_frames_per_s" not in row:
            # A log from before that column still knows it for one consumer.
            run["slowest_frames_per_s"] = run["frames_per_s"]
        runs.append(run)
    return runs, settings


@dataclass
class Selection:
    kept: list = field(default_factory=list)
    left_out: int = 0  # disturbed runs dropped
    disturbed_kept: int = 0  # disturbed runs kept because too few clean ones remained


def select_runs(runs, max_other_load: float) -> Selection:
    """The runs of one case that count: those the rest of the machine left alone
    (at most max_other_load cores of other load) if they are a majority of its
    rounds, or else that majority, least disturbed first. Two peers' kept runs
    then always share a round, so a ratio taken within a round exists for every
    pair."""
    worked = [run for run in runs if not run.get("error")]
    needed = min(len(worked), len(runs) // 2 + 1)

    def disturbance(run):
        return run["other_load_cores"] or 0.0

    clean = [run for run in worked if disturbance(run) <= max_other_load]
    kept = clean if len(clean) >= needed else sorted(worked, key=disturbance)[:needed]
    kept.sort(key=lambda run: run["round"])
    disturbed_kept = sum(1 for run in kept if disturbance(run) > max_other_load)
    return Selection(kept, left_out=len(worked) - len(kept), disturbed_kept=disturbed_kept)


@dataclass
class Figures:
    """One peer in one case and mode: medians over its kept runs."""

    peer: str
    frame_bytes: int
    consumers: int
    mode: object
    paced_hz: float
    runs: int
    selection: Selection
    other_loads: list  # of every run that measured its window
    errors: tuple
    kept_pace: bool  # no kept run fell behind a paced producer's pace
    rounds: dict = field(default_factory=dict)  # round -> the figures of its kept run
    values: dict = field(default_factory=dict)

    def get(self, name):
        return self.values.get(name)


def with_derived(run, seconds) -> dict:
    """A kept run's logged figures and those that follow from them."""
    cpu_us = run["producer_cpu_us"]
    seconds = measured_seconds(MODES_BY_NAME[run["mode"]], run["frame_bytes"], seconds)
    taken = run["frames_per_s"] * run["consumers"] * seconds + run["changed"]
    return {
        **run,
        "producer_cpu_load": None if cpu_us is None else cpu_us * run["published_per_s"] / 1e6,
        "changed_share": run["changed"] / taken if taken else None,
    }


def kept_pace(run, hz) -> bool:
    rates = (run["published_per_s"], run["slowest_frames_per_s"])
    return all(rate >= KEPT_PACE * hz for rate in rates if rate is not None)


def reduce_case(runs, settings) -> Figures:
    first = runs[0]
    mode = MODES_BY_NAME[first["mode"]]
    selection = select_runs(runs, settings["max_other_load"])
    hz = paced_hz(first["frame_bytes"]) if mode.paced else 0.0
    figures = Figures(
        first["peer"],
        first["frame_bytes"],
        first["consumers"],
        mode,
        hz,
        runs=len(runs),
        selection=selection,
        other_loads=[
            run["other_load_cores"] for run in runs if run["other_load_cores"] is not None
        ],
        errors=tuple(dict.fromkeys(run["error"] for run in runs if run["error"])),
        kept_pace=not mode.paced or all(kept_pace(run, hz) for run in selection.kept),
        rounds={run["round"]: with_derived(run, settings["seconds"]) for run in selection.kept},
    )
    for name in (*FIGURES, "producer_cpu_load", "changed_share"):
        values = [run[name] for run in figures.rounds.values() if run[name] is not None]
        figures.values[name] = statistics.median(values) if values else None
    return figures


def reduce_runs(runs, settings) -> dict:
    """{(frame_bytes, consumers, mode, peer): Figures} of every case that ran."""
    by_case = {}
    for run in runs:
        key = (run["frame_bytes"], run["consumers"], MODES_BY_NAME[run["mode"]], run["peer"])
        by_case.setdefault(key, []).append(run)
    return {key: reduce_case(case_runs, settings) for key, case_runs in by_case.items()}


def round_ratios(top, bottom, name) -> list:
    """top's figure over bottom's, taken in each round both kept a run."""
    ratios = []
    for index in sorted(top.rounds.keys() & bottom.rounds.keys()):
        over, under = top.rounds[index][name], bottom.rounds[index][name]
        if over is not None and under is not None and not over == under == 0:
            ratios.append(over / under if under else float("inf"))
    return ratios
