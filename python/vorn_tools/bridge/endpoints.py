"""Which links the bridge may open: mutual TLS anywhere, plain text only on loopback.

An endpoint is Zenoh's "protocol/address[?metadata][#config]". Frames and
control messages are the application's own data, so a plain-text listener or
connection is allowed only on a loopback address (or a Unix socket) unless
--insecure says otherwise. Names other than "localhost" are not resolved: a
name could resolve to anything, so it counts as not loopback.
"""

import ipaddress
from dataclasses import dataclass

from vorn_tools.bridge.errors import BridgeError

SECURE_PROTOCOLS = frozenset({"tls"})
LOCAL_PROTOCOLS = frozenset({"unixsock-stream", "unixpipe", "vsock"})


@dataclass(frozen=True)
class Endpoint:
    text: str
    protocol: str
    host: str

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
    address = rest.split("?", 1)[0].split("#", 1)[0]
    if address.startswith("["):
        host = address[1:].split("]", 1)[0]
    else:
        host = address.rsplit(":", 1)[0] if ":" in address else address
    return Endpoint(text, protocol.lower(), host.split("%", 1)[0])


def check_plain_text(endpoints: list[Endpoint], insecure: bool) -> list[Endpoint]:
    """The plain-text endpoints that leave this machine; refused unless insecure."""
    exposed = [endpoint for endpoint in endpoints if not endpoint.secure and not endpoint.local]
    if exposed and not insecure:
        raise BridgeError(
            f"refusing plain-text endpoint {exposed[0].text}: use a tls/ endpoint with "
            "--tls-ca, --tls-cert and --tls-key, a loopback address, or --insecure"
        )
    return exposed
