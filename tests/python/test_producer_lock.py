"""One live producer per region: a second creation is refused while the
region's producer lives, in this process or another, and succeeds as soon as
that producer is gone, however it went.
"""

import os
import signal
import sys
import time

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY, POINTS, make_server, opened, publish
from python_child import run_python, start_python
from region_format import mapped

POSIX_ONLY = pytest.mark.skipif(sys.platform == "win32", reason=f"{DOES_NOT_APPLY}fork, SIGKILL")

CREATE_IN_CHILD = """
import sys, vorn_core
server = vorn_core.Server()
print(server.create(sys.argv[1]))
print(server.last_error)
"""

# Creates the region, publishes, optionally forks a child that outlives it, and
# waits to be killed. Prints "ready" and the forked child's pid (0 if none).
PRODUCER = """
import os, sys, time, vorn_core
server = vorn_core.Server()
assert server.create(sys.argv[1])
frame = server.begin_frame()
assert server.append_stream(frame, 1, b"abc", 3)
assert server.publish_frame(frame, 1.0)
forked = 0
if sys.argv[2] == "fork":
    forked = os.fork()
    if forked == 0:
        time.sleep(120)
        os._exit(0)
if sys.argv[2] == "fork_and_exit":
    child = os.fork()
    if child == 0:
        os._exit(0)
    os.waitpid(child, 0)
print("ready", forked, flush=True)
sys.stdin.read()
"""


def stop(pid: int) -> None:
    """Kills a process that is not our child, and waits until its files are closed."""
    os.kill(pid, signal.SIGKILL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            if not os.listdir(f"/proc/{pid}/fd"):
                return
        except (FileNotFoundError, PermissionError):
            return
        time.sleep(0.01)


def create_elsewhere(region_name, producer_pid=None) -> bool:
    """Whether a creation in another process succeeds; a refused one must name
    producer_pid as the holder."""
    result = run_python(CREATE_IN_CHILD, region_name)
    assert result.returncode == 0, result.stderr
    created, reason = result.stdout.split("\n", 1)
    if created == "False" and producer_pid is not None:
        assert reason.strip() == reasons.region_held(region_name, producer_pid)
    return created == "True"


def test_another_server_is_refused_while_the_producer_lives_and_the_region_stays_untouched(
    server, region_name
):
    publish(server)
    other = vorn_core.Server()
    with mapped(region_name) as region:
        before = region.snapshot()
        assert not other.create(region_name, streams=[POINTS])
        assert other.last_error == reasons.region_held(region_name, os.getpid())
        assert not create_elsewhere(region_name, os.getpid())
        assert region.snapshot() == before
    assert other.get_header_info() == {}
    publish(server)
    assert server.create(region_name, streams=[POINTS]), "the producer itself may create again"
    assert not other.create(region_name)


def test_a_name_held_only_by_clients_is_created_anew(region_name):
    server = make_server(region_name)
    client = opened(region_name)
    try:
        assert client.producer_alive()
        server.destroy()
        assert not client.producer_alive()
        successor = make_server(region_name)
        assert client.producer_alive()
        successor.destroy()
    finally:
        client.close()
    assert not client.producer_alive(), "a closed client knows of no producer"


@POSIX_ONLY
@pytest.mark.parametrize(
    "fork", ["none", "fork", "fork_and_exit"], ids=["alone", "child_outlives", "child_exits"]
)
def test_a_killed_producer_lets_the_next_creation_succeed_at_once(region_name, fork):
    producer = start_python(PRODUCER, region_name, fork)
    forked = 0
    try:
        words = producer.stdout.readline().split()
        assert words[:1] == ["ready"], producer.stderr.read()
        forked = int(words[1])
        client = opened(region_name)
        # A forked child closes its copy of the lock's file, which leaves the
        # producer's lock in place.
        assert client.producer_alive()
        assert not create_elsewhere(region_name, producer.pid)
        producer.kill()
        producer.wait(timeout=30)
        assert not client.producer_alive()
        successor = vorn_core.Server()
        assert successor.create(region_name)
        assert client.producer_alive()
        if forked:
            stop(forked)
            forked = 0
        successor.destroy()
        client.close()
    finally:
        if forked:
            stop(forked)
        if producer.poll() is None:
            producer.kill()
        producer.wait(timeout=30)
        producer.stdin.close()
        producer.stdout.close()
        producer.stderr.close()
