"""The exporter's one way of waiting for the next frame of its region."""

import time

POLL_INTERVAL_S = 0.0002


def wait_for_new_frame(client, last_frame_id: int, timeout_s: float) -> dict | None:
    """The region's latest frame once its frame_id differs from last_frame_id, or None after timeout_s.

    Polls the header's frame counter, which costs a small dict, and reads the
    frame (a checksum over its payload) only when the counter has moved. The
    counter moves at the start of a publication, so a read can still return the
    previous frame; polling goes on until the new one is in place.
    """
    deadline = time.monotonic() + timeout_s
    while True:
        if client.get_header_info().get("frame_seq", last_frame_id) != last_frame_id:
            frame = client.get_latest_frame()
            if frame is not None and frame["__metadata__"]["frame_id"] != last_frame_id:
                return frame
        if time.monotonic() >= deadline:
            return None
        time.sleep(POLL_INTERVAL_S)
