"""Headless Chromium driven through the DevTools protocol, for the tests that
look at what a web page draws on its canvas.

Debian's chromium is installed when it is missing. The browser resolves no name
but loopback addresses, so a page's calls to outside hosts fail at once; the
requests it tried are kept, so that a test can say which hosts those were.
"""

import base64
import json
import os
import shutil
import signal
import subprocess
import tempfile
import time
import urllib.parse
import urllib.request
from pathlib import Path
from typing import Any

import websocket

COMMANDS = ("chromium", "chromium-browser")
START_S = 60  # a bound on the browser's start, never expected to be reached
CALL_S = 60


def find_chromium() -> str | None:
    return next(filter(None, map(shutil.which, COMMANDS)), None)


def ensure_chromium() -> str:
    """The path of a chromium, installed from Debian's archive when there is none.
    Raises RuntimeError, with apt-get's last lines, when it cannot be installed."""
    found = find_chromium()
    if found:
        return found
    root = [] if os.geteuid() == 0 else ["sudo", "-n"]
    steps = (
        [*root, "apt-get", "update", "-qq"],
        [*root, "env", "DEBIAN_FRONTEND=noninteractive", "apt-get", "install", "-y", "-qq",
         "--no-install-recommends", "chromium"],
    )  # fmt: skip
    for step in steps:
        done = subprocess.run(step, capture_output=True, text=True)
        if done.returncode != 0:
            tail = "\n".join((done.stdout + done.stderr).splitlines()[-5:])
            raise RuntimeError(f"{' '.join(step)} failed ({done.returncode}):\n{tail}")
    found = find_chromium()
    if found is None:
        raise RuntimeError("apt-get installed chromium, yet no chromium command is on PATH")
    return found


def _browser_environment(profile: str) -> dict[str, str]:
    # A sanitizer runtime preloaded into the test's interpreter has no business
    # in the browser, which it would only slow down or stop. The crash reporter
    # keeps its files under XDG_CONFIG_HOME: in the profile, which goes at close.
    kept = {k: v for k, v in os.environ.items() if k not in ("LD_PRELOAD", "ASAN_OPTIONS")}
    return kept | {"XDG_CONFIG_HOME": profile, "XDG_CACHE_HOME": profile}


class Browser:
    """One headless Chromium with one page, stopped by close() or the with block."""

    def __init__(self, width: int = 1280, height: int = 800):
        self.profile = tempfile.mkdtemp(prefix="vorn-browser-")
        arguments = [
            ensure_chromium(),
            "--headless=new",
            f"--user-data-dir={self.profile}",
            "--remote-debugging-address=127.0.0.1",
            "--remote-debugging-port=0",
            f"--window-size={width},{height}",
            # WebGL drawn in software: the machine that runs the tests has no GPU.
            "--use-angle=swiftshader",
            "--enable-unsafe-swiftshader",
            "--ignore-gpu-blocklist",
            "--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1",
            "--no-first-run",
            "--no-default-browser-check",
            "--disable-background-networking",
            "--disable-component-update",
            "--disable-sync",
            "--disable-extensions",
            "--mute-audio",
            "--hide-scrollbars",
            "about:blank",
        ]
        if os.geteuid() == 0:
            arguments.insert(1, "--no-sandbox")  # Chromium's sandbox refuses to run as root
        self.log = open(Path(self.profile) / "browser.log", "w+")
        self.process = subprocess.Popen(
            arguments,
            stdout=self.log,
            stderr=subprocess.STDOUT,
            env=_browser_environment(self.profile),
            start_new_session=True,  # its helper processes go with it
        )
        self.socket: websocket.WebSocket | None = None
        self.next_id = 0
        self.requested: list[str] = []
        self.events: list[str] = []  # the page's life: navigations, loads, a crash
        try:
            self.socket = websocket.create_connection(self._page_socket(), timeout=CALL_S)
            self.call("Network.enable")
            self.call("Page.enable")
            self.call("Inspector.enable")
        except BaseException:
            self.close()
            raise

    def _page_socket(self) -> str:
        port_file = Path(self.profile) / "DevToolsActivePort"
        deadline = time.monotonic() + START_S
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError(f"chromium stopped at start:\n{self.output()}")
            lines = port_file.read_text().split() if port_file.exists() else []
            if len(lines) >= 1:
                with urllib.request.urlopen(f"http://127.0.0.1:{lines[0]}/json/list") as listing:
                    pages = [t for t in json.load(listing) if t["type"] == "page"]
                if pages:
                    return str(pages[0]["webSocketDebuggerUrl"])
            time.sleep(0.2)
        raise RuntimeError(f"chromium opened no DevTools port in {START_S} s:\n{self.output()}")

    def output(self) -> str:
        self.log.flush()
        self.log.seek(0)
        return self.log.read()[-4000:]

    def call(self, method: str, **params: object) -> dict[str, Any]:
        """Sends one command and returns its result; events that come first are looked at."""
        assert self.socket is not None
        self.next_id += 1
        self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        while True:
            message = self._receive()
            if message.get("id") == self.next_id:
                if "error" in message:
                    raise RuntimeError(
                        f"{method}: {message['error']}; events: {self.events[-5:]}\n{self.output()}"
                    )
                result: dict[str, Any] = message["result"]
                return result

    def _receive(self) -> dict[str, Any]:
        assert self.socket is not None
        message: dict[str, Any] = json.loads(self.socket.recv())
        event = message.get("method")
        if event == "Network.requestWillBeSent":
            self.requested.append(message["params"]["request"]["url"])
        elif event is not None and event.split(".")[0] in ("Inspector", "Page"):
            self.events.append(event)
        return message

    def open(self, url: str) -> None:
        """Navigates to url and waits for its load event."""
        seen = len(self.events)
        self.call("Page.navigate", url=url)
        deadline = time.monotonic() + CALL_S
        while "Page.loadEventFired" not in self.events[seen:]:
            if time.monotonic() > deadline:
                raise RuntimeError(f"{url} did not load in {CALL_S} s; events: {self.events[-5:]}")
            self._receive()

    def screenshot(self) -> bytes:
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    def outside_hosts(self) -> list[str]:
        """The hosts other than loopback that the page sent requests to."""
        hosts = {urllib.parse.urlsplit(url).hostname for url in self.requested}
        return sorted(h for h in hosts if h and h not in ("127.0.0.1", "localhost", "::1"))

    def close(self) -> None:
        if self.socket is not None:
            self.socket.close()
            self.socket = None
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
        try:
            os.killpg(self.process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.log.close()
        shutil.rmtree(self.profile, ignore_errors=True)

    def __enter__(self) -> "Browser":
        return self

    def __exit__(self, *_: object) -> None:
        self.close()
