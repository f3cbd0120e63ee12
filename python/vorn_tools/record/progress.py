"""A live status line on stdout (stderr keeps errors alone): rewritten in place
on a terminal, a line per interval on a pipe or file."""

import sys
import time
from typing import TextIO

INTERVAL_S = 1.0


def megabytes(nbytes: float) -> str:
    return f"{nbytes / 1e6:.1f} MB"


class Progress:
    def __init__(self, stream: TextIO | None = None, interval_s: float = INTERVAL_S):
        self.stream = stream or sys.stdout
        self.in_place = self.stream.isatty()
        self.interval_s = interval_s
        self._next = time.monotonic() + interval_s
        self._shown = False

    def due(self) -> bool:
        return time.monotonic() >= self._next

    def show(self, text: str) -> None:
        self._next = time.monotonic() + self.interval_s
        self.stream.write(f"\r\033[K{text}" if self.in_place else f"{text}\n")
        self.stream.flush()
        self._shown = True

    def close(self) -> None:
        if self.in_place and self._shown:
            self.stream.write("\n")
            self.stream.flush()
        self._shown = False
