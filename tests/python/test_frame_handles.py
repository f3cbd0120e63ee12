"""Frame handles may write only while their slot holds no newer frame, and no
sequence of calls gets a frame that mixes two frames past a reader.

Each case plays a sequence of begin, append and publish calls, some of them
refused, and then reads with every read of a fresh client: whatever a read
accepts must be exactly one publication's frame (frame_ledger.py).
"""

import gc

import pytest

import reasons
import vorn_core
from frame_ledger import FrameLedger, tagged
from region_format import mapped

CHECKSUM = pytest.mark.parametrize("checksum", [True, False], ids=["checksum", "no_checksum"])


@pytest.fixture
def make_ledger(region_name):
    servers = []

    def make(slots: int, checksum: bool) -> FrameLedger:
        server = vorn_core.Server()
        assert server.create(region_name, slots=slots, frame_bytes_cap=1024, checksum=checksum)
        servers.append(server)
        return FrameLedger(server)

    yield make
    for server in servers:
        server.destroy()


def accepted_frames(region_name):
    """Every frame that a read of a fresh client accepts, by the read's name."""
    reads = {
        "read_frame": lambda client: client.read_frame(),
        "wait_frame": lambda client: client.wait_frame(0),
        "get_latest_frame": lambda client: client.get_latest_frame(),
    }
    for how, read in reads.items():
        client = vorn_core.Client()
        assert client.open(region_name)
        frame = read(client)
        if frame is not None:
            yield how, frame, client
        del frame
        client.close()


def assert_only_whole_frames(region_name, ledger, latest_tag=None):
    """No read accepts a mixed frame; with latest_tag, the reads that accept
    one return that frame and find it intact."""
    for how, frame, client in accepted_frames(region_name):
        assert ledger.problem(frame) is None, f"{how}: {ledger.problem(frame)}"
        if latest_tag is not None:
            assert frame["__metadata__"]["sim_time"] == float(latest_tag), how
            if how != "get_latest_frame":
                assert client.frame_intact(frame), how


# The first frame of a region: what each case's stale handle is.
FIRST_FRAME_SUPERSEDED = reasons.superseded(1, 0)


def assert_refused_everywhere(server, frame) -> None:
    """Every write through the handle is refused, for the stale handle's reason."""
    for refused in (
        server.append_stream(frame, 7, tagged(99), 3) is False,
        server.append_buffer(frame, 7, tagged(99), 3) is False,
        server.reserve_stream(frame, 7, 24, 3) is None,
        server.publish_frame(frame, 99.0) is False,
    ):
        assert refused
        assert server.last_error == FIRST_FRAME_SUPERSEDED


@CHECKSUM
def test_a_frame_begun_in_the_slot_makes_the_unpublished_older_handle_stale(
    make_ledger, region_name, checksum
):
    ledger = make_ledger(1, checksum)
    older = ledger.begin()
    newer = ledger.begin()
    assert ledger.append(newer, 2)
    assert not ledger.append(older, 1)
    assert ledger.server.last_error == FIRST_FRAME_SUPERSEDED
    assert not ledger.publish(older, 1)
    assert ledger.server.last_error == FIRST_FRAME_SUPERSEDED
    assert ledger.publish(newer, 2)
    assert_only_whole_frames(region_name, ledger, latest_tag=2)


@CHECKSUM
@pytest.mark.parametrize("slots", [1, 2, 3])
def test_a_published_handle_is_refused_once_a_later_frame_reuses_its_slot(
    make_ledger, region_name, checksum, slots
):
    ledger = make_ledger(slots, checksum)
    first = ledger.begin()
    assert ledger.append(first, 100)
    assert ledger.publish(first, 100)
    assert ledger.append(first, 100), "until its slot is reused the handle may append again"
    assert ledger.publish(first, 100)
    for tag in range(1, slots + 1):
        frame = ledger.begin()
        assert ledger.append(frame, tag)
        assert ledger.publish(frame, tag)
    with mapped(region_name) as region:
        before = region.snapshot()
        assert_refused_everywhere(ledger.server, first)
        assert region.snapshot() == before, "a refused handle touches nothing"
    assert_only_whole_frames(region_name, ledger, latest_tag=slots)


@CHECKSUM
def test_an_older_handle_is_refused_after_a_frame_dropped_part_written_in_its_slot(
    make_ledger, region_name, checksum
):
    ledger = make_ledger(1, checksum)
    kept = ledger.begin()
    assert ledger.append(kept, 1)
    assert ledger.publish(kept, 1)
    dropped = ledger.begin()
    assert ledger.append(dropped, 2)
    del dropped
    gc.collect()
    assert_refused_everywhere(ledger.server, kept)
    assert_only_whole_frames(region_name, ledger)
    after = ledger.begin()
    assert ledger.append(after, 3)
    assert ledger.publish(after, 3)
    assert_only_whole_frames(region_name, ledger, latest_tag=3)
