"""Waiting for the rest of the machine to calm down before a case runs, so
that fewer runs are disturbed and left out. The wait is bounded per case and
for the whole suite: a machine that never calms down only slows the suite a
little, and its disturbed runs are then dealt with by selection."""

import time

from .load import OtherLoad

PROBE_S = 0.25


class QuietWaiter:
    def __init__(self, max_other_load: float, per_case_s: float, total_s: float):
        self.max_other_load = max_other_load
        self.per_case_s = per_case_s
        self.left_s = total_s
        self.waited_s = 0.0

    def wait(self) -> None:
        """Probes the machine until its other load is at most the threshold, for at
        most per_case_s and never beyond the suite's remaining allowance."""
        if self.left_s <= 0:
            return
        started = time.monotonic()
        deadline = started + min(self.per_case_s, self.left_s)
        while True:
            probe = OtherLoad([])
            time.sleep(PROBE_S)
            if probe.other_cores() <= self.max_other_load or time.monotonic() >= deadline:
                break
        waited = time.monotonic() - started
        self.waited_s += waited
        self.left_s = max(0.0, self.left_s - waited)
