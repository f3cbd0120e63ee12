"""bench/results.md: ratio tables of vorn_core against each peer, the full
figures, how they were taken, and the machine."""

from .sizes import format_size

BASELINE = "vorn_core"

METHOD = """\
How the figures are taken:

- Every case starts one producer process and one or four consumer processes
  (multiprocessing, spawn). All processes share one start time on the
  monotonic clock, publish through a warm-up, then measure for a fixed window.
- The producer stamps each frame with a counter in its first and last 8 bytes
  and `time.monotonic_ns()` after the first counter, then hands it to the peer.
  Each consumer holds a readable buffer of the frame (memoryview, bytes or
  bytearray) and checks that both counters match; vorn_core also checks its
  payload checksum before returning the frame.
- frames/s per consumer: throughput run, producer unthrottled. Latest-value
  peers (vorn_core, shm seqlock) count distinct frames seen; queueing peers
  count frames delivered. The mean over consumers is shown, the slowest
  consumer in parentheses.
- producer CPU: `time.process_time()` of the producer process (all its
  threads) over the window, divided by the frames it published.
- producer CPU load: the same CPU time over the window's wall time; near
  100 % the producer's own work limits the rate (above 100 %, its helper
  threads run on the other core).
- latency: latency run, producer paced at the rate shown; publish-to-seen time
  from the stamp to the consumer's clock reading once it holds the frame.
  † marks a run that fell more than 10 % behind the pace: its latency includes
  queueing.
- ∞: the peer delivered no frame in the window. A seqlock writer that never
  pauses starves its readers (each copy is torn before it completes), which
  is what the shm seqlock's unthrottled figures show; its paced latency shows
  its copying speed.
- changed: frames whose two counters differed when the consumer read them
  (a frame rewritten under a zero-copy view, or torn).
- Consumers of latest-value peers and of iceoryx2 poll: without pause while
  frames keep coming, and once nothing new has come for 50 µs they yield
  their core (`os.sched_yield()`) after each empty poll. mp.Queue, mp.Pipe
  and pyzmq consumers block in their receive call.
- Producers start from one reused bytearray per frame. vorn_core's producer
  turns it into bytes first (`append_stream` takes bytes only), as does
  mp.Queue's (the queue pickles later); that copy is part of their figures.
- mp.Queue, pyzmq and iceoryx2 hold up to 1000 frames or 64 MiB per
  consumer, whichever is fewer (queue size, high-water marks, subscriber
  buffer). Beyond that mp.Queue makes the producer wait, the pyzmq publisher
  drops the new frame and iceoryx2 replaces the oldest; mp.Pipe makes the
  producer wait once the kernel's socket buffer is full.
- When each process can have a core of its own, the producer is pinned to
  the first core and each consumer to one of the next (helper threads
  inherit their process's core). Otherwise nothing is pinned.
- The machine has {cores} cores. With four consumers, five processes (and the
  peers' helper threads) share them unpinned: the fan-out rows are
  oversubscribed and measure scheduling as much as transport.
"""


def number(value, digits=0) -> str:
    if value is None:
        return "–"
    if digits == 0 and abs(value) >= 10:
        return f"{value:,.0f}"
    return f"{value:,.{max(digits, 1)}f}"


def ratio(numerator, denominator) -> str:
    if numerator is None or denominator is None or not numerator:
        return "–"
    if not denominator:
        return "∞"
    value = numerator / denominator
    return f"{value:.2f}×" if value < 10 else f"{value:.0f}×"


def table(header, rows) -> list:
    lines = ["| " + " | ".join(header) + " |", "|" + "|".join("---" for _ in header) + "|"]
    lines += ["| " + " | ".join(row) + " |" for row in rows]
    return lines


def ratio_table(measurements, peers, pick, higher_is_better) -> list:
    by_key = {(m.peer, m.frame_bytes, m.consumers): m for m in measurements}
    cases = sorted({(m.frame_bytes, m.consumers) for m in measurements})
    rows = []
    for frame_bytes, consumers in cases:
        base = by_key.get((BASELINE, frame_bytes, consumers))
        row = [format_size(frame_bytes), str(consumers)]
        for peer in peers:
            other = by_key.get((peer, frame_bytes, consumers))
            if base is None or other is None:
                row.append("–")
            elif higher_is_better:
                row.append(ratio(pick(base), pick(other)))
            else:
                row.append(ratio(pick(other), pick(base)))
        rows.append(row)
    return table(["Frame", "Consumers", *peers], rows)


def full_table(measurements) -> list:
    rows = []
    for m in measurements:
        rate = "–" if m.frames_per_s is None else f"{number(m.frames_per_s)} ({number(m.min_frames_per_s)})"
        mark = "" if m.kept_pace else " †"
        rows.append([format_size(m.frame_bytes), str(m.consumers), m.peer, rate,
                     number(m.published_per_s), number(m.cpu_us_per_frame, 1),
                     "–" if m.producer_busy is None else f"{m.producer_busy:.0%}",
                     number(m.p50_us, 1) + mark, number(m.p99_us, 1) + mark,
                     f"{m.paced_hz:g}", str(m.changed_frames)])
    header = ["Frame", "Consumers", "Peer", "frames/s per consumer (slowest)", "published/s",
              "producer CPU µs/frame", "producer CPU load", "latency p50 µs", "latency p99 µs", "paced at /s", "changed"]
    return table(header, rows)


def render(measurements, machine, skipped, settings) -> str:
    peers = [p for p in dict.fromkeys(m.peer for m in measurements) if p != BASELINE]
    lines = ["# vorn_core benchmark results", "",
             f"Produced by `./dev bench {settings['arguments']}`".rstrip() + "; "
             f"{settings['seconds']:g} s measured per run after {settings['warmup']:g} s of warm-up"
             + (f"; each figure from the best of {settings['repeat']} runs of its case (the most "
                "frames seen, the lowest median latency), taken in separate rounds of the suite."
                if settings["repeat"] > 1 else "."), ""]
    lines += ["## vorn_core against each peer", "",
              "Frames per second per consumer, vorn_core ÷ peer (above 1: vorn_core delivers more):", ""]
    lines += ratio_table(measurements, peers, lambda m: m.frames_per_s, higher_is_better=True)
    lines += ["", "Median publish-to-seen latency, peer ÷ vorn_core (above 1: vorn_core is faster):", ""]
    lines += ratio_table(measurements, peers, lambda m: m.p50_us, higher_is_better=False)
    lines += ["", "Producer CPU per frame, peer ÷ vorn_core (above 1: vorn_core costs its producer less):", ""]
    lines += ratio_table(measurements, peers, lambda m: m.cpu_us_per_frame, higher_is_better=False)
    lines += ["", "## All figures", ""]
    lines += full_table(measurements)
    lines += ["", METHOD.format(cores=machine.get("Cores", "?"))]
    problems = [f"- {m.peer}, {format_size(m.frame_bytes)}, {m.consumers} consumer(s): {error}"
                for m in measurements for error in m.errors]
    if skipped or problems:
        lines += ["## Skipped and failed", ""]
        lines += [f"- {name}: skipped, {reason}" for name, reason in skipped]
        lines += problems
        lines += [""]
    lines += ["## Machine", ""]
    lines += [f"- {key}: {value}" for key, value in machine.items()]
    return "\n".join(lines) + "\n"
