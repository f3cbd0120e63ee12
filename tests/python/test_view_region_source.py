"""The viewer's reading of a live region: the newest frame at most once a
period, and each directory before its frames."""

from common import POINTS
from vorn_tools.view.region_source import Directory, Frame, RegionSource


def test_the_source_sleeps_out_the_period_and_then_takes_the_newest_frame(open_pair, region_name):
    server, _ = open_pair([POINTS])
    now = [0.0]
    slept = []

    def publish(k: int) -> None:
        frame = server.begin_frame()
        assert server.append_stream(frame, POINTS["id"], bytes([k]) * POINTS["bytes_per_elem"], 1)
        assert server.publish_frame(frame, k / 10)

    def sleep(seconds: float) -> None:
        # While the viewer sleeps, the producer publishes two frames more.
        slept.append(seconds)
        publish(len(slept) * 10 + 1)
        publish(len(slept) * 10 + 2)
        now[0] += seconds

    source = RegionSource(region_name, 4.0, False, print, lambda: now[0], sleep)
    publish(1)
    events = source.events()
    directory = next(events)
    assert isinstance(directory, Directory) and directory.streams[0]["name"] == POINTS["name"]
    got = [next(events) for _ in range(3)]
    events.close()
    assert all(isinstance(frame, Frame) for frame in got)
    assert [frame.sim_time for frame in got] == [0.1, 1.2, 2.2]  # the newest after each sleep
    assert slept == [0.25, 0.25]  # a whole period after each frame sent
    assert got[1].records[POINTS["name"]] == bytes([12]) * POINTS["bytes_per_elem"]
