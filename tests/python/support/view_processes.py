"""Processes for the viewer's tests: a producer of a known image, cloud, signal
and opaque stream, and vorn-view itself, each a real process.

Every process a test starts carries a marker in its environment, which its
children (Rerun's server among them) inherit: the marker finds them all in
/proc, to list the ports they listen on and to check that none outlives the test.
"""

import contextlib
import os
import signal
import socket
import subprocess
import sys
import uuid
from collections.abc import Iterable
from pathlib import Path

from bridge_processes import Child, environment

# The image: four blocks of these colours, left to right and top to bottom.
IMAGE_COLOURS = {
    "red": (255, 0, 0),
    "green": (0, 255, 0),
    "blue": (0, 0, 255),
    "yellow": (255, 255, 0),
}
CLOUD_COLOUR = ("magenta", (255, 0, 255))

PRODUCER = r"""
import signal, sys, time
import numpy as np
import vorn_core
from vorn_tools.stream_kinds import image_stream, points_stream, signal_stream

name, streams_named, period = sys.argv[1], sys.argv[2], float(sys.argv[3])
colours = [tuple(map(int, c.split(","))) for c in sys.argv[4].split(";")]
cloud_colour = np.array([int(c) / 255 for c in sys.argv[5].split(",")])
stopping = []
signal.signal(signal.SIGTERM, lambda *_: stopping.append(1))
width, height = 64, 48
image = np.zeros((height, width, 3), np.uint8)
for index, colour in enumerate(colours):
    row, column = divmod(index, 2)
    image[row * height // 2 : (row + 1) * height // 2, column * width // 2 : (column + 1) * width // 2] = colour
# A cube of points, each a field of the cloud's colour.
side = np.linspace(-1.0, 1.0, 16)
grid = np.stack(np.meshgrid(side, side, side), axis=-1).reshape(-1, 3)
cloud = np.hstack([grid, np.tile(cloud_colour, (len(grid), 1))]).astype(np.float32)
prefix = streams_named
streams = [
    image_stream(1, prefix + "camera", width, height, "rgb8"),
    points_stream(2, prefix + "cloud", ("x", "y", "z", "r", "g", "b")),
    signal_stream(3, prefix + "pose", "f64", 3, ("x", "y", "z")),
    {"id": 4, "name": prefix + "blob", "dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1},
]
server = vorn_core.Server()
deadline = time.monotonic() + 30
while not server.create(name, frame_bytes_cap=1 << 18, streams=streams):
    assert time.monotonic() < deadline, "the old region was never let go"
    time.sleep(0.02)
print("ready", flush=True)
blob = np.zeros(4096, np.uint8)
k = 0
while not stopping:
    k += 1
    pose = np.array([np.sin(k / 10), np.cos(k / 10), k / 100.0])
    assert server.publish({1: image, 2: cloud, 3: pose, 4: blob}, k / 30.0)
    time.sleep(period)
server.destroy()
"""


def colour_argument(colours: Iterable[Iterable[int]]) -> str:
    return ";".join(",".join(map(str, colour)) for colour in colours)


class ViewProcesses:
    """The test's processes, all stopped by stop_all(); marker names them in /proc."""

    def __init__(self, directory: Path):
        self.directory = directory
        self.marker = uuid.uuid4().hex
        self.temporary = directory / "tmp"
        self.temporary.mkdir()
        self.children: list[Child] = []

    def _start(self, label: str, command: list[str]) -> Child:
        # The viewer keeps Rerun's settings in a temporary directory, made here.
        added = {"VORN_VIEW_TEST": self.marker, "TMPDIR": str(self.temporary)}
        os.environ.update(added)
        try:
            child = Child(label, command, self.directory)
        finally:
            for key in added:
                del os.environ[key]
        self.children.append(child)
        return child

    def producer(self, name: str, prefix: str = "", period: float = 1 / 30) -> Child:
        colours = colour_argument(IMAGE_COLOURS.values())
        cloud = ",".join(map(str, CLOUD_COLOUR[1]))
        command = [sys.executable, "-c", PRODUCER, name, prefix, str(period), colours, cloud]
        return self._start(f"producer-{len(self.children)}", command)

    def viewer(self, *arguments: str, own_group: bool = False) -> Child:
        """vorn-view; with own_group it leads a process group, as a terminal's
        foreground job does, whose members a Ctrl-C there all receive."""
        command = [sys.executable, "-m", "vorn_tools.view.cli", *arguments]
        if own_group:
            command.insert(0, "setsid")  # execs in place: the child's pid leads the group
        return self._start(f"viewer-{len(self.children)}", command)

    def record(self, name: str, path: Path, frames: int) -> None:
        """Records frames of the region into path with vorn-record, to its end."""
        code = "import sys; from vorn_tools.record.cli import main_record; sys.exit(main_record())"
        command = [sys.executable, "-c", code, name, "-o", str(path), "--frames", str(frames)]
        done = subprocess.run(
            command, env=environment(), capture_output=True, text=True, timeout=120
        )
        assert done.returncode == 0 and path.exists(), done.stderr

    def settings_left(self) -> list[Path]:
        """The viewer's settings directories that are still there."""
        return sorted(self.temporary.glob("vorn-view-*"))

    def marked(self) -> list[int]:
        """The live processes that carry this test's marker."""
        return marked_pids(self.marker)

    def stop_all(self) -> None:
        for child in reversed(self.children):
            # A producer that stops on SIGTERM removes its region; one that does
            # not stop is killed, and the test has failed already.
            with contextlib.suppress(AssertionError):
                child.stop(signal.SIGTERM)
        for pid in self.marked():
            os.kill(pid, signal.SIGKILL)


def marked_pids(marker: str) -> list[int]:
    needle = f"VORN_VIEW_TEST={marker}".encode()
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/environ", "rb") as environ:
                if needle in environ.read().split(b"\0"):
                    found.append(int(entry))
        except OSError:
            continue  # gone meanwhile, or a zombie
    return found


def _socket_inodes(pid: int) -> set[int]:
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(int(target[8:-1]))
    except OSError:
        pass
    return inodes


def _address(hex_address: str) -> str:
    host, port = hex_address.split(":")
    raw = bytes.fromhex(host)
    if len(raw) == 4:
        return f"{socket.inet_ntop(socket.AF_INET, raw[::-1])}:{int(port, 16)}"
    # /proc/net/tcp6 keeps each 32-bit word in host order.
    words = b"".join(raw[i : i + 4][::-1] for i in range(0, 16, 4))
    return f"[{socket.inet_ntop(socket.AF_INET6, words)}]:{int(port, 16)}"


LISTEN = "0A"


def listening(pids: list[int]) -> list[str]:
    """The addresses (host:port) that TCP sockets of pids listen on."""
    inodes = set().union(*map(_socket_inodes, pids)) if pids else set()
    found = []
    for table in ("/proc/net/tcp", "/proc/net/tcp6"):
        with open(table) as lines:
            next(lines)
            for line in lines:
                fields = line.split()
                if fields[3] == LISTEN and int(fields[9]) in inodes:
                    found.append(_address(fields[1]))
    return sorted(found)
