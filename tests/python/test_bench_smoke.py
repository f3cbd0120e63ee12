"""The benchmark harness runs end to end for vorn_core alone and writes its table."""

import os
import subprocess
import sys
from pathlib import Path

from region_format import REGION_DIRECTORY

REPO_DIR = Path(__file__).resolve().parents[2]
SIZES = ["64 B", "64 KiB"]


def markdown_tables(text: str) -> list[list[list[str]]]:
    tables, current = [], []
    for line in text.splitlines() + [""]:
        if line.startswith("|"):
            current.append([cell.strip() for cell in line.strip().strip("|").split("|")])
        elif current:
            tables.append(current)
            current = []
    return tables


def as_number(cell: str) -> float:
    return float(cell.split()[0].replace(",", ""))


def test_bench_runs_vorn_core_and_writes_a_well_formed_results_table(tmp_path):
    command = [sys.executable, str(REPO_DIR / "bench" / "run.py"), "--peers", "vorn_core",
               "--sizes", "64,64K", "--consumers", "1", "--seconds", "0.3", "--warmup", "0.05",
               "--no-plot", "--out-dir", str(tmp_path)]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = process.communicate(timeout=60)
    finally:
        process.kill()
    leftovers = [name for name in os.listdir(REGION_DIRECTORY) if name.startswith(f"vorn-bench-{process.pid}-")]
    assert process.returncode == 0, out + err
    assert leftovers == []
    assert not (tmp_path / "results.png").exists()

    tables = markdown_tables((tmp_path / "results.md").read_text(encoding="utf-8"))
    assert tables
    for header, separator, *rows in tables:
        assert set(separator) == {"---"} and len(separator) == len(header)
        assert all(len(row) == len(header) for row in rows)

    header, _, *rows = tables[-1]
    figures = [dict(zip(header, row)) for row in rows]
    assert [(row["Frame"], row["Consumers"], row["Peer"]) for row in figures] == \
        [(size, "1", "vorn_core") for size in SIZES]
    for row in figures:
        assert as_number(row["frames/s per consumer (slowest)"]) > 0
        assert as_number(row["published/s"]) >= as_number(row["frames/s per consumer (slowest)"])
        assert as_number(row["latency p50 µs"]) <= as_number(row["latency p99 µs"])
