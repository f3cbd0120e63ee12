"""A directory belongs to the creation that wrote it: typed reads never type a
frame by another creation's directory, and refresh_static keeps only a
directory that one creation wrote whole.

A region created anew in place under its name (the client holds it, so the
memory is reused) is the case: the same directory size, other names and types.
"""

import time

import numpy as np
import pytest

import vorn_core
from region_format import mapped
from worker_processes import Flag, ProcessGroup

ELEMENTS = 14
TEMPS = {
    "id": 1,
    "name": "temps",
    "dtype_code": vorn_core.DT_F32,
    "components": ELEMENTS,
    "bytes_per_elem": 4 * ELEMENTS,
}
COUNT = {
    "id": 1,
    "name": "count",
    "dtype_code": vorn_core.DT_U32,
    "components": ELEMENTS,
    "bytes_per_elem": 4 * ELEMENTS,
}
DIRECTORIES = {"temps": (TEMPS, np.float32), "count": (COUNT, np.uint32)}


def create(server, region_name, stream):
    assert server.create(region_name, slots=2, streams=[stream]), server.last_error


def publish(server, dtype):
    frame = server.begin_frame()
    data = np.arange(1, ELEMENTS + 1, dtype=dtype)
    assert server.append_stream(frame, 1, data.tobytes(), 1)
    assert server.publish_frame(frame, 1.0)


def wait(client):
    return client.wait_frame(5.0)


def read_into(client):
    frame = {}
    return frame if client.read_frame_into(frame) else None


@pytest.mark.parametrize(
    "read",
    [vorn_core.Client.read_frame, wait, read_into],
    ids=["read_frame", "wait_frame", "read_frame_into"],
)
def test_a_region_created_anew_is_read_with_the_new_creations_directory(region_name, read):
    server = vorn_core.Server()
    create(server, region_name, TEMPS)
    client = vorn_core.Client()
    assert client.open(region_name)
    publish(server, np.float32)
    first = np.asarray(read(client)["temps"]["data"]).ravel()
    assert np.array_equal(first, np.arange(1, ELEMENTS + 1, dtype=np.float32))
    assert client.directory_reloads == 0
    del first

    create(server, region_name, COUNT)
    publish(server, np.uint32)
    frame = read(client)
    assert [key for key in frame if key != "__metadata__"] == ["count"]
    view = frame["count"]["data"]
    assert view.format == "I"
    assert np.array_equal(np.asarray(view).ravel(), np.arange(1, ELEMENTS + 1, dtype=np.uint32))
    assert client.directory_reloads == 1
    assert client.last_error == ""
    assert [stream["name"] for stream in client.get_streams_info()] == ["count"]
    del frame, view
    client.close()
    server.destroy()


def test_a_directory_written_after_the_client_opened_is_loaded_before_a_frame_is_typed(
    region_name,
):
    """A client that opens while a creation is under way (session 0, directory
    not yet written) has no directory; its first typed read loads it."""
    server = vorn_core.Server()
    create(server, region_name, TEMPS)
    with mapped(region_name) as region:
        finished = region.header()
        region.set_header(session_id=0, static_gen=0, static_bytes=0, static_hash=0)
        client = vorn_core.Client()
        assert client.open(region_name)
        assert not client.refresh_static()
        assert client.get_streams_info() == []
        region.set_header(
            **{
                key: finished[key]
                for key in ("static_bytes", "static_hash", "static_gen", "session_id")
            }
        )
    publish(server, np.float32)
    frame = client.read_frame()
    assert frame["temps"]["data"].format == "f"
    assert client.directory_reloads == 1
    assert client.refresh_static()
    del frame
    client.close()
    server.destroy()


def test_a_frame_whose_creation_has_no_whole_directory_is_refused_with_a_reason(region_name):
    """The frame is whole and of the session the header names, but the
    directory beside it is still being written (generation 0 over its bytes)."""
    server = vorn_core.Server()
    create(server, region_name, TEMPS)
    client = vorn_core.Client()
    assert client.open(region_name)
    create(server, region_name, COUNT)
    publish(server, np.uint32)
    with mapped(region_name) as region:
        region.set_header(static_gen=0)
        assert client.read_frame() is None
        assert client.last_error.startswith("the region was created anew")
        region.set_header(static_gen=1)
    assert client.read_frame()["count"]["data"].format == "I"
    assert client.last_error == ""
    client.close()
    server.destroy()


# --- refreshes racing creations, in two processes -------------------------------------------------

# Two directories of the same size, told apart by every name and type in them.
WIDE = 40


def wide_directory(prefix: str, dtype_code: int) -> list[dict]:
    return [
        {
            "id": i,
            "name": f"{prefix}{i:02d}",
            "dtype_code": dtype_code,
            "components": 1,
            "bytes_per_elem": 4,
        }
        for i in range(WIDE)
    ]


WIDE_DIRECTORIES = [wide_directory("a", vorn_core.DT_F32), wide_directory("b", vorn_core.DT_U32)]


def recreate(region_name: str, ready, stop) -> int:
    server = vorn_core.Server()
    creations = 0
    while not stop.is_set():
        assert server.create(region_name, streams=WIDE_DIRECTORIES[creations % 2])
        creations += 1
        ready.set()
    server.destroy()
    return creations


def listed(streams: list[dict]) -> list[tuple]:
    return [(s["id"], s["name"], s["dtype_code"]) for s in streams]


def test_refresh_static_is_true_only_for_one_creations_whole_directory(region_name):
    wanted = [listed(directory) for directory in WIDE_DIRECTORIES]
    ready, stop = Flag(), Flag()
    with ProcessGroup() as group:
        creator = group.start(recreate, region_name, ready, stop)
        ready.wait(60)
        client = vorn_core.Client()
        # Between two creations the name is gone while no client holds it.
        assert any(client.open(region_name) for _ in range(10000)), client.last_error
        refreshed, whole, tries = 0, 0, 0
        wrong = []
        # A refresh succeeds only between two creations, which a loaded
        # machine makes rare: it keeps trying until enough have, or a bound.
        give_up = time.monotonic() + 60
        while (tries < 20000 or refreshed < 20) and time.monotonic() < give_up:
            tries += 1
            if not client.refresh_static():
                continue
            refreshed += 1
            streams = listed(client.get_streams_info())
            if streams in wanted:
                whole += 1
            elif len(wrong) < 5:
                wrong.append(streams[:3])
        stop.set()
        assert creator.result(timeout=120) > 1
        client.close()
    assert refreshed > 0
    assert whole == refreshed, f"{refreshed - whole} of {refreshed} refreshes kept {wrong}"
