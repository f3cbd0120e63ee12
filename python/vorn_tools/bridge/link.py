"""The bridge's Zenoh session: configuration from the command line, key names, link state.

Everything about connecting is Zenoh's own configuration: endpoints, mode,
scouting, reconnection. A --config file is loaded first and the explicit
options are written over it.
"""

import json

import zenoh

# A lost peer is dialled again every second at most, so a restarted exporter or
# importer is found again within about a second of coming back.
_RETRY = {"period_init_ms": 250, "period_max_ms": 1000, "period_increase_factor": 2}


def add_endpoint_options(parser) -> None:
    group = parser.add_argument_group("Zenoh endpoints")
    group.add_argument(
        "--listen",
        action="append",
        default=[],
        metavar="ENDPOINT",
        help="listen on ENDPOINT, for example tcp/0.0.0.0:7447 (repeatable)",
    )
    group.add_argument(
        "--connect",
        action="append",
        default=[],
        metavar="ENDPOINT",
        help="connect to ENDPOINT, for example tcp/192.168.1.10:7447 (repeatable)",
    )
    group.add_argument(
        "--mode",
        choices=("peer", "client", "router"),
        default="peer",
        help="Zenoh session mode (default peer)",
    )
    group.add_argument(
        "--multicast-scouting",
        action="store_true",
        help="also discover peers by multicast (off by default)",
    )
    group.add_argument("--config", metavar="FILE", help="a Zenoh configuration file to start from")


def zenoh_config(args) -> "zenoh.Config":
    config = zenoh.Config.from_file(args.config) if args.config else zenoh.Config()
    config.insert_json5("mode", json.dumps(args.mode))
    config.insert_json5("scouting/multicast/enabled", json.dumps(args.multicast_scouting))
    if args.listen or args.connect:
        # Only the endpoints asked for: a connecting side opens no port of its own.
        config.insert_json5("listen/endpoints", json.dumps(args.listen))
    if args.connect:
        config.insert_json5("connect/endpoints", json.dumps(args.connect))
        # Start even while the other side is down, and keep dialling it.
        config.insert_json5("connect/timeout_ms", "-1")
        config.insert_json5("connect/exit_on_failure", "false")
        config.insert_json5("connect/retry", json.dumps(_RETRY))
    return config


def frame_key(key: str) -> str:
    return f"{key}/frame"


def directory_key(key: str) -> str:
    return f"{key}/directory"


def control_key(key: str) -> str:
    return f"{key}/control"


def link_state(session) -> str:
    peers = len(list(session.info.peers_zid())) + len(list(session.info.routers_zid()))
    return f"up ({peers} peer{'s' if peers != 1 else ''})" if peers else "down"
