"""vorn-record and vorn-play: keep a region's frames in MCAP files, and bring them back.

    vorn-record REGION [-o FILE] [--duration S] [--frames N] [--compression none|lz4|zstd]
                [--split-size BYTES] [--split-duration S] [--wait]
                [--image STREAM=WIDTHxHEIGHT[:ENCODING]]... [--points STREAM[=x,y,z,...]]...
    vorn-record --info FILE [--json]
    vorn-record --recover FILE
    vorn-play FILE [--as NAME] [--rate X] [--loop] [--start S] [--end S]

Ctrl-C and SIGTERM end a recording with a complete file. Every error that
stops a command is one line on stderr, with exit code 2.
"""

import argparse
import dataclasses
import json
import signal
import sys
import time
from collections.abc import Sequence
from pathlib import Path
from typing import NoReturn

from vorn_tools.record.errors import EXIT_CODE, RecordError


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_CODE, f"{self.prog}: error: {message}\n")


def _positive(kind: type[int] | type[float]):  # type: ignore[no-untyped-def]
    def parse(text: str) -> int | float:
        try:
            value = kind(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a number") from None
        if not value > 0:
            raise argparse.ArgumentTypeError(f"{text!r} is not above 0")
        return value

    return parse


def _record_parser() -> _Parser:
    parser = _Parser(prog="vorn-record", description="Record a region's frames into an MCAP file.")
    parser.add_argument("region", nargs="?", help="the region to record")
    parser.add_argument(
        "-o", "--output", type=Path, help="the file (default REGION-DATE-TIME.mcap)"
    )
    parser.add_argument(
        "--duration", type=_positive(float), metavar="S", help="stop after S seconds"
    )
    parser.add_argument("--frames", type=_positive(int), metavar="N", help="stop after N frames")
    parser.add_argument("--compression", choices=("none", "lz4", "zstd"), default="none")
    parser.add_argument(
        "--split-size", type=_positive(int), metavar="BYTES", help="a new file past BYTES"
    )
    parser.add_argument(
        "--split-duration", type=_positive(float), metavar="S", help="a new file every S seconds"
    )
    parser.add_argument("--wait", action="store_true", help="wait for the region to appear")
    parser.add_argument(
        "--image", action="append", default=[], metavar="STREAM=WIDTHxHEIGHT[:ENCODING]"
    )
    parser.add_argument("--points", action="append", default=[], metavar="STREAM[=x,y,z,...]")
    parser.add_argument("--info", type=Path, metavar="FILE", help="describe a recording")
    parser.add_argument("--json", action="store_true", help="--info as JSON")
    parser.add_argument(
        "--recover", type=Path, metavar="FILE", help="complete a recording cut short"
    )
    return parser


def _missing_extra(error: ImportError, program: str) -> RecordError:
    return RecordError(
        f"{program} needs {error.name or error}; install it with: pip install 'vorn_core[record]'"
    )


def _stop_on_sigterm() -> None:
    """SIGTERM ends a run as Ctrl-C does: with a complete file."""
    signal.signal(signal.SIGTERM, signal.default_int_handler)


def _record(args: argparse.Namespace) -> int:
    try:
        from vorn_tools.record.progress import Progress, megabytes
        from vorn_tools.record.recorder import Options, Recorder
        from vorn_tools.stream_kinds import Flags
    except ImportError as error:
        raise _missing_extra(error, "vorn-record") from None
    try:
        flags = Flags.parse(args.image, args.points)
    except ValueError as error:
        raise RecordError(str(error)) from None
    output = args.output or Path(f"{args.region.strip('/')}-{time.strftime('%Y%m%d-%H%M%S')}.mcap")
    if not output.parent.is_dir():
        raise RecordError(f"the folder {str(output.parent)!r} of {output} does not exist")
    options = Options(
        args.region,
        output,
        args.duration,
        args.frames,
        args.compression,
        args.split_size,
        args.split_duration,
        args.wait,
        flags,
    )
    _stop_on_sigterm()
    recorder = Recorder(options, Progress())
    totals = recorder.run()
    files = ", ".join(str(path) for path in recorder.writer.files)
    print(
        f"vorn-record: {totals.frames} frames ({megabytes(totals.bytes)}) of region "
        f"{args.region!r} in {totals.seconds:.1f} s into {files} ({megabytes(recorder.writer.size)}); "
        f"skipped {totals.skipped}"
    )
    return 0


def _info(path: Path, as_json: bool) -> int:
    try:
        from vorn_tools.record.reader import Recording
        from vorn_tools.table import format_table
    except ImportError as error:
        raise _missing_extra(error, "vorn-record") from None
    with Recording(path) as recording:
        info = recording.info()
    if as_json:
        print(json.dumps(dataclasses.asdict(info), indent=2))
        return 0
    print(
        f"{info.path}: {info.frames} frames, {info.duration_s:.3f} s, skipped {info.skipped}, "
        f"{info.size} bytes, {info.sessions} producer session(s)"
    )
    rows = [(s.topic, s.type, s.kind, s.schema, s.messages) for s in info.streams]
    print(format_table(["topic", "type", "kind", "schema", "messages"], rows))
    return 0


def _recover(path: Path) -> int:
    try:
        from vorn_tools.record.recover import recover
    except ImportError as error:
        raise _missing_extra(error, "vorn-record") from None
    result = recover(path)
    if result.complete_already:
        print(f"vorn-record: {path} is complete already")
    else:
        print(
            f"vorn-record: {path} completed: {result.chunks} chunks, {result.messages} messages kept, "
            f"{result.dropped_bytes} bytes of a cut-off tail dropped"
        )
    return 0


def _run_record(argv: Sequence[str] | None) -> int:
    parser = _record_parser()
    args = parser.parse_args(argv)
    if args.info is not None or args.recover is not None:
        if args.region is not None or (args.info is not None and args.recover is not None):
            parser.error("--info and --recover take a FILE and nothing else")
        return _info(args.info, args.json) if args.info is not None else _recover(args.recover)
    if args.region is None:
        parser.error("give a REGION to record, --info FILE or --recover FILE")
    if args.json:
        parser.error("--json goes with --info")
    return _record(args)


def main_record(argv: Sequence[str] | None = None) -> int:
    try:
        return _run_record(argv)
    except RecordError as error:
        print(f"vorn-record: {error}", file=sys.stderr)
        return EXIT_CODE


def _play_parser() -> _Parser:
    parser = _Parser(prog="vorn-play", description="Play a recording into a region.")
    parser.add_argument("file", type=Path)
    parser.add_argument(
        "--as", dest="name", metavar="NAME", help="the region's name (default the recorded one)"
    )
    parser.add_argument(
        "--rate", type=_positive(float), default=1.0, metavar="X", help="X times the recorded pace"
    )
    parser.add_argument("--loop", action="store_true", help="play again from the start at the end")
    parser.add_argument(
        "--start", type=float, metavar="S", help="begin S seconds into the recording"
    )
    parser.add_argument("--end", type=float, metavar="S", help="stop S seconds into the recording")
    return parser


def _run_play(argv: Sequence[str] | None) -> int:
    args = _play_parser().parse_args(argv)
    try:
        from vorn_tools.record.player import Player, PlayOptions
        from vorn_tools.record.progress import Progress, megabytes
    except ImportError as error:
        raise _missing_extra(error, "vorn-play") from None
    progress = Progress()
    _stop_on_sigterm()

    def show(text: str) -> None:
        if progress.due():
            progress.show(text)

    player = Player(
        PlayOptions(args.file, args.name, args.rate, args.loop, args.start, args.end), show
    )
    try:
        totals = player.run()
    finally:
        progress.close()
    print(
        f"vorn-play: {totals.frames} frames ({megabytes(totals.bytes)}) of {args.file} in "
        f"{totals.seconds:.1f} s; timing error p50 {totals.percentile(0.5) * 1e3:.2f} ms, "
        f"p99 {totals.percentile(0.99) * 1e3:.2f} ms"
    )
    return 0


def main_play(argv: Sequence[str] | None = None) -> int:
    try:
        return _run_play(argv)
    except RecordError as error:
        print(f"vorn-play: {error}", file=sys.stderr)
        return EXIT_CODE
