"""Who may do what on the bridge's keys: Zenoh's access control, by link and by certificate name.

Each side's session denies by default and allows only what its role needs.
The exporter lets every peer on its links read the stream (frames and
directory, with the declarations and queries that takes) and route control
messages to it, but no remote peer may put or answer on the stream's keys:
the exporter is their only source. With --control-from only peers whose TLS
certificate has a common name given (the first --host name of
`vorn-bridge certs`) may put control messages.

The importer lets every peer on its links see its subscriptions and take its
control messages; with --exporter only the peer whose certificate has that
common name may put frames and directories or answer for them.
"""

from vorn_tools.bridge.errors import BridgeError

# A section of Zenoh's JSON configuration.
type Section = dict[str, object]

# Every link protocol Zenoh has: a peer is a peer whatever link it came by
# (which links may open at all is transport/link/protocols' business).
LINK_PROTOCOLS = [
    "tcp",
    "udp",
    "tls",
    "quic",
    "ws",
    "unixsock-stream",
    "unixpipe",
    "serial",
    "vsock",
]


def _rule(rule_id: str, messages: list[str], flow: str, key_exprs: list[str]) -> Section:
    return {
        "id": rule_id,
        "messages": messages,
        "flows": [flow],
        "permission": "allow",
        "key_exprs": key_exprs,
    }


def _access(
    rules: list[Section],
    protocols: list[str],
    option: str,
    names: list[str] | None,
    named: set[str],
) -> Section:
    """rules allowed to every peer, except those whose ids are in named: with names
    given, those are allowed only to peers whose certificate has one of them as common name."""
    if not names:
        names, named = [], set()
    if names and "tls" not in protocols:
        raise BridgeError(f"{option} names certificates: it needs tls/ endpoints")
    for name in names:
        if not name or "," in name:
            raise BridgeError(f"{option} {name!r}: a certificate's common name, without commas")
    subjects: list[Section] = [{"id": "peers", "link_protocols": LINK_PROTOCOLS}]
    policies: list[Section] = [
        {
            "id": "peers",
            "rules": [rule["id"] for rule in rules if rule["id"] not in named],
            "subjects": ["peers"],
        }
    ]
    if names:
        subjects.append({"id": "named", "cert_common_names": names})
        policies.append({"id": "named", "rules": sorted(named), "subjects": ["named"]})
    return {
        "enabled": True,
        "default_permission": "deny",
        "rules": rules,
        "subjects": subjects,
        "policies": policies,
    }


def exporter_access(
    stream_keys: list[str],
    directory_key: str,
    control_key: str,
    controllers: list[str] | None,
    protocols: list[str],
) -> Section:
    """The exporter's access_control section; protocols are those of its endpoints."""
    rules = [
        _rule("read", ["declare_subscriber"], "ingress", stream_keys),
        _rule("ask", ["query"], "ingress", [directory_key]),
        _rule("serve", ["put", "reply", "declare_queryable"], "egress", stream_keys),
        _rule("control-route", ["declare_subscriber"], "egress", [control_key]),
        _rule("control", ["put"], "ingress", [control_key]),
    ]
    return _access(rules, protocols, "--control-from", controllers, {"control"})


def importer_access(
    stream_keys: list[str],
    directory_key: str,
    control_key: str,
    exporters: list[str] | None,
    protocols: list[str],
) -> Section:
    """The importer's access_control section; protocols are those of its endpoints."""
    rules = [
        _rule("subscribe", ["declare_subscriber"], "egress", stream_keys),
        _rule("ask", ["query"], "egress", [directory_key]),
        _rule("control-route", ["declare_subscriber"], "ingress", [control_key]),
        _rule("control", ["put"], "egress", [control_key]),
        _rule("feed", ["put"], "ingress", stream_keys),
        _rule("answer", ["reply", "declare_queryable"], "ingress", [directory_key]),
    ]
    return _access(rules, protocols, "--exporter", exporters, {"feed", "answer"})
