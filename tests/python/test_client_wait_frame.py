"""wait_frame: a consumer that sleeps until a newer frame is published.

Bounds on time are generous on purpose: a wait must end no earlier than its
timeout and not grossly later; how fast it wakes is the benchmark's business.
"""

import math
import signal
import threading
import time

import pytest

import vorn_core
from python_child import start_python
from region_format import mapped
from stress_scale import scaled
from wait_processes import (
    STREAM,
    plant_frame_without_waking,
    publish_in_lockstep,
    publish_number,
    wait_for_frames,
    wait_forever,
)
from worker_processes import CONTEXT, Flag, ProcessGroup, _poll


@pytest.fixture
def server(region_name):
    server = vorn_core.Server()
    assert server.create(region_name, streams=[STREAM])
    yield server
    server.destroy()


@pytest.fixture
def client(server, region_name):
    client = vorn_core.Client()
    assert client.open(region_name)
    yield client
    client.close()


def number_of(frame) -> int:
    return int.from_bytes(frame["n"]["data"], "little")


def waiters(region_name) -> int:
    with mapped(region_name) as region:
        return region.frame_waiters()


def test_each_frame_published_in_another_process_is_waited_for_and_returned(region_name):
    frames = scaled(300)
    received = CONTEXT.RawValue("Q", 0)
    ready = Flag()
    with ProcessGroup() as group:
        producer = group.start(publish_in_lockstep, region_name, frames, received, ready)
        ready.wait(60)
        consumer = group.start(wait_for_frames, region_name, frames, received)
        numbers = consumer.result(timeout=300)
        assert producer.result(timeout=60) == frames
    assert numbers == list(range(1, frames + 1))


@pytest.mark.parametrize("timeout", [0, 0.05, 0.3])
def test_a_wait_without_a_new_frame_returns_none_after_its_timeout(client, region_name, timeout):
    started = time.monotonic()
    assert client.wait_frame(timeout=timeout) is None
    elapsed = time.monotonic() - started
    assert timeout <= elapsed < timeout + 1
    assert waiters(region_name) == 0


@pytest.mark.parametrize("read", ["get_latest_frame", "read_frame", "wait_frame"])
def test_a_frame_already_returned_by_any_read_is_not_returned_again(server, client, read):
    publish_number(server, 1)
    assert number_of(getattr(client, read)()) == 1
    assert client.wait_frame(timeout=0.02) is None
    publish_number(server, 2)
    assert number_of(client.wait_frame(timeout=0)) == 2


def test_a_newer_frame_is_returned_without_waiting_and_skipped_frames_are_not(server, client):
    for number in (1, 2, 3):
        publish_number(server, number)
    assert number_of(client.wait_frame(timeout=0)) == 3
    assert client.wait_frame(timeout=0) is None


def test_other_threads_run_while_a_thread_waits(client):
    stop = threading.Event()
    counted = [0]

    def count():
        while not stop.is_set():
            counted[0] += 1

    counter = threading.Thread(target=count)
    counter.start()
    try:
        before = counted[0]
        assert client.wait_frame(timeout=0.5) is None
        during = counted[0] - before
    finally:
        stop.set()
        counter.join()
    assert during > 1000


def wait_in_thread(client, region_name, timeout):
    """A thread waiting for a frame, once it is counted; its result lands in the list."""
    result = []
    waiter = threading.Thread(target=lambda: result.append(client.wait_frame(timeout=timeout)))
    waiter.start()
    _poll(lambda: waiters(region_name) == 1, 30, "the waiter to be counted")
    return waiter, result


def test_a_wait_in_another_thread_returns_the_frame_this_thread_publishes(
    server, client, region_name
):
    waiter, result = wait_in_thread(client, region_name, timeout=30)
    publish_number(server, 5)
    waiter.join(60)
    assert number_of(result[0]) == 5


def test_closing_the_client_during_a_wait_in_another_thread_ends_the_wait(
    server, client, region_name
):
    waiter, result = wait_in_thread(client, region_name, timeout=60)
    client.close()
    publish_number(server, 6)
    waiter.join(60)
    assert not waiter.is_alive()
    assert result == [None]
    assert waiters(region_name) == 0
    assert client.open(region_name)
    assert number_of(client.wait_frame(timeout=30)) == 6


@pytest.mark.parametrize("timeout", [-1, -0.001, math.nan])
def test_a_negative_or_nan_timeout_is_refused(client, timeout):
    with pytest.raises(TypeError):
        client.wait_frame(timeout=timeout)


def test_an_unopened_or_closed_client_returns_none_at_once(client):
    assert vorn_core.Client().wait_frame() is None
    client.close()
    started = time.monotonic()
    assert client.wait_frame(timeout=30) is None
    assert time.monotonic() - started < 10


def test_a_producer_that_never_wakes_is_served_by_the_waiters_slices(client, region_name):
    waiter, result = wait_in_thread(client, region_name, timeout=60)
    with ProcessGroup() as group:
        group.start(plant_frame_without_waking, region_name, 77).result(timeout=60)
    waiter.join(90)
    assert not waiter.is_alive()
    assert number_of(result[0]) == 77
    assert waiters(region_name) == 0


# The child takes Ctrl-C as an interactive interpreter does, whatever
# disposition or signal mask it inherited from the test run.
CHILD_WAITS_FOR_CTRL_C = """
import signal, sys, vorn_core
signal.pthread_sigmask(signal.SIG_UNBLOCK, {signal.SIGINT})
signal.signal(signal.SIGINT, signal.default_int_handler)
client = vorn_core.Client()
assert client.open(sys.argv[1])
print("waiting", flush=True)
try:
    client.wait_frame()
except KeyboardInterrupt:
    print("interrupted", flush=True)
"""


def test_ctrl_c_ends_a_wait_with_keyboard_interrupt(server, region_name):
    child = start_python(CHILD_WAITS_FOR_CTRL_C, region_name)
    try:
        assert child.stdout.readline() == "waiting\n"
        _poll(lambda: waiters(region_name) == 1, 30, "the child to wait")
        child.send_signal(signal.SIGINT)
        out, err = child.communicate(timeout=30)
    finally:
        child.kill()
        child.communicate()
    assert (child.returncode, out) == (0, "interrupted\n"), err
    assert waiters(region_name) == 0


def test_a_waiter_killed_while_waiting_leaves_its_count_and_costs_no_frame(
    server, client, region_name
):
    with ProcessGroup() as group:
        doomed = group.start(wait_forever, region_name)
        _poll(lambda: waiters(region_name) == 1, 30, "the doomed waiter to wait")
        doomed.kill()
    assert waiters(region_name) == 1
    result = []
    waiter = threading.Thread(target=lambda: result.append(client.wait_frame(timeout=60)))
    waiter.start()
    _poll(lambda: waiters(region_name) == 2, 30, "the second waiter to wait")
    publish_number(server, 9)
    waiter.join(90)
    assert number_of(result[0]) == 9
    assert waiters(region_name) == 1
