"""Which cores the processes of a case run on.

When every process can have a core of its own, the producer takes the first
and each consumer one of the next. A latest-value consumer that shares a core
with its own producer sees one frame per time slice, and a busy process
elsewhere on the machine can then share at most one of the two. With more
processes than cores nobody is pinned and the scheduler shares them out.
"""

import os


def placement(consumers: int):
    """(producer cores, one cores entry per consumer); None leaves a process unpinned."""
    cores = sorted(os.sched_getaffinity(0))
    if len(cores) < consumers + 1:
        return None, [None] * consumers
    return {cores[0]}, [{core} for core in cores[1:consumers + 1]]


def pin(cores) -> None:
    """Pins the calling process before it starts any helper thread, which inherits the pinning."""
    if cores is not None:
        os.sched_setaffinity(0, cores)
