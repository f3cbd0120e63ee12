"""vorn-bridge over mutual TLS between real processes: certificates from `vorn-bridge certs`,
frames through, and peers without a certificate of the bridge's CA kept out."""

import json
import signal
import time

import pytest

import vorn_core
from bridge_processes import free_port, make_certs, tls_options, try_open, wait_until

zenoh = pytest.importorskip(
    "zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'"
)

from vorn_tools.bridge import codec, link  # noqa: E402  (needs zenoh)

# How long a stranger is given to get in; the same peer with the right
# certificate is linked well within it.
STRANGER_S = 3.0


def peer_config(endpoint: str, files=None, with_certificate: bool = True) -> "zenoh.Config":
    config = zenoh.Config()
    config.insert_json5("scouting/multicast/enabled", "false")
    config.insert_json5("listen/endpoints", "[]")
    config.insert_json5("connect/endpoints", json.dumps([endpoint]))
    if files is not None:
        ca, certificate, key = map(str, files)
        tls = {"root_ca_certificate": ca, "enable_mtls": True}
        if with_certificate:
            tls |= {"connect_certificate": certificate, "connect_private_key": key}
        for name, value in tls.items():
            config.insert_json5(f"transport/link/tls/{name}", json.dumps(value))
    return config


def try_as_peer(key: str, config, control: bytes = b"from a peer") -> tuple[list, list]:
    """The frames a session of config received within STRANGER_S and the peers it had then;
    it sends one control message before it closes."""
    received = []
    session = zenoh.open(config)
    try:
        subscriber = session.declare_subscriber(
            link.frame_key(key), lambda sample: received.append(sample)
        )
        deadline = time.monotonic() + STRANGER_S
        while time.monotonic() < deadline and not received:
            time.sleep(0.05)
        peers = list(session.info.peers_zid())
        session.put(link.control_key(key), codec.encode_control(9, control))
        time.sleep(0.2)
        subscriber.undeclare()
        return received, peers
    finally:
        session.close()


def test_frames_cross_mutual_tls_and_peers_without_a_certificate_of_the_ca_are_kept_out(
    processes, names, tmp_path
):
    a, b, key = names
    ours = make_certs(tmp_path / "ours", "localhost,127.0.0.1", "stranger-host,127.0.0.1")
    theirs = make_certs(tmp_path / "theirs", "localhost,127.0.0.1")
    endpoint = f"tls/127.0.0.1:{free_port()}"
    producer = processes.producer(a, period_s=0.02)
    exporter = processes.exporter(a, key, ("--listen", endpoint, *tls_options(ours["localhost"])))
    importer = processes.importer(key, b, ("--connect", endpoint, *tls_options(ours["localhost"])))
    reader = wait_until(
        lambda: try_open(b) or not (exporter.running() and importer.running()),
        "region B over TLS",
    )
    assert isinstance(reader, vorn_core.Client), exporter.stderr() + importer.stderr()
    try:
        wait_until(lambda: reader.get_latest_frame() is not None, "a frame over TLS")
    finally:
        reader.close()

    received, peers = try_as_peer(key, peer_config(endpoint, ours["stranger-host"]))
    assert received and peers, "a peer with a certificate of the CA is let in"
    want = [f"9 {b'from a peer'.hex()}"]
    wait_until(lambda: processes.received_controls() == want, "the control message")
    strangers = [
        ("certificate of another CA", peer_config(endpoint, theirs["localhost"])),
        ("no certificate", peer_config(endpoint, ours["localhost"], with_certificate=False)),
        ("plain text", peer_config(endpoint.replace("tls/", "tcp/"))),
    ]
    for label, config in strangers:
        received, peers = try_as_peer(key, config)
        assert not received and not peers, f"a peer with {label} got in"
    assert processes.received_controls() == want, "a stranger's control message arrived"
    assert exporter.running() and importer.running()
    assert importer.stop() == 0, importer.stderr()
    assert exporter.stop() == 0, exporter.stderr()
    assert producer.stop(signal.SIGTERM) == 0, producer.stderr()


def test_with_control_from_only_the_named_hosts_send_control_messages_and_all_read(
    processes, names, tmp_path
):
    a, b, key = names
    certs = make_certs(tmp_path, "robot,127.0.0.1", "desk,127.0.0.1", "viewer,127.0.0.1")
    endpoint = f"tls/127.0.0.1:{free_port()}"
    processes.producer(a, period_s=0.02)
    processes.exporter(
        a, key, ("--listen", endpoint, *tls_options(certs["robot"]), "--control-from", "desk")
    )
    processes.importer(key, b, ("--connect", endpoint, *tls_options(certs["desk"])))
    received, peers = try_as_peer(key, peer_config(endpoint, certs["viewer"]), b"from viewer")
    assert received and peers, "a host not named still reads the stream"
    reader = wait_until(lambda: try_open(b), "region B")
    try:
        assert reader.send_control(5, b"from desk")
        wait_until(lambda: processes.received_controls(), "a control message")
    finally:
        reader.close()
    time.sleep(0.5)
    assert processes.received_controls() == [f"5 {b'from desk'.hex()}"]
