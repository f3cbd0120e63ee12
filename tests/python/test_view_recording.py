"""vorn-view FILE.mcap: a recording's sessions and frames through the live path,
at the recorded pace and the viewer's rate."""

import re
import signal
from dataclasses import dataclass, field

import pytest

from bridge_processes import wait_until
from view_required import require_record, require_rerun
from vorn_tools.view.recording_source import played
from vorn_tools.view.region_source import Directory, Frame


@dataclass(frozen=True)
class Session:
    region: str
    session_id: int
    streams: dict = field(default_factory=dict)


@dataclass(frozen=True)
class Recorded:
    session: Session
    frame_id: int
    sim_time: float
    log_time: int
    records: tuple = ()


class Clock:
    """Time that passes only when the player sleeps."""

    def __init__(self):
        self.now = 0.0
        self.slept = []

    def __call__(self) -> float:
        return self.now

    def sleep(self, seconds: float) -> None:
        self.slept.append(seconds)
        self.now += seconds


def recorded(session: Session, ids, every_ns: int, start_ns: int = 0):
    return [Recorded(session, i, i / 100, start_ns + i * every_ns) for i in ids]


def events_of(frames, max_rate: float):
    clock = Clock()
    sent = []
    for event in played(frames, max_rate, clock, clock.sleep):
        sent.append((round(clock.now, 6), event))
    return sent


@pytest.mark.parametrize(
    "every_ms, max_rate, ids",
    [
        (10, 10, [0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 99]),  # 100 Hz shown at 10: the newest due
        (200, 10, [0, 1, 2, 3, 4]),  # 5 Hz is under the rate: every frame, at its own pace
    ],
    ids=["faster than the rate", "slower than the rate"],
)
def test_frames_come_at_the_recorded_pace_and_at_most_at_the_rate(every_ms, max_rate, ids):
    session = Session("robot", 7)
    count = 100 if every_ms == 10 else 5
    sent = events_of(recorded(session, range(count), every_ms * 1_000_000, 10**18), max_rate)
    assert isinstance(sent[0][1], Directory) and sent[0][1].session_id == 7
    frames = [(when, event) for when, event in sent if isinstance(event, Frame)]
    assert [event.frame_id for _, event in frames] == ids
    times = [when for when, _ in frames]
    assert all(b - a >= 1 / max_rate - 1e-9 for a, b in zip(times, times[1:], strict=False))
    for when, event in frames:  # never before the frame's recorded time
        assert when >= event.frame_id * every_ms / 1000 - 1e-9


def test_each_session_is_a_new_directory_before_its_frames():
    first, second = Session("robot", 1), Session("robot", 2)
    frames = recorded(first, range(3), 500_000_000) + recorded(second, range(3, 5), 500_000_000)
    kinds = [
        (type(event).__name__, getattr(event, "session_id", None) or event.frame_id)
        for _, event in events_of(frames, 10)
    ]
    assert kinds == [
        ("Directory", 1),
        ("Frame", 0),
        ("Frame", 1),
        ("Frame", 2),
        ("Directory", 2),
        ("Frame", 3),
        ("Frame", 4),
    ]


def test_a_recording_plays_through_the_live_path(view_processes, region_name, tmp_path):
    require_rerun()
    require_record()
    producer = view_processes.producer(region_name)
    wait_until(lambda: "ready" in producer.stdout(), "the producer")
    path = tmp_path / "run.mcap"
    view_processes.record(region_name, path, frames=20)
    assert producer.stop(signal.SIGTERM) == 0
    viewer = view_processes.viewer(str(path), "--port", "0", "--max-rate", "50")
    wait_until(lambda: "the recording ended" in viewer.stdout(), "the recording to play", 90)
    out = viewer.stdout()
    listing = re.search(r"region '([^']*)' session ([0-9a-f]{16}): ([^\n]*)", out)
    assert listing and listing[1] == region_name, out
    assert listing[3] == "camera (image), cloud (points), pose (signal), blob (undecided)"
    shown = re.search(rf"session {listing[2]}: (\d+) frames shown", out)
    assert shown and 0 < int(shown[1]) <= 20, out
    assert viewer.stop(signal.SIGINT) == 0
    assert viewer.stdout().splitlines()[-1] == "vorn-view: stopped"
