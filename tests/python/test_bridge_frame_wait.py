"""The exporter's wait for the next frame of its region."""

import time

import vorn_core
from vorn_tools.bridge.frame_wait import wait_for_new_frame

STREAMS = [{"id": 1, "name": "n", "dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}]


def publish(server, sim_time):
    frame = server.begin_frame()
    assert server.append_stream(frame, 1, b"x", 1)
    assert server.publish_frame(frame, sim_time)


def test_the_wait_returns_only_frames_other_than_the_last_one_and_times_out_without_them(region_name):
    server = vorn_core.Server()
    assert server.create(region_name, streams=STREAMS)
    client = vorn_core.Client()
    assert client.open(region_name)
    try:
        started = time.monotonic()
        assert wait_for_new_frame(client, 0, 0.05) is None
        assert time.monotonic() - started >= 0.05
        publish(server, 1.0)
        publish(server, 2.0)
        frame = wait_for_new_frame(client, 0, 0.05)
        assert frame["__metadata__"]["frame_id"] == 2 and frame["__metadata__"]["sim_time"] == 2.0
        assert wait_for_new_frame(client, 2, 0.05) is None
        publish(server, 3.0)
        assert wait_for_new_frame(client, 2, 0.05)["__metadata__"]["sim_time"] == 3.0
    finally:
        client.close()
        server.destroy()
