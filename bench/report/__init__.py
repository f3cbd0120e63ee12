"""The report of a suite: results.md and results.png, made from runs.csv and
run.json alone, so that a report can be made again from a committed run."""

import os

from ..peers import ALL_PEERS
from .figures import read_runs, reduce_runs
from .markdown import render
from .plot import write_plot


def write_report(out_dir, plot=True) -> dict:
    """Writes results.md (and results.png) into out_dir; returns the figures."""
    runs, settings = read_runs(out_dir)
    by_key = reduce_runs(runs, settings)
    peers = [peer for peer in ALL_PEERS if peer.name in {run["peer"] for run in runs}]
    with open(os.path.join(out_dir, "results.md"), "w", encoding="utf-8") as results:
        results.write(render(by_key, peers, settings))
    print(f"wrote {os.path.join(out_dir, 'results.md')}")
    try:
        if plot:
            write_plot(by_key, os.path.join(out_dir, "results.png"))
            print(f"wrote {os.path.join(out_dir, 'results.png')}")
    except ImportError as error:
        print(f"results.png: skipped, matplotlib is not installed ({error})")
    return by_key
