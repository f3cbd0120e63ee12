"""The bridge's Zenoh session: configuration from the command line, key names, link state.

Everything about connecting is Zenoh's own configuration: endpoints, mode,
scouting, reconnection, TLS. A --config file is loaded first; an option given
on the command line replaces the file's value, and an option left out keeps
it. Where neither says anything the bridge's defaults hold: peer mode, no
multicast scouting, no listener at all.

Links leave the machine only over mutual TLS (endpoints.py has the rule), and
links that scouting would make are held to the same rule: without --insecure
Zenoh may only open links of the protocols the explicit endpoints use, and
when one of those is plain text (allowed on loopback) scouting makes no links
at all. Zenoh's shared-memory transport is off: the bridge carries frames
between hosts, and the files that transport makes under /dev/shm outlive a
session that ends with Ctrl-C.
"""

import argparse
import json
import logging
import os
from typing import Any

import zenoh

from vorn_tools.bridge.access import exporter_access, importer_access
from vorn_tools.bridge.endpoints import (
    Endpoint,
    check_plain_text,
    check_tls_options,
    parse_endpoint,
)
from vorn_tools.bridge.errors import BridgeError, one_line

log = logging.getLogger("vorn-bridge")

# A lost peer is dialled again every second at most, so a restarted exporter or
# importer is found again within about a second of coming back.
_RETRY = {"period_init_ms": 250, "period_max_ms": 1000, "period_increase_factor": 2}

# Each TLS option and the keys of transport/link/tls it sets: a host's one
# certificate serves both the links it accepts and the links it opens.
_TLS_OPTIONS = {
    "tls_ca": ("--tls-ca", ("root_ca_certificate",)),
    "tls_cert": ("--tls-cert", ("listen_certificate", "connect_certificate")),
    "tls_key": ("--tls-key", ("listen_private_key", "connect_private_key")),
}


def add_endpoint_options(parser: argparse.ArgumentParser) -> None:
    group = parser.add_argument_group("Zenoh endpoints")
    group.add_argument(
        "--listen",
        action="append",
        default=[],
        metavar="ENDPOINT",
        help="listen on ENDPOINT, for example tls/0.0.0.0:7447 (repeatable)",
    )
    group.add_argument(
        "--connect",
        action="append",
        default=[],
        metavar="ENDPOINT",
        help="connect to ENDPOINT, for example tls/192.168.1.10:7447 (repeatable)",
    )
    group.add_argument(
        "--mode",
        choices=("peer", "client", "router"),
        help="Zenoh session mode (default peer)",
    )
    group.add_argument(
        "--multicast-scouting",
        action=argparse.BooleanOptionalAction,
        help="discover peers by multicast (off by default)",
    )
    group.add_argument("--config", metavar="FILE", help="a Zenoh configuration file to start from")
    tls = parser.add_argument_group("mutual TLS (vorn-bridge certs makes these files)")
    tls.add_argument("--tls-ca", metavar="FILE", help="the CA certificate peers must be signed by")
    tls.add_argument("--tls-cert", metavar="FILE", help="this host's certificate")
    tls.add_argument("--tls-key", metavar="FILE", help="this host's private key")
    tls.add_argument(
        "--insecure",
        action="store_true",
        help="allow plain-text links to other hosts: anyone on the network may read and send",
    )


# Zenoh's configuration is JSON of any shape: what it holds under a key is looked at where used.
def _json(config: "zenoh.Config", key: str) -> Any:
    return json.loads(config.get_json(key))


def _insert(config: "zenoh.Config", key: str, value: object) -> None:
    config.insert_json5(key, json.dumps(value))


def _load(path: str | None) -> "zenoh.Config":
    if path is None:
        return zenoh.Config()
    try:
        return zenoh.Config.from_file(path)
    except zenoh.ZError as error:
        raise BridgeError(f"cannot use --config {path}: {one_line(error)}") from None


def _endpoints(config: "zenoh.Config", section: str) -> list[Endpoint]:
    """The section's endpoints for the session's mode; a file may list them per mode."""
    value = _json(config, f"{section}/endpoints")
    if isinstance(value, dict):
        value = value.get(_json(config, "mode") or "peer") or []
    return [parse_endpoint(text) for text in value]


def _apply_session_options(config: "zenoh.Config", args: argparse.Namespace) -> None:
    if args.mode is not None:
        _insert(config, "mode", args.mode)
    if args.multicast_scouting is not None or _json(config, "scouting/multicast/enabled") is None:
        _insert(config, "scouting/multicast/enabled", bool(args.multicast_scouting))
    if args.listen or _json(config, "listen/endpoints") == _json(
        zenoh.Config(), "listen/endpoints"
    ):
        # Only the endpoints asked for: a connecting side opens no port of its own.
        _insert(config, "listen/endpoints", args.listen)
    if args.connect:
        _insert(config, "connect/endpoints", args.connect)
        # Start even while the other side is down, and keep dialling it.
        _insert(config, "connect/timeout_ms", -1)
        _insert(config, "connect/exit_on_failure", False)
        _insert(config, "connect/retry", _RETRY)


def _apply_tls(
    config: "zenoh.Config",
    args: argparse.Namespace,
    listen: list[Endpoint],
    connect: list[Endpoint],
) -> None:
    for option, (flag, keys) in _TLS_OPTIONS.items():
        path = getattr(args, option)
        if path is None:
            continue
        if not os.path.isfile(path):
            raise BridgeError(f"{flag} {path}: no such file")
        for key in keys:
            _insert(config, f"transport/link/tls/{key}", os.path.abspath(path))
    if not args.insecure:
        for key in ("enable_mtls", "verify_name_on_connect"):
            if _json(config, f"transport/link/tls/{key}") is False:
                raise BridgeError(
                    f"--config sets transport/link/tls/{key} false, which lets peers in "
                    "without a certificate of the CA for their name: give --insecure to allow it"
                )
    if _json(config, "transport/link/tls/enable_mtls") is None:
        _insert(config, "transport/link/tls/enable_mtls", True)
    needed: list[str] = []
    if any(endpoint.secure for endpoint in listen + connect):
        needed.append("root_ca_certificate")
    if any(endpoint.secure for endpoint in listen):
        needed += ["listen_certificate", "listen_private_key"]
    if any(endpoint.secure for endpoint in connect):
        needed += ["connect_certificate", "connect_private_key"]
    if not needed:
        return
    tls = _json(config, "transport/link/tls")
    missing = [key for key in needed if not tls.get(key)]
    if missing:
        raise BridgeError(
            "tls/ endpoints need --tls-ca, --tls-cert and --tls-key "
            f"(or transport/link/tls/{missing[0]} in --config)"
        )


def _limit_access(
    config: "zenoh.Config", args: argparse.Namespace, endpoints: list[Endpoint]
) -> None:
    protocols = sorted({endpoint.protocol for endpoint in endpoints})
    keys = (
        [frame_key(args.key), directory_key(args.key)],
        directory_key(args.key),
        control_key(args.key),
    )
    if args.command == "export":
        access = exporter_access(*keys, args.control_from, protocols)
    else:
        access = importer_access(*keys, args.exporter, protocols)
        # Only the endpoints given: no peer that gossip or scouting names is dialled.
        _insert(config, "scouting/multicast/autoconnect", [])
        _insert(config, "scouting/gossip/autoconnect", [])
    _insert(config, "access_control", access)


def _limit_links(config: "zenoh.Config", endpoints: list[Endpoint], insecure: bool) -> None:
    if insecure:
        return
    protocols = sorted({"tls"} | {endpoint.protocol for endpoint in endpoints})
    _insert(config, "transport/link/protocols", protocols)
    if any(not endpoint.secure for endpoint in endpoints):
        _insert(config, "scouting/multicast/autoconnect", [])
        _insert(config, "scouting/gossip/autoconnect", [])


def zenoh_config(args: argparse.Namespace) -> "zenoh.Config":
    """The session's configuration; BridgeError names the first thing the rules refuse."""
    config = _load(args.config)
    try:
        _apply_session_options(config, args)
        listen, connect = _endpoints(config, "listen"), _endpoints(config, "connect")
        exposed = check_plain_text(listen + connect, args.insecure)
        check_tls_options(listen + connect, args.insecure)
        _apply_tls(config, args, listen, connect)
        _limit_links(config, listen + connect, args.insecure)
        _limit_access(config, args, listen + connect)
        _insert(config, "transport/shared_memory/enabled", False)
    except zenoh.ZError as error:
        raise BridgeError(f"invalid Zenoh configuration: {one_line(error)}") from None
    if args.insecure:
        where = ", ".join(endpoint.text for endpoint in exposed) or "any link scouting makes"
        log.warning(
            "--insecure: plain text on %s; anyone on that network can read the frames "
            "and send control messages",
            where,
        )
    return config


def open_session(config: "zenoh.Config") -> "zenoh.Session":
    try:
        return zenoh.open(config)
    except zenoh.ZError as error:
        raise BridgeError(f"cannot open the Zenoh session: {one_line(error)}") from None


def frame_key(key: str) -> str:
    return f"{key}/frame"


def directory_key(key: str) -> str:
    return f"{key}/directory"


def control_key(key: str) -> str:
    return f"{key}/control"


def peer_count(session: "zenoh.Session") -> int:
    return len(list(session.info.peers_zid())) + len(list(session.info.routers_zid()))


def listen_endpoints(config: "zenoh.Config") -> list[str]:
    return [endpoint.text for endpoint in _endpoints(config, "listen")]
