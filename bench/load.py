"""The machine's other load during a measured window: the CPU time every core
spent busy, less the CPU time of the benchmark's own processes, per second of
the window. Read from /proc, in clock ticks; a run the rest of the machine
disturbed shows up here."""

import os
import time

TICKS_PER_S = os.sysconf("SC_CLK_TCK")


def machine_busy_ticks() -> int:
    """Busy ticks of all cores together since boot: everything but idle and I/O wait
    (user, nice, system, irq, softirq, steal)."""
    with open("/proc/stat", encoding="ascii") as stat:
        fields = [int(value) for value in stat.readline().split()[1:9]]
    idle, iowait = fields[3], fields[4]
    return sum(fields) - idle - iowait


def process_ticks(pid: int) -> int:
    """User and system ticks of one process, all its threads; 0 once it is gone."""
    try:
        with open(f"/proc/{pid}/stat", encoding="ascii") as stat:
            text = stat.read()
    except (FileNotFoundError, ProcessLookupError):
        return 0
    # The fields after the command name, which may itself hold spaces and parentheses.
    fields = text[text.rindex(")") + 2 :].split()
    return int(fields[11]) + int(fields[12])


class OtherLoad:
    """Samples at the start and the end of a window; other_cores() is the
    average number of cores that processes other than `pids` kept busy."""

    def __init__(self, pids):
        self.pids = [os.getpid(), *pids]
        self.start = self.sample()

    def sample(self):
        before = time.monotonic()
        busy, own = machine_busy_ticks(), sum(process_ticks(pid) for pid in self.pids)
        return (before + time.monotonic()) / 2, busy, own

    def other_cores(self) -> float:
        started, busy_before, own_before = self.start
        ended, busy_after, own_after = self.sample()
        if ended <= started:
            return 0.0
        other_ticks = (busy_after - busy_before) - (own_after - own_before)
        # Ticks are counted per core at the clock's tick rate, so a short window
        # can read a few ticks beyond what it could hold.
        return min(float(os.cpu_count()), max(0.0, other_ticks / TICKS_PER_S / (ended - started)))
