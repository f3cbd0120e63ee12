"""Frame numbers at the 32-bit wrap: the number after 2^32 - 1 is never 0 and
the next frame takes the next slot, whatever the slot count.

The counters are started near the wrap by writing the header's write_index, as
any process of the same user could.
"""

import pytest

import vorn_core
from frame_ledger import FrameLedger
from region_format import mapped


@pytest.mark.parametrize("checksum", [True, False], ids=["checksum", "no_checksum"])
@pytest.mark.parametrize("slots", [1, 2, 3, 4, 5, 7])
def test_frames_across_the_wrap_skip_zero_and_keep_the_slot_rotation(region_name, slots, checksum):
    server = vorn_core.Server()
    assert server.create(region_name, slots=slots, frame_bytes_cap=256, checksum=checksum)
    client = vorn_core.Client()
    try:
        assert client.open(region_name)
        ledger = FrameLedger(server)
        start = 2**32 - 2 * slots
        with mapped(region_name) as region:
            region.set_write_index(start)
            expected_slot = start % slots
            numbers = []
            for tag in range(1, 4 * slots + 1):
                frame = ledger.begin()
                assert ledger.append(frame, tag)
                assert ledger.publish(frame, tag)
                latest = region.header()["last_published"]
                numbers.append(latest)
                assert latest != 0, "frame number 0 means that nothing was published"
                assert (latest - 1) % slots == expected_slot
                read = client.read_frame()
                assert read is not None, f"frame {latest} was not read"
                assert ledger.problem(read) is None
                assert read["__metadata__"]["slot"] == expected_slot
                assert read["__metadata__"]["sim_time"] == tag
                del read
                expected_slot = (expected_slot + 1) % slots
        assert len(set(numbers)) == len(numbers)
        assert max(numbers) == 2**32 - 1 and min(numbers) <= slots
    finally:
        client.close()
        server.destroy()
