"""Regions created with checksum="auto": the producer hashes a payload only
while some attached reader may need the checksum. Readers of this module mark
their reader slot and check unhashed frames by the write sequence; a reader of
the base format, which never marks its slot, gets checksummed frames from the
first publication after its claim and is never handed a wrong frame.

Bytes are judged through the independent decoder of region_format, and the
base-format reader of base_reader."""

import time

import pytest

import vorn_core
from auto_checksum_processes import (
    ATTACHED,
    FRAME_BYTES_CAP,
    STREAMS,
    attach_and_detach,
    frame_data,
    produce,
    read_with_module,
)
from base_reader import BaseFormatReader
from common import make_server, opened
from region_format import (
    FEATURE_AUTO_CHECKSUM,
    FEATURE_NO_CHECKSUM,
    FEATURE_PUBLICATION_COUNTER,
    mapped,
    payload_checksum,
)
from worker_processes import Flag, ProcessGroup, Stages

WAIT = 60  # seconds; a bound on every wait, never expected to be reached
LARGE = frame_data(1)  # hashed only when some reader needs it
SMALL = b"x" * 64  # always hashed: a pass costs less than a look at the reader slots
# Enough publications in a row that at least one falls between two of the
# producer's periodic hashes, however slow the machine.
TRIES = 5


@pytest.fixture
def server_arguments():
    return {
        "slots": 1,
        "reader_slots": 2,
        "frame_bytes_cap": FRAME_BYTES_CAP,
        "streams": STREAMS,
        "checksum": "auto",
    }


def publish_and_judge(server, region, data=LARGE) -> str:
    """Publishes one frame into slot 0 and says how the producer stored it."""
    assert server.publish({1: data}, 1.0)
    slot = region.slot(0)
    skipped = region.checksum_skipped(0)
    if skipped == 1 and slot["checksum"] == 0:
        return "skipped"
    if skipped == 0 and slot["checksum"] == payload_checksum(region.payload(0)):
        return "hashed"
    return f"inconsistent: skipped word {skipped}, checksum {slot['checksum']}"


def outcomes(server, region, data=LARGE) -> set:
    return {publish_and_judge(server, region, data) for _ in range(TRIES)}


@pytest.mark.parametrize(
    ("checksum", "features"),
    [(True, 0), (False, FEATURE_NO_CHECKSUM), ("auto", FEATURE_AUTO_CHECKSUM), (1, 0), (0, 1)],
)
def test_the_checksum_argument_takes_a_bool_or_auto(region_name, checksum, features):
    server = make_server(region_name, streams=STREAMS, checksum=checksum)
    try:
        with mapped(region_name) as region:
            assert region.header()["features"] == features | FEATURE_PUBLICATION_COUNTER
    finally:
        server.destroy()


@pytest.mark.parametrize("checksum", ["Auto", "yes", ""])
def test_other_texts_are_refused(region_name, checksum):
    with pytest.raises(TypeError):
        vorn_core.Server().create(region_name, checksum=checksum)


# Reader slot 0 as a claimant left it: (in_use, reader_id, mark); slot 1 stays free.
SLOT_STATES = {
    "no reader": ((0, 0, 0), {"skipped", "hashed"}),
    "a claim without its id yet": ((1, 0, 0), {"hashed"}),
    "a base-format reader": ((1, 77, 0), {"hashed"}),
    "a stale mark of an earlier holder": ((1, 77, 55), {"hashed"}),
    "a marked reader": ((1, 77, 77), {"skipped", "hashed"}),
}


@pytest.mark.parametrize("state", SLOT_STATES)
def test_a_publication_is_hashed_while_a_held_slot_lacks_its_mark(server, region_name, state):
    (in_use, reader_id, mark), expected = SLOT_STATES[state]
    with mapped(region_name) as region:
        region.set_reader(0, in_use=in_use, reader_id=reader_id)
        region.set_reader_mark(0, mark)
        seen = outcomes(server, region)
        # Where skipping is allowed, the periodic hash may still take some.
        assert "skipped" in seen if "skipped" in expected else seen == expected


def test_a_small_payload_is_always_hashed(server, region_name):
    with mapped(region_name) as region:
        assert outcomes(server, region, SMALL) == {"hashed"}


def test_every_slot_held_and_marked_still_hashes(server, region_name):
    """A reader opening now would find no slot and stay unseen."""
    with mapped(region_name) as region:
        for index, reader_id in enumerate([77, 78]):
            region.set_reader(index, in_use=1, reader_id=reader_id)
            region.set_reader_mark(index, reader_id)
        assert outcomes(server, region) == {"hashed"}


def test_a_reader_without_a_slot_meets_a_hashed_frame_now_and_then(server, region_name):
    """Publishing on with only marked readers attached, the producer still
    hashes some later publication, so an unseen reader is not starved for good."""
    client = opened(region_name)
    try:
        with mapped(region_name) as region:
            assert publish_and_judge(server, region) == "hashed"  # the first one always is
            deadline = time.monotonic() + WAIT
            while publish_and_judge(server, region) != "hashed":
                assert time.monotonic() < deadline
    finally:
        client.close()


def test_a_client_marks_its_slot_and_release_and_reaping_clear_the_mark(server, region_name):
    first, second = opened(region_name), opened(region_name)
    try:
        with mapped(region_name) as region:
            ids = [region.reader(i)["reader_id"] for i in range(2)]
            assert all(ids) and [region.reader_mark(i) for i in range(2)] == ids
            first.close()
            assert region.reader_mark(0) == 0 and region.reader(0)["in_use"] == 0
            now = time.monotonic_ns()
            assert server.reap_stale_readers(now, 0) == 1
            assert region.reader_mark(1) == 0 and region.reader(1)["in_use"] == 0
    finally:
        first.close()
        second.close()


# How get_latest_frame takes slot 0 after the decoder changed it: (skipped
# word, write_seq made odd, checksum spoiled, trust anchor cleared) -> whether
# it returns the frame. With the anchor cleared, as a base-format producer
# re-creating over the region leaves it, the skipped word is not trusted.
READS = {
    "skipped, stable": ((1, False, False, False), True),
    "skipped, changing": ((1, True, False, False), False),
    "skipped, the checksum not looked at": ((1, False, True, False), True),
    "hashed, intact": ((0, False, False, False), True),
    "hashed, checksum spoiled": ((0, False, True, False), False),
    "skipped word untrusted, checksum right": ((1, False, False, True), True),
    "skipped word untrusted, checksum spoiled": ((1, False, True, True), False),
}


@pytest.mark.parametrize("case", READS)
def test_get_latest_frame_checks_an_unhashed_frame_by_its_write_sequence(
    server, client, region_name, case
):
    (skipped, changing, spoiled, untrusted), returned = READS[case]
    with mapped(region_name) as region:
        assert server.publish({1: LARGE}, 1.0)
        region.set_checksum_skipped(0, skipped)
        region.set_slot(0, checksum=payload_checksum(region.payload(0)) ^ spoiled)
        if changing:
            region.set_write_seq(0, region.write_seq(0) + 1)
        if untrusted:
            region.set_header(producer_pid=0)
        frame = client.get_latest_frame()
        assert (frame is not None) == returned
        if returned:
            assert bytes(frame["s"]["data"]) == LARGE


def test_a_base_format_reader_attaching_and_detaching_gets_checksummed_frames(region_name):
    """A producer, a reader of this module and a base-format reader, each a
    process of its own. Every frame published after the base-format reader's
    claim carries a valid checksum; while it is detached the producer skips
    the hash; neither reader is ever handed a wrong frame."""
    stop, ready = Flag(), Flag()
    stages = Stages(1)
    with ProcessGroup() as group:
        producer = group.start(produce, region_name, 4, 4, ready, stop)
        ready.wait(WAIT)
        ours = group.start(read_with_module, region_name, 4, stages, 0, stop)
        stages.wait_all(ATTACHED, WAIT, [ours])
        base = group.start(attach_and_detach, region_name, 5, 20, WAIT)
        counts = base.result(timeout=10 * WAIT)
        stop.set()
        read = ours.result(timeout=WAIT)
        published = producer.result(timeout=WAIT)
    assert counts["after_claim"] == 5 * 20
    assert counts["unchecksummed"] == 0, counts
    assert counts["wrong"] == 0 and counts["accepted"] >= counts["after_claim"], counts
    assert counts["skipped_while_detached"] > 0, counts
    assert read["judged"] > 0 and read["wrong"] == 0, (read, published)


def hold_a_slot(name: str, stages) -> None:
    client = vorn_core.Client()
    assert client.open(name)
    stages.reach(0, ATTACHED)
    time.sleep(10 * WAIT)


def test_a_killed_readers_mark_is_cleared_by_reaping_and_never_covers_the_next_holder(
    server, region_name
):
    stages = Stages(1)
    with mapped(region_name) as region, ProcessGroup() as group:
        holder = group.start(hold_a_slot, region_name, stages)
        stages.wait_all(ATTACHED, WAIT, [holder])
        reader_id = region.reader(0)["reader_id"]
        assert region.reader_mark(0) == reader_id != 0
        holder.kill()
        # Still marked: the dead reader needed no checksum, and nobody else is there.
        assert "skipped" in outcomes(server, region)
        now = time.monotonic_ns()
        assert server.reap_stale_readers(now, 0) == 1
        assert region.reader_mark(0) == 0 and region.reader(0)["in_use"] == 0

        base = BaseFormatReader(region)
        assert base.claim() == 0
        assert outcomes(server, region) == {"hashed"}
        read = base.read()
        assert read.checksum_matches and read.payload[24 : 24 + len(LARGE)] == LARGE
        base.release()
