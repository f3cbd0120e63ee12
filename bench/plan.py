"""What one benchmark case runs: a peer, a frame size, a number of consumers, a pace."""

from dataclasses import dataclass


@dataclass(frozen=True)
class CasePlan:
    peer: str
    name: str  # unique per case: names the region, socket or service the case creates
    frame_bytes: int
    consumers: int
    paced_hz: float  # 0 publishes as fast as the producer can
    warmup_s: float  # published but not measured, so connections settle first
    seconds: float  # the measured window

    @property
    def paced(self) -> bool:
        return self.paced_hz > 0
