"""What the suite runs: frame sizes, the five modes of every case, and the
plan of one run (a peer, a frame size, a number of consumers and a mode)."""

from dataclasses import dataclass

MINIMAL = "minimal"  # takes each frame and checks its stamps
REALISTIC = "realistic"  # also reads every byte of each frame
# The paced runs publish at a pace every peer can keep up with at that size
# (about 400 MB/s, between 20 and 1000 frames per second).
PACED_BYTES_PER_S = 400e6
PACED_HZ_RANGE = (20, 1000)


@dataclass(frozen=True)
class Mode:
    name: str
    paced: bool
    consumer: str
    waits: bool  # consumers wait (sleep or block) once nothing new comes, rather than poll hot


THROUGHPUT = Mode("throughput, minimal consumer", False, MINIMAL, False)
LATENCY = Mode("paced, minimal consumer", True, MINIMAL, False)
REALISTIC_THROUGHPUT = Mode("throughput, realistic consumer", False, REALISTIC, True)
REALISTIC_PACED = Mode("paced, realistic consumer", True, REALISTIC, True)
WAITING_PACED = Mode("paced, waiting consumer", True, MINIMAL, True)
MODES = (THROUGHPUT, LATENCY, REALISTIC_THROUGHPUT, REALISTIC_PACED, WAITING_PACED)
MODES_BY_NAME = {mode.name: mode for mode in MODES}


# A paced run measures at least this many frames, so that a slow pace (64 per
# second at 6 MiB) still leaves its latency median enough samples to settle.
MIN_PACED_FRAMES = 100


def paced_hz(frame_bytes: int) -> float:
    low, high = PACED_HZ_RANGE
    return float(round(min(high, max(low, PACED_BYTES_PER_S / frame_bytes))))


def measured_seconds(mode: Mode, frame_bytes: int, seconds: float) -> float:
    """The measured window of a run: `seconds`, stretched for a slow paced run."""
    if not mode.paced:
        return seconds
    return max(seconds, MIN_PACED_FRAMES / paced_hz(frame_bytes))


@dataclass(frozen=True)
class CasePlan:
    peer: str
    name: str  # unique per run: names the region, socket or service the run creates
    frame_bytes: int
    consumers: int
    mode: Mode
    warmup_s: float  # published but not measured, so connections settle first
    seconds: float  # the measured window

    @property
    def paced_hz(self) -> float:
        """0 publishes as fast as the producer can."""
        return paced_hz(self.frame_bytes) if self.mode.paced else 0.0

    @property
    def waits(self) -> bool:
        return self.mode.waits


def parse_size(text: str) -> int:
    """64, 64K, 1M, 6M: powers of 1024."""
    text = text.strip().upper().removesuffix("IB").removesuffix("B")
    unit = text[-1] if text and text[-1] in "KM" else ""
    return int(float(text.removesuffix(unit)) * {"": 1, "K": 1 << 10, "M": 1 << 20}[unit])


def format_size(size: int) -> str:
    for unit, label in ((1 << 20, "MiB"), (1 << 10, "KiB")):
        if size >= unit and size % unit == 0:
            return f"{size // unit} {label}"
    return f"{size} B"
