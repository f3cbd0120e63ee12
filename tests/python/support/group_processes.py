"""Processes of two users that share a group: each starts as root with the module
already loaded and gives up root for good (every uid and gid becomes the user's,
the supplementary groups become the ones given) before it touches a region."""

import os
from typing import Any

import vorn_core
from common import make_server, publish
from worker_processes import Flag, Stages

SHARED_GROUP = "users"  # present on Debian, Ubuntu and the common container images
PRODUCER_USER = 65534
CONSUMER_USER = 65533
CREATED = 1


def shared_gid() -> int:
    import grp  # POSIX only, and these processes run on POSIX alone

    return grp.getgrnam(SHARED_GROUP).gr_gid


def become(user: int, groups: list[int]) -> None:
    os.setgroups(groups)
    os.setgid(user)
    os.setuid(user)
    assert os.getresuid() == (user,) * 3 and sorted(os.getgroups()) == sorted(groups)


def produce_for_group(name: str, stages: Stages, let_go: Flag) -> list[bytes]:
    """Creates a region shared with the group as the producer's user, publishes one
    frame, and keeps it until let_go; returns the control messages it then drains."""
    become(PRODUCER_USER, [shared_gid()])
    os.umask(0o077)
    server = make_server(name, slots=2, reader_slots=2, frame_bytes_cap=256, group=SHARED_GROUP)
    publish(server, [(1, b"shared", 1)], sim_time=3.5)
    stages.reach(0, CREATED)
    let_go.wait(60)
    messages = [bytes(message["data"]) for message in server.poll_control()]
    server.destroy()
    return messages


def consume_as(name: str, member: bool) -> dict[str, Any]:
    """What the consumer's user, a member of the group or not, achieves on the region:
    for each approach True or the reason it was refused, and the frame's data and
    whether a control message went when the client opened."""
    become(CONSUMER_USER, [shared_gid()] if member else [])
    client, inspector, server = vorn_core.Client(), vorn_core.Inspector(), vorn_core.Server()
    outcome: dict[str, Any] = {
        "client_open": client.open(name) or client.last_error,
        "inspector_open": inspector.open(name) or inspector.last_error,
        "server_create": server.create(name) or server.last_error,
    }
    if outcome["client_open"] is True:
        frame = client.get_latest_frame()
        assert frame is not None
        outcome["data"] = bytes(frame["stream_1"]["data"])
        outcome["sent"] = client.send_control(1, b"from the other user")
    inspector.close()
    client.close()
    return outcome


def create_as(group: str) -> str:
    """The reason create gives for sharing a region with group, as the producer's
    user in no group of its own."""
    become(PRODUCER_USER, [])
    server = vorn_core.Server()
    name = f"vorn-refused-group-{os.getpid()}"
    assert not server.create(name, group=group)
    return server.last_error
