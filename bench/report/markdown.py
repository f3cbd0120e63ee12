"""bench/results.md: ratio tables of vorn_core against each peer, the full
figures, the other load the runs met, how the figures are taken, and the
machine."""

from .fast_report import fast_tables
from .method import load_section, load_warning, method_section, peer_lines
from .modes import LATENCY, REALISTIC_PACED, REALISTIC_THROUGHPUT, THROUGHPUT, WAITING_PACED
from .sizes import format_size
from .summary import BASELINE, round_ratio

# (title, mode, metric, higher_is_better)
RATIO_TABLES = [
    (
        "Frames per second per consumer, unthrottled producer, minimal consumer; vorn_core ÷ peer "
        "(above 1: vorn_core delivers more)",
        THROUGHPUT,
        "frames_per_s",
        True,
    ),
    (
        "Frames per second per consumer, unthrottled producer, realistic consumer (reads every byte, "
        "waits without spinning); vorn_core ÷ peer",
        REALISTIC_THROUGHPUT,
        "frames_per_s",
        True,
    ),
    (
        "Median publish-to-seen latency at a paced rate, minimal consumer; peer ÷ vorn_core "
        "(above 1: vorn_core is faster)",
        LATENCY,
        "p50_us",
        False,
    ),
    (
        "Median publish-to-seen latency at a paced rate, realistic consumer; peer ÷ vorn_core",
        REALISTIC_PACED,
        "p50_us",
        False,
    ),
    (
        "Producer CPU per frame, unthrottled producer, minimal consumer; peer ÷ vorn_core "
        "(above 1: vorn_core costs its producer less)",
        THROUGHPUT,
        "producer_cpu_us",
        False,
    ),
    (
        "Consumer CPU per frame at a paced rate, realistic consumer; peer ÷ vorn_core "
        "(above 1: vorn_core costs its consumers less)",
        REALISTIC_PACED,
        "consumer_cpu_us",
        False,
    ),
]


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


def ratio_cell(ratio) -> str:
    if ratio is None:
        return "–"
    if ratio.rounds == 1:
        return times(ratio.median)
    return f"{times(ratio.median)} ({times(ratio.low).rstrip('×')}–{times(ratio.high)})"


def table(header, rows) -> list:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def cases_of(figures):
    return sorted({(f.frame_bytes, f.consumers) for f in figures})


def ratio_table(by_key, cases, peers, mode, metric, higher_is_better) -> list:
    rows = []
    for frame_bytes, consumers in cases:
        base = by_key.get((frame_bytes, consumers, mode, BASELINE))
        row = [format_size(frame_bytes), str(consumers)]
        for peer in peers:
            other = by_key.get((frame_bytes, consumers, mode, peer))
            row.append(
                "–"
                if base is None or other is None
                else ratio_cell(round_ratio(base, other, metric, higher_is_better))
            )
        rows.append(row)
    return table(["Frame", "Consumers", *peers], rows)


def runs_cell(*figures) -> str:
    present = [f for f in figures if f is not None]
    runs = sum(f.runs for f in present)
    kept = sum(len(f.rounds) for f in present)
    return f"{kept}/{runs}"


def paced_mark(f) -> str:
    return "" if f is None or f.kept_pace else " †"


def value(f, metric, digits=0) -> str:
    return "–" if f is None else number(f.get(metric), digits)


def rate(f) -> str:
    if f is None or f.get("frames_per_s") is None:
        return "–"
    return f"{number(f.get('frames_per_s'))} ({number(f.get('slowest_frames_per_s'))})"


def minimal_table(by_key, cases, peers) -> list:
    rows = []
    for frame_bytes, consumers in cases:
        for peer in peers:
            fast, paced = (
                by_key.get((frame_bytes, consumers, mode, peer)) for mode in (THROUGHPUT, LATENCY)
            )
            busy = None if fast is None else fast.get("producer_busy")
            rows.append(
                [
                    format_size(frame_bytes),
                    str(consumers),
                    peer,
                    rate(fast),
                    value(fast, "published_per_s"),
                    value(fast, "producer_cpu_us", 1),
                    "–" if busy is None else f"{busy:.0%}",
                    value(paced, "p50_us", 1) + paced_mark(paced),
                    value(paced, "p99_us", 1) + paced_mark(paced),
                    "–" if paced is None else f"{paced.paced_hz:g}",
                    value(fast, "changed"),
                    runs_cell(fast, paced),
                ]
            )
    return table(
        [
            "Frame",
            "Consumers",
            "Peer",
            "frames/s per consumer (slowest)",
            "published/s",
            "producer CPU µs/frame",
            "producer CPU load",
            "latency p50 µs",
            "latency p99 µs",
            "paced at /s",
            "changed",
            "runs kept",
        ],
        rows,
    )


def realistic_table(by_key, cases, peers, fast_path) -> list:
    rows = []
    for frame_bytes, consumers in cases:
        for peer in peers:
            fast, paced = (
                by_key.get((frame_bytes, consumers, mode, peer))
                for mode in (REALISTIC_THROUGHPUT, REALISTIC_PACED)
            )
            share = None if fast is None else fast.get("changed_share")
            rows.append(
                [
                    format_size(frame_bytes),
                    str(consumers),
                    peer,
                    rate(fast),
                    value(fast, "changed") + ("" if share is None else f" ({share:.1%})"),
                    value(paced, "p50_us", 1) + paced_mark(paced),
                    value(paced, "p99_us", 1) + paced_mark(paced),
                    value(paced, "consumer_cpu_us", 1),
                    value(paced, "changed"),
                    intact_cell(fast, fast_path[peer]),
                    runs_cell(fast, paced),
                ]
            )
    return table(
        [
            "Frame",
            "Consumers",
            "Peer",
            "frames/s per consumer (slowest)",
            "changed, unthrottled",
            "latency p50 µs",
            "latency p99 µs",
            "consumer CPU µs/frame",
            "changed, paced",
            "frame_intact flagged / missed, unthrottled",
            "runs kept",
        ],
        rows,
    )


def intact_cell(f, checks) -> str:
    if f is None or not checks:
        return "–"
    return f"{value(f, 'flagged')} / {value(f, 'missed')}"


def waiting_table(by_key, cases, peers) -> list:
    rows = []
    for frame_bytes, consumers in cases:
        for peer in peers:
            paced = by_key.get((frame_bytes, consumers, WAITING_PACED, peer))
            rows.append(
                [
                    format_size(frame_bytes),
                    str(consumers),
                    peer,
                    value(paced, "p50_us", 1) + paced_mark(paced),
                    value(paced, "p99_us", 1) + paced_mark(paced),
                    value(paced, "consumer_cpu_us", 1),
                    value(paced, "producer_cpu_us", 1),
                    "–" if paced is None else f"{paced.paced_hz:g}",
                    runs_cell(paced),
                ]
            )
    return table(
        [
            "Frame",
            "Consumers",
            "Peer",
            "latency p50 µs",
            "latency p99 µs",
            "consumer CPU µs/frame",
            "producer CPU µs/frame",
            "paced at /s",
            "runs kept",
        ],
        rows,
    )


def render(figures, peers, machine, skipped, settings) -> str:
    names = [peer.name for peer in peers]
    others = [name for name in names if name != BASELINE]
    by_key = {(f.frame_bytes, f.consumers, f.mode, f.peer): f for f in figures}
    cases = cases_of(figures)
    lines = [
        "# vorn_core benchmark results",
        "",
        f"Produced by `{' '.join(['./dev bench', settings['arguments']]).strip()}`"
        + f" in {settings['minutes']:.0f} minutes: {settings['rounds']} rounds, each run "
        f"{settings['seconds']:g} s measured after {settings['warmup']:g} s of warm-up. Every figure "
        "is the median over a case's kept runs; every ratio is taken within a round, and its "
        "median over rounds is shown with the lowest and highest in parentheses.",
        "",
    ]
    lines += load_warning(figures)
    lines += ["## vorn_core against each peer", ""]
    for title, mode, metric, higher_is_better in RATIO_TABLES:
        lines += [title + ":", ""]
        lines += ratio_table(by_key, cases, others, mode, metric, higher_is_better)
        lines += [""]
    lines += fast_tables(by_key, cases, peers, ratio_cell, table)
    lines += [
        "## All figures",
        "",
        "Minimal consumer (takes each frame and checks its stamps):",
        "",
    ]
    lines += minimal_table(by_key, cases, names)
    lines += [
        "",
        "Realistic consumer (reads every byte of each frame, then checks that its stamps "
        "did not change meanwhile; waits without spinning):",
        "",
    ]
    lines += realistic_table(by_key, cases, names, {peer.name: peer.fast_path for peer in peers})
    lines += ["", "Minimal consumer that waits rather than polls, producer paced:", ""]
    lines += waiting_table(by_key, cases, names)
    lines += [""]
    lines += load_section(figures, settings)
    lines += ["## How each peer is set up", ""] + peer_lines(peers) + [""]
    lines += method_section(machine)
    problems = [
        f"- {f.peer}, {format_size(f.frame_bytes)}, {f.consumers} consumer(s), {f.mode.name}: {error}"
        for f in figures
        for error in f.errors
    ]
    if skipped or problems:
        lines += ["## Skipped and failed", ""]
        lines += [f"- {name}: skipped, {reason}" for name, reason in skipped]
        lines += problems
        lines += [""]
    lines += ["## Machine", ""]
    lines += [f"- {key}: {text}" for key, text in machine.items()]
    return "\n".join(lines) + "\n"
