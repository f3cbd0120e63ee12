"""What every transport under test provides to the harness.

A peer makes the objects its producer and consumers share (links), then each
process opens its side: a Sender that publishes a frame buffer, a Receiver
that returns the next frame's readable buffer. A Receiver returns None when
there is nothing new yet and END when its producer has said it is finished.
"""

END = "end of stream"

BUFFER_BYTES = 64 << 20
MIN_BUFFERED_FRAMES = 4
MAX_BUFFERED_FRAMES = 1000


def buffered_frames(frame_bytes: int) -> int:
    """How many frames a queueing peer may hold per consumer: as many as fit in
    BUFFER_BYTES, between a few and the usual default depth of 1000."""
    return max(MIN_BUFFERED_FRAMES, min(MAX_BUFFERED_FRAMES, BUFFER_BYTES // frame_bytes))


class Sender:
    def publish(self, frame: bytearray) -> None:
        raise NotImplementedError

    def finish(self) -> None:
        """Tells every consumer that no frame follows (queues only)."""

    def close(self) -> None:
        """Releases what the sender holds."""


class Receiver:
    def receive(self):
        raise NotImplementedError

    def close(self) -> None:
        """Releases what the receiver holds."""


class Peer:
    name = ""
    # A latest-value transport shows each consumer the newest frame only, so the
    # harness counts distinct frames seen; a queue delivers frames in order.
    latest_value = False

    def unavailable(self) -> str | None:
        """Why this peer cannot run here, or None."""
        return None

    def links(self, ctx, plan):
        """(producer link, one link per consumer), made in the coordinating process."""
        return None, [None] * plan.consumers

    def release_links(self, producer_link, consumer_links) -> None:
        """Drops the coordinator's copies once the processes hold theirs."""

    def sender(self, plan, link) -> Sender:
        raise NotImplementedError

    def receiver(self, plan, link) -> Receiver:
        raise NotImplementedError

    def cleanup(self, plan) -> None:
        """Removes what a case may have left behind if a process died."""
