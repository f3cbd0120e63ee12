"""The five runs every case makes: the producer unthrottled or paced, to
consumers that are minimal or realistic (bench/reading.py), and paced to
minimal consumers that wait rather than poll."""

from dataclasses import dataclass

from .plan import MINIMAL, REALISTIC


@dataclass(frozen=True)
class Mode:
    name: str
    paced: bool
    consumer: str
    waits: bool = False


THROUGHPUT = Mode("throughput, minimal consumer", False, MINIMAL)
LATENCY = Mode("paced, minimal consumer", True, MINIMAL)
REALISTIC_THROUGHPUT = Mode("throughput, realistic consumer", False, REALISTIC)
REALISTIC_PACED = Mode("paced, realistic consumer", True, REALISTIC)
WAITING_PACED = Mode("paced, waiting consumer", True, MINIMAL, waits=True)
MODES = (THROUGHPUT, LATENCY, REALISTIC_THROUGHPUT, REALISTIC_PACED, WAITING_PACED)
