"""results.md: ratio tables of vorn_core against each peer and of its paths
against iceoryx2, the full figures, the other load the runs met, how each
peer is set up, how the figures are taken, and the machine."""

import statistics

from ..harness.cases import (
    LATENCY,
    REALISTIC,
    REALISTIC_PACED,
    REALISTIC_THROUGHPUT,
    THROUGHPUT,
    WAITING_PACED,
    format_size,
)
from ..harness.roles import SPIN_NS
from ..peers.base import FRAME_SLOTS, POLL_SLEEP_S
from .figures import BASELINE
from .tables import FIGURE_TABLES, figure_table, ratio_table

REFERENCE = "iceoryx2"
PUBLISH_COST_BYTES = 64

# vorn_core ÷ peer: (title, mode, figure, higher is better). A figure where
# lower is better is set the other way up, so that above 1 favours vorn_core.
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

# Each vorn_core path ÷ iceoryx2: (title, mode, figure, goal with the checksum, goal without it).
REFERENCE_TABLES = [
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


def reference_section(by_key, cases, peers) -> list:
    """Each vorn_core path beside iceoryx2, so that the fast path's goals read off directly."""
    columns = [peer.name for peer in peers if peer.name == BASELINE or peer.fast_path]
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
    for title, mode, name, goal_checked, goal_unchecked in REFERENCE_TABLES:
        lines += [title + ":", ""]
        if goal_checked:
            lines += [
                f"Goal: {goal_checked} for checksummed regions (vorn_core, vorn fast), "
                f"{goal_unchecked} at every size for vorn fast no-checksum.",
                "",
            ]
        pairs = [(column, column, REFERENCE) for column in columns]
        lines += ratio_table(by_key, cases, mode, name, pairs) + [""]
    for frame_bytes, consumers in cases:
        cost = [
            by_key.get((frame_bytes, consumers, THROUGHPUT, name)) for name in columns + [REFERENCE]
        ]
        costs = [
            f"{f.peer} {f.get('producer_cpu_us'):.2f} µs"
            for f in cost
            if f is not None and f.get("producer_cpu_us") is not None
        ]
        if frame_bytes == PUBLISH_COST_BYTES and costs:
            lines += [
                f"Publish cost at {PUBLISH_COST_BYTES} B with nobody waiting ({consumers} polling "
                "consumer(s), unthrottled): producer CPU per frame, the harness's stamping and loop "
                "included, " + ", ".join(costs) + ".",
                "",
            ]
            break
    intact = []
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
            intact.append(
                f"- {peer.name}: over {len(kept)} kept realistic runs, {changed} frames changed under "
                f"the reader (stamps), frame_intact flagged {flagged}, and {missed} changed frames "
                "were called intact by frame_intact."
            )
    if intact:
        lines += [
            "frame_intact in the realistic consumer (after the sum over every byte):",
            "",
            *intact,
            "",
        ]
    return lines


def load_section(figures, settings) -> list:
    loads = sorted(load for f in figures for load in f.other_loads)
    threshold = settings["max_other_load"]
    runs = sum(f.runs for f in figures)
    lines = [
        "## Other load on the machine",
        "",
        "During each run's measured window the harness reads from /proc how many cores the "
        "machine kept busy, less the CPU time of the run's own processes: the other load. A run "
        f"with more than {threshold:g} cores of other load is disturbed. A case keeps its clean "
        "runs while they are a majority of its rounds; otherwise it keeps that majority, least "
        "disturbed first. Before each case the harness waits up to a few seconds for the other "
        "load to drop below the threshold, and a case left without a clean majority gets up to "
        "two make-up rounds while the time budget allows. Every run, with its other load, is in "
        "`bench/results/runs.csv`.",
        "",
    ]
    if loads:
        lines += [
            f"- Runs: {runs}; disturbed: {sum(1 for load in loads if load > threshold)}; left out: "
            f"{sum(f.left_out for f in figures)}; kept although disturbed (too few clean runs in "
            f"their case): {sum(f.disturbed_kept for f in figures)}; failed: {runs - len(loads)}.",
            f"- Other load per window, in cores: median {statistics.median(loads):.2f}, "
            f"90th percentile {loads[int(0.9 * (len(loads) - 1))]:.2f}, highest {loads[-1]:.2f}.",
            f"- Waited for quiet: {settings['quiet_wait_s']:.0f} s in all; make-up rounds: "
            f"{settings['make_up_rounds']}.",
            "",
        ]
    return lines


METHOD = f"""\
## How the figures are taken

- Every run starts one producer process and one or four consumer processes
  (multiprocessing, spawn), none of them pinned to a core. All share one
  start time on the monotonic clock, publish through a warm-up, then measure
  for a fixed window.
- Each case (frame size, consumers) runs five ways: producer unthrottled or
  paced, to minimal or realistic consumers, and paced to minimal consumers
  that wait rather than poll (as the realistic one waits). A round runs every case once,
  with the peers of a case back to back in an order that rotates each round.
- The producer stamps each frame with a counter in its first and last 8 bytes
  and `time.monotonic_ns()` after the first counter, then hands it to the peer.
- The minimal consumer takes each frame as a readable buffer (memoryview,
  bytes or bytearray) and checks that both counters match. It polls without
  pause while frames keep coming, and once nothing new has come for
  {SPIN_NS // 1000} µs yields its core (`os.sched_yield()`) after each empty poll.
- The realistic consumer also reads every byte of the frame (a numpy sum over
  it as 64-bit words) and then checks that the stamps are those it saw before
  the sum: a frame rewritten under a zero-copy view counts as changed, not as
  seen. After {SPIN_NS // 1000} µs with nothing new it waits without spinning: pollers
  with no wake-up (vorn_core, shm ring) sleep {POLL_SLEEP_S * 1e6:.0f} µs between polls,
  iceoryx2 sleeps on its event listener, and the queues block in their receive.
  vorn_core's fast variants do not spin first: a waiting consumer blocks in
  `wait_frame` from the start, which returns at once when a newer frame is
  there. They also ask `frame_intact` after the sum and discard a frame it
  calls changed; a changed frame that it calls intact counts as missed.
- mp.Queue, mp.Pipe and pyzmq consumers block in their receive call in both
  kinds of consumer.
- frames/s per consumer: producer unthrottled. Latest-value peers (vorn_core,
  shm ring) count distinct intact frames seen; queueing peers count frames
  delivered intact. The mean over consumers is shown, the slowest consumer in
  parentheses.
- producer CPU: `time.process_time()` of the producer process (all its
  threads) over the window, divided by the frames it published; producer CPU
  load is the same CPU time over the window's wall time.
- consumer CPU: each consumer's `time.process_time()` from the start of the
  window to its last frame, divided by the frames it took; the mean over
  consumers, from the paced runs of the realistic consumer, so that it counts
  the cost of receiving, reading and waiting for one frame, and of the
  waiting minimal consumer, which counts receiving and waiting alone.
- latency: producer paced at the rate shown; publish-to-seen time from the
  stamp to the consumer's clock reading once it holds the frame. † marks a
  case in which a kept run fell more than 10 % behind the pace: its latency
  includes queueing.
- changed: frames whose counters differed when the consumer checked them (a
  frame rewritten under a zero-copy view, or torn).
- Producers start from one reused bytearray per frame. vorn_core's producer
  turns it into bytes first (`append_stream` takes bytes only), as does
  mp.Queue's (the queue pickles later); that copy is part of their figures.
- mp.Queue, pyzmq and iceoryx2 hold up to 1000 frames or 64 MiB per consumer,
  whichever is fewer. Beyond that mp.Queue makes the producer wait, the pyzmq
  publisher drops the new frame and iceoryx2 replaces the oldest; mp.Pipe
  makes the producer wait once the socket buffer is full. vorn_core and the
  shm ring keep the newest {FRAME_SLOTS} frames and never make the producer wait.
"""


def render(by_key, peers, settings) -> str:
    """peers: the Peer objects that ran, in the order of the tables' columns."""
    figures = list(by_key.values())
    cases = sorted({(f.frame_bytes, f.consumers) for f in figures})
    command = " ".join(["./dev bench", settings["arguments"]]).strip()
    lines = [
        "# vorn_core benchmark results",
        "",
        f"Produced by `{command}` in {settings['minutes']:.0f} minutes: {settings['rounds']} rounds, "
        f"each run {settings['seconds']:g} s measured after {settings['warmup']:g} s of warm-up. "
        "Every figure is the median over a case's kept runs; every ratio is taken within a round, "
        "and its median over rounds is shown with the lowest and highest in parentheses.",
        "",
    ]
    kept = sum(len(f.rounds) for f in figures)
    kept_disturbed = sum(f.disturbed_kept for f in figures)
    if kept and kept_disturbed > kept / 2:
        lines += [
            f"**{kept_disturbed} of the {kept} kept runs were disturbed: other work kept the machine "
            "busy through the suite, so these figures measure contention for the cores as much as "
            "the transports (see Other load on the machine).**",
            "",
        ]
    lines += ["## vorn_core against each peer", ""]
    others = [peer.name for peer in peers if peer.name != BASELINE]
    for title, mode, name, higher_is_better in RATIO_TABLES:
        pairs = [(p, BASELINE, p) if higher_is_better else (p, p, BASELINE) for p in others]
        lines += [title + ":", ""] + ratio_table(by_key, cases, mode, name, pairs) + [""]
    lines += reference_section(by_key, cases, peers)
    lines += ["## All figures", ""]
    for index, (title, fast_mode, paced_mode, columns) in enumerate(FIGURE_TABLES):
        lines += ([] if index == 0 else [""]) + [title, ""]
        lines += figure_table(by_key, cases, peers, fast_mode, paced_mode, columns)
    lines += [""] + load_section(figures, settings)
    lines += ["## How each peer is set up", ""] + [f"- {p.name}: {p.setup}." for p in peers] + [""]
    lines += [
        METHOD,
        f"The machine has {settings['machine'].get('Cores', '?')} cores. With four consumers, five "
        "processes (and the peers' helper threads) share them: the fan-out rows are oversubscribed "
        "and measure scheduling as much as transport.",
        "",
    ]
    problems = [
        f"- {f.peer}, {format_size(f.frame_bytes)}, {f.consumers} consumer(s), {f.mode.name}: {error}"
        for f in figures
        for error in f.errors
    ]
    if settings["skipped"] or problems:
        lines += ["## Skipped and failed", ""]
        lines += [f"- {name}: skipped, {reason}" for name, reason in settings["skipped"]]
        lines += problems + [""]
    lines += ["## Machine", ""] + [f"- {key}: {text}" for key, text in settings["machine"].items()]
    return "\n".join(lines) + "\n"
