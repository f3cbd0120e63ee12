"""Every process holding a region killed at once.

Whoever holds it (the producer alone, the producer with clients, or only
clients after the producer let go), once all of them are dead the name
behaves as if it did not exist: opening it fails (and leaves the orphan where
it is), and creating it removes the orphan and gives a fresh region rather
than the dead one's memory.
"""

import pytest

import reasons
import vorn_core
from crash_processes import OPENED, hold_as_client, hold_as_producer
from frame_pattern import DIRECTORY
from region_format import mapped, region_exists
from worker_processes import Flag, ProcessGroup, Stages

# (whether the producer still holds the region when the killing starts, clients)
HOLDERS = {
    "producer alone": (True, 0),
    "producer and two clients": (True, 2),
    "two clients after the producer let go": (False, 2),
}


def kill_every_holder(name: str, producer_holds: bool, clients: int) -> dict:
    """Returns the dead region's header as its holders left it."""
    created, opened = Stages(1), Stages(clients)
    let_go = Flag()
    with ProcessGroup() as group:
        producer = group.start(hold_as_producer, name, created, 0, let_go)
        created.wait_all(OPENED, 60, [producer])
        holders = [group.start(hold_as_client, name, opened, i) for i in range(clients)]
        opened.wait_all(OPENED, 60, holders)
        if producer_holds:
            holders.append(producer)
        else:
            let_go.set()
            producer.result(timeout=60)
        with mapped(name) as region:
            dead_header = region.header()
        for holder in holders:
            holder.kill()
    return dead_header


@pytest.mark.parametrize("first_call", ["open", "create"])
@pytest.mark.parametrize("holders", HOLDERS)
def test_killing_every_holder_frees_the_name(region_name, holders, first_call):
    dead = kill_every_holder(region_name, *HOLDERS[holders])
    assert dead["frame_seq"] == 1

    if first_call == "open":
        for opener in (vorn_core.Client(), vorn_core.Inspector(), vorn_core.Client()):
            assert not opener.open(region_name), "a failed open brought the dead region back"
            assert opener.last_error == reasons.orphaned(region_name)
        assert region_exists(region_name), "an open removed the orphan; only a creation may"

    server = vorn_core.Server()
    assert server.create(
        region_name,
        slots=2,
        reader_slots=4,
        frame_bytes_cap=4096,
        control_per_reader=256,
        streams=DIRECTORY,
    )
    try:
        with mapped(region_name) as region:
            header = region.header()
            assert header["session_id"] != dead["session_id"]
            assert (
                header["frame_seq"],
                header["last_published"],
                header["write_index"],
                header["readers_connected"],
            ) == (0, 0, 0, 0)
            # The dead region's frame, rings and slots were not zero; memory
            # of a fresh region is.
            assert region.payload(0, 4096) == bytes(4096)
            assert all(region.ring_positions(i) == (0, 0) for i in range(4))
            assert all(region.reader(i)["in_use"] == 0 for i in range(4))
        client = vorn_core.Client()
        assert client.open(region_name)
        assert client.get_latest_frame() is None
        client.close()
    finally:
        server.destroy()
    assert not region_exists(region_name)
