"""bench/runs.csv: every run of the suite, kept or left out, with the other
load of its window, so that any figure of results.md can be traced back."""

import csv

from .summary import METRICS

# The figures of each run, in the order of their columns.
LOGGED_METRICS = (
    "frames_per_s",
    "published_per_s",
    "producer_cpu_us",
    "consumer_cpu_us",
    "p50_us",
    "p99_us",
    "changed",
    "flagged",
    "missed",
)
COLUMNS = [
    "round",
    "frame_bytes",
    "consumers",
    "mode",
    "peer",
    "other_load_cores",
    *LOGGED_METRICS,
    "error",
]


def row(round_index, frame_bytes, consumers, mode, peer, run) -> list:
    values = {name: None if run.error else METRICS[name](run) for name in LOGGED_METRICS}
    cells = [
        round_index + 1,
        frame_bytes,
        consumers,
        mode.name,
        peer,
        None if run.other_load is None else f"{run.other_load:.3f}",
    ]
    cells += [
        value if value is None or isinstance(value, int) else f"{value:.4g}"
        for value in values.values()
    ]
    return cells + [run.error or ""]


def write_run_log(runs_by_case, path) -> None:
    entries = [(index, *key, run) for key, runs in runs_by_case.items() for index, run in runs]
    entries.sort(key=lambda entry: entry[0])
    with open(path, "w", encoding="utf-8", newline="") as file:
        writer = csv.writer(file)
        writer.writerow(COLUMNS)
        for entry in entries:
            writer.writerow(["" if cell is None else cell for cell in row(*entry)])
