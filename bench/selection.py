"""Which runs of a case count: those the rest of the machine left alone,
while enough of them remain.

Every case runs once per round. A run is disturbed when other processes kept
more than a threshold of cores busy during its window. A case keeps its clean
runs if they are a majority of its rounds; otherwise it keeps that majority,
least disturbed first. Two peers' kept runs then always share a round, so a
ratio taken within a round exists for every pair.
"""

from dataclasses import dataclass, field

DEFAULT_MAX_OTHER_LOAD = 0.25  # cores


@dataclass
class Selection:
    kept: list = field(default_factory=list)  # (round, CaseResult)
    left_out: int = 0  # disturbed runs dropped
    disturbed_kept: int = 0  # disturbed runs kept because too few clean ones remained
    failed: int = 0


def select_runs(runs, max_other_load: float) -> Selection:
    """runs: (round, CaseResult) for each round of one case."""
    worked = [(index, run) for index, run in runs if not run.error]
    needed = min(len(worked), len(runs) // 2 + 1)

    def disturbance(entry):
        return entry[1].other_load or 0.0

    clean = [entry for entry in worked if disturbance(entry) <= max_other_load]
    kept = clean if len(clean) >= needed else sorted(worked, key=disturbance)[:needed]
    kept.sort(key=lambda entry: entry[0])
    disturbed_kept = sum(1 for entry in kept if disturbance(entry) > max_other_load)
    return Selection(
        kept,
        left_out=len(worked) - len(kept),
        disturbed_kept=disturbed_kept,
        failed=len(runs) - len(worked),
    )
