"""Only the exporter feeds an importer: a host with a certificate of the bridge's CA that is not
the exporter never gets a frame or a directory into the importer's region, whether it stands
beside the exporter (gossip would name it to the importer) or links to the importer itself.
The forger is a Zenoh session of the test's own, with the exporter's real session and
directory digest, so that only who sent a message tells its frames apart."""

import json
import signal

import pytest

import vorn_core
from bridge_processes import (
    WAIT_S,
    free_port,
    make_certs,
    tls_options,
    try_open,
    wait_until,
)

zenoh = pytest.importorskip(
    "zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'"
)

from vorn_tools.bridge import codec, link  # noqa: E402  (needs zenoh)

# Real frames the importer's region must show, each checked, while the forger sends.
REAL_FRAMES = 300
FORGED_SIM_TIME = -1.0


def forger_session(files, listen: list[str], connect: list[str]):
    ca, certificate, key = map(str, files)
    config = zenoh.Config()
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", json.dumps(listen))
    config.insert_json5("connect/endpoints", json.dumps(connect))
    config.insert_json5("connect/timeout_ms", "-1")
    tls = {
        "root_ca_certificate": ca,
        "enable_mtls": True,
        "listen_certificate": certificate,
        "listen_private_key": key,
        "connect_certificate": certificate,
        "connect_private_key": key,
    }
    for name, value in tls.items():
        config.insert_json5(f"transport/link/tls/{name}", json.dumps(value))
    config.insert_json5("transport/shared_memory/enabled", "false")
    return zenoh.open(config)


def exporters_directory(session, key: str) -> tuple[int, codec.Directory]:
    """The exporter's session and directory, as any reader of the stream may ask for them."""

    def ask():
        for reply in session.get(link.directory_key(key), timeout=1.0):
            if reply.ok is not None:
                return codec.decode_directory(reply.ok.payload.to_bytes())
        return None

    return wait_until(ask, "the exporter's directory")


def read_while_forging(session, key: str, reader: vorn_core.Client, exporter_session, directory):
    """Sends forged frames and directories until the reader has shown REAL_FRAMES real frames;
    fails on the first forged frame the reader shows."""
    bigger = codec.Geometry(
        directory.geometry.slots + 1,
        directory.geometry.frame_bytes_cap,
        directory.geometry.reader_slots,
        directory.geometry.control_per_reader,
    )
    forged_directory = codec.encode_directory(
        exporter_session, codec.Directory(bigger, directory.streams)
    )
    record = [(1, 6, b"forged")]
    seen = set()
    number = 1 << 40

    def forge_and_read():
        nonlocal number
        number += 1
        session.put(
            link.frame_key(key),
            codec.encode_frame(
                exporter_session, directory.digest(), number, number, FORGED_SIM_TIME, record
            ),
        )
        if number % 50 == 0:
            session.put(link.directory_key(key), forged_directory)
        frame = reader.get_latest_frame()
        if frame is not None:
            sim_time = frame["__metadata__"]["sim_time"]
            assert sim_time != FORGED_SIM_TIME, "a forged frame reached the importer's region"
            seen.add(sim_time)
        return len(seen) >= REAL_FRAMES

    wait_until(forge_and_read, f"{REAL_FRAMES} real frames", timeout_s=4 * WAIT_S)
    assert reader.get_header_info()["slots"] == directory.geometry.slots, "a forged directory"


def forge_and_stop(forger, key: str, reader, producer, exporter, importer) -> None:
    """Forges while the reader checks region B, then stops the bridge's processes."""
    try:
        exporter_session, directory = exporters_directory(forger, key)
        read_while_forging(forger, key, reader, exporter_session, directory)
    finally:
        forger.close()
        reader.close()
    assert "directory changed" not in importer.stderr(), importer.stderr()
    for child in (importer, exporter):
        assert child.stop() == 0, child.stderr()
    assert producer.stop(signal.SIGTERM) == 0, producer.stderr()


@pytest.fixture
def certs(tmp_path):
    return make_certs(tmp_path / "certs", "robot,127.0.0.1", "desk,127.0.0.1", "intruder,127.0.0.1")


def test_a_host_beside_the_exporter_neither_feeds_it_nor_is_dialled_by_the_importer(
    processes, names, certs
):
    a, b, key = names
    exporting, forging = (f"tls/127.0.0.1:{free_port()}" for _ in range(2))
    producer = processes.producer(a, period_s=0.005)
    exporter = processes.exporter(a, key, ("--listen", exporting, *tls_options(certs["robot"])))
    importer = processes.importer(key, b, ("--connect", exporting, *tls_options(certs["desk"])))
    reader = wait_until(lambda: try_open(b), "region B")
    forger = forger_session(certs["intruder"], [forging], [exporting])
    forge_and_stop(forger, key, reader, producer, exporter, importer)


def test_with_exporter_named_a_listening_importer_takes_frames_only_from_that_certificate(
    processes, names, certs
):
    a, b, key = names
    importing, exporting = (f"tls/127.0.0.1:{free_port()}" for _ in range(2))
    producer = processes.producer(a, period_s=0.005)
    importer = processes.importer(
        key, b, ("--listen", importing, *tls_options(certs["desk"]), "--exporter", "robot")
    )
    exporter = processes.exporter(
        a,
        key,
        ("--connect", importing, "--listen", exporting, *tls_options(certs["robot"])),
    )
    reader = wait_until(
        lambda: try_open(b) or not (importer.running() and exporter.running()), "region B"
    )
    assert isinstance(reader, vorn_core.Client), importer.stderr() + exporter.stderr()
    forger = forger_session(certs["intruder"], [], [importing, exporting])
    forge_and_stop(forger, key, reader, producer, exporter, importer)
