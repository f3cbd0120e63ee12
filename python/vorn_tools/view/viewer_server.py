"""The Rerun server process: its web page and the data server the page reads.

The server is Rerun's own command line, run as a child process: the SDK's
serving functions take no bind address and listen on every interface, while
the command line's --bind is honoured. The child runs with a settings directory
of its own in which analytics are turned off; that also makes the web page it
serves turn its analytics off. It dies with this process (PR_SET_PDEATHSIG), so
that a killed viewer leaves no server behind.
"""

from __future__ import annotations

import ctypes
import importlib.util
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import threading
import time
import urllib.parse
from collections import deque
from dataclasses import dataclass
from pathlib import Path

START_S = 60.0  # a bound on the server's start: a busy machine maps its 300 MB binary slowly
STOP_S = 5.0
_PR_SET_PDEATHSIG = 1
_DATA_PORT = re.compile(r"Listening for gRPC connections on (\S+):(\d+)")
_WEB_PORT = re.compile(r"Hosting a web-viewer at https?://(\S+?):(\d+)")
_ANY_ADDRESS = ("0.0.0.0", "::", "")


class ViewerServerError(RuntimeError):
    """The server did not start; the message ends with its last lines of output."""


@dataclass(frozen=True)
class Ports:
    web: int
    data: int


def rerun_command() -> str:
    """The rerun program of the installed rerun-sdk wheel."""
    spec = importlib.util.find_spec("rerun_cli")
    if spec is None or spec.origin is None:
        raise ViewerServerError("rerun-sdk is not installed: pip install 'vorn_core[view]'")
    program = Path(spec.origin).parent / "rerun"
    if not program.exists():
        raise ViewerServerError(f"rerun-sdk is installed without its rerun program ({program})")
    return str(program)


def private_settings() -> tuple[str, dict[str, str]]:
    """A settings directory for Rerun, and the environment that points Rerun at it
    with every telemetry setting off.

    Rerun keeps its analytics setting and its analytics queue under the XDG
    directories; with its own, the viewer turns analytics off without touching
    the user's settings. The SDK in this process reads the same environment."""
    home = tempfile.mkdtemp(prefix="vorn-view-")
    environment = {
        "XDG_CONFIG_HOME": os.path.join(home, "config"),
        "XDG_DATA_HOME": os.path.join(home, "data"),
        "XDG_CACHE_HOME": os.path.join(home, "cache"),
        # Rerun's OpenTelemetry export, which the user's environment could turn on.
        "TELEMETRY_ENABLED": "false",
    }
    done = subprocess.run(
        [rerun_command(), "analytics", "disable"],
        env=os.environ | environment,
        capture_output=True,
        text=True,
        timeout=START_S,
    )
    if done.returncode != 0:
        shutil.rmtree(home, ignore_errors=True)
        raise ViewerServerError(f"rerun analytics disable failed: {done.stderr.strip()}")
    return home, environment


def _die_with_parent() -> None:
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(_PR_SET_PDEATHSIG, signal.SIGTERM)


def page_host(bind: str) -> str:
    """The host a browser (and the SDK here) reaches a server bound to bind at."""
    if bind in _ANY_ADDRESS:
        return socket.gethostname()
    return f"[{bind}]" if ":" in bind else bind


class ViewerServer:
    """The running server; stop() (or the with block) ends it and removes its settings."""

    def __init__(
        self, bind: str, web_port: int, data_port: int, memory_limit: str, settings: dict[str, str]
    ) -> None:
        self.bind = bind
        self.output: deque[str] = deque(maxlen=40)
        command = [
            rerun_command(),
            "--serve-web",
            "--bind",
            bind,
            "--web-viewer-port",
            str(web_port),
            "--port",
            str(data_port),
            "--server-memory-limit",
            memory_limit,
        ]
        self.process = subprocess.Popen(
            command,
            stdin=subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.STDOUT,
            text=True,
            errors="replace",
            env=os.environ | settings | {"RUST_LOG": "info"},
            preexec_fn=_die_with_parent,
            # A group of its own: a Ctrl-C at the terminal reaches the viewer
            # alone, which hands its last data over before it stops the server.
            process_group=0,
        )
        self._ports: dict[str, int] = {}
        self._ready = threading.Event()
        self._reader = threading.Thread(target=self._read_output, daemon=True)
        self._reader.start()
        try:
            self.ports = self._wait_for_ports()
        except BaseException:
            self.stop()
            raise

    def _read_output(self) -> None:
        # Read to the end, so that a chatty server never blocks on a full pipe.
        assert self.process.stdout is not None
        for line in self.process.stdout:
            self.output.append(line.rstrip())
            for key, pattern in (("data", _DATA_PORT), ("web", _WEB_PORT)):
                found = pattern.search(line)
                if found:
                    self._ports[key] = int(found[2])
            if len(self._ports) == 2:
                self._ready.set()
        self._ready.set()

    def _wait_for_ports(self) -> Ports:
        deadline = time.monotonic() + START_S
        while not self._ready.wait(0.1):
            if time.monotonic() > deadline:
                raise ViewerServerError(self._failure(f"did not start in {START_S:.0f} s"))
        if len(self._ports) < 2:
            self.process.wait()
            raise ViewerServerError(self._failure(f"stopped ({self.process.returncode})"))
        return Ports(self._ports["web"], self._ports["data"])

    def _failure(self, what: str) -> str:
        return f"the rerun server {what}:\n" + "\n".join(self.output)

    @property
    def data_url(self) -> str:
        """Where the SDK sends what the page shows."""
        host = "127.0.0.1" if self.bind in _ANY_ADDRESS else page_host(self.bind)
        return f"rerun+http://{host}:{self.ports.data}/proxy"

    @property
    def page_url(self) -> str:
        host = page_host(self.bind)
        data = f"rerun+http://{host}:{self.ports.data}/proxy"
        # persist=0: the page keeps no state of its own between visits. Without
        # its welcome screen the page also fetches no list of examples from
        # app.rerun.io.
        query = urllib.parse.urlencode({"url": data, "persist": "0", "hide_welcome_screen": "1"})
        return f"http://{host}:{self.ports.web}/?{query}"

    def stop(self) -> None:
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(STOP_S)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        self._reader.join(STOP_S)

    def __enter__(self) -> ViewerServer:
        return self

    def __exit__(self, *_: object) -> None:
        self.stop()
