"""vorn-bridge: carry a region's frames and control messages between hosts over Zenoh.

    vorn-bridge certs DIR --host NAME[,ADDRESS...]...
    vorn-bridge export NAME [--key KEY] [endpoint and TLS options]
    vorn-bridge import KEY --region NAME [endpoint and TLS options]

The exporter publishes region NAME under KEY (default vorn/NAME); the importer
recreates it as region NAME on its own host. Links between hosts use mutual
TLS with certificates of one CA, which `certs` makes:

    anywhere: vorn-bridge certs certs --host robot,10.0.0.5 --host desk
    robot:    vorn-bridge export robot-state --listen tls/0.0.0.0:7447 \\
                --tls-ca certs/ca.pem --tls-cert certs/robot.pem --tls-key certs/robot.key
    desk:     vorn-bridge import vorn/robot-state --region robot-state --connect tls/10.0.0.5:7447 \\
                --tls-ca certs/ca.pem --tls-cert certs/desk.pem --tls-key certs/desk.key

Every error that stops the command is one line on stderr, with exit code 2.
"""

from __future__ import annotations

import argparse
import importlib.metadata
import logging
import signal
import sys
import threading
import types
from collections.abc import Callable, Sequence
from typing import TYPE_CHECKING, NoReturn

from vorn_tools.bridge.errors import EXIT_CODE, BridgeError, one_line
from vorn_tools.bridge.region_directory import CHECKSUM_MODES, check_region_name

if TYPE_CHECKING:
    from vorn_tools.bridge.status import StatusLine


def install_hint(missing: str) -> str:
    """How to add what the bridge needs: the extra's own requirements when vorn_core is installed."""
    try:
        requirements = importlib.metadata.requires("vorn_core") or []
    except importlib.metadata.PackageNotFoundError:
        requirements = []
    extra = [
        requirement.split(";", 1)[0].strip()
        for requirement in requirements
        if "extra == " in requirement and "bridge" in requirement.split("extra == ", 1)[1]
    ]
    if extra:
        quoted = " ".join(f'"{requirement}"' for requirement in extra)
        return f"vorn-bridge needs {missing}; install the bridge's requirements with: pip install {quoted}"
    return f'vorn-bridge needs {missing}; in a checkout of vorn_core install it with: pip install ".[bridge]"'


class _Parser(argparse.ArgumentParser):
    def error(self, message: str) -> NoReturn:
        self.exit(EXIT_CODE, f"{self.prog}: error: {message}\n")


def parse_args(
    argv: Sequence[str] | None,
    add_endpoint_options: Callable[[argparse.ArgumentParser], None],
    add_certs_command: Callable[[argparse._SubParsersAction[_Parser]], None],
) -> argparse.Namespace:
    parser = _Parser(prog="vorn-bridge", description="Carry a vorn_core region over Zenoh.")
    commands = parser.add_subparsers(dest="command", required=True)
    add_certs_command(commands)
    export = commands.add_parser("export", help="publish a local region")
    export.add_argument("name", help="the local region's name")
    export.add_argument("--key", help="the Zenoh key to publish under (default vorn/NAME)")
    export.add_argument(
        "--control-from",
        action="append",
        metavar="NAME",
        help="accept control messages only from peers whose certificate is for NAME "
        "(repeatable; default: every peer with a certificate of the CA)",
    )
    add_endpoint_options(export)
    imported = commands.add_parser("import", help="recreate an exported region locally")
    imported.add_argument("key", help="the Zenoh key the exporter publishes under")
    imported.add_argument(
        "--exporter",
        action="append",
        metavar="NAME",
        help="take frames and directories only from a peer whose certificate is for NAME "
        "(repeatable; default: any peer the importer links to)",
    )
    imported.add_argument("--region", required=True, help="the name of the local region to create")
    imported.add_argument(
        "--max-region-bytes",
        type=int,
        default=1 << 30,
        metavar="BYTES",
        help="refuse a directory whose region would be larger (default 1 GiB)",
    )
    imported.add_argument(
        "--checksum",
        choices=sorted(CHECKSUM_MODES),
        default="on",
        help="on (default): every frame carries its payload checksum; auto: the checksum is "
        "computed only while a reader that needs it is attached, and this module's readers check "
        "frames by the slots' write sequence; off: never, and readers that know only the checksum "
        "cannot read the region. The checksum pass is the largest cost of republishing a large frame",
    )
    imported.add_argument(
        "--no-checksum", dest="checksum", action="store_const", const="off", help="--checksum off"
    )
    add_endpoint_options(imported)
    for command in (export, imported):
        command.add_argument("--quiet", action="store_true", help="no live status line")
    return parser.parse_args(argv)


def _stop_on_signals(stop: threading.Event) -> None:
    def request_stop(signum: int, frame: types.FrameType | None) -> None:
        stop.set()

    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, request_stop)


def _log_to_stderr(status: StatusLine | None) -> None:
    from vorn_tools.bridge.status import LogBesideStatus

    handler = LogBesideStatus(sys.stderr, status)
    handler.setFormatter(logging.Formatter("vorn-bridge: %(message)s"))
    logging.basicConfig(level=logging.INFO, handlers=[handler], force=True)


def _run(argv: Sequence[str] | None) -> int:
    try:
        import zenoh

        from vorn_tools.bridge import certs, link
        from vorn_tools.bridge.link_failures import LinkFailures
    except ImportError as error:
        print(install_hint(error.name or "eclipse-zenoh"), file=sys.stderr)
        return EXIT_CODE
    from vorn_tools.bridge.exporter import run_export
    from vorn_tools.bridge.importer import run_import
    from vorn_tools.bridge.status import StatusLine

    args = parse_args(argv, link.add_endpoint_options, certs.add_certs_command)
    if args.command == "certs":
        return certs.run_certs(args)
    if args.command == "import":
        check_region_name(args.region, "--region")
        if args.max_region_bytes <= 0:
            raise BridgeError(f"--max-region-bytes {args.max_region_bytes}: must be positive")
    else:
        check_region_name(args.name, "NAME")
        args.key = args.key or f"vorn/{args.name}"
    label = f"export {args.name}" if args.command == "export" else f"import {args.key}"
    failures = LinkFailures()
    failures.start()
    status = None if args.quiet else StatusLine(label)
    _log_to_stderr(status)
    config = link.zenoh_config(args)
    failures.listening = link.listen_endpoints(config)
    stop = threading.Event()
    _stop_on_signals(stop)
    session = link.open_session(config)
    try:
        if args.command == "export":
            return run_export(args, session, stop, status, failures)
        return run_import(args, session, stop, status, failures)
    except zenoh.ZError as error:
        raise BridgeError(f"Zenoh: {one_line(error)}") from None
    finally:
        if status is not None:
            status.close()
        session.close()


def main(argv: Sequence[str] | None = None) -> int:
    try:
        return _run(argv)
    except BridgeError as error:
        print(f"vorn-bridge: {error}", file=sys.stderr)
        return EXIT_CODE


if __name__ == "__main__":
    sys.exit(main())
