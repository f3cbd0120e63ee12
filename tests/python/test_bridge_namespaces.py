"""vorn-bridge between two network namespaces joined by a veth pair, so that its links cross
a non-loopback address: mutual TLS carries the stream, plain text is refused unless
--insecure. Runs as root where namespaces can be made, and skips with the reason elsewhere.
Every namespace and link is made by the test and removed with its namespace."""

import os
import shutil
import subprocess

import pytest

from bridge_processes import make_certs, pattern_frame, tls_options, try_open, wait_until
from common import unique_region_name
from region_format import region_exists

pytest.importorskip("zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'")

EXPORTING, IMPORTING = "10.77.0.1", "10.77.0.2"
COMMAND_S = 20


def ip(*args: str) -> None:
    subprocess.run(["ip", *args], check=True, capture_output=True, timeout=COMMAND_S)


@pytest.fixture
def namespaces():
    """Two fresh namespaces, the exporting host's at 10.77.0.1 and the importing host's at
    10.77.0.2 on one veth pair; removed at the end, which removes the pair too."""
    if os.geteuid() != 0 or shutil.which("ip") is None:
        pytest.skip("network namespaces need root and the ip command (iproute2)")
    tag = f"{os.getpid() % 100000}"
    exporting, importing = f"vorn-x-{tag}", f"vorn-i-{tag}"
    made = []
    try:
        for namespace in (exporting, importing):
            ip("netns", "add", namespace)
            made.append(namespace)
        ip("link", "add", f"vx{tag}", "type", "veth", "peer", "name", f"vi{tag}")
        for namespace, device, address in (
            (exporting, f"vx{tag}", EXPORTING),
            (importing, f"vi{tag}", IMPORTING),
        ):
            ip("link", "set", device, "netns", namespace)
            ip("-n", namespace, "addr", "add", f"{address}/24", "dev", device)
            ip("-n", namespace, "link", "set", device, "up")
            ip("-n", namespace, "link", "set", "lo", "up")
    except (subprocess.CalledProcessError, OSError) as error:
        for namespace in made:
            subprocess.run(
                ["ip", "netns", "del", namespace], capture_output=True, timeout=COMMAND_S
            )
        stderr = getattr(error, "stderr", b"") or b""
        pytest.skip(f"cannot make network namespaces here: {stderr.decode().strip() or error}")
    try:
        yield exporting, importing
    finally:
        for namespace in made:
            subprocess.run(
                ["ip", "netns", "del", namespace], capture_output=True, timeout=COMMAND_S
            )


def test_tls_carries_the_stream_between_namespaces_and_plain_text_needs_insecure(
    processes, names, namespaces, tmp_path
):
    a, b, key = names
    c = unique_region_name("bridge-c")
    exporting, importing = namespaces
    certs = make_certs(tmp_path / "certs", f"exporting,{EXPORTING}", f"importing,{IMPORTING}")
    secure, plain = f"tls/{EXPORTING}:7447", f"tcp/{EXPORTING}:7448"
    processes.producer(a, period_s=0.02)

    refused = processes.exporter(a, key, ("--listen", plain), namespace=exporting, label="refused")
    assert refused.process.wait(timeout=COMMAND_S) == 2
    assert "refusing plain-text endpoint" in refused.stderr(), refused.stderr()

    exporter = processes.exporter(
        a,
        key,
        ("--listen", secure, *tls_options(certs["exporting"]), "--listen", plain, "--insecure"),
        namespace=exporting,
    )
    processes.importer(
        key,
        b,
        ("--connect", secure, *tls_options(certs["importing"])),
        namespace=importing,
        label="importer-tls",
    )
    plain_importer = processes.importer(
        key, c, ("--connect", plain, "--insecure"), namespace=importing, label="importer-plain"
    )
    clients = []
    try:
        for name in (b, c):
            clients.append(wait_until(lambda name=name: try_open(name), f"region {name}"))
        for client in clients:
            wait_until(lambda client=client: pattern_frame(client), "a frame across the veth pair")
    finally:
        for client in clients:
            client.close()
    warnings = [line for line in exporter.stderr().splitlines() if "--insecure" in line]
    assert len(warnings) == 1 and plain in warnings[0], exporter.stderr()
    assert len([line for line in plain_importer.stderr().splitlines() if "--insecure" in line]) == 1
    assert plain_importer.stop() == 0, plain_importer.stderr()
    assert not region_exists(c)
