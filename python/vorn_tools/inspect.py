"""vorn-inspect: show a live region's header, streams and readers.

    vorn-inspect NAME                   tables of the header, streams and readers
    vorn-inspect NAME --json            the full report as JSON
    vorn-inspect NAME --watch [--count N]
                                        refresh once a second with the frame rate,
                                        heartbeat ages and lags
    vorn-inspect --list [--json]        the regions under /dev/shm with their holders,
                                        or "orphaned" where every holder died
    vorn-inspect --list --clean         the same, removing the orphaned ones

It only observes: it claims no reader slot and writes nothing into a region.
Only --clean removes anything, and only regions that nobody holds.

A region's name is bytes, as the system keeps it: a NAME that is not UTF-8
reaches the module byte for byte, and a name as --list and the tables show
it, with \\xNN escapes for such bytes, is understood as well.
"""

import argparse
import json
import os
import re
import sys
import time
from dataclasses import asdict

import vorn_core
from vorn_tools.regions import RegionFile, list_regions
from vorn_tools.report import decode_name, frame_rate, read_report, reader_rows, to_json
from vorn_tools.table import format_age, format_table, printable

_CLEAR_SCREEN = "\033[H\033[J"


def _hex(value: int) -> str:
    return f"0x{value:016x}"


def _optional(value) -> str:
    return "-" if value is None else str(value)


def render_header(report: dict) -> str:
    header = report["header"]
    rows = [
        ("magic", _hex(header["magic"])),
        ("version", f"{header['version_major']}.{header['version_minor']}"),
        ("session_id", _hex(header["session_id"])),
        ("producer_pid", report["producer_pid"] or "-"),
        ("static_gen", report["static_gen"]),
        ("slots", header["slots"]),
        ("frame_bytes_cap", header["frame_bytes_cap"]),
        ("reader_slots", header["reader_slots"]),
        ("control_per_reader", header["control_per_reader"]),
        ("frame_seq", report["frame_seq"]),
        ("readers_connected", report["readers_connected"]),
    ]
    return format_table(("field", "value"), rows)


def render_streams(report: dict) -> str:
    rows = [
        (
            s["id"],
            s["name"],
            s["dtype"],
            s["components"],
            s["layout"],
            s["bytes_per_elem"],
            s["extra"].hex() if "extra" in s else "-",
        )
        for s in report["streams"]
    ]
    return format_table(
        ("id", "name", "dtype", "components", "layout", "bytes_per_elem", "extra"), rows
    )


def render_readers(report: dict, now_ns: int) -> str:
    rows = [
        (
            r.slot,
            _hex(r.reader_id),
            format_age(r.heartbeat_age_ns),
            r.last_frame_seen,
            _optional(r.lag),
        )
        for r in reader_rows(report, now_ns)
    ]
    return format_table(("slot", "reader_id", "heartbeat age", "last_frame_seen", "lag"), rows)


def render_snapshot(name: str, report: dict, now_ns: int) -> str:
    in_use = sum(1 for reader in report["readers"] if reader["in_use"])
    return "\n\n".join(
        [
            f"region {printable(name)}\n{render_header(report)}",
            f"streams ({len(report['streams'])})\n{render_streams(report)}",
            f"readers ({in_use} of {len(report['readers'])} slots in use)\n{render_readers(report, now_ns)}",
        ]
    )


def render_watch(name: str, report: dict, now_ns: int, rate: float | None) -> str:
    rate_text = "-" if rate is None else f"{rate:.1f}"
    title = (
        f"{printable(name)}  frame_seq {report['frame_seq']}  {rate_text} frames/s  "
        f"{report['readers_connected']} readers connected"
    )
    return f"{title}\n{render_readers(report, now_ns)}"


def file_name(name: str) -> str:
    """A /dev/shm entry's or an argument's name as text; bytes that are not UTF-8
    become \\xNN escapes."""
    return decode_name(os.fsencode(name))


_SHOWN_ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|[nrt])")
_SINGLE_ESCAPES = {b"n": b"\n", b"r": b"\r", b"t": b"\t"}


def _unescape(match: re.Match) -> bytes:
    escape = match[1]
    if escape[:1] == b"x":
        return bytes([int(escape[1:], 16)])
    if escape[:1] in (b"u", b"U"):
        return chr(int(escape[1:], 16)).encode("utf-8", "surrogatepass")
    return _SINGLE_ESCAPES[escape]


def name_candidates(argument: str) -> list[bytes]:
    """The region names an argument may mean, in the order they are tried: its own
    bytes (os.fsencode undoes the surrogate escapes of a name that is not UTF-8),
    then the name it shows, when it holds the escapes that file_name() and the
    tables write for bytes that are not UTF-8 and for control characters."""
    literal = os.fsencode(argument)
    shown = _SHOWN_ESCAPE.sub(_unescape, literal)
    return [literal] if shown == literal else [literal, shown]


def open_named(inspector: vorn_core.Inspector, argument: str) -> str | None:
    """Opens the region argument names; None when it opened, else the reason the
    literal name gave."""
    candidates = name_candidates(argument)
    if inspector.open(candidates[0]):
        return None
    reason = inspector.last_error
    if any(inspector.open(candidate) for candidate in candidates[1:]):
        return None
    return reason


def render_regions(regions: list[RegionFile], cleaned: bool) -> str:
    """One row per region; with cleaned, a last column says which orphans were removed."""

    def row(region):
        holders = "orphaned" if region.orphaned else ",".join(map(str, region.holders)) or "live"
        cells = (file_name(region.name), region.size, _hex(region.session_id), holders)
        return cells + (("removed" if region.removed else "-"),) if cleaned else cells

    headers = ("name", "size", "session_id", "holders") + (("cleaned",) if cleaned else ())
    orphans = sum(region.orphaned for region in regions)
    return f"regions ({len(regions)}, {orphans} orphaned)\n{format_table(headers, [row(r) for r in regions])}"


def regions_json(regions: list[RegionFile]) -> str:
    return json.dumps(
        [asdict(r) | {"name": file_name(r.name), "holders": list(r.holders)} for r in regions],
        indent=2,
    )


def watch(inspector: vorn_core.Inspector, name: str, count: int | None, interval: float) -> None:
    clear = sys.stdout.isatty()
    previous = None
    shown = 0
    while count is None or shown < count:
        if shown:
            time.sleep(interval)
        report = read_report(inspector)
        now_ns = time.monotonic_ns()
        sample = (report["frame_seq"], now_ns)
        text = render_watch(name, report, now_ns, frame_rate(previous, sample))
        print(f"{_CLEAR_SCREEN}{text}" if clear else f"{text}\n", flush=True)
        previous = sample
        shown += 1


def parse_args(argv):
    parser = argparse.ArgumentParser(
        prog="vorn-inspect", description="Show a vorn_core region's header, streams and readers."
    )
    parser.add_argument("name", nargs="?", help="the region's name")
    parser.add_argument("--json", action="store_true", help="print the full report as JSON")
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
        help="list the regions under /dev/shm with their holders instead",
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


def run(args) -> int:
    if args.list:
        regions = list_regions(clean=args.clean)
        print(regions_json(regions) if args.json else render_regions(regions, args.clean))
        return 0
    inspector = vorn_core.Inspector()
    refused = open_named(inspector, args.name)
    if refused is not None:
        print(f"vorn-inspect: {printable(refused)}", file=sys.stderr)
        return 1
    name = file_name(args.name)
    try:
        if args.json:
            print(to_json(read_report(inspector)))
        elif args.watch:
            watch(inspector, name, args.count, args.interval)
        else:
            print(render_snapshot(name, read_report(inspector), time.monotonic_ns()))
    except KeyboardInterrupt:
        return 130
    finally:
        inspector.close()
    return 0


def main(argv=None) -> int:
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


if __name__ == "__main__":
    sys.exit(main())
