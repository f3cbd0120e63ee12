"""Benchmark vorn_core against multiprocessing, a shared-memory ring, pyzmq
and iceoryx2, and write runs.csv, run.json, results.md and results.png into
build/bench-results (the committed figures are docs/benchmark-results.md).

    ./dev bench [--seconds S] [--rounds N] [--sizes 64,64K,1M,6M] [--consumers 1,4]
                [--peers vorn_core,pyzmq,...] [--max-other-load CORES] [--budget-minutes M]
                [--out-dir DIR] [--no-plot] [--report-only]
"""

import argparse
import os
import sys

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(BENCH_DIR)


def parse_options(arguments):
    from bench.harness.cases import parse_size
    from bench.harness.roles import MIN_FRAME_BYTES
    from bench.report.figures import DEFAULT_MAX_OTHER_LOAD

    def listed(convert):
        return lambda text: [convert(item) for item in text.split(",") if item.strip()]

    parser = argparse.ArgumentParser(
        description=__doc__.splitlines()[0], formatter_class=argparse.ArgumentDefaultsHelpFormatter
    )
    for flag, kind, default, meaning in [
        ("--seconds", float, 0.5, "measured seconds per run"),
        ("--warmup", float, 0.2, "unmeasured seconds before each run"),
        ("--rounds", int, 5, "run every case this many times, in rounds"),
        ("--budget-minutes", float, 20, "no make-up round starts after this"),
        ("--max-other-load", float, DEFAULT_MAX_OTHER_LOAD, "disturbing other load, in cores"),
        ("--sizes", listed(parse_size), [64, 64 << 10, 1 << 20, 6 << 20], "64,64K,1M,6M"),
        ("--consumers", listed(int), [1, 4], "consumer counts, for example 1,4"),
        ("--peers", listed(str), None, "run only these peers, for example vorn_core,pyzmq"),
        ("--out-dir", str, os.path.join(REPO_DIR, "build", "bench-results"), "where they go"),
    ]:
        parser.add_argument(flag, type=kind, default=default, help=meaning)
    parser.add_argument("--no-plot", action="store_true", help="no results.png")
    parser.add_argument("--report-only", action="store_true", help="report again from runs.csv")
    options = parser.parse_args(arguments)
    if not options.sizes or min(options.sizes) < MIN_FRAME_BYTES:
        parser.error(f"a frame needs at least {MIN_FRAME_BYTES} bytes: counter, time, counter")
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    options.arguments = arguments
    return options


def main(arguments) -> int:
    from bench.harness.cases import format_size
    from bench.harness.suite import run_suite
    from bench.report import write_report
    from bench.report.figures import BASELINE, write_runs

    options = parse_options(arguments)
    if not options.report_only:
        runs, settings = run_suite(options, REPO_DIR)
        os.makedirs(options.out_dir, exist_ok=True)
        write_runs(runs, settings, options.out_dir)
        print(f"wrote runs.csv and run.json after {settings['minutes']:.0f} minutes")
    by_key = write_report(options.out_dir, plot=not options.no_plot)
    if options.peers is not None and BASELINE not in options.peers:
        return 0
    # A case in which the baseline saw no frame is a measurement (an overloaded
    # machine starves pollers); a baseline that fails, or never sees a frame at
    # all, is a broken harness or module.
    baseline = [f for f in by_key.values() if f.peer == BASELINE]
    if not baseline or any(f.errors for f in baseline):
        print(f"{BASELINE} failed in some case")
        return 1
    if not any(f.get("frames_per_s") for f in baseline):
        print(f"{BASELINE} delivered no frame in any case")
        return 1
    for f in (f for f in baseline if not f.get("frames_per_s")):
        print(
            f"{BASELINE} saw no frame in {format_size(f.frame_bytes)} x{f.consumers}, {f.mode.name}"
        )
    return 0


if __name__ == "__main__":
    sys.path.insert(0, REPO_DIR)
    sys.exit(main(sys.argv[1:]))
