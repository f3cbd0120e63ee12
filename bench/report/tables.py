"""The tables of results.md: their cells, the ratio tables (one row per case,
one column per pair of peers) and the tables of all figures (one row per case
and peer)."""

from ..harness.cases import (
    LATENCY,
    REALISTIC_PACED,
    REALISTIC_THROUGHPUT,
    THROUGHPUT,
    WAITING_PACED,
    format_size,
)
from .figures import round_ratio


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
    ratio = None if top is None or bottom is None else round_ratio(top, bottom, name)
    if ratio is None:
        return "–"
    if ratio.rounds == 1:
        return times(ratio.median)
    return f"{times(ratio.median)} ({times(ratio.low).rstrip('×')}–{times(ratio.high)})"


def table(header, rows) -> list:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    return lines + ["| " + " | ".join(row) + " |" for row in rows]


def ratio_table(by_key, cases, mode, name, columns) -> list:
    """One row per case; columns: (header, peer over, peer under) of each ratio."""
    rows = []
    for frame_bytes, consumers in cases:
        row = [format_size(frame_bytes), str(consumers)]
        for _, top, bottom in columns:
            over, under = (
                by_key.get((frame_bytes, consumers, mode, peer)) for peer in (top, bottom)
            )
            row.append(ratio_cell(over, under, name))
        rows.append(row)
    return table(["Frame", "Consumers", *(header for header, _, _ in columns)], rows)


def value(f, name, digits=0) -> str:
    return "–" if f is None else number(f.get(name), digits)


def rate(f) -> str:
    if f is None or f.get("frames_per_s") is None:
        return "–"
    return f"{number(f.get('frames_per_s'))} ({number(f.get('slowest_frames_per_s'))})"


def latency(f, name) -> str:
    """A latency, marked where a kept run fell behind the pace."""
    return value(f, name, 1) + ("" if f is None or f.kept_pace else " †")


def runs_cell(*figures) -> str:
    present = [f for f in figures if f is not None]
    return f"{sum(len(f.rounds) for f in present)}/{sum(f.runs for f in present)}"


def load_cell(f) -> str:
    load = None if f is None else f.get("producer_cpu_load")
    return "–" if load is None else f"{load:.0%}"


def changed_cell(f) -> str:
    part = None if f is None else f.get("changed_share")
    return value(f, "changed") + ("" if part is None else f" ({part:.1%})")


def intact_cell(f, peer) -> str:
    if f is None or not peer.fast_path:
        return "–"
    return f"{value(f, 'flagged')} / {value(f, 'missed')}"


# The tables of all figures: (title, unthrottled mode, paced mode, columns); each
# column is (header, cell of the unthrottled and the paced figures of a peer).
FIGURE_TABLES = [
    (
        "Minimal consumer (takes each frame and checks its stamps):",
        THROUGHPUT,
        LATENCY,
        [
            ("frames/s per consumer (slowest)", lambda fast, paced, peer: rate(fast)),
            ("published/s", lambda fast, paced, peer: value(fast, "published_per_s")),
            ("producer CPU µs/frame", lambda fast, paced, peer: value(fast, "producer_cpu_us", 1)),
            ("producer CPU load", lambda fast, paced, peer: load_cell(fast)),
            ("latency p50 µs", lambda fast, paced, peer: latency(paced, "p50_us")),
            ("latency p99 µs", lambda fast, paced, peer: latency(paced, "p99_us")),
            (
                "paced at /s",
                lambda fast, paced, peer: "–" if paced is None else f"{paced.paced_hz:g}",
            ),
            ("changed", lambda fast, paced, peer: value(fast, "changed")),
            ("runs kept", lambda fast, paced, peer: runs_cell(fast, paced)),
        ],
    ),
    (
        "Realistic consumer (reads every byte of each frame, then checks that its stamps "
        "did not change meanwhile; waits without spinning):",
        REALISTIC_THROUGHPUT,
        REALISTIC_PACED,
        [
            ("frames/s per consumer (slowest)", lambda fast, paced, peer: rate(fast)),
            ("changed, unthrottled", lambda fast, paced, peer: changed_cell(fast)),
            ("latency p50 µs", lambda fast, paced, peer: latency(paced, "p50_us")),
            ("latency p99 µs", lambda fast, paced, peer: latency(paced, "p99_us")),
            ("consumer CPU µs/frame", lambda fast, paced, peer: value(paced, "consumer_cpu_us", 1)),
            ("changed, paced", lambda fast, paced, peer: value(paced, "changed")),
            (
                "frame_intact flagged / missed, unthrottled",
                lambda fast, paced, peer: intact_cell(fast, peer),
            ),
            ("runs kept", lambda fast, paced, peer: runs_cell(fast, paced)),
        ],
    ),
    (
        "Minimal consumer that waits rather than polls, producer paced:",
        None,
        WAITING_PACED,
        [
            ("latency p50 µs", lambda fast, paced, peer: latency(paced, "p50_us")),
            ("latency p99 µs", lambda fast, paced, peer: latency(paced, "p99_us")),
            ("consumer CPU µs/frame", lambda fast, paced, peer: value(paced, "consumer_cpu_us", 1)),
            ("producer CPU µs/frame", lambda fast, paced, peer: value(paced, "producer_cpu_us", 1)),
            (
                "paced at /s",
                lambda fast, paced, peer: "–" if paced is None else f"{paced.paced_hz:g}",
            ),
            ("runs kept", lambda fast, paced, peer: runs_cell(paced)),
        ],
    ),
]


def figure_table(by_key, cases, peers, fast_mode, paced_mode, columns) -> list:
    rows = []
    for frame_bytes, consumers in cases:
        for peer in peers:
            fast, paced = (
                by_key.get((frame_bytes, consumers, mode, peer.name))
                for mode in (fast_mode, paced_mode)
            )
            cells = [cell(fast, paced, peer) for _, cell in columns]
            rows.append([format_size(frame_bytes), str(consumers), peer.name, *cells])
    return table(["Frame", "Consumers", "Peer", *(header for header, _ in columns)], rows)
