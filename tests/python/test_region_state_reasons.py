"""A region tells its state through the reasons: a region every holder left behind
is orphaned, a region whose producer ended says to reopen, a producer restarted in a
larger geometry says who holds the old one, and a client never opened says so."""

import pytest

import reasons
import vorn_core
from common import make_server, opened, publish
from crash_processes import OPENED, hold_as_producer
from region_format import mapped
from worker_processes import Flag, ProcessGroup, Stages


def test_a_region_whose_holders_all_died_is_reported_orphaned(region_name):
    stages = Stages(1)
    with ProcessGroup() as group:
        producer = group.start(hold_as_producer, region_name, stages, 0, Flag())
        stages.wait_all(OPENED, 60, [producer])
        producer.kill()
    client, inspector = vorn_core.Client(), vorn_core.Inspector()
    assert client.open(region_name) is False
    assert client.last_error == reasons.orphaned(region_name)
    assert inspector.open(region_name) is False
    assert inspector.last_error == reasons.orphaned(region_name)
    # The removal the reason names: a new creation replaces the orphan.
    make_server(region_name).destroy()
    assert client.open(region_name) is False
    assert client.last_error == reasons.region_not_found(region_name)


def test_reads_of_a_client_whose_producer_died_say_to_reopen(region_name):
    stages = Stages(1)
    with ProcessGroup() as group:
        producer = group.start(hold_as_producer, region_name, stages, 0, Flag())
        stages.wait_all(OPENED, 60, [producer])
        client = opened(region_name)
        assert client.wait_frame(0) is not None, "the producer's one frame"
        assert client.last_error == ""
        producer.kill()
    assert client.wait_frame(0.01) is None
    assert client.last_error == reasons.producer_gone(region_name)
    client.close()


@pytest.mark.parametrize(
    "read",
    [
        lambda client: client.read_frame(),
        lambda client: client.get_latest_frame(),
        lambda client: client.wait_frame(0),
        lambda client: client.read_frame_into({}) or None,
    ],
    ids=["read_frame", "get_latest_frame", "wait_frame", "read_frame_into"],
)
def test_reads_of_a_client_that_is_not_open_say_so(server, region_name, read):
    never_opened = vorn_core.Client()
    assert read(never_opened) is None
    assert never_opened.last_error == reasons.CLIENT_NOT_OPEN
    client = opened(region_name)
    assert read(client) is None
    assert client.last_error == "", "nothing published yet is no failure of the client"
    publish(server, [(1, b"\x01" * 12, 12)])
    assert read(client) is not None
    assert client.last_error == ""
    client.close()
    assert read(client) is None
    assert client.last_error == reasons.CLIENT_NOT_OPEN


def region_bytes_of(name, **geometry):
    probe = make_server(name + "-probe", **geometry)
    with mapped(name + "-probe") as region:
        size = reasons.region_bytes(region.header())
    probe.destroy()
    return size


def test_a_producer_restarted_larger_names_the_holders_and_the_reopen(region_name):
    first = make_server(region_name, frame_bytes_cap=1024)
    client = opened(region_name)
    first.destroy()
    assert client.wait_frame(0) is None
    assert client.last_error == reasons.producer_gone(region_name)
    restarted = vorn_core.Server()
    assert restarted.create(region_name, frame_bytes_cap=65536) is False
    assert restarted.last_error == reasons.in_use_smaller(
        region_name,
        region_bytes_of(region_name, frame_bytes_cap=1024),
        region_bytes_of(region_name, frame_bytes_cap=65536),
    )
    # What the reasons ask for: the consumer closes, the producer creates, the
    # consumer opens again.
    client.close()
    assert restarted.create(region_name, frame_bytes_cap=65536)
    assert client.open(region_name)
    assert client.get_header_info()["frame_bytes_cap"] == 65536
    client.close()
    restarted.destroy()
