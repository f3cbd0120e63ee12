"""vorn-bridge across restarts, between real processes on loopback: the importer, the
producer with another geometry, the exporter first; an exporter started before its region;
a stalled link; two importers of one stream."""

import re
import signal
import time

import pytest

import vorn_core
from bridge_processes import (
    endpoints,
    free_port,
    gone,
    pattern_frame,
    settled,
    start_bridge,
    try_open,
    wait_until,
)
from common import unique_region_name
from frame_pattern import FRAME_BYTES_CAP, copy_frame

pytest.importorskip("zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'")


def pattern_number(frame_copy) -> int:
    return round(frame_copy[1] / 0.25)


class Follower:
    """A local client that does what clients of an importer's region are told to: when the
    region's producer is gone it closes, and opens the region again once there is one."""

    def __init__(self, name: str, client: vorn_core.Client):
        self.name = name
        self.client = client
        self.reopened = 0

    def current(self) -> vorn_core.Client | None:
        if self.client is not None and not self.client.producer_alive():
            self.client.close()
            self.client = None
        if self.client is None:
            self.client = try_open(self.name)
            self.reopened += self.client is not None
        return self.client

    def close(self) -> None:
        if self.client is not None:
            self.client.close()


@pytest.mark.parametrize("signum", [signal.SIGTERM, signal.SIGKILL], ids=["stopped", "killed"])
def test_a_restarted_importer_takes_its_region_over_and_its_clients_read_on_without_reopening(
    processes, names, signum
):
    _, b, _ = names
    _, _, importer, client = start_bridge(processes, names)
    try:
        wait_until(lambda: pattern_frame(client), "the first frame")
        session = client.get_header_info()["session_id"]
        importer.stop(signum)
        kept = wait_until(lambda: settled(client), "region B to stand still")
        assert not gone(b), "the client holds region B"
        again = processes.again(importer, "importer-again")
        wait_until(
            lambda: pattern_frame(client, pattern_number(kept)) or not again.running(),
            "a frame from the restarted importer",
        )
        assert again.running(), again.stderr()
        assert client.get_header_info()["session_id"] != session
    finally:
        client.close()
    assert again.stop() == 0, again.stderr()
    assert gone(b)


@pytest.mark.parametrize("exporter_first", [False, True], ids=["exporter-stays", "exporter-first"])
def test_a_producer_restarting_with_a_larger_geometry_is_followed_by_exporter_and_importer(
    processes, names, exporter_first
):
    a, b, _ = names
    producer, exporter, importer, client = start_bridge(processes, names)
    follower = Follower(b, client)
    larger = 4 * FRAME_BYTES_CAP
    try:
        wait_until(lambda: pattern_frame(client), "the first frame")
        if exporter_first:
            assert exporter.stop() == 0, exporter.stderr()
        assert producer.stop(signal.SIGTERM) == 0, producer.stderr()
        processes.producer(a, frame_bytes_cap=larger, label="producer-again")
        if exporter_first:
            exporter = processes.again(exporter, "exporter-again")

        def new_geometry_frame():
            current = follower.current()
            return (
                current is not None
                and current.get_header_info()["frame_bytes_cap"]
                == larger + vorn_core.frame_record_size(16)
                and pattern_frame(current)
            )

        wait_until(new_geometry_frame, "a frame in region B of the larger geometry")
        assert follower.reopened >= 1, "the old region was let go"
        assert importer.running() and exporter.running(), importer.stderr() + exporter.stderr()
        assert "directory changed" in importer.stderr()
    finally:
        follower.close()
    assert importer.stop() == 0, importer.stderr()
    assert gone(b)


def test_the_exporter_waits_for_its_region_with_the_link_state_on_its_status_line(processes, names):
    a, b, key = names
    exporter_endpoint, importer_endpoint = endpoints("exporter")
    exporter = processes.exporter(a, key, exporter_endpoint, quiet=False)
    processes.importer(key, b, importer_endpoint)
    waiting = f"link up (1 peer), waiting for region '{a}'"
    wait_until(lambda: waiting in exporter.stdout(), "the exporter's status line")
    assert gone(b), "no directory before there is a region"
    processes.producer(a)
    client = wait_until(lambda: try_open(b), "region B")
    try:
        wait_until(lambda: pattern_frame(client), "a frame")
    finally:
        client.close()
    assert exporter.stop() == 0
    assert "Traceback" not in exporter.stderr()
    status_lines = exporter.stdout().splitlines()
    assert all(line.startswith(f"export {a}  ") for line in status_lines), status_lines


def test_a_stalled_importer_gets_the_newest_frame_and_the_producer_never_waits(processes, names):
    """SIGSTOP stalls the importer, as a link too slow for the stream would: the producer
    goes on publishing, and once the importer runs again region B jumps to the newest frame."""
    a, b, key = names
    exporter_endpoint, importer_endpoint = endpoints("importer")
    processes.producer(a, period_s=0.002)
    processes.exporter(a, key, exporter_endpoint)
    importer = processes.importer(key, b, importer_endpoint, quiet=False)
    client = wait_until(lambda: try_open(b), "region B")
    source = try_open(a)

    def source_number() -> int:
        return wait_until(lambda: pattern_frame(source, imported=False), "a frame of region A")[1]

    try:
        wait_until(lambda: pattern_frame(client), "the first frame")
        importer.process.send_signal(signal.SIGSTOP)
        kept = wait_until(lambda: settled(client), "region B to stand still")
        before = source_number()
        time.sleep(2.0)
        after = source_number()
        assert after > before + 50, f"the producer went from frame {before} to only {after}"
        assert copy_frame(client.get_latest_frame()) == kept
        importer.process.send_signal(signal.SIGCONT)
        newest = source_number()
        wait_until(lambda: pattern_frame(client, newest - 1), "region B to reach the newest frame")

        def dropped():
            counts = re.findall(r"dropped (\d+)", importer.stdout())
            return counts and int(counts[-1]) > 0

        wait_until(dropped, "the importer's count of frames that never reached region B")
    finally:
        importer.process.send_signal(signal.SIGCONT)
        client.close()
        source.close()


def test_two_importers_on_two_ports_receive_the_same_stream(processes, names):
    a, b, key = names
    c = unique_region_name("bridge-c")
    first, second = (f"tcp/127.0.0.1:{free_port()}" for _ in range(2))
    processes.producer(a, period_s=0.05)
    processes.exporter(a, key, ("--listen", first, "--listen", second))
    processes.importer(key, b, ("--connect", first), label="importer-b")
    importer_c = processes.importer(key, c, ("--connect", second), label="importer-c")
    clients = []
    try:
        for name in (b, c):
            clients.append(wait_until(lambda name=name: try_open(name), f"region {name}"))
        seen = [set(), set()]

        def both_saw_the_same_frames():
            for index, client in enumerate(clients):
                found = pattern_frame(client)
                if found:
                    seen[index].add(found[1])
            return len(seen[0] & seen[1]) >= 5

        wait_until(both_saw_the_same_frames, "frames in both regions")
    finally:
        for client in clients:
            client.close()
    assert importer_c.stop() == 0, importer_c.stderr()
    assert gone(c)


def test_the_exporter_survives_every_directory_a_producer_may_write_and_follows_the_next(
    processes, names
):
    """A name that is not UTF-8, a stream named like the metadata key, then a plain name: each
    reaches the importer's region with its frames. The test is the producer, creating region A
    anew each time."""
    a, b, key = names

    def stream(stream_id: int, name) -> dict:
        return {
            "id": stream_id,
            "name": name,
            "dtype_code": vorn_core.DT_U8,
            "components": 1,
            "bytes_per_elem": 1,
        }

    exporter_endpoint, importer_endpoint = endpoints("importer")
    exporter = processes.exporter(a, key, exporter_endpoint)
    importer = processes.importer(key, b, importer_endpoint)
    server = vorn_core.Server()
    k = 0

    def publish_until(done):
        def step():
            nonlocal k
            k += 1
            frame = server.begin_frame()
            assert server.append_buffer(frame, 1, bytes([k % 256]) * 8, 8), server.last_error
            assert server.publish_frame(frame, float(k)), server.last_error
            assert exporter.running(), exporter.stderr()
            return done()

        return wait_until(step, "the exporter's next step")

    def frame_of_b(name):
        """B's directory names and the bytes of stream 1 in its latest frame, once B has a
        stream of that name; read by a client opened anew."""
        reader = try_open(b)
        if reader is None:
            return None
        try:
            frame = reader.read_frame_by_id()
            names = [stream["name"] for stream in reader.get_stream_specs()]
            if frame is None or names != [name, b"vorn-bridge.source"] or 1 not in frame:
                return None
            return bytes(frame[1]["data"]), frame["__metadata__"]["sim_time"]
        finally:
            reader.close()

    try:
        for name in (b"\xff\xfe", b"__metadata__", b"plain"):
            assert server.create(a, streams=[stream(1, name)]), server.last_error
            data, sim_time = publish_until(lambda name=name: frame_of_b(name))
            assert data == bytes([int(sim_time) % 256]) * 8
            server.destroy()
    finally:
        server.destroy()
    assert exporter.stop() == 0, exporter.stderr()
    assert importer.stop() == 0, importer.stderr()
