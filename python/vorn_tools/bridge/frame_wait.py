"""The exporter's one way of waiting for the next frame of its region."""

from __future__ import annotations

import vorn_core


def wait_for_new_frame(
    client: vorn_core.Client, last_frame_id: int, timeout_s: float
) -> vorn_core.StampedFrameById | None:
    """The first frame newer than the last one the client returned, or None after timeout_s.

    Client.wait_frame sleeps in the kernel until the producer publishes, so an
    idle exporter costs no CPU, and it keeps the client's heartbeat fresh while
    it waits. A frame of a region created anew may carry last_frame_id again;
    the exporter's session check sees the new region first. Streams are keyed
    by their ids (Client.wait_frame_by_id).
    """
    frame = client.wait_frame_by_id(timeout_s)
    if frame is None or frame["__metadata__"]["frame_id"] == last_frame_id:
        return None
    return frame
