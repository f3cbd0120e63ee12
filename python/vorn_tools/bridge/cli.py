"""vorn-bridge: carry a region's frames and control messages between hosts over Zenoh.

    vorn-bridge export NAME [--key KEY] [endpoint options]
    vorn-bridge import KEY --region NAME [endpoint options]

The exporter publishes region NAME under KEY (default vorn/NAME); the importer
recreates it as region NAME on its own host. Endpoints are explicit, so the
bridge works where multicast scouting is unavailable:

    host A:  vorn-bridge export robot-state --listen tcp/0.0.0.0:7447
    host B:  vorn-bridge import vorn/robot-state --region robot-state --connect tcp/HOST_A:7447
"""

import argparse
import logging
import signal
import sys
import threading

INSTALL_HINT = 'vorn-bridge needs eclipse-zenoh; install it with: pip install "vorn_core[bridge]" (or pip install eclipse-zenoh)'


def parse_args(argv, add_endpoint_options):
    parser = argparse.ArgumentParser(
        prog="vorn-bridge", description="Carry a vorn_core region over Zenoh."
    )
    commands = parser.add_subparsers(dest="command", required=True)
    export = commands.add_parser("export", help="publish a local region")
    export.add_argument("name", help="the local region's name")
    export.add_argument("--key", help="the Zenoh key to publish under (default vorn/NAME)")
    add_endpoint_options(export)
    imported = commands.add_parser("import", help="recreate an exported region locally")
    imported.add_argument("key", help="the Zenoh key the exporter publishes under")
    imported.add_argument("--region", required=True, help="the name of the local region to create")
    add_endpoint_options(imported)
    for command in (export, imported):
        command.add_argument("--quiet", action="store_true", help="no live status line")
    return parser.parse_args(argv)


def _stop_on_signals(stop: threading.Event) -> None:
    def request_stop(signum, frame):
        stop.set()

    for signum in (signal.SIGINT, signal.SIGTERM):
        signal.signal(signum, request_stop)


def main(argv=None) -> int:
    try:
        import zenoh
    except ImportError:
        print(INSTALL_HINT, file=sys.stderr)
        return 2
    from vorn_tools.bridge import link
    from vorn_tools.bridge.exporter import run_export
    from vorn_tools.bridge.importer import run_import
    from vorn_tools.bridge.status import StatusLine

    args = parse_args(argv, link.add_endpoint_options)
    logging.basicConfig(level=logging.INFO, format="vorn-bridge: %(message)s", stream=sys.stderr)
    stop = threading.Event()
    _stop_on_signals(stop)
    session = zenoh.open(link.zenoh_config(args))
    label = f"export {args.name}" if args.command == "export" else f"import {args.key}"
    status = None if args.quiet else StatusLine(label)
    try:
        if args.command == "export":
            return run_export(args, session, stop, status)
        return run_import(args, session, stop, status)
    finally:
        if status is not None:
            status.close()
        session.close()


if __name__ == "__main__":
    sys.exit(main())
