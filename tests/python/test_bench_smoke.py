"""The benchmark harness runs end to end for vorn_core, its fast path without
checksum and the shared-memory ring, in two rounds, and writes well-formed
results and a log of every run, from which alone the report is made again."""

import csv
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from region_format import REGION_DIRECTORY

REPO_DIR = Path(__file__).resolve().parents[2]
SIZES = ["64 B", "64 KiB"]
PEERS = ["vorn_core", "vorn fast no-checksum", "shm ring"]
FAST_PEERS = {"vorn fast no-checksum"}
ROUNDS = 2
MODES = 5
# A ratio with its lowest and highest over rounds, or alone when only one round had
# both figures; infinite when the peer saw no frame in a round, as on an overloaded machine.
RATIO = re.compile(r"^(?P<median>[0-9.]+|∞)×?( \((?P<low>[0-9.]+|∞)–(?P<high>[0-9.]+|∞)×?\))?$")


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


@pytest.fixture(scope="module")
def bench_output(tmp_path_factory):
    out_dir = tmp_path_factory.mktemp("bench")
    command = [
        sys.executable,
        str(REPO_DIR / "bench" / "run.py"),
        "--peers",
        ",".join(PEERS),
        "--sizes",
        "64,64K",
        "--consumers",
        "1",
        "--seconds",
        "0.2",
        "--warmup",
        "0.05",
        "--rounds",
        str(ROUNDS),
        "--budget-minutes",
        "0",
        "--no-plot",
        "--out-dir",
        str(out_dir),
    ]
    process = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        out, err = process.communicate(timeout=120)
    finally:
        process.kill()
    leftovers = (
        [
            name
            for name in os.listdir(REGION_DIRECTORY)
            if name.startswith(f"vorn-bench-{process.pid}-")
        ]
        if sys.platform != "win32"
        else []
    )
    return process.returncode, out + err, leftovers, out_dir


def test_bench_exits_cleanly_and_leaves_no_region_or_plot(bench_output):
    returncode, output, leftovers, out_dir = bench_output
    assert returncode == 0, output
    assert leftovers == []
    assert not (out_dir / "results.png").exists()


def test_bench_tables_are_well_formed(bench_output):
    *_, out_dir = bench_output
    tables = markdown_tables((out_dir / "results.md").read_text(encoding="utf-8"))
    assert len(tables) == 9  # six ratio tables, three tables of figures
    for header, separator, *rows in tables:
        assert set(separator) == {"---"} and len(separator) == len(header)
        assert all(len(row) == len(header) for row in rows)


def test_bench_ratios_are_medians_within_their_spread(bench_output):
    *_, out_dir = bench_output
    text = (out_dir / "results.md").read_text(encoding="utf-8")
    ratio_tables = [t for t in markdown_tables(text) if "Peer" not in t[0]]
    assert len(ratio_tables) == 6
    for index, (header, _, *rows) in enumerate(ratio_tables):
        assert header == ["Frame", "Consumers", *PEERS[1:]]
        assert [row[0] for row in rows] == SIZES
        for cell in (cell for row in rows for cell in row[2:]):
            # "–" where no round has both figures, as when both peers saw no frame;
            # producer CPU (the fifth table) exists whenever the producers published.
            if cell == "–" and index != 4:
                continue
            match = RATIO.match(cell)
            assert match, cell
            median = float(match["median"].replace("∞", "inf"))
            low, high = (
                float((match[name] or match["median"]).replace("∞", "inf"))
                for name in ("low", "high")
            )
            assert 0 <= low <= median <= high


def as_optional_number(cell: str) -> float | None:
    """None for a cell with no figure: on an overloaded machine a poller may see no frame in a run."""
    return None if cell.startswith("–") else as_number(cell)


def test_bench_figures_cover_every_case_with_consistent_values(bench_output):
    *_, out_dir = bench_output
    minimal, realistic, waiting = [
        t
        for t in markdown_tables((out_dir / "results.md").read_text(encoding="utf-8"))
        if "Peer" in t[0]
    ]
    for header, _, *rows in (minimal, realistic, waiting):
        figures = [dict(zip(header, row, strict=True)) for row in rows]
        assert [(row["Frame"], row["Consumers"], row["Peer"]) for row in figures] == [
            (size, "1", peer) for size in SIZES for peer in PEERS
        ]
        for row in figures:
            assert header is waiting[0] or as_number(row["frames/s per consumer (slowest)"]) >= 0
            p50, p99 = (
                as_optional_number(row[column]) for column in ("latency p50 µs", "latency p99 µs")
            )
            assert p50 is None or p50 <= p99
            kept, runs = (int(part) for part in row["runs kept"].split("/"))
            modes = 1 if header is waiting[0] else 2
            assert runs == modes * ROUNDS and ROUNDS // 2 + 1 <= kept / modes <= ROUNDS
    for row in (dict(zip(minimal[0], row, strict=True)) for row in minimal[2:]):
        assert as_number(row["published/s"]) > 0
    for row in (dict(zip(realistic[0], row, strict=True)) for row in realistic[2:]):
        cost = as_optional_number(row["consumer CPU µs/frame"])
        assert cost is None or cost > 0
        intact = row["frame_intact flagged / missed, unthrottled"]
        if row["Peer"] in FAST_PEERS:
            # frame_intact never calls a frame intact whose stamps changed under the sum.
            assert intact.split(" / ")[1] == "0", row
        else:
            assert intact == "–"


def test_bench_logs_every_run_with_its_other_load(bench_output):
    *_, out_dir = bench_output
    with open(out_dir / "runs.csv", encoding="utf-8", newline="") as file:
        runs = list(csv.DictReader(file))
    assert len(runs) == ROUNDS * MODES * len(SIZES) * len(PEERS)
    assert {run["round"] for run in runs} == {str(index + 1) for index in range(ROUNDS)}
    for run in runs:
        assert run["error"] == ""
        assert (
            run["missed"] == "0"
        )  # no frame changed under the reader while frame_intact said intact
        assert 0 <= float(run["other_load_cores"]) <= os.cpu_count()
    # However loaded the machine, each peer delivers frames in some of its runs.
    for peer in PEERS:
        assert sum(float(run["frames_per_s"]) for run in runs if run["peer"] == peer) > 0
        assert any(run["p50_us"] for run in runs if run["peer"] == peer)


def test_bench_report_is_made_again_from_the_run_log_alone(bench_output, tmp_path):
    *_, out_dir = bench_output
    for name in ("runs.csv", "run.json"):
        shutil.copy(out_dir / name, tmp_path / name)
    command = [sys.executable, str(REPO_DIR / "bench" / "run.py"), "--report-only", "--no-plot"]
    subprocess.run([*command, "--out-dir", str(tmp_path)], check=True, timeout=60)
    made_again = (tmp_path / "results.md").read_text(encoding="utf-8")
    assert made_again == (out_dir / "results.md").read_text(encoding="utf-8")
