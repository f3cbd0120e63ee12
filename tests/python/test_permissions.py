"""Regions of one user are closed to every other user.

The other user is nobody: a worker process that gives up root before it
touches a region, so these tests need root and are skipped otherwise.
"""

import os
import sys

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY, make_server, publish
from permission_processes import (
    CREATED,
    approach_as_nobody,
    approaches,
    hold_as_nobody,
    mode_of_region_made_under_umask_0,
    plant_as_nobody,
)
from region_format import mapped, region_path
from worker_processes import Flag, ProcessGroup, Stages

pytestmark = [
    pytest.mark.skipif(sys.platform == "win32", reason=f"{DOES_NOT_APPLY}POSIX users"),
    pytest.mark.skipif(
        sys.platform != "win32" and os.geteuid() != 0,
        reason="acting as a second POSIX user needs root",
    ),
]


def shut_out(name):
    """The reasons every approach of the module to another user's region is refused with."""
    probe = vorn_core.Server()
    assert probe.create(name + "-probe")  # the default geometry, which approaches() asks for
    with mapped(name + "-probe") as region:
        size = reasons.region_bytes(region.header())
    probe.destroy()
    return {
        "client_open": reasons.region_not_found(name),
        "inspector_open": reasons.region_not_found(name),
        "server_create": reasons.not_created(name, size),
    }


def test_a_region_is_made_readable_by_its_owner_alone(region_name):
    with ProcessGroup() as group:
        assert (
            group.start(mode_of_region_made_under_umask_0, region_name).result(timeout=60) == 0o600
        )


def test_another_user_cannot_open_create_over_or_read_a_region(region_name):
    server = make_server(region_name, slots=2, reader_slots=2, frame_bytes_cap=256)
    publish(server, [(1, b"root's", 1)], sim_time=1.5)
    before = server.get_header_info()
    try:
        with ProcessGroup() as group:
            outcome = group.start(approach_as_nobody, region_name).result(timeout=60)
        assert outcome == shut_out(region_name) | {"plain_read": False}
        client = vorn_core.Client()
        assert client.open(region_name)
        assert server.get_header_info() == before | {"readers_connected": 1}
        assert bytes(client.get_latest_frame()["stream_1"]["data"]) == b"root's"
        client.close()
    finally:
        server.destroy()


def test_a_region_of_another_user_is_refused_even_to_root(region_name):
    stages, let_go = Stages(1), Flag()
    with ProcessGroup() as group:
        owner = group.start(hold_as_nobody, region_name, stages, let_go)
        stages.wait_all(CREATED, 60, [owner])
        outcome = approaches(region_name)
        let_go.set()
        assert owner.result(timeout=60), "the owner's region changed"
    assert outcome == shut_out(region_name) | {"plain_read": True}


@pytest.mark.parametrize("planted", ["plain file", "symlink"])
def test_a_name_taken_by_another_users_file_is_refused(region_name, tmp_path, planted):
    # Large enough to hold a region, so that following the link would show.
    victim = tmp_path / "root-only"
    victim.write_bytes(b"untouched" * 100_000)
    path = region_path(region_name)
    try:
        with ProcessGroup() as group:
            group.start(
                plant_as_nobody, path, str(victim) if planted == "symlink" else None
            ).result(timeout=60)
        assert approaches(region_name) == shut_out(region_name) | {"plain_read": True}
        assert victim.read_bytes() == b"untouched" * 100_000
        assert os.lstat(path).st_uid == 65534
    finally:
        os.unlink(path)
