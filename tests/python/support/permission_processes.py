"""Processes that act as another user: each starts as root, with the module
already loaded, and gives up root for good (every uid and gid becomes
nobody's, supplementary groups are dropped) before it touches a region."""

import os
from typing import Any

import vorn_core
from common import make_server, publish
from region_format import mapped, region_path
from worker_processes import Flag, Stages

NOBODY = 65534
CREATED = 1


def become_nobody() -> None:
    os.setgroups([])
    os.setgid(NOBODY)
    os.setuid(NOBODY)
    assert os.getresuid() == (NOBODY,) * 3 and os.getresgid() == (NOBODY,) * 3


def approaches(name: str) -> dict[str, Any]:
    """What the module and a plain read achieve on the region called name: for each
    of the module's approaches True, or the reason it was refused."""
    client, inspector, server = vorn_core.Client(), vorn_core.Inspector(), vorn_core.Server()
    outcome: dict[str, Any] = {
        "client_open": client.open(name) or client.last_error,
        "inspector_open": inspector.open(name) or inspector.last_error,
        "server_create": server.create(name) or server.last_error,
    }
    try:
        os.close(os.open(region_path(name), os.O_RDONLY))
        outcome["plain_read"] = True
    except PermissionError:
        outcome["plain_read"] = False
    return outcome


def approach_as_nobody(name: str) -> dict[str, Any]:
    become_nobody()
    return approaches(name)


def hold_as_nobody(name: str, stages: Stages, let_go: Flag) -> bool:
    """Creates a region as nobody, publishes a frame, and holds it until
    let_go; returns whether the region was still its own, unchanged, then."""
    become_nobody()
    os.umask(0)
    server = make_server(name, slots=2, reader_slots=2, frame_bytes_cap=256)
    publish(server, [(1, b"nobody's", 1)], sim_time=2.5)
    before = server.get_header_info()
    stages.reach(0, CREATED)
    let_go.wait(60)
    client = vorn_core.Client()
    opened = client.open(name)
    frame = client.get_latest_frame() if opened else None
    unchanged = (
        frame is not None
        and server.get_header_info() == before | {"readers_connected": 1}
        and bytes(frame["stream_1"]["data"]) == b"nobody's"
    )
    client.close()
    server.destroy()
    return unchanged


def plant_as_nobody(path: str, target: str | None) -> None:
    """Puts a file of nobody's at path: a symlink to target, or a plain file
    large enough to hold any region the test asks for."""
    become_nobody()
    if target is None:
        with open(path, "wb") as planted:
            planted.write(bytes(1 << 20))
    else:
        os.symlink(target, path)


def mode_of_region_made_under_umask_0(name: str) -> int:
    os.umask(0)
    server = vorn_core.Server()
    assert server.create(name, frame_bytes_cap=256)
    with mapped(name):
        mode = os.stat(region_path(name)).st_mode & 0o777
    server.destroy()
    return mode
