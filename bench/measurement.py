"""One peer at one frame size and one fan-out: the throughput run (producer
unthrottled) and the latency run (producer paced) reduced to the figures the
report shows."""

from dataclasses import dataclass

# A paced run whose producer or consumers fall this far behind the pace was
# saturated: its latency includes queueing, and the report marks it.
KEPT_PACE = 0.9


def percentile(sorted_values, fraction):
    if not sorted_values:
        return None
    index = min(len(sorted_values) - 1, max(0, round(fraction * len(sorted_values)) - 1))
    return sorted_values[index]


@dataclass
class Measurement:
    peer: str
    frame_bytes: int
    consumers: int
    frames_per_s: float | None = None  # mean over consumers
    min_frames_per_s: float | None = None
    published_per_s: float | None = None
    cpu_us_per_frame: float | None = None
    producer_busy: float | None = None  # producer CPU seconds per second, all threads
    p50_us: float | None = None
    p99_us: float | None = None
    latency_samples: int = 0
    paced_hz: float = 0.0
    kept_pace: bool = True
    changed_frames: int = 0
    errors: tuple = ()

    @classmethod
    def from_runs(cls, throughput, latency) -> "Measurement":
        plan = throughput.plan
        found = cls(plan.peer, plan.frame_bytes, plan.consumers, paced_hz=latency.plan.paced_hz,
                    errors=tuple(run.error for run in (throughput, latency) if run.error))
        if not throughput.error:
            rates = throughput.frames_per_s
            found.frames_per_s = sum(rates) / len(rates)
            found.min_frames_per_s = min(rates)
            found.published_per_s = throughput.published_per_s
            found.cpu_us_per_frame = throughput.cpu_us_per_frame
            found.producer_busy = throughput.producer_cpu_s / throughput.seconds
            found.changed_frames += throughput.bad_frames
        if not latency.error:
            samples = sorted(latency.latencies_ns)
            found.latency_samples = len(samples)
            if samples:
                found.p50_us = percentile(samples, 0.50) / 1e3
                found.p99_us = percentile(samples, 0.99) / 1e3
            target = latency.plan.paced_hz
            slowest = min(latency.frames_per_s)
            found.kept_pace = latency.published_per_s >= KEPT_PACE * target and slowest >= KEPT_PACE * target
            found.changed_frames += latency.bad_frames
        return found
