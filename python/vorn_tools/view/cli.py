"""vorn-view: a live region's images, point clouds and signals in a browser.

    vorn-view REGION|FILE.mcap [--bind 127.0.0.1] [--port 9090] [--data-port 0]
                     [--max-rate 10] [--memory-limit 256MiB] [--wait]
                     [--image STREAM=WIDTHxHEIGHT[:ENCODING]] [--points STREAM[=x,y,z,...]]

It reads the region as a consumer (or plays a recording of vorn-record at its
recorded pace), sends Rerun at most --max-rate of the newest frames a second,
and prints the address of the web page that shows them. Every port listens on
--bind, loopback unless told otherwise. docs/view.md tells the rest.
"""

from __future__ import annotations

import argparse
import re
import sys
from typing import TYPE_CHECKING

from vorn_tools.stream_kinds import Flags

if TYPE_CHECKING:
    from vorn_tools.view.session import ServerOptions

RECORDING_SUFFIX = ".mcap"  # vorn-view FILE.mcap plays a recording of vorn-record

_SIZE = re.compile(r"\d+(\.\d+)?\s*([KMGT]i?B|B)?|\d+(\.\d+)?%")


def _positive_rate(text: str) -> float:
    rate = float(text)
    if not rate > 0:
        raise argparse.ArgumentTypeError(f"{text} is not a rate above 0")
    return rate


def _port(text: str) -> int:
    port = int(text)
    if not 0 <= port <= 65535:
        raise argparse.ArgumentTypeError(f"{text} is not a port (0 to 65535)")
    return port


def _size(text: str) -> str:
    if not _SIZE.fullmatch(text):
        raise argparse.ArgumentTypeError(f"{text!r} is not a size such as 256MiB, 1GB or 10%")
    return text


def parser() -> argparse.ArgumentParser:
    parse = argparse.ArgumentParser(
        prog="vorn-view",
        description="Show a live region's images, point clouds and signals in a browser.",
    )
    parse.add_argument("region", help="the region's name, or a recording's FILE.mcap")
    parse.add_argument(
        "--bind", default="127.0.0.1", help="the address every port listens on (default: 127.0.0.1)"
    )
    parse.add_argument(
        "--port",
        type=_port,
        default=9090,
        help="the web page's port; 0 takes a free one (default: 9090)",
    )
    parse.add_argument(
        "--data-port",
        type=_port,
        default=0,
        help="the data server's port; 0 takes a free one (default: 0)",
    )
    parse.add_argument(
        "--max-rate",
        type=_positive_rate,
        default=10.0,
        help="frames a second sent to the viewer, the newest (default: 10)",
    )
    parse.add_argument(
        "--memory-limit",
        type=_size,
        default="256MiB",
        help="the server's history of frames for pages that connect later (default: 256MiB)",
    )
    parse.add_argument(
        "--wait", action="store_true", help="wait for a region that does not exist yet"
    )
    parse.add_argument(
        "--image",
        action="append",
        default=[],
        metavar="STREAM=WxH[:ENCODING]",
        help="show STREAM as an image (default encoding rgb8)",
    )
    parse.add_argument(
        "--points",
        action="append",
        default=[],
        metavar="STREAM[=x,y,z,...]",
        help="show STREAM as a point cloud of these fields",
    )
    return parse


def main(argv: list[str] | None = None) -> int:
    args = parser().parse_args(argv)
    try:
        flags = Flags.parse(args.image, args.points)
    except ValueError as error:
        return _error(str(error))
    # Imported here: rerun-sdk comes with the view extra, and without it the
    # command still says what is missing in one line.
    try:
        from vorn_tools.view import session
        from vorn_tools.view.viewer_server import ViewerServerError
    except ImportError as error:
        return _error(f"{error.name} is missing: pip install 'vorn_core[view]'")
    server = session.ServerOptions(args.bind, args.port, args.data_port, args.memory_limit)
    show = _show_recording if args.region.endswith(RECORDING_SUFFIX) else _show_region
    try:
        return show(args, flags, server)
    except ViewerServerError as failure:
        return _error(str(failure))


def _show_region(args: argparse.Namespace, flags: Flags, server: ServerOptions) -> int:
    from vorn_tools.view import session
    from vorn_tools.view.region_source import RegionMissing, RegionSource

    events = RegionSource(args.region, args.max_rate, args.wait, session.say).events()
    try:
        # Without --wait a missing region is an error before anything starts.
        first = None if args.wait else next(events)
        session.run(events, server, flags, first)
    except RegionMissing as missing:
        return _error(str(missing))
    except KeyboardInterrupt:
        pass
    finally:
        events.close()
    return 0


def _show_recording(args: argparse.Namespace, flags: Flags, server: ServerOptions) -> int:
    from vorn_tools.view import session
    from vorn_tools.view.recording_source import played

    try:
        from vorn_tools.record.errors import RecordError
        from vorn_tools.record.reader import open_recording
    except ImportError as error:
        return _error(f"{error.name} is missing: pip install 'vorn_core[view,record]'")
    try:
        with open_recording(args.region) as recording:
            events = played(recording.frames(), args.max_rate)
            session.run(events, server, flags, hold=True)
    except RecordError as failure:
        return _error(str(failure))
    except KeyboardInterrupt:
        pass
    return 0


def _error(message: str) -> int:
    print(f"vorn-view: {message}", file=sys.stderr, flush=True)
    return 2


if __name__ == "__main__":
    sys.exit(main())
