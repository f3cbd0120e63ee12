"""The four runs every case makes: the producer unthrottled or paced, to
consumers that are minimal or realistic (bench/reading.py)."""

from dataclasses import dataclass

from .plan import MINIMAL, REALISTIC


@dataclass(frozen=True)
class Mode:
    name: str
    paced: bool
    consumer: str


THROUGHPUT = Mode("throughput, minimal consumer", False, MINIMAL)
LATENCY = Mode("paced, minimal consumer", True, MINIMAL)
REALISTIC_THROUGHPUT = Mode("throughput, realistic consumer", False, REALISTIC)
REALISTIC_PACED = Mode("paced, realistic consumer", True, REALISTIC)
MODES = (THROUGHPUT, LATENCY, REALISTIC_THROUGHPUT, REALISTIC_PACED)
