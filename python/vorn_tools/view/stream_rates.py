"""The size and rate of the streams the viewer lists rather than draws.

The viewer sees only a sample of the producer's frames, so a stream's rate is
the producer's frame rate (from the frame ids it skipped over) times the share
of sampled frames that carried the stream.
"""

from __future__ import annotations

from dataclasses import dataclass, field

WINDOW_S = 5.0


@dataclass
class _Window:
    start_s: float
    first_frame_id: int
    frames: int = 0
    carried: dict[str, int] = field(default_factory=dict)


@dataclass(frozen=True)
class StreamRate:
    name: str
    bytes_per_frame: int | None
    frames_per_s: float | None


class StreamRates:
    def __init__(self) -> None:
        self.window: _Window | None = None
        self.last: _Window | None = None
        self.last_rate: float | None = None
        self.sizes: dict[str, int] = {}

    def add(self, now_s: float, frame_id: int, sizes: dict[str, int]) -> None:
        """One sampled frame: its id and the bytes of each stream it carried."""
        if self.window is None:
            self.window = _Window(now_s, frame_id)
        elif now_s - self.window.start_s >= WINDOW_S:
            elapsed = now_s - self.window.start_s
            self.last_rate = (frame_id - self.window.first_frame_id) / elapsed
            self.last = self.window
            self.window = _Window(now_s, frame_id)
        self.window.frames += 1
        for name, size in sizes.items():
            self.window.carried[name] = self.window.carried.get(name, 0) + 1
            self.sizes[name] = size

    def rate(self, name: str) -> StreamRate:
        window, producer_rate = self.last, self.last_rate
        frames_per_s = None
        if window is not None and producer_rate is not None and window.frames:
            frames_per_s = producer_rate * window.carried.get(name, 0) / window.frames
        return StreamRate(name, self.sizes.get(name), frames_per_s)
