"""A stream may be called anything, "__metadata__" included: every frame dict
keeps the frame's metadata under "__metadata__", and such a stream is keyed
"stream_<id>", as a stream the directory does not name is.
"""

import pytest

import vorn_core

STREAMS = [
    {
        "id": 5,
        "name": "__metadata__",
        "dtype_code": vorn_core.DT_U8,
        "components": 1,
        "bytes_per_elem": 1,
    },
    {"id": 6, "name": "pts", "dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1},
]

READS = {
    "get_latest_frame": lambda client: client.get_latest_frame(),
    "read_frame": lambda client: client.read_frame(),
    "wait_frame": lambda client: client.wait_frame(1.0),
    "read_frame_into": lambda client: reused(client),
}


def reused(client):
    frame = {}
    assert client.read_frame_into(frame)
    return frame


@pytest.fixture
def server_arguments():
    return {"streams": STREAMS}


@pytest.mark.parametrize("read", list(READS))
def test_a_stream_named_like_the_metadata_key_leaves_the_metadata_in_place(server, client, read):
    assert server.publish({5: b"meta", 6: b"xy"}, 3.0), server.last_error
    frame = READS[read](client)
    assert frame is not None
    assert frame["__metadata__"]["frame_id"] == 1
    assert frame["__metadata__"]["sim_time"] == 3.0
    assert bytes(frame["stream_5"]["data"]) == b"meta"
    assert bytes(frame["pts"]["data"]) == b"xy"
    assert set(frame) == {"__metadata__", "stream_5", "pts"}
