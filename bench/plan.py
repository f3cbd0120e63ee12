"""What one benchmark run runs: a peer, a frame size, a number of consumers,
a pace and the kind of consumer."""

from dataclasses import dataclass

MINIMAL = "minimal"  # takes each frame, checks its stamps, polls without sleeping
REALISTIC = "realistic"  # reads every byte of each frame and waits without spinning


@dataclass(frozen=True)
class CasePlan:
    peer: str
    name: str  # unique per run: names the region, socket or service the run creates
    frame_bytes: int
    consumers: int
    paced_hz: float  # 0 publishes as fast as the producer can
    warmup_s: float  # published but not measured, so connections settle first
    seconds: float  # the measured window
    consumer: str = MINIMAL
    wait: bool = False  # a minimal consumer that waits rather than polls hot

    @property
    def paced(self) -> bool:
        return self.paced_hz > 0

    @property
    def waits(self) -> bool:
        """Whether consumers wait for a frame (sleep or block) rather than poll hot."""
        return self.wait or self.consumer == REALISTIC
