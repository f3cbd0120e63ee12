"""Helpers the Python tests share: a stream to create regions with, and the
few steps almost every test takes (create a server, open a client, publish a
frame). The fixtures built on them are in conftest.py."""

import itertools
import os
import secrets
import types
from collections.abc import Iterable
from typing import Any

import vorn_core

_counter = itertools.count()

# The start of the reason of a skip that is no failure to run: the test is
# about another system, or about a build this run does not test. Under
# CI=true every other skip fails (conftest.py).
DOES_NOT_APPLY = "does not apply here: "


def unique_region_name(label: str = "t") -> str:
    """A region name that no other test, process or run uses."""
    return f"vorn-{label}-{os.getpid()}-{next(_counter)}-{secrets.token_hex(4)}"


# The keys of a header report, in order.
HEADER_INFO_KEYS = [
    "magic",
    "version_major",
    "version_minor",
    "session_id",
    "slots",
    "frame_bytes_cap",
    "reader_slots",
    "control_per_reader",
    "frame_seq",
    "readers_connected",
]
POINTS = {"id": 1, "name": "pts", "dtype_code": 3, "components": 1, "bytes_per_elem": 1}
# A stream of plain bytes (u8), whose frames read as byte views.
RAW_BYTES = {"id": 1, "name": "raw", "dtype_code": 3, "components": 1, "bytes_per_elem": 1}


def make_server(region_name: str, **arguments: Any) -> vorn_core.Server:
    server = vorn_core.Server()
    assert server.create(region_name, **arguments)
    return server


def opened(region_name: str) -> vorn_core.Client:
    client = vorn_core.Client()
    assert client.open(region_name)
    return client


def publish(
    server: vorn_core.Server,
    records: Iterable[tuple[int, bytes, int]] = ((1, b"abc", 3),),
    sim_time: float = 0.5,
) -> types.CapsuleType:
    """Publishes one frame of (stream_id, data, elem_count) records and returns its handle."""
    frame = server.begin_frame()
    for stream_id, data, elem_count in records:
        assert server.append_stream(frame, stream_id, data, elem_count)
    assert server.publish_frame(frame, sim_time)
    return frame
