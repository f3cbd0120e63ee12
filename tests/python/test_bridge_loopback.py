"""vorn-bridge between real processes on loopback: producer -> region A -> export -> import -> region B -> client."""

import json
import os
import signal
import time

import pytest

import vorn_core
from bridge_processes import BridgeProcesses, free_port, try_open, wait_until
from common import opened, unique_region_name
from frame_pattern import FRAME_BYTES_CAP, copy_frame, frame_streams, sim_time, stream_key
from region_format import region_path

zenoh = pytest.importorskip(
    "zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'"
)

from vorn_tools.bridge import codec, link  # noqa: E402  (needs zenoh)
from vorn_tools.bridge.region_directory import directory_of  # noqa: E402


def gone(name: str) -> bool:
    return not os.path.exists(region_path(name))


@pytest.fixture
def names():
    """Region A, region B and the key; nothing may be left under either region's name."""
    a, b = unique_region_name("bridge-a"), unique_region_name("bridge-b")
    yield a, b, f"vorn-test/{a}"
    for name in (a, b):
        if not gone(name):
            os.unlink(region_path(name))
            pytest.fail(f"{region_path(name)} was left behind")


@pytest.fixture
def processes(tmp_path, names):
    children = BridgeProcesses(tmp_path)
    try:
        yield children
    finally:
        children.stop_all()


def endpoints(listener: str):
    """(exporter endpoint, importer endpoint) with the named side listening on a free loopback port."""
    address = f"tcp/127.0.0.1:{free_port()}"
    listen, connect = ("--listen", address), ("--connect", address)
    return (listen, connect) if listener == "exporter" else (connect, listen)


def expected_streams(k: int) -> list:
    return [
        (stream_key(stream_id), data, elem_count, len(data))
        for stream_id, elem_count, data in frame_streams(k)
    ]


def pattern_frame(client: vorn_core.Client, newer_than_k: int = 0):
    """The copied latest frame and its pattern number k once k exceeds newer_than_k; its streams must match k."""
    frame = client.get_latest_frame()
    if frame is None:
        return None
    copied = copy_frame(frame)
    k = round(copied[1] / 0.25)
    if k <= newer_than_k:
        return None
    assert copied[1] == sim_time(k)
    assert copied[4] == expected_streams(k), f"frame of pattern {k} arrived changed"
    return copied, k


def settled(client: vorn_core.Client, quiet_s: float = 0.5):
    """The latest frame, copied, once it stayed the same for quiet_s; None when it changed meanwhile."""
    before = copy_frame(client.get_latest_frame())
    time.sleep(quiet_s)
    return before if copy_frame(client.get_latest_frame()) == before else None


def start_bridge(processes, names, listener="importer"):
    a, b, key = names
    exporter_endpoint, importer_endpoint = endpoints(listener)
    producer = processes.producer(a)
    exporter = processes.exporter(a, key, exporter_endpoint)
    importer = processes.importer(key, b, importer_endpoint)
    client = wait_until(
        lambda: try_open(b) or not (exporter.running() and importer.running()), "region B"
    )
    assert isinstance(client, vorn_core.Client), exporter.stderr() + importer.stderr()
    return producer, exporter, importer, client


def test_frames_arrive_unchanged_and_control_messages_reach_the_producer(processes, names):
    a, b, _ = names
    producer, exporter, importer, client = start_bridge(processes, names)
    source = opened(a)
    try:
        assert client.get_streams_info() == source.get_streams_info()
        header = client.get_header_info()
        assert header["frame_bytes_cap"] == FRAME_BYTES_CAP
        seen, k = set(), 0
        while len(seen) < 30:
            _, k = wait_until(
                lambda newer_than=k: pattern_frame(client, newer_than), f"frame after pattern {k}"
            )
            seen.add(k)
        sent = [f"probe {i}".encode() for i in range(5)]
        for data in sent:
            assert client.send_control(vorn_core.TLV_CONTROL_USER, data)
        assert client.send_control_empty(7)
        want = [f"{vorn_core.TLV_CONTROL_USER} {data.hex()}" for data in sent] + ["7 "]
        wait_until(
            lambda: processes.received_controls() == want, "the control messages at the producer"
        )
    finally:
        client.close()
        source.close()
    assert importer.stop() == 0, importer.stderr()
    assert exporter.stop() == 0, exporter.stderr()
    assert gone(b)
    assert producer.stop(signal.SIGTERM) == 0, producer.stderr()


@pytest.mark.parametrize("listener", ["importer", "exporter"])
def test_consumers_keep_the_last_frame_while_the_exporter_is_away_and_then_see_new_ones(
    processes, names, listener
):
    a, b, key = names
    _, exporter, importer, client = start_bridge(processes, names, listener)
    try:
        _, k = wait_until(lambda: pattern_frame(client), "the first frame")
        exporter_endpoint = exporter.process.args[exporter.process.args.index("--key") + 2 :][:2]
        exporter.stop(signal.SIGKILL)
        kept = wait_until(lambda: settled(client), "the frames in flight to land")
        time.sleep(1.0)
        assert importer.running(), importer.stderr()
        assert copy_frame(client.get_latest_frame()) == kept
        assert not gone(b)
        processes.exporter(a, key, tuple(exporter_endpoint), label="exporter-again")
        _, later = wait_until(
            lambda: pattern_frame(client, round(kept[1] / 0.25)), "a frame after the restart"
        )
        assert later > k
    finally:
        client.close()
    assert importer.stop() == 0, importer.stderr()
    assert gone(b)


def test_the_importer_refuses_malformed_and_foreign_messages_and_keeps_running(
    processes, names, tmp_path
):
    """The test plays the exporter itself, so it knows exactly which message the importer saw."""
    a, b, key = names
    source_server = vorn_core.Server()
    assert source_server.create(
        a,
        frame_bytes_cap=FRAME_BYTES_CAP,
        streams=[
            {
                "id": 1,
                "name": "s1",
                "dtype_code": vorn_core.DT_U8,
                "components": 1,
                "bytes_per_elem": 1,
            }
        ],
    )
    source = opened(a)
    directory = directory_of(source)
    source.close()
    source_server.destroy()
    digest = directory.digest()
    address = f"tcp/127.0.0.1:{free_port()}"
    importer = processes.importer(key, b, ("--listen", address))
    config = zenoh.Config()
    config.insert_json5("mode", '"peer"')
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", "[]")
    config.insert_json5("connect/endpoints", json.dumps([address]))
    session = zenoh.open(config)
    client = None
    try:
        announce = codec.encode_directory(5, directory)
        client = wait_until(
            lambda: session.put(link.directory_key(key), announce) or try_open(b), "region B"
        )

        def frame(number, data, stream_id=1, frame_digest=digest):
            return codec.encode_frame(
                5, frame_digest, number, number, float(number), [(stream_id, 1, data)]
            )

        def delivered(number):
            latest = client.get_latest_frame()
            return latest is not None and latest["__metadata__"]["sim_time"] == float(number)

        def refusals():
            return [
                line
                for line in importer.stderr().splitlines()
                if "dropped" in line or "does not match" in line
            ]

        session.put(link.frame_key(key), frame(1, b"first"))
        wait_until(lambda: delivered(1), "the first valid frame")
        cases = [
            ("truncated frame", link.frame_key(key), frame(2, b"truncated")[:-3], "frame message"),
            ("bad magic", link.frame_key(key), b"NOPE" + frame(3, b"magic")[4:], "bad magic"),
            ("trailing bytes", link.frame_key(key), frame(4, b"trailing") + b"!", "trailing"),
            (
                "foreign digest",
                link.frame_key(key),
                frame(5, b"foreign", frame_digest=digest ^ 1),
                "does not match",
            ),
            ("too large", link.frame_key(key), frame(6, bytes(FRAME_BYTES_CAP)), "exceed"),
            (
                "other directory",
                link.directory_key(key),
                codec.encode_directory(6, codec.Directory(directory.geometry, ())),
                "does not match",
            ),
            ("truncated directory", link.directory_key(key), announce[:20], "directory message"),
            ("empty message", link.frame_key(key), b"", "frame message"),
        ]
        for index, (label, target, payload, reason) in enumerate(cases, start=1):
            session.put(target, payload)
            wait_until(lambda count=index: len(refusals()) >= count, f"the line for {label}")
            lines = refusals()[index - 1 :]
            assert len(lines) == 1 and reason in lines[0], (label, lines)
            assert delivered(1), f"{label} changed region B"
        session.put(link.frame_key(key), frame(7, b"after"))
        wait_until(lambda: delivered(7), "a valid frame after the malformed ones")
        assert importer.running()
    finally:
        if client is not None:
            client.close()
        session.close()
    assert importer.stop() == 0, importer.stderr()


def test_the_exporter_refuses_malformed_control_messages_and_forwards_the_next(processes, names):
    a, _, key = names
    address = f"tcp/127.0.0.1:{free_port()}"
    producer = processes.producer(a, period_s=0.05)
    exporter = processes.exporter(a, key, ("--listen", address))
    config = zenoh.Config()
    config.insert_json5("mode", '"peer"')
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", "[]")
    config.insert_json5("connect/endpoints", json.dumps([address]))
    session = zenoh.open(config)
    try:
        wait_until(lambda: list(session.info.peers_zid()), "the link to the exporter")
        wait_until(lambda: "exporting" in exporter.stderr(), "the exporter")
        session.put(link.control_key(key), codec.encode_control(5, b"cut")[:-1])
        wait_until(lambda: "dropped control message" in exporter.stderr(), "the exporter's line")
        session.put(link.control_key(key), codec.encode_control(5, b"whole"))
        wait_until(
            lambda: processes.received_controls() == [f"5 {b'whole'.hex()}"],
            "the valid control message",
        )
        assert exporter.running()
    finally:
        session.close()
    assert exporter.stop() == 0, exporter.stderr()
    assert producer.stop(signal.SIGTERM) == 0


def test_the_importer_refuses_to_take_over_an_existing_region(processes, names):
    a, b, key = names
    occupant = vorn_core.Server()
    assert occupant.create(b, streams=[])
    session_id = occupant.get_header_info()["session_id"]
    try:
        producer = processes.producer(a)
        address = f"tcp/127.0.0.1:{free_port()}"
        processes.exporter(a, key, ("--listen", address))
        importer = processes.importer(key, b, ("--connect", address))
        assert importer.process.wait(timeout=30) == 1
        assert "exists already" in importer.stderr()
        assert occupant.get_header_info()["session_id"] == session_id
        producer.stop(signal.SIGTERM)
    finally:
        occupant.destroy()
