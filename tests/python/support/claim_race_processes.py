"""The claimant processes of the reader-slot claim race."""

from typing import Any

import vorn_core
from worker_processes import Flag, Stages

READY, OPEN, SENT = 1, 2, 3


def claim_and_hold(name: str, index: int, stages: Stages, holds: Any, go: Flag) -> None:
    """Opens the region once every claimant is ready, reports whether it
    holds a reader slot (once every slot is taken, a control send succeeds
    only for a holder), then waits for go and lets go of the region:
    explicitly for even indices, by dropping the client for odd ones."""
    client = vorn_core.Client()
    stages.reach(index, READY)
    stages.wait_all(READY, 60)
    assert client.open(name)
    stages.reach(index, OPEN)
    stages.wait_all(OPEN, 60)
    holds[index] = 1 if client.send_control(1, index.to_bytes(4, "little")) else 0
    stages.reach(index, SENT)
    go.wait(60)
    if index % 2 == 0:
        client.close()
