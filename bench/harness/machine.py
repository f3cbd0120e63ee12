"""A description of the machine and software a run measured."""

import datetime
import importlib.metadata
import os
import platform
import subprocess


def cpu_model() -> str:
    try:
        with open("/proc/cpuinfo", encoding="utf-8") as cpuinfo:
            for line in cpuinfo:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or "unknown"


def package_version(name: str) -> str:
    try:
        return importlib.metadata.version(name)
    except importlib.metadata.PackageNotFoundError:
        return "not installed"


def vorn_core_version() -> str:
    try:
        import vorn_core
    except ImportError:
        return "not importable"
    return f"{vorn_core.__version__} ({os.path.dirname(vorn_core.__file__)})"


def git_commit(repo_dir: str) -> str:
    try:
        completed = subprocess.run(
            ["git", "-C", repo_dir, "rev-parse", "--short", "HEAD"],
            capture_output=True,
            text=True,
            timeout=10,
            check=True,
        )
    except (OSError, subprocess.SubprocessError):
        return "unknown"
    return completed.stdout.strip()


def load_average() -> str:
    try:
        return " ".join(f"{value:.2f}" for value in os.getloadavg())
    except OSError:
        return "unknown"


def describe(repo_dir: str) -> dict:
    return {
        "Date": datetime.datetime.now(datetime.UTC).strftime("%Y-%m-%d %H:%M UTC"),
        "CPU": cpu_model(),
        "Cores": str(os.cpu_count()),
        "Kernel": f"{platform.system()} {platform.release()}",
        "Python": f"{platform.python_implementation()} {platform.python_version()}",
        "vorn_core": vorn_core_version(),
        "Commit": git_commit(repo_dir),
        "pyzmq": package_version("pyzmq"),
        "iceoryx2": package_version("iceoryx2"),
        "Load average at start (1, 5, 15 min)": load_average(),
    }
