"""The processes of the recording tests: a producer whose every frame can be
recomputed from its number, a consumer that keeps what it reads, and the
vorn-record and vorn-play commands.

    python record_processes.py produce NAME COUNT HZ [TAG]
        creates NAME, prints "ready", waits for a reader, publishes COUNT frames at HZ
        (their contents and sim_times shifted by TAG), prints
        "published", then holds the region until its stdin closes (which also
        ends the publishing early)
    python record_processes.py consume NAME COUNT OUT
        reads up to COUNT frames of NAME (waiting for it to appear) and pickles
        [(sim_time, [(stream name, elem_count, bytes), ...]), ...] into OUT
"""

import os
import pickle
import subprocess
import sys
import threading
import time

import numpy as np
import pytest

import vorn_core
from python_child import child_environment
from vorn_tools.stream_kinds import image_stream, points_stream, signal_stream

IMAGE, DEPTH, CLOUD, CLOUD64, SPEED, RAW = 1, 2, 3, 4, 5, 6
WIDTH, HEIGHT = 40, 30
STREAMS: list["vorn_core.StreamSpec"] = [
    image_stream(IMAGE, "image", WIDTH, HEIGHT, "rgb8", frame_id="camera"),
    image_stream(DEPTH, "depth", 20, 10, "16UC1"),
    points_stream(CLOUD, "cloud", ("x", "y", "z", "intensity"), frame_id="lidar"),
    points_stream(CLOUD64, "cloud64", dtype="f64"),
    signal_stream(SPEED, "speed", "f32", 2, ("left", "right")),
    # no kind: opaque bytes of the producer's own
    {
        "id": RAW,
        "name": "raw",
        "dtype_code": vorn_core.DT_I16,
        "components": 3,
        "bytes_per_elem": 6,
        "extra": b"\x01\x02",
    },
]
FRAME_BYTES_CAP = 64 << 10
STARTUP_S = 60
CLI = "import sys; from vorn_tools.record.cli import {0}; sys.exit({0}())"


def cannot_run(reason: str) -> None:
    """A test that cannot run here fails under CI and skips elsewhere."""
    if os.environ.get("CI") == "true":
        pytest.fail(reason)
    pytest.skip(reason)


def sim_time(number: int, tag: int = 0) -> float:
    return number / 7 + 0.1 + tag * 1000


def streams(tag: int = 0) -> list["vorn_core.StreamSpec"]:
    """The directory: a producer with a tag (a restarted one) has no raw stream."""
    return [spec for spec in STREAMS if not tag or spec["id"] != RAW]


def records(number: int, tag: int = 0) -> list[tuple[int, bytes, int]]:
    """Frame number's records (stream id, bytes, elem_count), in the order they are written;
    the clouds change size from frame to frame, and the depth image is left out of every third."""
    seed = number * 31 + tag
    points = number % 5  # none in every fifth frame
    image = ((np.arange(WIDTH * HEIGHT * 3) + seed) % 251).astype(np.uint8)
    depth = (np.arange(200, dtype=np.uint16) * 7 + seed).astype(np.uint16)
    cloud = np.arange(points * 4, dtype=np.float32) * 0.5 + seed
    cloud64 = np.arange((points + 2) * 3, dtype=np.float64) / 3 + seed
    speed = np.array([seed, -seed / 3], dtype=np.float32)
    raw = np.arange(points * 3, dtype=np.int16) - seed
    out = [
        (SPEED, speed.tobytes(), 1),
        (IMAGE, image.tobytes(), WIDTH * HEIGHT),
        (CLOUD, cloud.tobytes(), points),
        (CLOUD64, cloud64.tobytes(), points + 2),
        (RAW, raw.tobytes(), points),
    ]
    if number % 3:
        out.insert(2, (DEPTH, depth.tobytes(), 200))
    return [record for record in out if not tag or record[0] != RAW]


NAMES = {spec["id"]: str(spec["name"]) for spec in STREAMS}


def expected_frame(number: int, tag: int = 0) -> tuple[float, list[tuple[str, int, bytes]]]:
    """What a consumer reads of frame number: sim_time and (name, elem_count, bytes) in order."""
    return sim_time(number, tag), [
        (NAMES[i], count, data) for i, data, count in records(number, tag)
    ]


def produce(name: str, count: int, hz: float, tag: int) -> None:
    stop = threading.Event()

    def stop_at_end_of_input() -> None:
        sys.stdin.read()
        stop.set()

    threading.Thread(target=stop_at_end_of_input, daemon=True).start()
    server = vorn_core.Server()
    if not server.create(name, frame_bytes_cap=FRAME_BYTES_CAP, streams=streams(tag)):
        raise SystemExit(server.last_error)
    print("ready", flush=True)
    deadline = time.monotonic() + STARTUP_S
    while count and not stop.is_set() and not any(r["in_use"] for r in server.snapshot_readers()):
        if time.monotonic() > deadline:
            raise SystemExit("no reader came")
        time.sleep(0.01)
    for number in range(1, count + 1):
        if stop.is_set():
            break
        frame = server.begin_frame()
        for stream_id, data, elem_count in records(number, tag):
            if not server.append_stream(frame, stream_id, data, elem_count):
                raise SystemExit(server.last_error)
        if not server.publish_frame(frame, sim_time(number, tag)):
            raise SystemExit(server.last_error)
        time.sleep(1 / hz)
    print("published", flush=True)
    stop.wait()
    server.destroy()


def consume(name: str, count: int, out: str) -> None:
    client = vorn_core.Client()
    deadline = time.monotonic() + STARTUP_S
    while not client.open(name):
        if time.monotonic() > deadline:
            raise SystemExit(client.last_error)
        time.sleep(0.01)
    print("open", flush=True)
    seen: list[tuple[float, list[tuple[str, int, bytes]]]] = []
    while len(seen) < count:
        frame = client.wait_frame(timeout=STARTUP_S)
        if frame is None:
            break
        streams = [
            (key, frame[key]["elem_count"], bytes(frame[key]["data"]))
            for key in frame
            if key != "__metadata__"
        ]
        if client.frame_intact(frame):
            seen.append((frame["__metadata__"]["sim_time"], streams))
    client.close()
    with open(out, "wb") as file:
        pickle.dump(seen, file)


def start(*args: str, **options: object) -> subprocess.Popen[str]:
    process: subprocess.Popen[str] = subprocess.Popen(
        [sys.executable, __file__, *args],
        env=child_environment(),
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        **options,  # type: ignore[call-overload]
    )
    return process


def command(program: str, *args: str) -> list[str]:
    """vorn-record ("main_record") or vorn-play ("main_play") as a command line."""
    return [sys.executable, "-c", CLI.format(program), *args]


def run(program: str, *args: str, timeout: float = 120) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        command(program, *args),
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=timeout,
    )


def status_frames(process: subprocess.Popen[str], least: int) -> int:
    """Reads the recorder's status lines until one counts at least least frames; that count."""
    assert process.stdout is not None
    for line in process.stdout:
        words = line.split()
        if (
            len(words) > 2
            and words[0] == "vorn-record"
            and words[3] == "frames"
            and int(words[2]) >= least
        ):
            return int(words[2])
    raise AssertionError(f"the recorder ended first: {process.communicate()[1]}")


def launch(program: str, *args: str) -> subprocess.Popen[str]:
    return subprocess.Popen(
        command(program, *args),
        env=child_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def expect_line(process: subprocess.Popen[str], line: str) -> None:
    got = process.stdout.readline().strip() if process.stdout else ""
    if got != line:
        process.kill()
        raise AssertionError(f"expected {line!r}, got {got!r}; stderr: {process.communicate()[1]}")


if __name__ == "__main__":
    role, region, number = sys.argv[1], sys.argv[2], int(sys.argv[3])
    if role == "produce":
        produce(region, number, float(sys.argv[4]), int(sys.argv[5]) if len(sys.argv) > 5 else 0)
    else:
        consume(region, number, sys.argv[4])
