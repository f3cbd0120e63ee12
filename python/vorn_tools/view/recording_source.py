"""A recording made by vorn-record, played through the viewer's live path: each
recorded session becomes a Directory and its frames come at the pace they were
recorded, at most one a period and always the newest one that is due, as a live
region's would."""

from __future__ import annotations

import time
from collections.abc import Callable, Generator, Iterable
from typing import TYPE_CHECKING

import vorn_core
from vorn_tools.stream_kinds import encode
from vorn_tools.view.region_source import Directory, Event, Frame

SAME_TIME_S = 1e-6  # times closer than this are one: sums of periods drift by rounding

if TYPE_CHECKING:
    from vorn_core import StreamInfo
    from vorn_tools.record.reader import RecordedFrame, RecordedSession, RecordedStream


def stream_info(stream: RecordedStream) -> StreamInfo:
    """A recorded stream as a live region's directory lists it. The kind the
    recorder took (from the stream's extra or its command line) goes into the
    extra, so that the viewer shows the stream as the recorder understood it."""
    descriptor = stream.descriptor
    info: StreamInfo = {
        "id": descriptor.id,
        "name": stream.name,
        "dtype": vorn_core.dtype_to_string(descriptor.dtype_code),
        "dtype_code": descriptor.dtype_code,
        "components": descriptor.components,
        "layout": vorn_core.layout_to_string(descriptor.layout_code),
        "bytes_per_elem": descriptor.bytes_per_elem,
    }
    extra = descriptor.extra if stream.kind is None else encode(stream.kind)
    if extra:
        info["extra"] = extra
    return info


def directory(session: RecordedSession) -> Directory:
    streams = sorted(session.streams.values(), key=lambda stream: stream.descriptor.id)
    return Directory(session.region, session.session_id, [stream_info(s) for s in streams])


def frame(recorded: RecordedFrame) -> Frame:
    records = {record.stream.name: bytes(record.data) for record in recorded.records}
    counts = {record.stream.name: record.elem_count for record in recorded.records}
    return Frame(recorded.frame_id, recorded.sim_time, records, counts)


def played(
    frames: Iterable[RecordedFrame],
    max_rate: float,
    clock: Callable[[], float] = time.monotonic,
    sleep: Callable[[float], None] = time.sleep,
) -> Generator[Event]:
    """The recording's events at their recorded pace. A frame is held back until
    the next one is due: when that comes before the frame could be sent, the
    newer frame takes its place."""
    period = 1.0 / max_rate
    start = clock()
    first_log: int | None = None
    session: RecordedSession | None = None
    held: RecordedFrame | None = None
    held_due = next_send = start

    def send(until: float) -> Generator[Event]:
        nonlocal next_send
        assert held is not None
        pause = until - clock()
        if pause > 0:
            sleep(pause)
        next_send = clock() + period
        yield frame(held)

    for recorded in frames:
        if first_log is None:
            first_log = recorded.log_time
        due = start + (recorded.log_time - first_log) / 1e9
        later = due - max(held_due, next_send) > SAME_TIME_S
        if held is not None and (recorded.session is not session or later):
            yield from send(max(held_due, next_send))
            held = None
        if recorded.session is not session:
            session = recorded.session
            yield directory(session)
        held, held_due = recorded, due
    if held is not None:
        yield from send(max(held_due, next_send))
