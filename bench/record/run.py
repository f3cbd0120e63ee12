"""Benchmark vorn-record and vorn-play.

    python bench/record/run.py [--seconds 20] [--disk DIR] [--tmpfs DIR] [--out FILE]
    python bench/record/run.py --report-only [--out FILE]

Cases: one 1920x1080 RGB stream at 30 Hz, recorded with --compression none
and lz4, into a tmpfs (the recorder's own cost: the goal is 0 skipped frames)
and onto the disk, whose sustained write rate (1 GiB written and fdatasync'd)
is measured beside it; and one 64 KiB stream at 1 kHz, into both places.
Frames come from a pool of random bytes, which lz4 cannot shrink: its cost
without its gain, the worst case. For each case the recorder's CPU time (user
and system, from wait4) per MB recorded, its frames and skipped frames; then
vorn-play plays the tmpfs recording of each stream, and its timing error
(how late each frame went out against the recorded timestamps) is given as
p50 and p99. Every file is deleted after its case.

Results go to FILE (default build/bench-results/record.json); the page beside it
(record.md) is made from that file alone, which --report-only does again.
"""

import argparse
import datetime
import json
import os
import platform
import re
import subprocess
import sys
import tempfile
import time
from pathlib import Path

HERE = Path(__file__).resolve().parent
REPO = HERE.parents[1]
IMAGE = ("1920x1080 RGB", 1920 * 1080 * 3, 30.0)
BLOCK = ("64 KiB", 64 << 10, 1000.0)
POOL = 4  # frames of random bytes the producer cycles through
DISK_PROBE_BYTES = 1 << 30
STARTUP_S = 3.0
CLI = "import sys; from vorn_tools.record.cli import {0}; sys.exit({0}())"


def produce(name: str, size: int, rate: float, seconds: float) -> None:
    """Publishes frames of one stream at rate for seconds, once a reader is there."""
    import numpy as np

    import vorn_core
    from vorn_tools.stream_kinds import image_stream

    if size == IMAGE[1]:
        stream = image_stream(1, "image", 1920, 1080)
    else:
        stream = {
            "id": 1,
            "name": "block",
            "dtype_code": vorn_core.DT_U8,
            "components": 1,
            "bytes_per_elem": 1,
        }
    server = vorn_core.Server()
    if not server.create(name, frame_bytes_cap=size + 4096, streams=[stream]):
        raise SystemExit(server.last_error)
    pool = [np.random.default_rng(i).integers(0, 256, size, np.uint8) for i in range(POOL)]
    deadline = time.monotonic() + 60
    while not any(reader["in_use"] for reader in server.snapshot_readers()):
        if time.monotonic() > deadline:
            raise SystemExit("no recorder came")
        time.sleep(0.01)
    start = time.monotonic()
    number = 0
    while time.monotonic() - start < seconds:
        server.publish({1: pool[number % POOL]}, number / rate)
        number += 1
        delay = start + number / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
    server.destroy()


def disk_rate(folder: Path) -> float:
    """MB/s of writing DISK_PROBE_BYTES in 8 MiB blocks and fdatasync'ing them."""
    block = os.urandom(8 << 20)
    path = folder / "disk-probe.bin"
    start = time.monotonic()
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
    try:
        for _ in range(DISK_PROBE_BYTES // len(block)):
            os.write(fd, block)
        os.fdatasync(fd)
    finally:
        os.close(fd)
        path.unlink()
    return DISK_PROBE_BYTES / (time.monotonic() - start) / 1e6


def record(
    name: str, size: int, rate: float, seconds: float, folder: Path, compression: str
) -> dict:
    """Records one case; the recorder's figures, with its CPU time from wait4."""
    path = folder / f"{name}.mcap"
    with tempfile.TemporaryFile("w+") as out, tempfile.TemporaryFile("w+") as err:
        recorder = subprocess.Popen(
            [sys.executable, "-c", CLI.format("main_record"), name, "-o", str(path), "--wait",
             "--duration", str(seconds + STARTUP_S), "--compression", compression],
            stdout=out, stderr=err, text=True,
        )  # fmt: skip
        producer = subprocess.Popen(
            [sys.executable, __file__, "produce", name, str(size), str(rate), str(seconds)]
        )
        _, status, usage = os.wait4(recorder.pid, 0)
        recorder.returncode = os.waitstatus_to_exitcode(status)
        producer.wait()
        out.seek(0)
        err.seek(0)
        summary, error = (out.read().splitlines() or [""])[-1], err.read().strip()
    if recorder.returncode != 0:
        raise SystemExit(f"vorn-record failed: {error}")
    match = re.search(r": (\d+) frames \(([\d.]+) MB\).* in ([\d.]+) s .*skipped (\d+)$", summary)
    if match is None:
        raise SystemExit(f"unexpected summary: {summary!r}")
    megabytes = float(match[2])
    return {
        "path": path,
        "frames": int(match[1]),
        "skipped": int(match[4]),
        "MB": megabytes,
        "MB/s": megabytes / seconds,
        "file_MB": path.stat().st_size / 1e6,
        "recorder_cpu_s": usage.ru_utime + usage.ru_stime,
    }


def play(path: Path, name: str) -> dict:
    done = subprocess.run(
        [sys.executable, "-c", CLI.format("main_play"), str(path), "--as", f"{name}-play"],
        capture_output=True, text=True,
    )  # fmt: skip
    if done.returncode != 0:
        raise SystemExit(f"vorn-play failed: {done.stderr.strip()}")
    match = re.search(r"timing error p50 ([\d.]+) ms, p99 ([\d.]+) ms", done.stdout)
    if match is None:
        raise SystemExit(f"unexpected summary: {done.stdout}")
    return {"play_p50_ms": float(match[1]), "play_p99_ms": float(match[2])}


def run_case(
    stream: tuple[str, int, float], place: str, folder: Path, compression: str, seconds: float
) -> dict:
    label, size, rate = stream
    name = f"bench-record-{os.getpid()}-{size}-{place}-{compression}"
    result = record(name, size, rate, seconds, folder, compression)
    path = result.pop("path")
    try:
        if place == "tmpfs" and compression == "none":
            result |= play(path, name)
    finally:
        path.unlink()
    return {"stream": label, "rate_hz": rate, "place": place, "compression": compression} | result


def write_report(results: dict, page: Path) -> None:
    lines = [
        "# vorn-record and vorn-play",
        "",
        f"Made by `python bench/record/run.py` on {results['when']} ({results['machine']}); "
        f"{results['seconds']:g} s per case. The disk sustained {results['disk_MB_s']:.0f} MB/s "
        "(1 GiB written and fdatasync'd) just before the disk cases.",
        "",
        "Recorder CPU is its user and system time (from wait4) per MB recorded. "
        "Play timing error: how late vorn-play published each "
        "frame of the tmpfs recording against the recorded timestamps.",
        "",
        "| stream | place | compression | frames | skipped | MB/s | file MB | recorder CPU ms/MB | play p50 ms | play p99 ms |",
        "|---|---|---|--:|--:|--:|--:|--:|--:|--:|",
    ]
    for case in results["cases"]:
        cpu_per_mb = 1e3 * case["recorder_cpu_s"] / case["MB"] if case["MB"] else float("nan")
        p50, p99 = case.get("play_p50_ms"), case.get("play_p99_ms")
        lines.append(
            f"| {case['stream']} at {case['rate_hz']:g} Hz | {case['place']} | {case['compression']} | "
            f"{case['frames']} | {case['skipped']} | {case['MB/s']:.1f} | {case['file_MB']:.1f} | "
            f"{cpu_per_mb:.2f} | {'-' if p50 is None else f'{p50:.2f}'} | {'-' if p99 is None else f'{p99:.2f}'} |"
        )
    page.write_text("\n".join(lines) + "\n", encoding="utf-8")


def main() -> int:
    if len(sys.argv) > 1 and sys.argv[1] == "produce":
        produce(sys.argv[2], int(sys.argv[3]), float(sys.argv[4]), float(sys.argv[5]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seconds", type=float, default=20.0)
    parser.add_argument("--disk", type=Path, default=REPO / "build", help="a folder on the disk")
    parser.add_argument("--tmpfs", type=Path, default=Path("/dev/shm"), help="a folder on a tmpfs")
    parser.add_argument(
        "--out", type=Path, default=REPO / "build" / "bench-results" / "record.json"
    )
    parser.add_argument("--report-only", action="store_true")
    args = parser.parse_args()
    page = args.out.with_suffix(".md")
    if args.report_only:
        write_report(json.loads(args.out.read_text(encoding="utf-8")), page)
        return 0
    args.disk.mkdir(parents=True, exist_ok=True)
    cases = []
    disk_mb_s = 0.0
    with (
        tempfile.TemporaryDirectory(dir=args.tmpfs) as tmpfs,
        tempfile.TemporaryDirectory(dir=args.disk) as disk,
    ):
        for stream in (IMAGE, BLOCK):
            compressions = ("none", "lz4") if stream is IMAGE else ("none",)
            for place, folder in (("tmpfs", Path(tmpfs)), ("disk", Path(disk))):
                if place == "disk":
                    disk_mb_s = disk_rate(Path(disk))
                for compression in compressions:
                    case = run_case(stream, place, folder, compression, args.seconds)
                    if place == "disk":
                        case["disk_MB_s"] = disk_mb_s
                    print(json.dumps(case), flush=True)
                    cases.append(case)
    results = {
        "when": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
        "machine": f"{platform.machine()}, {os.cpu_count()} CPUs, Python {platform.python_version()}",
        "seconds": args.seconds,
        "disk_MB_s": disk_mb_s,
        "cases": cases,
    }
    args.out.parent.mkdir(parents=True, exist_ok=True)
    args.out.write_text(json.dumps(results, indent=2) + "\n", encoding="utf-8")
    write_report(results, page)
    return 0


if __name__ == "__main__":
    sys.exit(main())
