"""The vorn-inspect command: its arguments and what each mode prints (the
package's docstring tells the modes)."""

import argparse
import os
import sys
import time
from collections.abc import Sequence

import vorn_core
from vorn_tools.inspect.names import file_name, open_named
from vorn_tools.inspect.regions import ListingUnavailable, list_regions
from vorn_tools.inspect.render import (
    regions_json,
    render_regions,
    render_snapshot,
    render_watch,
)
from vorn_tools.inspect.report import (
    frame_rate,
    json_error,
    json_report,
    read_report,
    to_json,
)
from vorn_tools.table import printable

_CLEAR_SCREEN = "\033[H\033[J"


def watch(inspector: vorn_core.Inspector, name: str, count: int | None, interval: float) -> None:
    clear = sys.stdout.isatty()
    previous = None
    shown = 0
    while count is None or shown < count:
        if shown:
            time.sleep(interval)
        report = read_report(inspector)
        if report is None:
            return
        now_ns = time.monotonic_ns()
        sample = (report["frame_seq"], now_ns)
        text = render_watch(name, report, now_ns, frame_rate(previous, sample))
        print(f"{_CLEAR_SCREEN}{text}" if clear else f"{text}\n", flush=True)
        previous = sample
        shown += 1


def parse_args(argv: Sequence[str] | None) -> argparse.Namespace:
    parser = argparse.ArgumentParser(
        prog="vorn-inspect", description="Show a vorn_core region's header, streams and readers."
    )
    parser.add_argument("name", nargs="?", help="the region's name")
    parser.add_argument("--json", action="store_true", help="print the full report as JSON")
    parser.add_argument(
        "--all-readers",
        action="store_true",
        help="with --json: every reader slot, free ones included (default: those in use)",
    )
    parser.add_argument("--watch", action="store_true", help="refresh until interrupted")
    parser.add_argument(
        "--count", type=int, metavar="N", help="with --watch: stop after N refreshes"
    )
    parser.add_argument(
        "--interval",
        type=float,
        default=1.0,
        metavar="SECONDS",
        help="with --watch: seconds between refreshes (default 1)",
    )
    parser.add_argument(
        "--list",
        action="store_true",
        help="list the regions of this user with their holders instead",
    )
    parser.add_argument(
        "--clean", action="store_true", help="with --list: remove the orphaned regions"
    )
    args = parser.parse_args(argv)
    if args.list == (args.name is not None):
        parser.error("give either a region's name or --list")
    if args.clean and not args.list:
        parser.error("--clean goes with --list")
    if args.list and args.watch:
        parser.error("--watch does not go with --list")
    if args.count is not None and args.count < 1:
        parser.error("--count must be at least 1")
    if args.interval <= 0:
        parser.error("--interval must be positive")
    return args


def run(args: argparse.Namespace) -> int:
    if args.list:
        try:
            regions = list_regions(clean=args.clean)
        except ListingUnavailable as error:
            print(f"vorn-inspect: {error}", file=sys.stderr)
            return 1
        print(regions_json(regions) if args.json else render_regions(regions, args.clean))
        return 0
    inspector = vorn_core.Inspector()
    refused = open_named(inspector, args.name)
    name = file_name(args.name)
    if refused is not None:
        if args.json:
            print(to_json(json_error(name, inspector.last_error_id, refused)))
        print(f"vorn-inspect: {printable(refused)}", file=sys.stderr)
        return 1
    try:
        if args.json:
            report = read_report(inspector)
            if report is None:
                print(to_json(json_error(name, "", "the region went away while it was read")))
                return 1
            print(to_json(json_report(name, report, time.monotonic_ns(), args.all_readers)))
        elif args.watch:
            watch(inspector, name, args.count, args.interval)
        else:
            report = read_report(inspector)
            if report is not None:
                print(render_snapshot(name, report, time.monotonic_ns()))
    except KeyboardInterrupt:
        return 130
    finally:
        inspector.close()
    return 0


def main(argv: Sequence[str] | None = None) -> int:
    args = parse_args(argv)
    try:
        return run(args)
    except BrokenPipeError:
        # The reader went away (| head). Nothing more is said, and stdout is
        # pointed at /dev/null so that the interpreter's own flush at exit
        # does not fail on the closed pipe again.
        devnull = os.open(os.devnull, os.O_WRONLY)
        os.dup2(devnull, sys.stdout.fileno())
        os.close(devnull)
        return 1
