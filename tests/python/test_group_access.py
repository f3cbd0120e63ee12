"""A region shared with a group of users: its members of another user may open it,
everybody else of another user is refused as before.

The two users are processes that give up root after importing the module, so these
tests need root: they skip without it (and fail under CI=true, as every skip does).
"""

import os
import sys

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY
from group_processes import (
    CREATED,
    SHARED_GROUP,
    consume_as,
    create_as,
    produce_for_group,
    shared_gid,
)
from region_format import mapped, region_path
from worker_processes import Flag, ProcessGroup, Stages

pytestmark = [
    pytest.mark.skipif(
        sys.platform == "win32",
        reason=f"{DOES_NOT_APPLY}POSIX users; Windows builds its descriptor in the C++ tests",
    ),
    pytest.mark.skipif(
        sys.platform != "win32" and os.geteuid() != 0, reason="acting as two other users needs root"
    ),
]


def default_region_bytes(name):
    """The size of a region of the default geometry, which the consumer's create asks for."""
    probe = vorn_core.Server()
    assert probe.create(name + "-probe")
    with mapped(name + "-probe") as region:
        size = reasons.region_bytes(region.header())
    probe.destroy()
    return size


def shared_region(name, member, mode=None):
    """Runs the producer's user and the consumer's user on one region shared with the
    group; mode, when given, is forced on the region's file before the consumer comes.
    Returns what the consumer achieved and what the producer drained."""
    stages, let_go = Stages(1), Flag()
    with ProcessGroup() as group:
        producer = group.start(produce_for_group, name, stages, let_go)
        stages.wait_all(CREATED, 60, [producer])
        path = region_path(name)
        assert os.stat(path).st_mode & 0o7777 == 0o660
        assert os.stat(path).st_gid == shared_gid()
        if mode is not None:
            os.chmod(path, mode)
        try:
            consumer = group.start(consume_as, name, member).result(timeout=60)
        finally:
            let_go.set()
        return consumer, producer.result(timeout=60)


def test_a_member_of_the_group_opens_reads_and_sends(region_name):
    consumer, drained = shared_region(region_name, member=True)
    assert consumer == {
        "client_open": True,
        "inspector_open": True,
        # Creating over another user's region stays refused, member or not.
        "server_create": reasons.not_created(region_name, default_region_bytes(region_name)),
        "data": b"shared",
        "sent": True,
    }
    assert drained == [b"from the other user"]


@pytest.mark.parametrize(
    "member, mode",
    [
        pytest.param(False, None, id="not-a-member"),
        pytest.param(True, 0o664, id="readable-by-all"),
        pytest.param(True, 0o640, id="group-read-only"),
        pytest.param(True, 0o2660, id="setgid-bit"),
        pytest.param(True, 0o600, id="owner-only"),
    ],
)
def test_everybody_else_of_another_user_is_refused(region_name, member, mode):
    consumer, drained = shared_region(region_name, member, mode)
    assert consumer == {
        "client_open": reasons.region_not_found(region_name),
        "inspector_open": reasons.region_not_found(region_name),
        "server_create": reasons.not_created(region_name, default_region_bytes(region_name)),
    }
    assert drained == []


@pytest.mark.parametrize(
    "group, reason",
    [
        ("vorn-no-such-group", reasons.group_unknown("vorn-no-such-group")),
        (SHARED_GROUP, reasons.group_not_joined(SHARED_GROUP)),
    ],
)
def test_create_refuses_a_group_it_cannot_share_with(group, reason):
    with ProcessGroup() as processes:
        assert processes.start(create_as, group).result(timeout=60) == reason
