"""What the harness knows of the machine: a description of it, the other load
on it during a measured window, and a bounded wait for it to calm down.

The other load is the CPU time every core spent busy, less the CPU time of the
benchmark's own processes, per second of the window, read from /proc in clock
ticks: a run the rest of the machine disturbed shows up here. Waiting for
quiet before a case means fewer runs are disturbed and left out; the wait is
bounded per case and for the whole suite, so that a machine that never calms
down only slows the suite a little.
"""

import datetime
import importlib.metadata
import os
import platform
import subprocess
import time

TICKS_PER_S = os.sysconf("SC_CLK_TCK")
PROBE_S = 0.25


def machine_busy_ticks() -> int:
    """Busy ticks of all cores together since boot: everything but idle and I/O wait."""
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


def wait_for_quiet(max_other_load: float, limit_s: float) -> float:
    """Probes the machine until its other load is at most max_other_load, for
    at most limit_s; returns the seconds it waited."""
    started = time.monotonic()
    while limit_s > 0:
        probe = OtherLoad([])
        time.sleep(PROBE_S)
        if probe.other_cores() <= max_other_load or time.monotonic() >= started + limit_s:
            break
    return time.monotonic() - started


def load_average() -> str:
    return " ".join(f"{value:.2f}" for value in os.getloadavg())


def describe(repo_dir: str) -> dict:
    def version_of(name: str) -> str:
        try:
            return importlib.metadata.version(name)
        except importlib.metadata.PackageNotFoundError:
            return "not installed"

    try:
        import vorn_core

        module = f"{vorn_core.__version__} ({os.path.dirname(vorn_core.__file__)})"
    except ImportError:
        module = "not importable"
    git = ["git", "-C", repo_dir, "rev-parse", "--short", "HEAD"]
    commit = subprocess.run(git, capture_output=True, text=True).stdout.strip()
    with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
        models = [
            line.split(":", 1)[1].strip() for line in cpuinfo if line.startswith("model name")
        ]
    return {
        "Date": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
        "CPU": models[0] if models else platform.processor() or "unknown",
        "Cores": str(os.cpu_count()),
        "Kernel": f"{platform.system()} {platform.release()}",
        "Python": f"{platform.python_implementation()} {platform.python_version()}",
        "vorn_core": module,
        "Commit": commit or "unknown",
        "pyzmq": version_of("pyzmq"),
        "iceoryx2": version_of("iceoryx2"),
        "Load average at start (1, 5, 15 min)": load_average(),
    }
