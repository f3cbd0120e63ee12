"""The exporter's wait for the next frame of its region."""

import time

from common import publish
from vorn_tools.bridge.frame_wait import wait_for_new_frame


def test_the_wait_returns_only_frames_other_than_the_last_one_and_times_out_without_them(
    server, client
):
    started = time.monotonic()
    assert wait_for_new_frame(client, 0, 0.05) is None
    assert time.monotonic() - started >= 0.05
    publish(server, sim_time=1.0)
    publish(server, sim_time=2.0)
    frame = wait_for_new_frame(client, 0, 0.05)
    assert frame["__metadata__"]["frame_id"] == 2 and frame["__metadata__"]["sim_time"] == 2.0
    assert wait_for_new_frame(client, 2, 0.05) is None
    publish(server, sim_time=3.0)
    assert wait_for_new_frame(client, 2, 0.05)["__metadata__"]["sim_time"] == 3.0
