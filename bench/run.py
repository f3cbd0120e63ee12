"""Benchmark vorn_core against multiprocessing, a shared-memory ring, pyzmq
and iceoryx2, and write bench/results.md, bench/results.png and bench/runs.csv.

    ./dev bench [--seconds S] [--rounds N] [--sizes 64,64K,1M,6M] [--consumers 1,4]
                [--peers vorn_core,pyzmq,...] [--max-other-load CORES] [--budget-minutes M]
                [--out-dir DIR] [--no-plot]
"""

import argparse
import os
import sys
import time

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(BENCH_DIR)


def comma_list(convert):
    return lambda text: [convert(item) for item in text.split(",") if item.strip()]


def parse_options(arguments):
    from bench.frames import MIN_FRAME_BYTES
    from bench.selection import DEFAULT_MAX_OTHER_LOAD
    from bench.sizes import parse_size

    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument(
        "--seconds", type=float, default=0.5, help="measured seconds per run (default 0.5)"
    )
    parser.add_argument(
        "--warmup", type=float, default=0.2, help="unmeasured seconds before each run"
    )
    parser.add_argument(
        "--rounds",
        type=int,
        default=5,
        help="run every case this many times, in rounds; figures are medians (default 5)",
    )
    parser.add_argument(
        "--budget-minutes",
        type=float,
        default=20,
        help="no make-up rounds for disturbed cases start after this (default 20)",
    )
    parser.add_argument(
        "--max-other-load",
        type=float,
        default=DEFAULT_MAX_OTHER_LOAD,
        help="cores other processes may keep busy during a run before it counts as "
        f"disturbed (default {DEFAULT_MAX_OTHER_LOAD})",
    )
    parser.add_argument(
        "--sizes",
        type=comma_list(parse_size),
        default=[64, 64 << 10, 1 << 20, 6 << 20],
        help="frame sizes, for example 64,64K,1M,6M",
    )
    parser.add_argument(
        "--consumers", type=comma_list(int), default=[1, 4], help="consumer counts, for example 1,4"
    )
    parser.add_argument(
        "--peers",
        type=comma_list(str),
        default=None,
        help="run only these peers, for example vorn_core,pyzmq",
    )
    parser.add_argument("--out-dir", default=BENCH_DIR, help="where results.md and results.png go")
    parser.add_argument("--no-plot", action="store_true", help="write results.md only")
    options = parser.parse_args(arguments)
    if not options.sizes or min(options.sizes) < MIN_FRAME_BYTES:
        parser.error(
            f"every frame size must be at least {MIN_FRAME_BYTES} bytes (counter, time, counter)"
        )
    if options.rounds < 1:
        parser.error("--rounds must be at least 1")
    options.arguments = arguments
    return options


def main(arguments) -> int:
    from bench.plot import write_plot
    from bench.run_log import write_run_log
    from bench.sizes import format_size
    from bench.suite import run_suite
    from bench.summary import BASELINE

    options = parse_options(arguments)
    started = time.monotonic()
    figures, runs, markdown = run_suite(options, REPO_DIR)
    os.makedirs(options.out_dir, exist_ok=True)
    results_path = os.path.join(options.out_dir, "results.md")
    with open(results_path, "w", encoding="utf-8") as results:
        results.write(markdown)
    write_run_log(runs, os.path.join(options.out_dir, "runs.csv"))
    print(f"wrote {results_path} and runs.csv after {time.monotonic() - started:.0f} s")
    if not options.no_plot:
        try:
            write_plot(
                figures,
                os.path.join(options.out_dir, "results.png"),
                "vorn_core and its peers, medians over rounds (log scales)",
            )
            print(f"wrote {os.path.join(options.out_dir, 'results.png')}")
        except ImportError as error:
            print(f"results.png: skipped, matplotlib is not installed ({error})")
    # A case in which the baseline saw no frame is a measurement (an overloaded
    # machine starves pollers); a baseline that fails, or never sees a frame at
    # all, is a broken harness or module. A run of other peers only has none.
    if options.peers is not None and BASELINE not in options.peers:
        return 0
    baseline = [f for f in figures if f.peer == BASELINE]
    if not baseline or any(f.errors for f in baseline):
        print(f"{BASELINE} failed in some case")
        return 1
    if not any(f.get("frames_per_s") for f in baseline):
        print(f"{BASELINE} delivered no frame in any case")
        return 1
    starved = [f for f in baseline if not f.get("frames_per_s")]
    for f in starved:
        print(
            f"{BASELINE} saw no frame in {format_size(f.frame_bytes)} x{f.consumers}, {f.mode.name}"
        )
    return 0


if __name__ == "__main__":
    sys.path.insert(0, REPO_DIR)
    sys.exit(main(sys.argv[1:]))
