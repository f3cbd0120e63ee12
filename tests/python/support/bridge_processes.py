"""Processes for the bridge tests: a pattern producer, exporters and importers on loopback.

Every process is started with pipes to files, so a chatty child never blocks
on a full pipe, and is stopped by the BridgeProcesses fixture in its finally.
"""

import os
import signal
import socket
import struct
import subprocess
import sys
import time
from collections.abc import Callable
from pathlib import Path
from typing import Any

import vorn_core
from frame_pattern import (
    FRAME_BYTES_CAP,
    CopiedFrame,
    copy_frame,
    frame_streams,
    sim_time,
    stream_key,
)
from region_format import region_exists

REPO = Path(__file__).resolve().parents[3]
WAIT_S = 30  # a bound on every wait, never expected to be reached
# The stream an importer adds: the source's frame number and the link's state.
SOURCE_KEY = "vorn-bridge.source"
STOP_S = 10

PRODUCER = r"""
import signal, sys, time
import vorn_core
from frame_pattern import DIRECTORY, frame_streams, sim_time

name, control_log, period = sys.argv[1], sys.argv[2], float(sys.argv[3])
frame_bytes_cap = int(sys.argv[4])
# Options of an exporter in this process, called after each publication.
export_options = sys.argv[5:]
stopping = []
signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
server = vorn_core.Server()
# A restart with a larger geometry waits for the clients of the old region to let go.
deadline = time.monotonic() + 30
while not server.create(name, frame_bytes_cap=frame_bytes_cap, streams=DIRECTORY):
    assert time.monotonic() < deadline, "the old region was never let go"
    time.sleep(0.02)
bridge = None
if export_options:
    from vorn_tools.bridge.in_process import export_in_process
    bridge = export_in_process(name, *export_options)
print("ready", flush=True)
with open(control_log, "a") as log:
    for k in range(1, 100_000):
        if stopping:
            break
        frame = server.begin_frame()
        for stream_id, elem_count, data in frame_streams(k):
            assert server.append_stream(frame, stream_id, data, elem_count)
        assert server.publish_frame(frame, sim_time(k))
        if bridge is not None:
            bridge.after_publication()
        for message in server.poll_control():
            log.write(f"{message['type']} {message['data'].hex()}\n")
            log.flush()
        time.sleep(period)
if bridge is not None:
    bridge.close()
server.destroy()
"""


def environment() -> dict[str, str]:
    inherited = [path for path in os.environ.get("PYTHONPATH", "").split(os.pathsep) if path]
    paths = [
        str(REPO / "python"),
        os.path.dirname(vorn_core.__file__),
        str(Path(__file__).parent),
        *inherited,
    ]
    return os.environ | {"PYTHONPATH": os.pathsep.join(paths)}


def free_port() -> int:
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port: int = probe.getsockname()[1]
        return port


def wait_until[T](predicate: Callable[[], T], what: str, timeout_s: float = WAIT_S) -> T:
    """predicate's first true result, polled every 20 ms; fails the test after timeout_s."""
    deadline = time.monotonic() + timeout_s
    while time.monotonic() < deadline:
        result = predicate()
        if result:
            return result
        time.sleep(0.02)
    raise AssertionError(f"timed out after {timeout_s} s waiting for {what}")


def try_open(name: str) -> vorn_core.Client | None:
    client = vorn_core.Client()
    return client if client.open(name) else None


class Child:
    def __init__(self, label: str, command: list[str], directory: Path):
        self.label = label
        self.command = command
        self.stdout_path = directory / f"{label}.out"
        self.stderr_path = directory / f"{label}.err"
        with open(self.stdout_path, "wb") as out, open(self.stderr_path, "wb") as err:
            self.process = subprocess.Popen(
                command, env=environment(), stdin=subprocess.DEVNULL, stdout=out, stderr=err
            )

    def stderr(self) -> str:
        return self.stderr_path.read_text()

    def stdout(self) -> str:
        return self.stdout_path.read_text()

    def running(self) -> bool:
        return self.process.poll() is None

    def stop(self, signum: int = signal.SIGINT) -> int:
        """Sends signum and waits; a child that does not stop within STOP_S is killed and fails the check."""
        if self.running():
            self.process.send_signal(signum)
        try:
            return self.process.wait(timeout=STOP_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            raise AssertionError(
                f"{self.label} did not stop on signal {signum}:\n{self.stderr()}"
            ) from None


class BridgeProcesses:
    """Starts the children of one test and stops every one still running at the end."""

    def __init__(self, directory: Path):
        self.directory = directory
        self.children: list[Child] = []
        self.control_log = directory / "controls.log"
        self.control_log.touch()

    def _start(self, label: str, command: list[str]) -> Child:
        child = Child(label, command, self.directory)
        self.children.append(child)
        return child

    def producer(
        self,
        name: str,
        period_s: float = 0.01,
        frame_bytes_cap: int = FRAME_BYTES_CAP,
        label: str = "producer",
        export_options: tuple[str, ...] = (),
    ) -> Child:
        child = self._start(
            label,
            [
                sys.executable,
                "-c",
                PRODUCER,
                name,
                str(self.control_log),
                str(period_s),
                str(frame_bytes_cap),
                *export_options,
            ],
        )
        wait_until(lambda: "ready" in child.stdout() or not child.running(), "the producer")
        assert child.running(), child.stderr()
        return child

    def bridge(
        self, label: str, *args: str, quiet: bool = True, namespace: str | None = None
    ) -> Child:
        """A vorn-bridge command, in the named network namespace when one is given."""
        command = [sys.executable, "-m", "vorn_tools.bridge.cli", *args]
        if quiet:
            command.append("--quiet")
        if namespace is not None:
            command = ["ip", "netns", "exec", namespace, *command]
        return self._start(label, command)

    def exporter(
        self,
        name: str,
        key: str,
        endpoint: tuple[str, ...],
        label: str = "exporter",
        **options: Any,
    ) -> Child:
        return self.bridge(label, "export", name, "--key", key, *endpoint, **options)

    def importer(
        self,
        key: str,
        name: str,
        endpoint: tuple[str, ...],
        label: str = "importer",
        **options: Any,
    ) -> Child:
        return self.bridge(label, "import", key, "--region", name, *endpoint, **options)

    def again(self, child: Child, label: str) -> Child:
        """child's command started once more, as a restart does."""
        return self._start(label, child.command)

    def received_controls(self) -> list[str]:
        return self.control_log.read_text().splitlines()

    def stop_all(self) -> None:
        """Asks every child still running to stop, so each lets go of its region, and kills what does not."""
        running = [child for child in self.children if child.running()]
        for child in running:
            child.process.send_signal(signal.SIGTERM)
        for child in running:
            try:
                child.process.wait(timeout=STOP_S)
            except subprocess.TimeoutExpired:
                child.process.kill()
                child.process.wait()


def gone(name: str) -> bool:
    return not region_exists(name)


def endpoints(listener: str) -> tuple[tuple[str, str], tuple[str, str]]:
    """(exporter endpoint, importer endpoint) with the named side listening on a free loopback port."""
    address = f"tcp/127.0.0.1:{free_port()}"
    listen, connect = ("--listen", address), ("--connect", address)
    return (listen, connect) if listener == "exporter" else (connect, listen)


def expected_streams(k: int) -> list[tuple[str, bytes, int, int]]:
    return [
        (stream_key(stream_id), data, elem_count, len(data))
        for stream_id, elem_count, data in frame_streams(k)
    ]


def pattern_frame(
    client: vorn_core.Client,
    newer_than_k: int = 0,
    imported: bool = True,
    linked: bool = True,
) -> tuple[CopiedFrame, int] | None:
    """The copied latest frame and its pattern number k once k exceeds newer_than_k and, in an
    imported region, its source stream gives the link state asked for; its streams must match
    k, and the source stream must give k as the source's frame number."""
    frame = client.get_latest_frame()
    if frame is None:
        return None
    copied = copy_frame(frame)
    k = round(copied[1] / 0.25)
    if k <= newer_than_k:
        return None
    assert copied[1] == sim_time(k)
    streams = [entry for entry in copied[4] if entry[0] != SOURCE_KEY]
    assert streams == expected_streams(k), f"frame of pattern {k} arrived changed"
    sources = [struct.unpack("<QQ", entry[1]) for entry in copied[4] if entry[0] == SOURCE_KEY]
    assert len(sources) == imported, "an imported region's frames carry the source stream"
    if imported:
        number, link = sources[0]
        assert number == k, f"source frame number {number} for the frame of pattern {k}"
        if link != int(linked):
            return None
    return copied, k


def settled(client: vorn_core.Client, quiet_s: float = 0.5) -> CopiedFrame | None:
    """The latest frame, copied, once it stayed the same for quiet_s; None when it changed meanwhile."""
    first = client.get_latest_frame()
    assert first is not None, "no frame to settle on"
    before = copy_frame(first)
    time.sleep(quiet_s)
    after = client.get_latest_frame()
    return before if after is not None and copy_frame(after) == before else None


def start_bridge(
    processes: BridgeProcesses, names: tuple[str, str, str], listener: str = "importer"
) -> tuple[Child, Child, Child, vorn_core.Client]:
    a, b, key = names
    exporter_endpoint, importer_endpoint = endpoints(listener)
    producer = processes.producer(a)
    exporter = processes.exporter(a, key, exporter_endpoint)
    importer = processes.importer(key, b, importer_endpoint)
    client = wait_until(
        lambda: try_open(b) or not (exporter.running() and importer.running()), "region B"
    )
    assert isinstance(client, vorn_core.Client), exporter.stderr() + importer.stderr()
    # A client that opens while the importer's creation is under way holds no
    # directory until a refresh finds that creation's whole one.
    wait_until(
        lambda: client.refresh_static() and client.get_streams_info(), "region B's directory"
    )
    return producer, exporter, importer, client


def make_certs(directory: Path, *hosts: str) -> dict[str, tuple[Path, Path, Path]]:
    """Runs vorn-bridge certs for hosts ("NAME,ADDRESS,..."); each NAME's (CA, certificate, key)."""
    command = [sys.executable, "-m", "vorn_tools.bridge.cli", "certs", str(directory)]
    for host in hosts:
        command += ["--host", host]
    result = subprocess.run(command, env=environment(), capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    files: dict[str, tuple[Path, Path, Path]] = {}
    for host in hosts:
        name = host.split(",")[0]
        files[name] = (directory / "ca.pem", directory / f"{name}.pem", directory / f"{name}.key")
    return files


def tls_options(files: tuple[Path, Path, Path]) -> tuple[str, ...]:
    ca, certificate, key = files
    return ("--tls-ca", str(ca), "--tls-cert", str(certificate), "--tls-key", str(key))
