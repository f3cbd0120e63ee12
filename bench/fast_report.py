"""The section of bench/results.md that sets vorn_core's paths beside
iceoryx2: each ratio is vorn_core's figure over iceoryx2's, taken within a
round, so that the fast path's goals read off directly."""

from .modes import LATENCY, REALISTIC_PACED, REALISTIC_THROUGHPUT, THROUGHPUT, WAITING_PACED
from .sizes import format_size
from .summary import BASELINE, round_ratio

REFERENCE = "iceoryx2"
PUBLISH_COST_BYTES = 64

# (title, mode, metric, goal with the checksum, goal without it)
FAST_TABLES = [
    (
        "Frames per second per consumer, unthrottled producer, minimal consumer (polls); vorn ÷ iceoryx2 "
        "(above 1: vorn delivers more)",
        THROUGHPUT,
        "frames_per_s",
        "≥ 0.4× from 64 KiB up",
        "≥ 1×",
    ),
    (
        "Frames per second per consumer, unthrottled producer, realistic consumer (reads every byte, waits); "
        "vorn ÷ iceoryx2",
        REALISTIC_THROUGHPUT,
        "frames_per_s",
        None,
        None,
    ),
    (
        "Median publish-to-seen latency at a paced rate, minimal consumer (polls); vorn ÷ iceoryx2 "
        "(below 1: vorn is faster)",
        LATENCY,
        "p50_us",
        "≤ 2.5× from 64 KiB up",
        "≤ 1×",
    ),
    (
        "Median publish-to-seen latency at a paced rate, waiting consumer (vorn's fast path in wait_frame, "
        "iceoryx2 on its listener); vorn ÷ iceoryx2",
        WAITING_PACED,
        "p50_us",
        "≤ 2.5× from 64 KiB up",
        "≤ 1×",
    ),
    (
        "Consumer CPU per frame at a paced rate, waiting consumer; vorn ÷ iceoryx2 (below 1: vorn costs "
        "its consumers less)",
        WAITING_PACED,
        "consumer_cpu_us",
        "≤ 1.5× from 64 KiB up",
        "≤ 1×",
    ),
    (
        "Consumer CPU per frame at a paced rate, realistic consumer (the sum over every byte included); "
        "vorn ÷ iceoryx2",
        REALISTIC_PACED,
        "consumer_cpu_us",
        None,
        None,
    ),
    (
        "Producer CPU per frame, unthrottled producer, minimal consumer; vorn ÷ iceoryx2 (below 1: vorn costs "
        "its producer less)",
        THROUGHPUT,
        "producer_cpu_us",
        None,
        None,
    ),
]


def vorn_columns(peers) -> list:
    return [peer.name for peer in peers if peer.name == BASELINE or peer.fast_path]


def checksummed(peers) -> dict:
    return {peer.name: getattr(peer, "checksum", True) for peer in peers}


def goal_line(goal_checked, goal_unchecked) -> list:
    if goal_checked is None:
        return []
    return [
        f"Goal: {goal_checked} for checksummed regions (vorn_core, vorn fast), {goal_unchecked} at "
        "every size for vorn fast no-checksum.",
        "",
    ]


def fast_tables(by_key, cases, peers, ratio_cell, table) -> list:
    columns = vorn_columns(peers)
    if REFERENCE not in {peer.name for peer in peers} or len(columns) < 2:
        return []
    lines = [
        "## vorn_core's paths against iceoryx2",
        "",
        "Each vorn_core variant's figure over iceoryx2's in the same round, median over rounds "
        "(lowest–highest). vorn_core is the base path (bytes, get_latest_frame with its checksum, "
        "polling or sleeping); the fast variants are set up as in How each peer is set up.",
        "",
    ]
    for title, mode, metric, goal_checked, goal_unchecked in FAST_TABLES:
        rows = []
        for frame_bytes, consumers in cases:
            reference = by_key.get((frame_bytes, consumers, mode, REFERENCE))
            row = [format_size(frame_bytes), str(consumers)]
            for name in columns:
                mine = by_key.get((frame_bytes, consumers, mode, name))
                row.append(
                    "–"
                    if reference is None or mine is None
                    else ratio_cell(round_ratio(mine, reference, metric, True))
                )
            rows.append(row)
        lines += [title + ":", ""] + goal_line(goal_checked, goal_unchecked)
        lines += table(["Frame", "Consumers", *columns], rows) + [""]
    lines += publish_cost_line(by_key, cases, columns)
    lines += intact_lines(by_key, peers)
    return lines


def publish_cost_line(by_key, cases, columns) -> list:
    """Producer CPU per frame at the smallest size, nobody waiting: the consumers poll."""
    costs = []
    for frame_bytes, consumers in cases:
        if frame_bytes != PUBLISH_COST_BYTES:
            continue
        for name in [*columns, REFERENCE]:
            f = by_key.get((frame_bytes, consumers, THROUGHPUT, name))
            if f is not None and f.get("producer_cpu_us") is not None:
                costs.append(f"{name} {f.get('producer_cpu_us'):.2f} µs")
        if costs:
            return [
                f"Publish cost at {PUBLISH_COST_BYTES} B with nobody waiting ({consumers} polling "
                "consumer(s), unthrottled): producer CPU per frame, the harness's stamping and loop "
                "included, " + ", ".join(costs) + ".",
                "",
            ]
    return []


def intact_lines(by_key, peers) -> list:
    """What frame_intact said in the realistic runs: totals over every kept run."""
    lines = []
    for peer in peers:
        if not peer.fast_path:
            continue
        kept = [
            row
            for (_, _, mode, name), f in by_key.items()
            if name == peer.name and mode.consumer == REALISTIC_PACED.consumer
            for row in f.rounds.values()
        ]
        if kept:
            changed = sum(row["changed"] for row in kept)
            flagged = sum(row["flagged"] for row in kept)
            missed = sum(row["missed"] for row in kept)
            lines.append(
                f"- {peer.name}: over {len(kept)} kept realistic runs, {changed} frames changed under "
                f"the reader (stamps), frame_intact flagged {flagged}, and {missed} changed frames "
                "were called intact by frame_intact."
            )
    if lines:
        lines = [
            "frame_intact in the realistic consumer (after the sum over every byte):",
            "",
            *lines,
            "",
        ]
    return lines
