"""A live region read as a consumer: its directory, then its newest frames at a
bounded rate, across producer restarts.

A restart shows as a new directory: the producer that held the region is gone
and a new one created the region again, with a new session id and perhaps
other streams. The source waits for it and announces the new directory before
its frames.
"""

from __future__ import annotations

import time
from collections.abc import Callable, Generator, Iterator
from dataclasses import dataclass
from typing import TYPE_CHECKING

import vorn_core

if TYPE_CHECKING:
    from vorn_core import StampedFrame, StreamInfo

WAIT_SLICE_S = 0.25  # how long one wait_frame may block before the producer is looked at
OPEN_RETRY_S = 0.1


class RegionMissing(Exception):
    """The region cannot be opened; the message is the module's reason."""


@dataclass(frozen=True)
class Directory:
    """The streams of one producer's region."""

    region: str
    session_id: int
    streams: list[StreamInfo]


@dataclass(frozen=True)
class Frame:
    """A frame whose stream data was copied out of the region and found intact."""

    frame_id: int
    sim_time: float
    records: dict[str, bytes]  # stream name -> the record's bytes
    elem_counts: dict[str, int]


Event = Directory | Frame


def copy_frame(frame: StampedFrame) -> Frame:
    metadata = frame["__metadata__"]
    records: dict[str, bytes] = {}
    counts: dict[str, int] = {}
    for key in frame:
        if key != "__metadata__":
            entry = frame[key]
            records[key] = entry["data"].tobytes()
            counts[key] = entry["elem_count"]
    return Frame(metadata["frame_id"], metadata["sim_time"], records, counts)


class RegionSource:
    """Reads one region; events() yields a Directory, then its Frames, then the
    next producer's Directory and so on, until the caller stops iterating."""

    def __init__(
        self,
        region: str,
        max_rate: float,
        wait: bool,
        say: Callable[[str], None],
        clock: Callable[[], float] = time.monotonic,
        sleep: Callable[[float], None] = time.sleep,
    ) -> None:
        self.region = region
        self.period = 1.0 / max_rate
        self.wait = wait
        self.say = say
        self.clock = clock
        self.sleep = sleep
        self.client = vorn_core.Client()

    def _open(self, wait: bool) -> Directory:
        announced = False
        while not self.client.open(self.region):
            if not wait:
                raise RegionMissing(self.client.last_error)
            if not announced:
                self.say(f"waiting for region {self.region!r} ({self.client.last_error})")
                announced = True
            time.sleep(OPEN_RETRY_S)
        header = self.client.get_header_info()
        return Directory(self.region, header["session_id"], self.client.get_streams_info())

    def events(self) -> Generator[Event]:
        directory = self._open(self.wait)
        try:
            while True:
                yield directory
                yield from self._frames(directory)
                self.client.close()
                self.say(f"the producer of {self.region!r} stopped; waiting for it to come back")
                directory = self._next_session(directory.session_id)
        finally:
            self.client.close()

    def _next_session(self, gone: int) -> Directory:
        """The region of a new producer. The region of a producer that died stays
        openable, its session unchanged, while another consumer holds it; that
        one is passed over until a new producer replaces it."""
        while True:
            directory = self._open(True)
            if directory.session_id != gone:
                return directory
            self.client.close()
            time.sleep(OPEN_RETRY_S)

    def _frames(self, directory: Directory) -> Iterator[Frame]:
        """The newest frame at most once a period, until the producer is gone."""
        next_at = self.clock()
        while True:
            pause = next_at - self.clock()
            if pause > 0:
                self.sleep(pause)
            frame = self.client.wait_frame(WAIT_SLICE_S)
            if frame is None:
                if not self.client.producer_alive():
                    return
                continue
            if frame["__metadata__"]["session_id"] != directory.session_id:
                return
            copied = copy_frame(frame)
            if not self.client.frame_intact(frame):
                continue  # the producer wrote that slot again while it was copied
            next_at = self.clock() + self.period
            yield copied
