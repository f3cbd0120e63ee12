"""results.md: results_template.md with its fields filled from the figures.
The template holds the prose and names each table by its figure and mode; a
section with a field that has nothing to show here (no iceoryx2 run, nothing
skipped) is left out."""

import os
import re
import statistics
import string

from ..harness.cases import (
    LATENCY,
    MIN_PACED_FRAMES,
    REALISTIC,
    THROUGHPUT,
    format_size,
    measured_seconds,
)
from ..harness.roles import SPIN_NS
from ..peers.base import FRAME_SLOTS, POLL_SLEEP_S
from .figures import BASELINE
from .tables import FigureTables, RatioTables

HERE = os.path.dirname(os.path.abspath(__file__))
TEMPLATE, SETUPS = (os.path.join(HERE, name) for name in ("results_template.md", "peer_setups.md"))
REFERENCE = "iceoryx2"
# Each newer path over the setup it has to match: automatic checksums with
# only this module's readers against no checksum at all, with a base-format
# reader attached against a checksum on every frame; the one-call publish
# against the plain shared-memory ring; and the large-frame paths against the
# copy that every shared-memory producer pays.
CHOICE_PAIRS = [
    ("auto ÷ no-checksum", "vorn fast auto", "vorn fast no-checksum"),
    ("auto + base reader ÷ vorn fast", "vorn fast auto + base reader", "vorn fast"),
    ("vorn publish ÷ shm ring", "vorn publish", "shm ring"),
    ("no-checksum ÷ memcpy", "vorn fast no-checksum", "memcpy"),
    ("auto ÷ memcpy", "vorn fast auto", "memcpy"),
    ("vorn publish ÷ memcpy", "vorn publish", "memcpy"),
]
PUBLISH_COST_BYTES = 64


def render(by_key, peers, settings) -> str:
    """peers: the Peer objects that ran, in the order of the tables' columns."""
    figures = list(by_key.values())
    cases = sorted({(f.frame_bytes, f.consumers) for f in figures})
    others = [peer.name for peer in peers if peer.name != BASELINE]
    paths = [peer.name for peer in peers if peer.name == BASELINE or peer.fast_path]
    has_reference = REFERENCE in {peer.name for peer in peers} and len(paths) >= 2
    problems = [f"- {name}: skipped, {reason}" for name, reason in settings["skipped"]] + [
        f"- {f.peer}, {format_size(f.frame_bytes)}, {f.consumers} consumer(s), {f.mode.name}: {error}"
        for f in figures
        for error in f.errors
    ]
    fields = {
        **settings,
        "command": " ".join(["./dev bench", settings["arguments"]]).strip(),
        "disturbed_warning": disturbed_warning(figures),
        "vorn_core_over_peer": RatioTables(by_key, cases, [(p, BASELINE, p) for p in others]),
        "peer_over_vorn_core": RatioTables(by_key, cases, [(p, p, BASELINE) for p in others]),
        "vorn_over_iceoryx2": RatioTables(by_key, cases, [(p, p, REFERENCE) for p in paths])
        if has_reference
        else None,
        "choices": RatioTables(by_key, cases, CHOICE_PAIRS)
        if {name for _, *pair in CHOICE_PAIRS for name in pair} <= {peer.name for peer in peers}
        else None,
        "publish_cost": publish_cost(by_key, cases, paths + [REFERENCE]),
        "intact_summary": intact_summary(by_key, peers),
        "figures": FigureTables(by_key, cases, peers),
        "load_summary": load_summary(figures, settings),
        "setups": peer_setups(peers),
        "spin_us": SPIN_NS // 1000,
        "poll_sleep_us": f"{POLL_SLEEP_S * 1e6:.0f}",
        "frame_slots": FRAME_SLOTS,
        "min_paced_frames": MIN_PACED_FRAMES,
        "slowest_paced_s": measured_seconds(
            LATENCY, max(f.frame_bytes for f in figures), settings["seconds"]
        ),
        "cores": settings["machine"].get("Cores", "?"),
        "problems": "\n".join(problems) or None,
        "machine": "\n".join(f"- {key}: {text}" for key, text in settings["machine"].items()),
    }
    with open(TEMPLATE, encoding="utf-8") as template:
        sections = re.split(r"\n(?=## )", template.read())
    kept = [section for section in sections if all_fields_filled(section, fields)]
    return re.sub(r"\n{3,}", "\n\n", "\n".join(kept).format(**fields))


def all_fields_filled(section, fields) -> bool:
    names = [name for _, name, _, _ in string.Formatter().parse(section) if name]
    return all(fields[re.split(r"[.[]", name)[0]] is not None for name in names)


def peer_setups(peers) -> str:
    with open(SETUPS, encoding="utf-8") as setups:
        lines = [line for line in setups.read().splitlines() if line.startswith("- ")]
    by_peer = {line[2:].split(": ", 1)[0]: line.format(frame_slots=FRAME_SLOTS) for line in lines}
    return "\n".join(by_peer[peer.name] for peer in peers)


def disturbed_warning(figures) -> str:
    kept = sum(len(f.rounds) for f in figures)
    kept_disturbed = sum(f.selection.disturbed_kept for f in figures)
    if not kept or kept_disturbed <= kept / 2:
        return ""
    return (
        f"**{kept_disturbed} of the {kept} kept runs were disturbed: other work kept the machine "
        "busy through the suite, so these figures measure contention for the cores as much as "
        "the transports (see Other load on the machine).**"
    )


def publish_cost(by_key, cases, peers) -> str:
    """The producer's cost of a small frame, from the first case of that size."""
    for frame_bytes, consumers in cases:
        found = [by_key.get((frame_bytes, consumers, THROUGHPUT, peer)) for peer in peers]
        found = [f for f in found if f is not None and f.get("producer_cpu_us") is not None]
        costs = [f"{f.peer} {f.get('producer_cpu_us'):.2f} µs" for f in found]
        if frame_bytes == PUBLISH_COST_BYTES and costs:
            return (
                f"Publish cost at {PUBLISH_COST_BYTES} B with nobody waiting ({consumers} polling "
                "consumer(s), unthrottled): producer CPU per frame, the harness's stamping and loop "
                "included, " + ", ".join(costs) + "."
            )
    return ""


def intact_summary(by_key, peers) -> str:
    lines = []
    for peer in (peer for peer in peers if peer.fast_path):
        kept = [
            run
            for (_, _, mode, name), f in by_key.items()
            if name == peer.name and mode.consumer == REALISTIC
            for run in f.rounds.values()
        ]
        if kept:
            changed, flagged, missed = (
                sum(run[key] for run in kept) for key in ("changed", "flagged", "missed")
            )
            lines.append(
                f"- {peer.name}: over {len(kept)} kept realistic runs, {changed} frames changed under "
                f"the reader (stamps), frame_intact flagged {flagged}, and {missed} changed frames "
                "were called intact by frame_intact."
            )
    heading = "frame_intact in the realistic consumer (after the sum over every byte):\n\n"
    return heading + "\n".join(lines) if lines else ""


def load_summary(figures, settings) -> str:
    loads = sorted(load for f in figures for load in f.other_loads)
    if not loads:
        return ""
    threshold = settings["max_other_load"]
    runs = sum(f.runs for f in figures)
    return (
        f"- Runs: {runs}; disturbed: {sum(1 for load in loads if load > threshold)}; left out: "
        f"{sum(f.selection.left_out for f in figures)}; kept although disturbed (too few clean runs in "
        f"their case): {sum(f.selection.disturbed_kept for f in figures)}; failed: {runs - len(loads)}.\n"
        f"- Other load per window, in cores: median {statistics.median(loads):.2f}, "
        f"90th percentile {loads[int(0.9 * (len(loads) - 1))]:.2f}, highest {loads[-1]:.2f}.\n"
        f"- Waited for quiet: {settings['quiet_wait_s']:.0f} s in all; make-up rounds: "
        f"{settings['make_up_rounds']}."
    )
