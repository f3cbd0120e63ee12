"""Why a link is down, on each side's log and status line: a certificate of another CA, an
address the certificate does not name, a name that does not resolve, and a key that no
exporter serves. Real exporters and importers on loopback; the importer that looks a name
up runs in a network namespace of its own with only loopback and a resolver address there,
so that no lookup leaves the machine."""

import os
import re
import shutil
import subprocess
from pathlib import Path

import pytest

from bridge_processes import free_port, make_certs, tls_options, wait_until

pytest.importorskip("zenoh", reason="eclipse-zenoh is not installed: pip install '.[bridge]'")

from vorn_tools.bridge.link_failures import parse_failure  # noqa: E402  (needs zenoh)


def status_lines(child) -> list[str]:
    return [line for line in child.stdout().splitlines() if " link " in line]


COMMAND_S = 20


@pytest.fixture
def loopback_namespace():
    """A fresh network namespace with loopback only, whose resolver is on its own loopback."""
    if os.geteuid() != 0 or shutil.which("ip") is None:
        reason = "a network namespace needs root and the ip command (iproute2)"
        if os.environ.get("CI") == "true":
            pytest.fail(reason)
        pytest.skip(reason)
    name = f"vorn-lo-{os.getpid() % 100000}"
    settings = Path("/etc/netns") / name
    settings.mkdir(parents=True, exist_ok=True)
    (settings / "resolv.conf").write_text("nameserver 127.0.0.1\n")
    try:
        subprocess.run(["ip", "netns", "add", name], check=True, timeout=COMMAND_S)
        subprocess.run(["ip", "-n", name, "link", "set", "lo", "up"], check=True, timeout=COMMAND_S)
        yield name
    finally:
        subprocess.run(["ip", "netns", "del", name], capture_output=True, timeout=COMMAND_S)
        shutil.rmtree(settings, ignore_errors=True)


@pytest.fixture
def certs(tmp_path):
    ours = make_certs(tmp_path / "ours", "robot,127.0.0.1", "desk,127.0.0.1")
    theirs = make_certs(tmp_path / "theirs", "desk,127.0.0.1")
    return ours, theirs


@pytest.mark.parametrize(
    "case, importer_cert, dial, importer_cause, exporter_cause",
    [
        ("other CA", "theirs", "127.0.0.1", "invalid peer certificate", "received fatal alert"),
        ("name not in certificate", "ours", "localhost", "not valid for name", None),
        ("name that does not resolve", "ours", "no-such-host.invalid", "lookup", None),
    ],
)
def test_each_link_failure_is_logged_and_shown_naming_the_peer_and_the_cause(
    processes, names, certs, request, case, importer_cert, dial, importer_cause, exporter_cause
):
    a, b, key = names
    ours, theirs = certs
    port = free_port()
    listening = f"tls/127.0.0.1:{port}"
    dialled = f"tls/{dial}:{port}"
    exporter = processes.exporter(
        a, key, ("--listen", listening, *tls_options(ours["robot"])), quiet=False
    )
    files = (theirs if importer_cert == "theirs" else ours)["desk"]
    namespace = None
    if dial.endswith(".invalid"):
        namespace = request.getfixturevalue("loopback_namespace")
    importer = processes.importer(
        key, b, ("--connect", dialled, *tls_options(files)), quiet=False, namespace=namespace
    )

    def logged(child, peer, cause):
        return [
            line
            for line in child.stderr().splitlines()
            if f"link to {peer} failed" in line and cause in line
        ]

    lines = wait_until(lambda: logged(importer, dialled, importer_cause), f"the line for {case}")
    assert len(lines) == 1, lines
    wait_until(
        lambda: any(
            f"link down: {dialled}: " in line and importer_cause in line
            for line in status_lines(importer)
        ),
        "the cause on the importer's status line",
    )
    if exporter_cause is not None:
        wait_until(
            lambda: logged(exporter, f"a peer on {listening}", exporter_cause),
            "the listening side's line",
        )
    for child in (importer, exporter):
        assert child.stop() == 0, child.stderr()


def test_an_importer_of_a_key_that_no_exporter_serves_says_so(processes, names):
    a, b, key = names
    address = f"tcp/127.0.0.1:{free_port()}"
    processes.producer(a)
    exporter = processes.exporter(a, key, ("--listen", address))
    wrong = key.rsplit("/", 1)[1]
    importer = processes.importer(wrong, b, ("--connect", address), quiet=False)
    wait_until(
        lambda: f"no exporter serves key {wrong!r}" in importer.stderr(), "the importer's line"
    )
    wait_until(
        lambda: any(
            re.search(rf"link up \(1 peer\), no exporter serves key '{re.escape(wrong)}'", line)
            for line in status_lines(importer)
        ),
        "the importer's status line",
    )
    for child in (importer, exporter):
        assert child.stop() == 0, child.stderr()


@pytest.mark.parametrize(
    "line, failure",
    [
        (
            "\x1b[2mT\x1b[0m DEBUG net-0 zenoh::net::runtime::orchestrator: Unable to connect to "
            "configured peer tls/10.0.0.5:7447! Can not create a new TLS link bound to "
            "IpAddress(V4(Ipv4Addr([10, 0, 0, 5]))): invalid peer certificate: BadSignature at "
            "/root/.cargo/x/unicast.rs:378.. Retry in 1s.",
            ("tls/10.0.0.5:7447", "invalid peer certificate: BadSignature"),
        ),
        (
            "T WARN acc-0 zenoh_link_tls::unicast: received fatal alert: DecryptError. "
            "Hint: increase the system open file limit.",
            ("a peer on tls/0.0.0.0:7447", "received fatal alert: DecryptError"),
        ),
        ("T DEBUG zenoh::net::runtime::orchestrator: Try to connect: tls/x:1: retry", None),
    ],
    ids=["dial", "accept", "other"],
)
def test_zenoh_log_lines_name_the_peer_and_the_cause(line, failure):
    assert parse_failure(line, ["tls/0.0.0.0:7447"]) == failure
