"""Plays a recording into a region: the recorded geometry and directory, each
frame's records byte for byte with its sim_time, at the recorded pace.

The pace is the recorder's: frame k is published (log_time[k] - log_time[0])
/ rate seconds after the first, whatever time publishing the frames before it
took, so a late frame does not delay the ones after it. How late each frame
went out is kept for the summary (the timing error).
"""

import math
import time
from collections.abc import Callable
from dataclasses import dataclass, field
from pathlib import Path

import vorn_core
from vorn_tools.bridge.region_directory import create_region
from vorn_tools.record.errors import RecordError
from vorn_tools.record.reader import RecordedFrame, RecordedSession, Recording


@dataclass(frozen=True)
class PlayOptions:
    path: Path
    name: str | None = None  # the recorded region's name unless given
    rate: float = 1.0
    loop: bool = False
    start_s: float | None = None
    end_s: float | None = None


@dataclass
class PlayTotals:
    frames: int = 0
    bytes: int = 0
    seconds: float = 0.0
    lateness_s: list[float] = field(default_factory=list)

    def percentile(self, fraction: float) -> float:
        ordered = sorted(self.lateness_s)
        if not ordered:
            return 0.0
        return ordered[min(len(ordered) - 1, max(0, math.ceil(fraction * len(ordered)) - 1))]


class Player:
    def __init__(self, options: PlayOptions, show: Callable[[str], None] | None = None):
        if not options.rate > 0:
            raise RecordError(f"--rate {options.rate:g} is not a positive number")
        self.options = options
        self.show = show
        self.totals = PlayTotals()
        self.server = vorn_core.Server()
        self._session: RecordedSession | None = None
        self._name = ""
        self._next_pass = 0.0  # when a loop's next pass may begin, on the monotonic clock

    def run(self) -> PlayTotals:
        started = time.monotonic()
        try:
            with Recording(self.options.path) as recording:
                while True:
                    played = self._pass(recording)
                    if not self.options.loop or not played:
                        break
        except KeyboardInterrupt:
            pass
        finally:
            self.server.destroy()
            self.totals.seconds = time.monotonic() - started
        return self.totals

    def _pass(self, recording: Recording) -> int:
        """Plays the frames once; the count played. A pass that follows another
        begins one mean frame interval after the other's last frame, so that
        the last frame is not replaced by the first at once."""
        first_log = last_log = 0
        first_wall = due = 0.0
        played = 0
        for frame in recording.frames(self.options.start_s, self.options.end_s):
            if frame.session is not self._session:
                self._create(frame.session)
            if not played:
                first_log, first_wall = frame.log_time, max(time.monotonic(), self._next_pass)
            last_log = frame.log_time
            due = first_wall + (frame.log_time - first_log) / 1e9 / self.options.rate
            pause = due - time.monotonic()
            if pause > 0:
                time.sleep(pause)
            self._publish(frame)
            self.totals.lateness_s.append(time.monotonic() - due)
            played += 1
            if self.show is not None:
                self.show(self.status(frame))
        # a recording of one frame has no interval: it repeats once a second
        interval_s = (last_log - first_log) / 1e9 / (played - 1) if played > 1 else 1.0
        self._next_pass = due + interval_s / self.options.rate
        return played

    def _create(self, session: RecordedSession) -> None:
        self.server.destroy()
        name = self.options.name or session.region
        if not create_region(self.server, name, session.directory):
            raise RecordError(f"cannot create region {name!r}: {self.server.last_error}")
        self._session, self._name = session, name

    def _publish(self, frame: RecordedFrame) -> None:
        server = self.server
        handle = server.begin_frame()
        for record in frame.records:
            if not server.append_buffer(
                handle, record.stream.descriptor.id, record.data, record.elem_count
            ):
                raise RecordError(f"frame {frame.frame_id}: {server.last_error}")
        if not server.publish_frame(handle, frame.sim_time):
            raise RecordError(f"frame {frame.frame_id}: {server.last_error}")
        self.totals.frames += 1
        self.totals.bytes += sum(record.data.nbytes for record in frame.records)

    def status(self, frame: RecordedFrame) -> str:
        return (
            f"vorn-play {self._name}: {self.totals.frames} frames  sim_time {frame.sim_time:.3f}  "
            f"late by {self.totals.lateness_s[-1] * 1e3:.1f} ms"
        )
