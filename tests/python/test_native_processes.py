"""The native library and the Python module on one region, each in its own
process: a C++ producer and a producer in C read by Python, and a Python
producer read by a C++ consumer, checked byte for byte, with control messages
going back each way."""

import os
import pathlib
import struct
import subprocess
import time

import numpy as np
import pytest

import vorn_core
from native_build import Program, example, prefix
from vorn_tools.stream_kinds import ImageKind, describe

EXAMPLE_SOURCES = pathlib.Path(__file__).resolve().parents[2] / "examples" / "cpp"
QUIT = 0x3000
FRAME_SEEN = 0x3001
WAIT_S = 30


def open_client(name: str) -> vorn_core.Client:
    client = vorn_core.Client()
    deadline = time.monotonic() + WAIT_S
    while not client.open(name):
        assert time.monotonic() < deadline, f"{name} never appeared"
        time.sleep(0.02)
    return client


def camera_image(frame_id: int, width: int, height: int) -> np.ndarray:
    """The camera example's image n: pixel (x, y) channel c is (x + 2y + 3c + n) mod 256."""
    y, x, c = np.meshgrid(np.arange(height), np.arange(width), np.arange(3), indexing="ij")
    return ((x + 2 * y + 3 * c + frame_id) & 0xFF).astype(np.uint8).reshape(width * height, 3)


def intact_frames(client: vorn_core.Client, count: int, check) -> int:
    """Waits for frames until count of them were checked whole; returns how many were seen."""
    checked = seen = 0
    while checked < count:
        frame = client.wait_frame(timeout=WAIT_S)
        assert frame is not None, "no frame came"
        seen += 1
        copies = check(frame)
        if client.frame_intact(frame):
            copies()
            checked += 1
    return seen


@pytest.mark.parametrize(
    ("program", "width", "height"),
    [("camera_producer", 1920, 1080), ("camera_producer_static", 64, 48)],
)
def test_cpp_camera_streams_to_python_and_hears_back(region_name, program, width, height):
    producer = Program(example(program), region_name, width, height, 60, WAIT_S)
    try:
        assert producer.first_line() == f"ready {region_name}"
        client = open_client(region_name)

        def check(frame):
            metadata = frame["__metadata__"]
            image, pose = frame["image"]["data"], frame["pose"]["data"]
            assert (image.format, image.shape) == ("B", (width * height, 3))
            assert (pose.format, pose.shape) == ("f", (1, 7))
            image_copy, pose_copy = np.array(image), np.array(pose)
            streams = {s["name"]: s for s in client.get_streams_info()}
            assert describe(streams["image"]) == ImageKind(width, height, "rgb8")

            def compare():
                frame_id = metadata["frame_id"]
                assert metadata["sim_time"] == frame_id / 60
                np.testing.assert_array_equal(image_copy, camera_image(frame_id, width, height))
                expected = np.arange(7, dtype=np.float32) + np.float32(frame_id) / 4
                np.testing.assert_array_equal(pose_copy, expected.reshape(1, 7))

            return compare

        intact_frames(client, 3, check)
        assert client.send_control(QUIT, b"bye")
        status, lines, err = producer.finish()
        client.close()
    finally:
        producer.stop()
    assert status == 0, err
    reader_id, kind, data = lines[-1].split()[1:]
    assert (int(reader_id) != 0, int(kind), data) == (True, QUIT, b"bye".hex())


def documented_pkg_config_build() -> str:
    """docs/native.md's build without CMake, as a shell script."""
    page = (EXAMPLE_SOURCES.parents[1] / "docs" / "native.md").read_text(encoding="utf-8")
    after = page.split("<!-- native: pkg-config -->\n```sh\n", 1)[1]
    return after.split("```", 1)[0]


@pytest.fixture
def pkg_config_c_producer(tmp_path):
    """The C example built by the commands of docs/native.md as written, with the
    prefix and the source file put in, in an environment that points nowhere: the
    program then runs with no LD_LIBRARY_PATH, by the rpath the commands give it."""
    script = documented_pkg_config_build()
    script = script.replace("$HOME/.local", str(prefix())).replace(
        "my_producer.c", str(EXAMPLE_SOURCES / "c_producer.c")
    )
    environment = {"PATH": os.environ["PATH"]}
    subprocess.run(["sh", "-ec", script], cwd=tmp_path, check=True, env=environment)
    return tmp_path / "my_producer", environment


@pytest.mark.parametrize("build", ["cmake", "pkg-config"])
def test_c_producer_streams_to_python(region_name, build, request):
    if build == "cmake":
        binary, env = example("c_producer"), None
    else:
        binary, env = request.getfixturevalue("pkg_config_c_producer")
    producer = Program(binary, region_name, env=env)
    try:
        client = open_client(region_name)

        def check(frame):
            ramp = frame["ramp"]["data"]
            assert (ramp.format, ramp.shape) == ("H", (64,))
            copy = bytes(ramp)
            frame_id = frame["__metadata__"]["frame_id"]

            def compare():
                expected = struct.pack("<64H", *(frame_id * 64 + i for i in range(64)))
                assert copy == expected
                assert frame["__metadata__"]["sim_time"] == pytest.approx(frame_id * 0.01)

            return compare

        intact_frames(client, 3, check)
        assert client.send_control_empty(QUIT)
        status, _, err = producer.finish()
        client.close()
    finally:
        producer.stop()
    assert status == 0, err


STREAMS = [
    {"id": 1, "name": "points", "dtype_code": vorn_core.DT_F32, "components": 3,
     "bytes_per_elem": 12, "layout_code": vorn_core.LAYOUT_AOS_VECTOR},
    {"id": 2, "name": "samples", "dtype_code": vorn_core.DT_I16, "components": 1,
     "bytes_per_elem": 2},
    {"id": 3, "name": "label", "dtype_code": vorn_core.DT_U8, "components": 1,
     "bytes_per_elem": 1},
]  # fmt: skip


def python_frame(n: int) -> dict[str, bytes]:
    rng = np.random.default_rng(n)
    return {
        "points": rng.standard_normal((5, 3), dtype=np.float32).tobytes(),
        "samples": rng.integers(-(2**15), 2**15, 9, dtype=np.int16).tobytes(),
        "label": f"frame {n}".encode(),
        "stream_9": rng.bytes(13),
    }


def test_python_producer_streams_to_cpp_consumer_in_lockstep(region_name):
    """Each frame waits for the consumer's acknowledgement, so every frame it
    prints is whole and is the one the producer wrote."""
    server = vorn_core.Server()
    assert server.create(region_name, streams=STREAMS)
    frames = 4
    consumer = Program(example("camera_consumer"), region_name, frames)
    sent = {}
    try:
        deadline = time.monotonic() + WAIT_S
        while server.get_header_info()["readers_connected"] == 0:
            assert time.monotonic() < deadline, "the consumer never connected"
            time.sleep(0.01)
        for n in range(1, frames + 1):
            sent[n] = python_frame(n)
            handle = server.begin_frame()
            assert server.append_stream(handle, 1, sent[n]["points"], 5)
            assert server.append_stream(handle, 2, sent[n]["samples"], 9)
            assert server.append_stream(handle, 3, sent[n]["label"], len(sent[n]["label"]))
            assert server.append_stream(handle, 9, sent[n]["stream_9"], 13)
            assert server.publish_frame(handle, n / 8)
            acknowledged = []
            while struct.pack("<Q", n) not in acknowledged:
                assert time.monotonic() < deadline, f"frame {n} was never acknowledged"
                acknowledged += [
                    m["data"] for m in server.poll_control() if m["type"] == FRAME_SEEN
                ]
                time.sleep(0.002)
        status, lines, err = consumer.finish()
    finally:
        consumer.stop()
        server.destroy()
    assert status == 0, err

    shapes = {
        "points": ("float32", 5, 3),
        "samples": ("int16", 9, 1),
        "label": ("uint8", None, 1),
        "stream_9": ("uint8", 13, 1),
    }
    # one line per frame, each stream as name:dtype:countxcomponents:fnv64
    assert len(lines) == frames, lines
    for n, line in zip(range(1, frames + 1), lines, strict=True):
        _, frame_id, sim_time, intact, *streams = line.split()
        assert (int(frame_id), float(sim_time), intact) == (n, n / 8, "intact=1")
        assert len(streams) == 4
        for stream in streams:
            name, dtype, shape, hashed = stream.split(":")
            expected_dtype, expected_count, expected_components = shapes[name]
            expected = sent[n][name]
            assert dtype == expected_dtype, name
            assert shape == f"{expected_count or len(expected)}x{expected_components}", name
            assert int(hashed, 16) == fnv1a_64(expected), (n, name)


def fnv1a_64(data: bytes) -> int:
    hashed = 0xCBF29CE484222325
    for byte in data:
        hashed = ((hashed ^ byte) * 0x100000001B3) & 0xFFFFFFFFFFFFFFFF
    return hashed
