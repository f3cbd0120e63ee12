"""Benchmark vorn-bridge on loopback against plain Zenoh pub/sub of the same bytes.

    python bench/bridge/run.py [--seconds S] [--sizes 64,64K,1M,6M] [--rate HZ] [--transport tls|tcp] [--out FILE]

For each frame size it runs producer -> region A -> vorn-bridge export ->
vorn-bridge import -> region B -> consumer, and beside it one Zenoh publisher
process and one subscriber process sending the same bytes with the same
settings (peer mode over 127.0.0.1, mutual TLS by default or plain TCP, Zenoh's
shared memory off, drop congestion control, express).
Latency (publish to seen) is measured at a fixed pace, frames/s with the
publisher running flat out; the ratios are the bridge's own overhead.
Writes build/bench-results/bridge_results.md.
"""

import argparse
import datetime
import importlib.metadata
import json
import os
import platform
import signal
import socket
import subprocess
import sys
import tempfile
import time
from pathlib import Path

BRIDGE_DIR = os.path.dirname(os.path.abspath(__file__))
REPO_DIR = os.path.dirname(os.path.dirname(BRIDGE_DIR))
ROLES = os.path.join(BRIDGE_DIR, "roles.py")
sys.path.insert(0, os.path.join(REPO_DIR, "python"))
import roles  # noqa: E402  (beside this file, which Python puts first on the path)

SETTLE_S = 0.5
STOP_S = 10


def parse_size(text: str) -> int:
    units = {"K": 1 << 10, "M": 1 << 20}
    text = text.strip().upper()
    return int(text[:-1]) * units[text[-1]] if text[-1] in units else int(text)


def size_label(size: int) -> str:
    for unit, factor in (("MiB", 1 << 20), ("KiB", 1 << 10)):
        if size >= factor and size % factor == 0:
            return f"{size // factor} {unit}"
    return f"{size} B"


def free_port() -> int:
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def environment() -> dict:
    paths = [
        os.path.join(REPO_DIR, "python"),
        *filter(None, os.environ.get("PYTHONPATH", "").split(os.pathsep)),
    ]
    return os.environ | {"PYTHONPATH": os.pathsep.join(paths)}


class Group:
    """The processes of one run; whatever is still running at the end is stopped."""

    def __init__(self):
        self.processes = []

    def start(self, *args, stdin=False) -> subprocess.Popen:
        process = subprocess.Popen(
            [sys.executable, *args],
            env=environment(),
            text=True,
            stdin=subprocess.PIPE if stdin else subprocess.DEVNULL,
            stdout=subprocess.PIPE,
            stderr=subprocess.DEVNULL,
        )
        self.processes.append(process)
        return process

    def role(self, *args, stdin=False) -> subprocess.Popen:
        process = self.start(ROLES, *map(str, args), stdin=stdin)
        if process.stdout.readline().strip() != "ready":
            raise RuntimeError(f"roles.py {args[0]} did not start")
        return process

    def cpu_seconds(self) -> list[float]:
        """User and system CPU time of each process so far; one that has ended
        and not been waited for still shows its own."""
        times = []
        for process in self.processes:
            with open(f"/proc/{process.pid}/stat", encoding="ascii") as stat:
                fields = stat.read().rsplit(")", 1)[1].split()
            times.append((int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK"))
        return times

    def close(self) -> None:
        for process in self.processes:
            if process.poll() is None:
                process.send_signal(signal.SIGINT)
        for process in self.processes:
            try:
                process.wait(timeout=STOP_S)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()


def go_and_collect(
    group: Group, starter: subprocess.Popen, consumer: subprocess.Popen, seconds: float
) -> dict:
    """The consumer's summary, with "cores": each process's CPU time from the
    start to the consumer's report over the publishing seconds, in the order
    the group started them."""
    time.sleep(SETTLE_S)
    before = group.cpu_seconds()
    starter.stdin.write("\n")
    starter.stdin.flush()
    result = json.loads(consumer.stdout.readline())
    after = group.cpu_seconds()
    return result | {
        "cores": [(end - start) / seconds for start, end in zip(before, after, strict=True)]
    }


def run_bridge(size: int, rate: float, seconds: float, transport: str, certs: str) -> dict:
    tag = f"bench-bridge-{os.getpid()}-{size}-{int(rate)}"
    endpoint = f"{transport}/127.0.0.1:{free_port()}"
    tls = roles.tls_arguments(certs) if transport == "tls" else []
    group = Group()
    try:
        producer = group.role("produce", f"{tag}-a", size, rate, seconds, stdin=True)
        group.start(
            "-m",
            "vorn_tools.bridge.cli",
            "export",
            f"{tag}-a",
            "--key",
            tag,
            "--listen",
            endpoint,
            *tls,
            "--quiet",
        )
        group.start(
            "-m",
            "vorn_tools.bridge.cli",
            "import",
            tag,
            "--region",
            f"{tag}-b",
            "--connect",
            endpoint,
            "--checksum",
            "auto",
            *tls,
            "--quiet",
        )
        consumer = group.role("consume", f"{tag}-b", seconds + 2 * SETTLE_S + 1)
        return go_and_collect(group, producer, consumer, seconds)
    finally:
        group.close()


def run_plain(size: int, rate: float, seconds: float, transport: str, certs: str) -> dict:
    endpoint = f"{transport}/127.0.0.1:{free_port()}"
    group = Group()
    try:
        publisher = group.role("zpub", endpoint, certs, size, rate, seconds, stdin=True)
        subscriber = group.role("zsub", endpoint, certs, seconds + 2 * SETTLE_S + 1)
        return go_and_collect(group, publisher, subscriber, seconds)
    finally:
        group.close()


def ratio(numerator, denominator) -> str:
    return f"{numerator / denominator:.2f}" if numerator and denominator else "-"


def figure(value, digits=0) -> str:
    return "-" if value is None else f"{value:,.{digits}f}"


def measure(sizes, rate, seconds, transport, certs):
    rows = []
    for size in sizes:
        row = {"size": size}
        for system, run in (("bridge", run_bridge), ("plain", run_plain)):
            row[f"{system}_latency"] = run(size, rate, seconds, transport, certs)
            row[f"{system}_rate"] = run(size, 0, seconds, transport, certs)
            print(
                f"{size_label(size)} {system}: {row[f'{system}_latency']} {row[f'{system}_rate']}",
                flush=True,
            )
        rows.append(row)
    return rows


def cpu_row(row) -> str:
    bridge, plain = (row[f"{system}_rate"].get("cores", []) for system in ("bridge", "plain"))
    cells = (
        [*bridge, sum(bridge), *plain, sum(plain)] if len(bridge) == 4 and len(plain) == 2 else []
    )
    return f"| {size_label(row['size'])} | " + " | ".join(figure(cell, 2) for cell in cells) + " |"


def render(rows, rate, seconds, transport, load: tuple) -> str:
    lines = [
        "# vorn-bridge on loopback against plain Zenoh",
        "",
        "Written by `./dev bench --bridge` (`bench/bridge/run.py`).",
        "",
        "| frame | bridge p50 µs | bridge p99 µs | Zenoh p50 µs | Zenoh p99 µs | p50 ratio | p99 ratio "
        "| bridge frames/s | Zenoh msgs/s | frames/s ratio |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|",
    ]
    for row in rows:
        bridge, plain = row["bridge_latency"], row["plain_latency"]
        bridge_rate, plain_rate = row["bridge_rate"].get("per_s"), row["plain_rate"].get("per_s")
        lines.append(
            f"| {size_label(row['size'])} | {figure(bridge.get('p50_us'))} | {figure(bridge.get('p99_us'))} "
            f"| {figure(plain.get('p50_us'))} | {figure(plain.get('p99_us'))} "
            f"| {ratio(bridge.get('p50_us'), plain.get('p50_us'))} | {ratio(bridge.get('p99_us'), plain.get('p99_us'))} "
            f"| {figure(bridge_rate, 1)} | {figure(plain_rate, 1)} | {ratio(bridge_rate, plain_rate)} |"
        )
    samples = ", ".join(
        f"{size_label(r['size'])}: {r['bridge_latency'].get('samples', 0)} bridge / "
        f"{r['plain_latency'].get('samples', 0)} Zenoh"
        for r in rows
    )
    lines += [
        "",
        "Latency ratios are bridge over plain Zenoh (above 1: the bridge is slower); the frames/s ratio is "
        "bridge over plain Zenoh (below 1: the bridge delivers fewer).",
        "",
        "CPU of each process in the frames/s runs, in cores: its CPU time over the publishing seconds "
        f"(the machine has {os.cpu_count()}):",
        "",
        "| frame | producer | exporter | importer | consumer | bridge total | Zenoh publisher "
        "| Zenoh subscriber | Zenoh total |",
        "|---|---:|---:|---:|---:|---:|---:|---:|---:|",
        *(cpu_row(row) for row in rows),
        "",
        "## Method",
        "",
        f"- Latency: the publisher sends at {rate:g} per second for {seconds:g} s; every frame or message "
        "begins with the sender's `time.monotonic_ns()`, and the consumer subtracts it from its own clock when it "
        f"first sees the frame. Samples per size ({samples}).",
        f"- Frames/s: the publisher runs flat out for {seconds:g} s; the rate is counted between the first and "
        "the last arrival. For the bridge it is the frames republished into region B (their frame ids), as the "
        "consumer sees them; for Zenoh the messages the subscriber's callback received.",
        "- Bridge path: a producer process publishes one stream of the frame size into region A, created with "
        '`checksum="auto"`; `vorn-bridge export` (listening on '
        f"{transport}/127.0.0.1) reads it as a client, sleeping in `Client.wait_frame` until the producer's "
        "publication wakes it, and publishes it; `vorn-bridge import --checksum auto` (connecting) republishes "
        "it into region B; a consumer process sleeps in `Client.wait_frame` on region B. Every reader is a "
        "client of this module, so neither producer hashes a payload, as the Zenoh publisher does not.",
        f"- Plain Zenoh: one publisher and one subscriber process, peer mode over {transport}/127.0.0.1, "
        "`CongestionControl.DROP`, `express=True`, their sessions configured by the bridge's own code "
        "(`vorn_tools.bridge.link`), so with the bridge's transport settings: "
        + ("mutual TLS with the same certificates, " if transport == "tls" else "plain TCP, ")
        + "Zenoh's shared-memory transport off.",
        "",
        "## Machine",
        "",
        f"- {platform.platform()}, {os.cpu_count()} CPUs, Python {platform.python_version()}, "
        f"eclipse-zenoh {importlib.metadata.version('eclipse-zenoh')}",
        f"- {datetime.datetime.now(datetime.UTC):%Y-%m-%d %H:%M} UTC; load average "
        f"{load[0]:.1f} when the run began and {os.getloadavg()[0]:.1f} when it ended (other work shared the "
        "machine whenever these exceed the CPU count)",
        "",
    ]
    return "\n".join(lines)


def main(arguments=None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=3.0, help="seconds per run (default 3)")
    parser.add_argument(
        "--sizes", default="64,64K,1M,6M", help="frame sizes (default 64,64K,1M,6M)"
    )
    parser.add_argument(
        "--rate", type=float, default=50.0, help="pace of the latency runs, per second"
    )
    parser.add_argument(
        "--transport",
        choices=("tls", "tcp"),
        default="tls",
        help="mutual TLS, as between hosts, or plain TCP (default tls)",
    )
    parser.add_argument(
        "--out", default=os.path.join(REPO_DIR, "build", "bench-results", "bridge_results.md")
    )
    options = parser.parse_args(arguments)
    sizes = [parse_size(text) for text in options.sizes.split(",") if text.strip()]
    if not sizes or min(sizes) < 8:
        parser.error("every frame size must hold the 8-byte time stamp")
    try:
        import zenoh  # noqa: F401
    except ImportError:
        print("the bridge benchmark needs eclipse-zenoh: pip install '.[bridge]'", file=sys.stderr)
        return 2
    load = os.getloadavg()
    with tempfile.TemporaryDirectory(prefix="vorn-bridge-bench-") as certs:
        if options.transport == "tls":
            from vorn_tools.bridge.certs import load_or_make_ca, make_host_certificate

            ca, ca_key = load_or_make_ca(Path(certs))
            make_host_certificate(Path(certs), ["localhost", "127.0.0.1"], ca, ca_key, days=1)
        rows = measure(sizes, options.rate, options.seconds, options.transport, certs)
    os.makedirs(os.path.dirname(os.path.abspath(options.out)), exist_ok=True)
    with open(options.out, "w", encoding="utf-8") as out:
        out.write(render(rows, options.rate, options.seconds, options.transport, load))
    print(f"wrote {options.out}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
