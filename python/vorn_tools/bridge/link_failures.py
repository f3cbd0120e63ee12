"""Why a link could not be made, from Zenoh's own log.

Zenoh tells why it could not open or accept a link (a name that does not
resolve, a refused connection, a certificate that does not verify) only in
its log, which it writes to the process's standard output. Before the
session opens, the bridge points that descriptor at a pipe, keeps its own
output on a copy of it, and reads Zenoh's lines on a thread: the latest
failure goes on the status line while the link is down, and a log line says
each new one. A connecting side names the endpoint it dialled; a listening
side learns no peer address from Zenoh, so it names its own endpoints. With
RUST_LOG set, Zenoh logs what it asks for and every line also goes on to
standard error.
"""

import logging
import os
import re
import sys
import threading

import zenoh

from vorn_tools.bridge.errors import one_line

log = logging.getLogger("vorn-bridge")

# Zenoh's orchestrator says at debug level why a dial failed; a TLS listener
# warns of each handshake it refused.
LOG_FILTER = "off,zenoh::net::runtime::orchestrator=debug,zenoh_link_tls=warn"
_COLOUR = re.compile(r"\x1b\[[0-9;]*m")
_DIAL = re.compile(r"Unable to connect to configured peer (\S+?)! (.*?)(?:\. Retry in .*)?$")
_ACCEPT = re.compile(r"zenoh_link_tls::unicast: (.*?)(?:\. Hint: .*)?$")
_LINK_PREFIX = re.compile(r"^Can not create a new \w+ link bound to .*?\): ")


def parse_failure(line: str, listening: list[str]) -> tuple[str, str] | None:
    """(peer, cause) of a Zenoh log line that tells a link failure, else None."""
    line = _COLOUR.sub("", line).rstrip()
    dial = _DIAL.search(line)
    if dial is not None:
        return dial.group(1), _LINK_PREFIX.sub("", one_line(RuntimeError(dial.group(2))))
    accept = _ACCEPT.search(line)
    if accept is not None and " WARN " in line:
        where = ", ".join(listening) or "this host's listener"
        return f"a peer on {where}", one_line(RuntimeError(accept.group(1)))
    return None


class LinkFailures:
    """The latest link failure Zenoh logged, and a log line for each new one."""

    def __init__(self, listening: list[str] | None = None):
        self.listening = listening or []
        self._lock = threading.Lock()
        self._latest: tuple[str, str] | None = None
        self._passed_on = "RUST_LOG" in os.environ

    def start(self) -> None:
        """Takes over standard output's descriptor for Zenoh's log; sys.stdout keeps the real one."""
        sys.stdout.flush()
        read_end, write_end = os.pipe()
        sys.stdout = open(os.dup(1), "w", buffering=1, encoding=sys.stdout.encoding)
        os.dup2(write_end, 1)
        os.close(write_end)
        threading.Thread(target=self._read, args=(read_end,), daemon=True).start()
        zenoh.init_log_from_env_or(LOG_FILTER)

    def _read(self, descriptor: int) -> None:
        with open(descriptor, "rb") as pipe:
            for raw in pipe:
                line = raw.decode("utf-8", "replace")
                if self._passed_on:
                    sys.stderr.write(line)
                self.note(line)

    def note(self, line: str) -> None:
        failure = parse_failure(line, self.listening)
        if failure is None:
            return
        with self._lock:
            if failure == self._latest:
                return
            self._latest = failure
        log.warning("link to %s failed: %s", *failure)

    def link_state(self, peers: int) -> str:
        """The link's part of the status line: its peers, or the latest failure while it has none."""
        with self._lock:
            if peers:
                self._latest = None
                return f"up ({peers} peer{'s' if peers != 1 else ''})"
            if self._latest is None:
                return "down"
            return "down: {}: {}".format(*self._latest)
