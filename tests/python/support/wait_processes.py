"""Producer and consumer processes of the wait_frame tests."""

import time
from typing import TYPE_CHECKING, Any

import vorn_core
from region_format import frame_record, mapped, payload_checksum
from worker_processes import Flag

if TYPE_CHECKING:
    from vorn_core import StreamSpec

STREAM: "StreamSpec" = {
    "id": 1,
    "name": "n",
    "dtype_code": vorn_core.DT_U64,
    "components": 1,
    "bytes_per_elem": 8,
}


def publish_number(server: vorn_core.Server, number: int) -> None:
    frame = server.begin_frame()
    assert server.append_stream(frame, 1, number.to_bytes(8, "little"), 1)
    assert server.publish_frame(frame, float(number))


def await_value(cell: Any, value: int, timeout: float) -> None:
    deadline = time.monotonic() + timeout
    while cell.value != value:
        if time.monotonic() > deadline:
            raise AssertionError(f"waited {timeout} s for {value}, found {cell.value}")
        time.sleep(0.0002)


def publish_in_lockstep(name: str, frames: int, received: Any, ready: Flag) -> int:
    """Publishes frames 1..frames, each once the consumer has received the one
    before, and keeps the region until the consumer has received the last."""
    server = vorn_core.Server()
    assert server.create(name, streams=[STREAM], control_per_reader=0)
    ready.set()
    for number in range(1, frames + 1):
        await_value(received, number - 1, 60)
        publish_number(server, number)
    await_value(received, frames, 60)
    server.destroy()
    return frames


def wait_for_frames(name: str, frames: int, received: Any) -> list[int]:
    """Returns the number carried by each frame wait_frame returned, until the
    last one."""
    client = vorn_core.Client()
    assert client.open(name)
    numbers: list[int] = []
    while not numbers or numbers[-1] < frames:
        frame = client.wait_frame(timeout=60)
        assert frame is not None, f"no frame within 60 s after {numbers[-1:]}"
        numbers.append(int.from_bytes(frame["n"]["data"], "little"))
        received.value = numbers[-1]
    client.close()
    return numbers


def wait_forever(name: str) -> None:
    """Opens the region and waits for a frame with no time limit."""
    client = vorn_core.Client()
    assert client.open(name)
    client.wait_frame()


def plant_frame_without_waking(name: str, number: int) -> None:
    """Publishes a frame by writing the region's bytes, as a producer that
    knows nothing of waiters does: no wake-up, no write sequence."""
    with mapped(name) as region:
        payload = frame_record(1, 1, number.to_bytes(8, "little"))
        region.write_payload(0, payload)
        region.set_slot(
            0,
            session_id=region.header()["session_id"],
            frame_seq=number,
            sim_time=0.0,
            payload_bytes=len(payload),
            tlv_count=1,
            checksum=payload_checksum(payload),
        )
        region.set_write_seq(0, 0)
        region.set_last_published(1)
