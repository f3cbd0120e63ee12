"""Follows a region as any consumer does and hands each intact frame to a writer thread.

The reading thread waits with wait_frame_by_id, copies each record into the message
it becomes, and keeps the copy only when frame_intact says the producer did
not rewrite the slot meanwhile. A reader sees only the newest frame, so
whenever the recorder falls behind, frame numbers go missing: each run of
them is counted and written into the file as a gap. The writer thread takes
the copies in order; while it is behind by more than QUEUE_BYTES, new frames
are let go (and counted) instead of slowing anything down, the producer least
of all, which never waits for a reader.

A producer that is gone is let go of, and waited for again, so that one that
restarts with a larger geometry can create its region. A producer session
that differs from the last one (a restart, perhaps with another directory)
goes on in new channels of the same file.
"""

import queue
import threading
import time
from dataclasses import dataclass
from pathlib import Path

import vorn_core
from vorn_tools.bridge.region_directory import directory_of, records
from vorn_tools.record import foxglove, layout
from vorn_tools.record.errors import RecordError
from vorn_tools.record.progress import Progress, megabytes
from vorn_tools.record.writer import Frame, RecordingWriter, Session
from vorn_tools.stream_kinds import Flags, ImageKind, Kind, PointsKind, check_elements, resolve

WAIT_SLICE_S = 0.05
OPEN_RETRY_S = 0.1
QUEUE_BYTES = 256 << 20


@dataclass(frozen=True)
class Options:
    region: str
    path: Path
    duration_s: float | None = None
    frames: int | None = None
    compression: str = "none"
    split_size: int | None = None
    split_duration_s: float | None = None
    wait: bool = False
    flags: Flags = Flags({}, {})


@dataclass
class Totals:
    frames: int = 0
    bytes: int = 0
    skipped: int = 0
    sessions: int = 0
    seconds: float = 0.0


def session_of(client: vorn_core.Client, region: str, flags: Flags) -> Session:
    """The session the client's region holds now, each stream encoded as its kind says."""
    streams = client.get_streams_info()
    unknown = flags.unknown(streams)
    if unknown:
        raise RecordError(f"region {region!r} has no stream named {', '.join(map(repr, unknown))}")
    kinds: dict[int, Kind] = {}
    encoders: dict[int, foxglove.ImageMessage | foxglove.PointsMessage | None] = {}
    frame_ids = []
    for stream in streams:
        try:
            kind = resolve(stream, flags)
        except ValueError as error:
            raise RecordError(str(error)) from None
        if kind is None:
            continue
        kinds[stream["id"]] = kind
        if isinstance(kind, ImageKind):
            frame_id = kind.frame_id or region
            encoders[stream["id"]] = foxglove.ImageMessage(kind, frame_id)
        elif isinstance(kind, PointsKind):
            frame_id = kind.frame_id or region
            encoders[stream["id"]] = foxglove.PointsMessage(
                kind, frame_id, stream["bytes_per_elem"]
            )
        else:
            continue
        frame_ids.append(frame_id)
    session_id = client.get_header_info()["session_id"]
    return Session(region, session_id, directory_of(client), encoders, kinds, tuple(frame_ids))


class _WriterThread(threading.Thread):
    """Writes sessions and frames in the order they came; the first failure stops it."""

    def __init__(self, writer: RecordingWriter):
        super().__init__(name="vorn-record writer", daemon=True)
        self.writer = writer
        self.items: queue.SimpleQueue[Session | Frame | None] = queue.SimpleQueue()
        self.queued = 0
        self.error: RecordError | None = None
        self._lock = threading.Lock()

    def offer(self, frame: Frame) -> bool:
        with self._lock:
            if self.queued > QUEUE_BYTES:
                return False
            self.queued += frame.nbytes
        self.items.put(frame)
        return True

    def run(self) -> None:
        while (item := self.items.get()) is not None:
            if self.error is not None:
                continue
            try:
                if isinstance(item, Session):
                    self.writer.begin_session(item, time.time_ns())
                else:
                    self.writer.write(item)
            except RecordError as error:
                self.error = error
            if isinstance(item, Frame):
                with self._lock:
                    self.queued -= item.nbytes


def open_region(name: str, wait: bool, until: float) -> vorn_core.Client | None:
    """A client on the region; None when waiting ran out of time. Without wait, a
    region that cannot be opened is an error."""
    while True:
        client = vorn_core.Client()
        if client.open(name) and client.producer_alive():
            return client
        reason = client.last_error or f"region {name!r} has no live producer"
        client.close()
        if not wait:
            raise RecordError(reason)
        if time.monotonic() >= until:
            return None
        time.sleep(OPEN_RETRY_S)


class Recorder:
    def __init__(self, options: Options, progress: Progress | None = None):
        self.options = options
        self.progress = progress
        self.totals = Totals()
        self.writer = RecordingWriter(
            options.path, options.compression, options.split_size, options.split_duration_s
        )
        self.thread = _WriterThread(self.writer)
        self._client: vorn_core.Client | None = None
        self._session: Session | None = None
        self._known: set[int] = set()
        self._last_frame_id: int | None = None
        self._started = time.monotonic()
        self._until = self._started + (
            options.duration_s if options.duration_s is not None else float("inf")
        )

    def run(self) -> Totals:
        """Records until the frame count or the duration is reached, or KeyboardInterrupt
        (which ends the recording as completely as the end of its duration does)."""
        self.thread.start()
        try:
            self._client = open_region(self.options.region, self.options.wait, self._until)
            while not self._done():
                self._turn()
        except KeyboardInterrupt:
            pass
        finally:
            if self._client is not None:
                self._client.close()
            self.thread.items.put(None)
            self.thread.join()
            self.totals.seconds = time.monotonic() - self._started
            if self.thread.error is None:
                self.writer.close()
            if self.progress is not None:
                self.progress.close()
        if self.thread.error is not None:
            raise self.thread.error
        return self.totals

    def _done(self) -> bool:
        if self.thread.error is not None:
            return True
        frames = self.options.frames
        return (
            frames is not None and self.totals.frames >= frames
        ) or time.monotonic() >= self._until

    def _turn(self) -> None:
        if self.progress is not None and self.progress.due():
            self.progress.show(self.status())
        if self._client is None:
            self._client = open_region(
                self.options.region, True, min(self._until, time.monotonic() + OPEN_RETRY_S)
            )
            return
        frame = self._client.wait_frame_by_id(WAIT_SLICE_S)
        if frame is None:
            if not self._client.producer_alive():
                self._client.close()
                self._client = None
            return
        metadata = frame["__metadata__"]
        if self._session is None or metadata["session_id"] != self._session.session_id:
            self._begin_session()
            if self._session is None or metadata["session_id"] != self._session.session_id:
                return  # the frame was read before the region changed again
        self._record(frame)

    def _begin_session(self) -> None:
        assert self._client is not None
        self._client.refresh_static()
        self._session = session_of(self._client, self.options.region, self.options.flags)
        self._known = {stream.id for stream in self._session.directory.streams}
        self._last_frame_id = None
        self.totals.sessions += 1
        self.thread.items.put(self._session)

    def _record(self, frame: "vorn_core.StampedFrameById") -> None:
        assert self._client is not None and self._session is not None
        log_time = time.time_ns()
        metadata = frame["__metadata__"]
        encoders, kinds = self._session.encoders, self._session.kinds
        copies = []
        for stream_id, elem_count, data in records(frame):
            if stream_id not in self._known:
                continue  # a record of a stream the directory lacks: no channel takes it
            encoder = encoders.get(stream_id)
            if encoder is None:
                message = bytes(data)
            else:
                head, tail = encoder.around(log_time, data.nbytes)
                message = b"".join((head, data, tail))
            copies.append((stream_id, elem_count, message))
        if not self._client.frame_intact(frame):
            return  # rewritten while it was copied: its number joins the next gap
        for stream_id, elem_count, _ in copies:
            if isinstance(kinds.get(stream_id), ImageKind):
                try:
                    check_elements(self._name(stream_id), kinds[stream_id], elem_count)
                except ValueError as error:
                    raise RecordError(str(error)) from None
        frame_id = metadata["frame_id"]
        last = self._last_frame_id
        skipped = frame_id - last - 1 if last is not None and frame_id > last else 0
        copy = Frame(log_time, frame_id, metadata["sim_time"], skipped, copies)
        if not self.thread.offer(copy):
            return  # the writer is behind: this one joins the next gap
        self._last_frame_id = frame_id
        self.totals.frames += 1
        self.totals.bytes += copy.nbytes
        self.totals.skipped += skipped

    def _name(self, stream_id: int) -> str:
        assert self._session is not None
        return layout.stream_name(
            next(s for s in self._session.directory.streams if s.id == stream_id)
        )

    def status(self) -> str:
        elapsed = max(time.monotonic() - self._started, 1e-9)
        waiting = (
            "" if self._client is not None else f"  waiting for region {self.options.region!r}"
        )
        return (
            f"vorn-record {self.options.region}: {self.totals.frames} frames  "
            f"{self.totals.bytes / elapsed / 1e6:.1f} MB/s  skipped {self.totals.skipped}  "
            f"file {megabytes(self.writer.size)}{waiting}"
        )
