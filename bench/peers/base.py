"""What every transport under test provides to the harness.

A peer makes the objects its producer and consumers share (links), then each
process opens its side: a Sender that publishes a frame buffer, a Receiver
that returns the next frame's readable buffer, None when there is nothing new
yet, or END once its producer has said it is finished.
"""

import importlib
import time

END = "end of stream"

BUFFER_BYTES = 64 << 20
MIN_BUFFERED_FRAMES = 4
MAX_BUFFERED_FRAMES = 1000
# vorn_core's default number of frame slots; the shared-memory ring keeps as many.
FRAME_SLOTS = 3
# A poller with nothing to wake it sleeps this long between empty polls when
# its consumer waits rather than spins.
POLL_SLEEP_S = 50e-6


def buffered_frames(frame_bytes: int) -> int:
    """How many frames a queueing peer may hold per consumer: as many as fit in
    BUFFER_BYTES, between a few and the usual default depth of 1000."""
    return max(MIN_BUFFERED_FRAMES, min(MAX_BUFFERED_FRAMES, BUFFER_BYTES // frame_bytes))


class Sender:
    def finish(self) -> None:
        """Tells every consumer that no frame follows (queues only)."""

    def close(self) -> None:
        """Releases what the sender holds."""


class Receiver:
    def wait(self, timeout_s: float) -> None:
        """Waits, without spinning, until a new frame may have come. A poller has
        nothing to wake it, so it sleeps a little."""
        time.sleep(POLL_SLEEP_S)

    def intact(self) -> bool | None:
        """Whether the frame last received is still as it was received, by the
        transport's own check; None for a transport that has none."""
        return None

    def close(self) -> None:
        """Releases what the receiver holds."""


class BlockingReceiver(Receiver):
    """A receiver whose receive() already blocks until a frame comes."""

    def wait(self, timeout_s: float) -> None:
        pass


class Peer:
    name = ""
    # What opens each side in its process, called as sender(plan, link) and
    # receiver(plan, link): a Sender and a Receiver class.
    sender = receiver = None
    # A latest-value transport shows each consumer the newest frame only, so the
    # harness counts distinct frames seen; a queue delivers frames in order.
    latest_value = False
    # One of vorn_core's fast-path variants, set beside iceoryx2 in the report.
    fast_path = False
    # The module this peer needs, if any; without it the suite skips the peer.
    requires = None

    def unavailable(self) -> str | None:
        """Why this peer cannot run here, or None."""
        try:
            if self.requires:
                importlib.import_module(self.requires)
        except ImportError as error:
            return f"cannot import {self.requires} ({error})"
        return None

    def links(self, ctx, plan):
        """(producer link, one link per consumer), made in the coordinating process."""
        return None, [None] * plan.consumers

    def release_links(self, producer_link, consumer_links) -> None:
        """Drops the coordinator's copies once the processes hold theirs."""

    def cleanup(self, plan) -> None:
        """Removes what a run may have left behind if a process died."""
