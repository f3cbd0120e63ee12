"""The tables of results.md: ratio tables (a row per case, a column per pair
of peers) and tables of all figures (a row per case and peer)."""

import statistics

from ..harness.cases import MODES_BY_NAME, format_size
from .figures import round_ratios

# The tables of all figures: (unthrottled mode, paced mode, columns), modes by
# name; a column is (header, the figures it reads: "fast", "paced" or "both",
# what its cell shows).
FIGURE_TABLES = {
    "minimal": ("throughput, minimal consumer", "paced, minimal consumer", [
        ("frames/s per consumer (slowest)", "fast", "rate"),
        ("published/s", "fast", "published_per_s"),
        ("producer CPU µs/frame", "fast", "producer_cpu_us"),
        ("producer CPU load", "fast", "producer_cpu_load"),
        ("latency p50 µs", "paced", "p50_us"),
        ("latency p99 µs", "paced", "p99_us"),
        ("paced at /s", "paced", "paced_hz"),
        ("changed", "fast", "changed"),
        ("runs kept", "both", "runs"),
    ]),
    "realistic": ("throughput, realistic consumer", "paced, realistic consumer", [
        ("frames/s per consumer (slowest)", "fast", "rate"),
        ("changed, unthrottled", "fast", "changed_share"),
        ("latency p50 µs", "paced", "p50_us"),
        ("latency p99 µs", "paced", "p99_us"),
        ("consumer CPU µs/frame", "paced", "consumer_cpu_us"),
        ("changed, paced", "paced", "changed"),
        ("frame_intact flagged / missed, unthrottled", "fast", "intact"),
        ("runs kept", "both", "runs"),
    ]),
    "waiting": (None, "paced, waiting consumer", [
        ("latency p50 µs", "paced", "p50_us"),
        ("latency p99 µs", "paced", "p99_us"),
        ("consumer CPU µs/frame", "paced", "consumer_cpu_us"),
        ("producer CPU µs/frame", "paced", "producer_cpu_us"),
        ("paced at /s", "paced", "paced_hz"),
        ("runs kept", "paced", "runs"),
    ]),
}  # fmt: skip


def number(value, digits=0) -> str:
    if value is None:
        return "–"
    if digits == 0 and (abs(value) >= 10 or float(value).is_integer()):
        return f"{value:,.0f}"
    return f"{value:,.{max(digits, 1)}f}"


def times(value: float) -> str:
    if value == float("inf"):
        return "∞"
    return f"{value:.2f}×" if value < 10 else f"{value:.0f}×"


def ratio_cell(top, bottom, name) -> str:
    """The median of the ratios over rounds, with the lowest and highest."""
    ratios = [] if top is None or bottom is None else round_ratios(top, bottom, name)
    if len(ratios) < 2:
        return times(ratios[0]) if ratios else "–"
    low, high = times(min(ratios)).rstrip("×"), times(max(ratios))
    return f"{times(statistics.median(ratios))} ({low}–{high})"


def figure_cell(figures, shows, peer) -> str:
    """One peer's cell in a table of all figures; figures: those its column reads."""
    present = [f for f in figures if f is not None]
    if shows == "runs":
        return f"{sum(len(f.rounds) for f in present)}/{sum(f.runs for f in present)}"
    if not present:
        return "–"
    f = present[0]
    if shows == "rate":
        slowest = f" ({number(f.get('slowest_frames_per_s'))})"
        return "–" if f.get("frames_per_s") is None else number(f.get("frames_per_s")) + slowest
    if shows == "producer_cpu_load":
        return "–" if f.get(shows) is None else f"{f.get(shows):.0%}"
    if shows == "changed_share":
        share = f.get(shows)
        return number(f.get("changed")) + ("" if share is None else f" ({share:.1%})")
    if shows == "intact":
        return f"{number(f.get('flagged'))} / {number(f.get('missed'))}" if peer.fast_path else "–"
    if shows == "paced_hz":
        return f"{f.paced_hz:g}"
    if shows in ("p50_us", "p99_us"):  # marked where a kept run fell behind the pace
        return number(f.get(shows), 1) + ("" if f.kept_pace else " †")
    return number(f.get(shows), 1 if shows.endswith("_us") else 0)


def table(header, rows) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    return "\n".join(lines + ["| " + " | ".join(row) + " |" for row in rows])


class RatioTables:
    """tables["figure, mode"]: the ratio table of that figure in that mode, one
    column per (header, peer over, peer under) of pairs."""

    def __init__(self, by_key, cases, pairs):
        self.by_key, self.cases, self.pairs = by_key, cases, pairs

    def __getitem__(self, key) -> str:
        name, mode = key.split(", ", 1)
        rows = []
        for frame_bytes, consumers in self.cases:
            row = [format_size(frame_bytes), str(consumers)]
            for _, top, bottom in self.pairs:
                over, under = (
                    self.by_key.get((frame_bytes, consumers, MODES_BY_NAME[mode], peer))
                    for peer in (top, bottom)
                )
                row.append(ratio_cell(over, under, name))
            rows.append(row)
        return table(["Frame", "Consumers", *(header for header, _, _ in self.pairs)], rows)


class FigureTables:
    """tables[name]: the table of all figures named in FIGURE_TABLES."""

    def __init__(self, by_key, cases, peers):
        self.by_key, self.cases, self.peers = by_key, cases, peers

    def __getitem__(self, name) -> str:
        fast_mode, paced_mode, columns = FIGURE_TABLES[name]
        rows = []
        for frame_bytes, consumers in self.cases:
            for peer in self.peers:
                fast, paced = (
                    self.by_key.get((frame_bytes, consumers, MODES_BY_NAME.get(mode), peer.name))
                    for mode in (fast_mode, paced_mode)
                )
                reads = {"fast": [fast], "paced": [paced], "both": [fast, paced]}
                cells = [figure_cell(reads[which], shows, peer) for _, which, shows in columns]
                rows.append([format_size(frame_bytes), str(consumers), peer.name, *cells])
        return table(["Frame", "Consumers", "Peer", *(header for header, _, _ in columns)], rows)
