"""The prose of bench/results.md: the other load the runs met, how each peer
is set up, and how the figures are taken."""

import statistics

from .peers.base import FRAME_SLOTS, POLL_SLEEP_S
from .processes import SPIN_NS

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


def load_section(figures, settings) -> list:
    loads = sorted(load for f in figures for load in f.other_loads)
    threshold = settings["max_other_load"]
    runs = sum(f.runs for f in figures)
    disturbed = sum(1 for load in loads if load > threshold)
    left_out = sum(f.left_out for f in figures)
    kept_disturbed = sum(f.disturbed_kept for f in figures)
    failed = runs - len(loads)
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
        "`bench/runs.csv`.",
        "",
    ]
    if loads:
        lines += [
            f"- Runs: {runs}; disturbed: {disturbed}; left out: {left_out}; kept although "
            f"disturbed (too few clean runs in their case): {kept_disturbed}; failed: {failed}.",
            f"- Other load per window, in cores: median {statistics.median(loads):.2f}, "
            f"90th percentile {loads[int(0.9 * (len(loads) - 1))]:.2f}, highest {loads[-1]:.2f}.",
            f"- Waited for quiet: {settings['quiet_wait_s']:.0f} s in all; make-up rounds: "
            f"{settings['make_up_rounds']}.",
            "",
        ]
    return lines


def load_warning(figures) -> list:
    """A line for the top of results.md when most kept runs were disturbed."""
    kept = sum(len(f.rounds) for f in figures)
    kept_disturbed = sum(f.disturbed_kept for f in figures)
    if not kept or kept_disturbed <= kept / 2:
        return []
    return [
        f"**{kept_disturbed} of the {kept} kept runs were disturbed: other work kept the machine "
        "busy through the suite, so these figures measure contention for the cores as much as "
        "the transports (see Other load on the machine).**",
        "",
    ]


def peer_lines(peers) -> list:
    return [f"- {peer.name}: {peer.setup}." for peer in peers]


def method_section(machine) -> list:
    cores = machine.get("Cores", "?")
    return [
        METHOD,
        f"The machine has {cores} cores. With four consumers, five processes (and the peers' "
        "helper threads) share them: the fan-out rows are oversubscribed and measure scheduling "
        "as much as transport.",
        "",
    ]
