"""vorn-bridge between real processes on loopback: producer -> region A -> export -> import -> region B -> client."""

import json
import signal
import struct
import time
from pathlib import Path

import pytest

import vorn_core
from bridge_processes import (
    endpoints,
    free_port,
    gone,
    pattern_frame,
    start_bridge,
    try_open,
    wait_until,
)
from common import opened
from frame_pattern import FRAME_BYTES_CAP, copy_frame
from region_format import FEATURE_AUTO_CHECKSUM, FEATURE_NO_CHECKSUM, mapped, region_exists

zenoh = pytest.importorskip(
    "zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'"
)

from vorn_tools.bridge import codec, link  # noqa: E402  (needs zenoh)
from vorn_tools.bridge.region_directory import directory_of  # noqa: E402

CHECKSUM_FEATURES = FEATURE_NO_CHECKSUM | FEATURE_AUTO_CHECKSUM
MAX_REGION_BYTES = 1 << 20


def zenoh_shared_memory_files() -> set[str]:
    return {path.name for path in Path("/dev/shm").glob("*.zenoh")}


def test_after_ctrl_c_nothing_of_the_bridge_or_zenoh_stays_in_dev_shm(processes, names):
    """Frames of 64 KiB, well above the size from which Zenoh would use its shared memory."""
    a, b, key = names
    before = zenoh_shared_memory_files()
    producer = vorn_core.Server()
    assert producer.create(a, frame_bytes_cap=1 << 17, streams=[])
    exporter_endpoint, importer_endpoint = endpoints("importer")
    exporter = processes.exporter(a, key, exporter_endpoint)
    importer = processes.importer(key, b, importer_endpoint)
    client = None
    try:
        client = wait_until(lambda: try_open(b), "region B")
        for k in range(1, 1000):
            frame = producer.begin_frame()
            assert producer.append_buffer(frame, 1, bytes([k % 256]) * (1 << 16), 1)
            assert producer.publish_frame(frame, float(k))
            latest = client.get_latest_frame()
            if latest is not None and latest["__metadata__"]["sim_time"] >= 20:
                break
            time.sleep(0.01)
        assert latest["stream_1"]["bytes"] == 1 << 16
    finally:
        if client is not None:
            client.close()
        producer.destroy()
    assert importer.stop() == 0, importer.stderr()
    assert exporter.stop() == 0, exporter.stderr()
    assert gone(a) and gone(b)
    assert zenoh_shared_memory_files() <= before, "Zenoh's files were left in /dev/shm"


@pytest.mark.parametrize(
    ("flags", "features"),
    [
        (("--no-checksum",), FEATURE_NO_CHECKSUM),
        (("--checksum", "off"), FEATURE_NO_CHECKSUM),
        (("--checksum", "auto"), FEATURE_AUTO_CHECKSUM),
    ],
    ids=["no-checksum", "off", "auto"],
)
def test_an_importer_that_skips_checksums_publishes_frames_its_readers_check_by_write_sequence(
    processes, names, flags, features
):
    a, b, key = names
    exporter_endpoint, importer_endpoint = endpoints("importer")
    processes.producer(a)
    processes.exporter(a, key, exporter_endpoint)
    processes.importer(key, b, (*importer_endpoint, *flags))
    client = wait_until(lambda: try_open(b), "region B")
    try:
        wait_until(lambda: pattern_frame(client), "a frame")
        with mapped(b) as region:
            assert region.header()["features"] & CHECKSUM_FEATURES == features
        frame = wait_until(client.read_frame, "a frame read by its write sequence")
        assert frame["__metadata__"]["write_seq"] != 0
        if features == FEATURE_NO_CHECKSUM:
            assert frame["__metadata__"]["checksum"] == 0
        source = opened(a)
        try:
            source_frame = wait_until(source.read_frame, "a frame of region A")
            assert source_frame["__metadata__"]["checksum"] != 0
        finally:
            source.close()
    finally:
        client.close()


def test_frames_arrive_unchanged_and_control_messages_reach_the_producer(processes, names):
    a, b, _ = names
    producer, exporter, importer, client = start_bridge(processes, names)
    source = opened(a)
    try:
        *streams, added = client.get_streams_info()
        assert streams == source.get_streams_info()
        assert (added["name"], added["dtype"], added["components"], added["id"]) == (
            "vorn-bridge.source",
            "uint64",
            2,
            0xFFFFFFFF,
        )
        header = client.get_header_info()
        assert header["frame_bytes_cap"] == FRAME_BYTES_CAP + vorn_core.frame_record_size(16)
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
    """The importer publishes the last frame again with the link marked down in the source
    stream, then nothing until the exporter is back; the source's frame numbers go on."""
    a, b, key = names
    _, exporter, importer, client = start_bridge(processes, names, listener)
    try:
        _, k = wait_until(lambda: pattern_frame(client), "the first frame")
        exporter_endpoint = exporter.process.args[exporter.process.args.index("--key") + 2 :][:2]
        exporter.stop(signal.SIGKILL)
        kept, last = wait_until(
            lambda: pattern_frame(client, linked=False), "the last frame again, link down"
        )
        assert last >= k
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


def exporter_stand_in(address: str):
    """A Zenoh session of the test's own, linked to the importer listening at address."""
    config = zenoh.Config()
    config.insert_json5("mode", '"peer"')
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", "[]")
    config.insert_json5("connect/endpoints", json.dumps([address]))
    return zenoh.open(config)


def test_max_region_bytes_counts_the_directory_as_the_core_lays_it_out(processes, names):
    _, b, key = names
    geometry = codec.Geometry(slots=2, frame_bytes_cap=64, reader_slots=2, control_per_reader=0)
    without_directory = vorn_core.region_size(2, 2, 0, 64, 0)
    limit = without_directory + 1024

    def directory(extra_bytes: int) -> bytes:
        stream = codec.StreamDescriptor(1, vorn_core.DT_U8, 1, 0, 1, b"s", extra=bytes(extra_bytes))
        return codec.encode_directory(5, codec.Directory(geometry, (stream,)))

    address = f"tcp/127.0.0.1:{free_port()}"
    importer = processes.importer(key, b, ("--listen", address, "--max-region-bytes", str(limit)))
    session = exporter_stand_in(address)
    try:
        wait_until(
            lambda: (
                session.put(link.directory_key(key), directory(4096))
                or "with its directory" in importer.stderr()
            ),
            "the refusal",
        )
        assert not region_exists(b), "a region over the limit stayed"
        client = wait_until(
            lambda: session.put(link.directory_key(key), directory(16)) or try_open(b),
            "a region within the limit",
        )
        client.close()
    finally:
        session.close()
    [line] = [line for line in importer.stderr().splitlines() if "refused" in line]
    assert f"more than --max-region-bytes {limit}" in line, line
    assert importer.stop() == 0, importer.stderr()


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
    importer = processes.importer(
        key, b, ("--listen", address, "--max-region-bytes", str(MAX_REGION_BYTES))
    )
    session = exporter_stand_in(address)
    client = None
    try:
        announce = codec.encode_directory(5, directory)
        client = wait_until(
            lambda: session.put(link.directory_key(key), announce) or try_open(b), "region B"
        )

        def frame(number, data, stream_id=1, frame_digest=digest, session=5):
            return codec.encode_frame(
                session, frame_digest, number, number, float(number), [(stream_id, 1, data)]
            )

        def forged(message: bytes, offset: int, value: int) -> bytes:
            """The message with the 32-bit size field at offset set to value."""
            changed = bytearray(message)
            struct.pack_into("<I", changed, offset, value)
            return bytes(changed)

        def delivered(number):
            latest = client.get_latest_frame()
            return latest is not None and latest["__metadata__"]["sim_time"] == float(number)

        def refusals():
            return [
                line
                for line in importer.stderr().splitlines()
                if "dropped" in line or "does not match" in line or "refused" in line
            ]

        session.put(link.frame_key(key), frame(1, b"first"))
        wait_until(lambda: delivered(1), "the first valid frame")
        # The importer's region has room for its source stream besides the frame.
        many_readers = vorn_core.region_size(1, 250_000, 0, 64 + vorn_core.frame_record_size(16), 0)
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
                "another exporter session",
                link.frame_key(key),
                frame(10, b"session", session=6),
                "dropped frames of exporter session 0x6",
            ),
            ("truncated directory", link.directory_key(key), announce[:20], "directory message"),
            ("empty message", link.frame_key(key), b"", "frame message"),
            (
                "record size past the end",
                link.frame_key(key),
                forged(frame(8, b"size"), 64, 1 << 31),
                "record 0 data needs 2147483648 bytes",
            ),
            (
                "record count past the end",
                link.frame_key(key),
                forged(frame(9, b"count"), 48, 0xFFFFFFFF),
                "record 1 header",
            ),
            (
                "stream count past the end",
                link.directory_key(key),
                forged(announce, 32, 0xFFFFFFFF),
                "stream 1 descriptor",
            ),
            (
                "name length past the end",
                link.directory_key(key),
                forged(announce, 56, 1 << 30),
                "stream 0 name",
            ),
            (
                "repeated stream id",
                link.directory_key(key),
                codec.encode_directory(
                    5, codec.Directory(directory.geometry, directory.streams * 2)
                ),
                "repeats id",
            ),
            (
                "region of 4 GiB",
                link.directory_key(key),
                codec.encode_directory(
                    5,
                    codec.Directory(codec.Geometry(1024, 0xFFFFFFFF, 16, 4096), directory.streams),
                ),
                "would take 4 GiB or more",
            ),
            (
                "reader slots over the limit",
                link.directory_key(key),
                codec.encode_directory(
                    5, codec.Directory(codec.Geometry(1, 64, 250_000, 0), directory.streams)
                ),
                f"takes {many_readers} bytes before its directory",
            ),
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


def test_the_importer_refuses_to_take_over_a_region_whose_producer_is_alive(processes, names):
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
        assert f"another producer holds region {b!r}" in importer.stderr()
        assert occupant.get_header_info()["session_id"] == session_id
        producer.stop(signal.SIGTERM)
    finally:
        occupant.destroy()
