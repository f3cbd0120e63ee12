"""The bridge's one-line live status: frames/s, bytes/s, frames dropped and the link's state."""

import logging
import sys
import threading
import time
from dataclasses import dataclass
from typing import TextIO


@dataclass
class Counters:
    frames: int = 0
    bytes: int = 0
    dropped: int = 0
    rejected: int = 0


def format_rate(value: float, unit: str) -> str:
    prefix = ""
    for larger in ("k", "M", "G"):
        if value < 1000:
            break
        value, prefix = value / 1000, larger
    return f"{value:.1f} {prefix}{unit}"


class StatusLine:
    """Rewrites one terminal line in place; on a pipe or file it writes a line per interval instead."""

    def __init__(self, label: str, stream: TextIO | None = None, interval_s: float = 1.0) -> None:
        self.label = label
        self.stream = stream or sys.stdout
        self.interval_s = interval_s
        self.in_place = self.stream.isatty()
        self._last_time = time.monotonic()
        self._last = Counters()
        self._shown = ""
        # Log lines come from Zenoh's threads too; one of them and a status
        # update must not interleave.
        self.lock = threading.Lock()

    def due(self) -> bool:
        return time.monotonic() - self._last_time >= self.interval_s

    def show(self, counters: Counters, link: str) -> None:
        now = time.monotonic()
        elapsed = max(now - self._last_time, 1e-9)
        text = (
            f"{self.label}  {format_rate((counters.frames - self._last.frames) / elapsed, 'frames/s')}  "
            f"{format_rate((counters.bytes - self._last.bytes) / elapsed, 'B/s')}  "
            f"dropped {counters.dropped}  rejected {counters.rejected}  link {link}"
        )
        self._last_time = now
        self._last = Counters(**vars(counters))
        with self.lock:
            if self.in_place:
                self._shown = text
                self.stream.write(f"\r\033[K{text}")
            else:
                self.stream.write(f"{text}\n")
            self.stream.flush()

    def erase(self) -> None:
        """Clears the line in place, so that a log line starts at the left margin."""
        if self.in_place and self._shown:
            self.stream.write("\r\033[K")
            self.stream.flush()

    def redraw(self) -> None:
        if self.in_place and self._shown:
            self.stream.write(self._shown)
            self.stream.flush()

    def close(self) -> None:
        if self.in_place and self._shown:
            self.stream.write("\n")
            self.stream.flush()
        self._shown = ""


class LogBesideStatus(logging.StreamHandler[TextIO]):
    """Writes each log line on a line of its own and puts the status line back under it."""

    def __init__(self, stream: TextIO, status: StatusLine | None) -> None:
        super().__init__(stream)
        self.status = status

    def emit(self, record: logging.LogRecord) -> None:
        if self.status is None:
            super().emit(record)
            return
        with self.status.lock:
            self.status.erase()
            super().emit(record)
            self.status.redraw()
