"""A producer of the base format re-creating over one of our regions.

Such a producer writes the header and the frame slots as the format describes
and nothing else: the features word and the slots' frame_number and write_seq
keep our last values. Our clients must then read its frames by their checksum
alone, and never accept a torn one.
"""

import pytest

import vorn_core
from common import publish
from frame_ledger import tagged
from region_format import SLOT, frame_record, mapped, payload_checksum

BASE_SESSION = 0x5EED


def base_creation(region) -> None:
    """The base format's creation steps over the existing geometry: header
    bytes 0 to 35 and 40 to 123 zeroed and rewritten, every slot's session_id
    written and its next 28 bytes zeroed."""
    header = region.header()
    cleared = {name: 0 for name in header if name not in ("features", "frame_waiters")}
    kept = {
        name: header[name]
        for name in (
            "magic version_major version_minor endian_tag static_gen static_hash "
            "static_offset static_bytes_cap static_bytes slots slot_stride frames_offset "
            "frame_bytes_cap reader_slots reader_stride readers_offset control_offset "
            "control_per_reader control_stride"
        ).split()
    }
    region.set_header(**(cleared | kept | {"session_id": BASE_SESSION}))
    for index in range(header["slots"]):
        SLOT.pack_into(region.buffer, region.slot_offset(index), BASE_SESSION, 0, 0.0, 0, 0, 0)


def base_publication(region, frame_number: int, payload: bytes) -> None:
    region.write_payload(0, payload)
    region.set_slot(
        0,
        sim_time=float(frame_number),
        payload_bytes=len(payload),
        tlv_count=1,
        checksum=payload_checksum(payload),
        frame_seq=frame_number,
    )
    region.set_header(frame_seq=frame_number, write_index=frame_number)
    region.set_last_published(frame_number)


def reads(client):
    return {
        "wait_frame": client.wait_frame(0),
        "read_frame": client.read_frame(),
        "get_latest_frame": client.get_latest_frame(),
    }


@pytest.mark.parametrize("checksum", [True, False], ids=["checksum", "no_checksum"])
def test_our_clients_read_a_base_producer_by_its_checksum_and_refuse_its_torn_frame(
    region_name, checksum
):
    server = vorn_core.Server()
    assert server.create(region_name, slots=1, frame_bytes_cap=256, checksum=checksum)
    attached = vorn_core.Client()
    assert attached.open(region_name)
    publish(server, [(7, tagged(9), 3)])
    server.destroy()
    try:
        with mapped(region_name) as region:
            assert region.write_seq(0) % 2 == 0 and region.write_seq(0) != 0
            base_creation(region)
            assert region.header()["producer_pid"] == 0
            base_publication(region, 1, frame_record(7, 3, tagged(1)))
            for how, frame in reads(attached).items():
                assert frame is not None, how
                assert bytes(frame["stream_7"]["data"]) == tagged(1), how
                del frame
            # The base producer builds frame 2 in the only slot, over frame 1,
            # and is halfway through its record's data.
            region.write_payload(0, frame_record(7, 3, tagged(2))[:36])
            newcomer = vorn_core.Client()
            assert newcomer.open(region_name)
            for client in (attached, newcomer):
                for how, frame in reads(client).items():
                    assert frame is None, f"{how} accepted {bytes(frame['stream_7']['data'])!r}"
            newcomer.close()
    finally:
        attached.close()
