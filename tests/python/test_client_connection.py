"""Client connection: open, close, destruction, and the reader slot a client holds."""

import gc
import multiprocessing
import sys

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY, HEADER_INFO_KEYS, POINTS, opened, publish
from region_format import MAGIC, mapped, region_exists

FREE_SLOT = {"reader_id": 0, "heartbeat": 0, "last_frame_seen": 0, "in_use": 0}
EVERY_SLOT_STALE = (2**64 - 1, 0)  # reap_stale_readers arguments that free every stamped slot


@pytest.fixture
def server_arguments():
    return {"reader_slots": 4, "streams": [POINTS]}


def connected(server):
    return server.get_header_info()["readers_connected"]


def held(server):
    return [
        (index, reader["reader_id"])
        for index, reader in enumerate(server.snapshot_readers())
        if reader["in_use"]
    ]


def shm_exists(name):
    return region_exists(name)


# --- open -----------------------------------------------------------------------------------------


def test_a_new_client_is_closed():
    client = vorn_core.Client()
    assert client.is_open() is False
    assert client.get_header_info() == {}
    assert client.get_streams_info() == []
    assert client.get_latest_frame() is None
    assert client.refresh_static() is False


def test_open_claims_a_slot_reports_the_header_and_loads_the_directory(server, region_name):
    client = opened(region_name)
    assert client.is_open() is True
    info = client.get_header_info()
    assert list(info) == HEADER_INFO_KEYS
    assert info == server.get_header_info()
    assert info["magic"] == MAGIC and info["readers_connected"] == 1
    assert [entry["name"] for entry in client.get_streams_info()] == ["pts"]
    [(index, reader_id)] = held(server)
    assert index == 0 and reader_id != 0
    client.close()


@pytest.mark.parametrize(
    ("name", "reason"),
    [
        ("", reasons.NAME_EMPTY),
        ("cam/left", reasons.name_not_allowed("cam/left", reasons.SLASH_INSIDE)),
        ("/dev/shm/x", reasons.name_not_allowed("/dev/shm/x", reasons.A_PATH)),
        ("..", reasons.name_not_allowed("..", reasons.A_DIRECTORY)),
        ("x" * 300, reasons.name_not_allowed("x" * 300, reasons.too_long(300))),
        ("a\0b", reasons.name_not_allowed("a\0b", reasons.NUL_BYTE)),
        ("///", reasons.name_not_allowed("///", reasons.ONLY_SLASHES)),
        ("vorn-no-such-region", reasons.region_not_found("vorn-no-such-region")),
        # the reason shows the bytes that are not UTF-8 as escapes
        (b"vorn-no-such-\xff", reasons.region_not_found("vorn-no-such-\\xff")),
    ],
    ids=[
        "empty",
        "slash",
        "a path",
        "dot-dot",
        "too long",
        "NUL byte",
        "only slashes",
        "absent",
        "absent, not UTF-8",
    ],
)
def test_open_of_a_name_without_a_region_fails(name, reason):
    client = vorn_core.Client()
    assert client.open(name) is False
    assert client.last_error == reason
    assert client.is_open() is False


@pytest.mark.parametrize("as_kind", [bytes, bytearray], ids=["bytes", "bytearray"])
def test_open_takes_a_name_as_raw_bytes(server, region_name, as_kind):
    client = vorn_core.Client()
    assert client.open(as_kind(region_name.encode()))
    assert client.get_header_info()["session_id"] == server.get_header_info()["session_id"]
    client.close()


@pytest.mark.parametrize("name", [None, 5, ["x"]])
def test_open_refuses_a_name_of_another_kind(name):
    with pytest.raises(TypeError):
        vorn_core.Client().open(name)


def another_format(region_name, header):
    return reasons.not_a_region(region_name)


def impossible_sizes(region_name, header):
    return reasons.impossible_sizes(region_name)


def smaller_than_described(region_name, header):
    size = header["frames_offset"] + header["slots"] * header["slot_stride"]
    return reasons.truncated(region_name, size)


@pytest.mark.parametrize(
    ("fields", "reason"),
    [
        ({"magic": MAGIC ^ 1}, another_format),
        ({"version_major": 3}, another_format),
        ({"version_minor": 1}, another_format),
        ({"endian_tag": 0x04030201}, another_format),
        ({"slots": 0}, impossible_sizes),
        ({"slots": 4}, smaller_than_described),  # larger than the mapping the server made
        ({"slot_stride": 0xFFFFFFFF}, impossible_sizes),  # more than 2^32 bytes in all
        ({"frames_offset": 0, "slot_stride": 0}, impossible_sizes),  # a region of no bytes
    ],
    ids=lambda case: ",".join(case) if isinstance(case, dict) else case.__name__,
)
def test_open_refuses_a_header_and_keeps_no_hold_on_the_region(server, region_name, fields, reason):
    with mapped(region_name) as region:
        region.set_header(**fields)
        client = vorn_core.Client()
        assert client.open(region_name) is False
        assert client.last_error == reason(region_name, region.header())
        assert client.is_open() is False
        assert client.get_header_info() == {}
        assert region.header()["readers_connected"] == 0
    server.destroy()
    assert not shm_exists(region_name)


def test_a_header_that_fails_the_geometry_test_opens_but_yields_nothing(server, region_name):
    publish(server)
    with mapped(region_name) as region:
        region.set_header(frame_bytes_cap=0)
        client = opened(region_name)
        assert client.refresh_static() is False
        assert client.get_streams_info() == []
        assert client.get_latest_frame() is None
        assert client.get_header_info()["frame_bytes_cap"] == 0
    client.close()


def test_open_with_every_slot_taken_succeeds_without_a_slot(server, region_name):
    holders = [opened(region_name) for _ in range(4)]
    late = opened(region_name)
    assert connected(server) == 4
    publish(server)
    assert bytes(late.get_latest_frame()["pts"]["data"]) == b"abc"
    late.close()
    assert connected(server) == 4
    for holder in holders:
        holder.close()
    assert connected(server) == 0


def test_reopening_releases_the_first_slot_before_claiming_again(server, region_name):
    client = opened(region_name)
    [(_, first_id)] = held(server)
    assert client.open(region_name)
    [(index, second_id)] = held(server)
    assert index == 0 and second_id not in (0, first_id)
    assert connected(server) == 1
    client.close()


def test_opening_another_region_releases_the_slot_in_the_first(server, region_name):
    other = vorn_core.Server()
    assert other.create(region_name + "-b")
    client = opened(region_name)
    assert client.open(region_name + "-b")
    assert (connected(server), connected(other)) == (0, 1)
    assert held(server) == []
    client.close()
    other.destroy()


def test_a_failed_open_leaves_the_client_closed_and_its_cache_in_place(server, region_name):
    client = opened(region_name)
    assert client.last_error == ""
    assert client.open(region_name + "-missing") is False
    assert client.last_error == reasons.region_not_found(region_name + "-missing")
    assert client.is_open() is False
    assert connected(server) == 0
    assert [entry["name"] for entry in client.get_streams_info()] == ["pts"]


# --- close and destruction ------------------------------------------------------------------------


def test_close_frees_the_slot_and_can_be_repeated(server, region_name):
    client = opened(region_name)
    client.close()
    client.close()
    assert client.is_open() is False
    assert client.get_header_info() == {}
    assert connected(server) == 0
    assert server.snapshot_readers()[0] == {
        "reader_id": 0,
        "heartbeat": 0,
        "last_frame_seen": 0,
        "in_use": False,
    }


def test_a_closed_client_keeps_its_directory_but_cannot_refresh_it(server, region_name):
    client = opened(region_name)
    client.close()
    assert client.refresh_static() is False
    assert [entry["name"] for entry in client.get_streams_info()] == ["pts"]


@pytest.mark.parametrize("release", ["close", "del"])
def test_dropping_a_client_releases_its_slot_as_close_does(server, region_name, release):
    client = opened(region_name)
    publish(server)
    assert client.get_latest_frame() is not None
    other = opened(region_name)
    with mapped(region_name) as region:
        assert region.reader(0)["last_frame_seen"] == 1
        if release == "close":
            client.close()
        else:
            del client
            gc.collect()
        assert region.reader(0) == FREE_SLOT
        assert region.header()["readers_connected"] == 1
    other.close()


def test_dropping_the_last_client_lets_the_name_go(region_name):
    server = vorn_core.Server()
    assert server.create(region_name)
    client = opened(region_name)
    server.destroy()
    assert shm_exists(region_name)
    del client
    gc.collect()
    assert not shm_exists(region_name)


def test_a_pending_exception_survives_the_destruction_of_an_open_client(server, region_name):
    zero = 0
    with pytest.raises(ZeroDivisionError):
        # The client is dropped while the division's error unwinds the stack.
        (opened(region_name), 1 // zero)
    assert connected(server) == 0


# --- slots taken from the client ------------------------------------------------------------------


def reap_all(server, region_name):
    assert server.reap_stale_readers(*EVERY_SLOT_STALE) == 1


def create_anew(server, region_name):
    assert server.create(region_name, reader_slots=4, streams=[POINTS])


@pytest.mark.parametrize("take_slot", [reap_all, create_anew])
def test_a_slot_taken_over_by_another_client_survives_the_first_clients_reads_and_close(
    server, region_name, take_slot
):
    first = opened(region_name)
    take_slot(server, region_name)
    assert connected(server) == 0
    second = opened(region_name)
    [(index, second_id)] = held(server)
    assert index == 0
    publish(server)
    with mapped(region_name) as region:
        before = region.reader(0)
        assert first.get_latest_frame() is not None
        assert region.reader(0) == before
        first.close()
        assert region.reader(0) == before
    assert held(server) == [(0, second_id)]
    assert connected(server) == 1
    second.close()
    assert connected(server) == 0


@pytest.mark.parametrize("take_slot", [reap_all, create_anew])
def test_a_client_whose_slot_was_taken_claims_a_new_one_on_its_next_send(
    server, region_name, take_slot
):
    first = opened(region_name)
    take_slot(server, region_name)
    second = opened(region_name)
    assert first.send_control(7, b"again")
    [(second_index, second_id), (first_index, first_id)] = held(server)
    assert (second_index, first_index) == (0, 1)
    assert connected(server) == 2
    assert server.poll_control() == [{"reader_id": first_id, "type": 7, "data": b"again"}]
    first.close()
    assert held(server) == [(0, second_id)]
    assert connected(server) == 1
    second.close()


@pytest.mark.parametrize(
    ("stored", "after_claim", "after_release"), [(0, 1, 0), (2**32 - 1, 2**32 - 1, 2**32 - 2)]
)
def test_readers_connected_saturates_instead_of_wrapping(
    server, region_name, stored, after_claim, after_release
):
    with mapped(region_name) as region:
        region.set_header(readers_connected=stored)
        client = opened(region_name)
        assert region.header()["readers_connected"] == after_claim
        client.close()
        assert region.header()["readers_connected"] == after_release


def test_a_client_holding_a_slot_leaves_a_zeroed_counter_at_zero(server, region_name):
    client = opened(region_name)
    with mapped(region_name) as region:
        region.set_header(readers_connected=0)
        client.close()
        assert region.header()["readers_connected"] == 0


# --- fork ---------------------------------------------------------------------------------------

# The forked child's only way to the inherited client, so that dropping it there destroys the child's copy.
INHERITED = {}


def child_close(region_name):
    INHERITED["client"].close()


def child_delete(region_name):
    references = sys.getrefcount(INHERITED["client"])
    assert references == 2  # the dict's and the argument's
    del INHERITED["client"]
    gc.collect()


def child_read_and_close(region_name):
    assert INHERITED["client"].get_latest_frame() is not None
    INHERITED["client"].close()


def child_reopen_and_close(region_name):
    client = INHERITED["client"]
    assert client.open(region_name)
    assert client.get_latest_frame() is not None
    client.close()


@pytest.mark.skipif(sys.platform == "win32", reason=f"{DOES_NOT_APPLY}Windows has no fork")
@pytest.mark.parametrize(
    "in_child", [child_close, child_delete, child_read_and_close, child_reopen_and_close]
)
def test_a_forked_child_never_releases_or_stamps_its_parents_slot(server, region_name, in_child):
    INHERITED["client"] = opened(region_name)
    publish(server)
    assert INHERITED["client"].get_latest_frame() is not None
    [(_, parent_id)] = held(server)
    with mapped(region_name) as region:
        before = region.snapshot()
        child = multiprocessing.get_context("fork").Process(target=in_child, args=(region_name,))
        child.start()
        child.join(timeout=30)
        assert child.exitcode == 0
        assert region.snapshot() == before
    client = INHERITED.pop("client")
    assert held(server) == [(0, parent_id)]
    assert client.send_control(3, b"parent")
    assert server.poll_control() == [{"reader_id": parent_id, "type": 3, "data": b"parent"}]
    client.close()
    assert connected(server) == 0
