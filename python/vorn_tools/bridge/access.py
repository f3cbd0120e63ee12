"""Who may send control messages to an exporter: Zenoh's access control by certificate name.

With --control-from NAME the exporter's session denies by default and then
allows every peer on its links to read the stream (frames and directory, with
the declarations and queries that takes) and to route control messages, and
only peers whose TLS certificate has a common name given (the first --host
name of `vorn-bridge certs`) to put them.
"""

from vorn_tools.bridge.errors import BridgeError

_STREAM_MESSAGES = [
    "put",
    "delete",
    "declare_subscriber",
    "query",
    "reply",
    "declare_queryable",
    "liveliness_token",
    "declare_liveliness_subscriber",
    "liveliness_query",
]


def control_access(
    stream_keys: list[str], control_key: str, controllers: list[str], protocols: list[str]
) -> dict:
    """The access_control section; protocols are those of the links peers arrive on."""
    if "tls" not in protocols:
        raise BridgeError("--control-from names certificates: it needs tls/ endpoints")
    return {
        "enabled": True,
        "default_permission": "deny",
        "rules": [
            {
                "id": "stream",
                "messages": _STREAM_MESSAGES,
                "flows": ["egress", "ingress"],
                "permission": "allow",
                "key_exprs": stream_keys,
            },
            {
                "id": "control-routes",
                "messages": ["declare_subscriber"],
                "flows": ["egress", "ingress"],
                "permission": "allow",
                "key_exprs": [control_key],
            },
            {
                "id": "control",
                "messages": ["put"],
                "flows": ["ingress"],
                "permission": "allow",
                "key_exprs": [control_key],
            },
        ],
        "subjects": [
            {"id": "peers", "link_protocols": protocols},
            {"id": "controllers", "cert_common_names": controllers},
        ],
        "policies": [
            {"id": "readers", "rules": ["stream", "control-routes"], "subjects": ["peers"]},
            {"id": "controllers", "rules": ["control"], "subjects": ["controllers"]},
        ],
    }
