"""Which links the bridge may open: mutual TLS anywhere, plain text only on loopback.

An endpoint is Zenoh's "protocol/address[?metadata][#config]". Frames and
control messages are the application's own data, so a plain-text listener or
connection is allowed only on a loopback address (or a Unix socket) unless
--insecure says otherwise. Names other than "localhost" are not resolved: a
name could resolve to anything, so it counts as not loopback.

The "#config" part may hold TLS settings of its own: a link's certificates
come only from --tls-ca, --tls-cert and --tls-key (or --config), and
turning the peer's certificate or its name check off needs --insecure.
"""

import ipaddress
from dataclasses import dataclass

from vorn_tools.bridge.errors import BridgeError

SECURE_PROTOCOLS = frozenset({"tls"})
LOCAL_PROTOCOLS = frozenset({"unixsock-stream", "unixpipe", "vsock"})


# Endpoint settings that would let a peer in without a certificate of the CA for its name.
_TLS_CHECKS = ("enable_mtls", "verify_name_on_connect")
# Endpoint settings that would replace the certificates the bridge was given.
_TLS_FILES = ("certificate", "private_key")


@dataclass(frozen=True)
class Endpoint:
    text: str
    protocol: str
    host: str
    settings: tuple[tuple[str, str], ...] = ()

    @property
    def secure(self) -> bool:
        return self.protocol in SECURE_PROTOCOLS

    @property
    def local(self) -> bool:
        """Reachable only from this machine."""
        if self.protocol in LOCAL_PROTOCOLS:
            return True
        if self.host == "localhost":
            return True
        try:
            return ipaddress.ip_address(self.host).is_loopback
        except ValueError:
            return False


def parse_endpoint(text: str) -> Endpoint:
    protocol, slash, rest = text.partition("/")
    if not slash or not protocol or not rest:
        raise BridgeError(f"endpoint {text!r} is not of the form PROTOCOL/ADDRESS")
    rest, _, config = rest.partition("#")
    address = rest.split("?", 1)[0]
    settings = tuple(
        (key.strip(), value.strip())
        for key, _, value in (item.partition("=") for item in config.split(";") if item)
    )
    if address.startswith("["):
        host = address[1:].split("]", 1)[0]
    else:
        host = address.rsplit(":", 1)[0] if ":" in address else address
    return Endpoint(text, protocol.lower(), host.split("%", 1)[0], settings)


def check_plain_text(endpoints: list[Endpoint], insecure: bool) -> list[Endpoint]:
    """The plain-text endpoints that leave this machine; refused unless insecure."""
    exposed = [endpoint for endpoint in endpoints if not endpoint.secure and not endpoint.local]
    if exposed and not insecure:
        raise BridgeError(
            f"refusing plain-text endpoint {exposed[0].text}: use a tls/ endpoint with "
            "--tls-ca, --tls-cert and --tls-key, a loopback address, or --insecure"
        )
    return exposed


def check_tls_options(endpoints: list[Endpoint], insecure: bool) -> None:
    """Refuses an endpoint whose own settings would weaken mutual TLS, unless insecure."""
    if insecure:
        return
    for endpoint in endpoints:
        for key, value in endpoint.settings:
            if key in _TLS_CHECKS and value.lower() != "true":
                raise BridgeError(
                    f"endpoint {endpoint.text}: {key}={value} lets peers in without a "
                    "certificate of the CA for their name; give --insecure to allow it"
                )
            if any(part in key for part in _TLS_FILES):
                raise BridgeError(
                    f"endpoint {endpoint.text}: {key} replaces the link's certificates; "
                    "give them with --tls-ca, --tls-cert and --tls-key"
                )
