"""The moments every process of a case agrees on, read from the machine-wide
monotonic clock: publishing starts at go, measuring at measure and both stop
at end."""

import time
from dataclasses import dataclass


@dataclass(frozen=True)
class Timeline:
    go_ns: int
    measure_ns: int
    end_ns: int

    @classmethod
    def starting_at(cls, go_ns: int, plan) -> "Timeline":
        measure_ns = go_ns + int(plan.warmup_s * 1e9)
        return cls(go_ns, measure_ns, measure_ns + int(plan.seconds * 1e9))

    @property
    def measured_seconds(self) -> float:
        return (self.end_ns - self.measure_ns) / 1e9


def sleep_until(deadline_ns: int) -> None:
    remaining = deadline_ns - time.monotonic_ns()
    if remaining > 0:
        time.sleep(remaining / 1e9)
