"""vorn_core's fast path: the producer copies each frame once into the slot
(append_buffer, or a view from reserve_stream), optionally without the
payload checksum; consumers read typed views checked in O(1) by the slot's
write sequence (read_frame), wait in the kernel (wait_frame) when they wait,
and ask frame_intact whether the views they computed over were rewritten."""

from .base import Peer, Receiver, Sender
from .vorn import STREAM_ID, STREAM_NAME, VornPeer, bench_server

# A waiting consumer gives up a wait after this long so that it sees the end of the run.
WAIT_TIMEOUT_S = 0.05


class AppendBufferSender(Sender):
    """Hands the frame's buffer to append_buffer: one copy, no bytes() first."""

    def __init__(self, plan, checksum: bool):
        self.server = bench_server(plan, checksum=checksum)

    def publish(self, frame):
        server = self.server
        handle = server.begin_frame()
        server.append_buffer(handle, STREAM_ID, frame, len(frame))
        server.publish_frame(handle, 0.0)

    def close(self):
        self.server.destroy()


class ReserveSender(AppendBufferSender):
    """Fills a view of the slot that reserve_stream returns, as a camera driver's
    readinto would: the one copy goes straight into the frame slot."""

    def publish(self, frame):
        server = self.server
        handle = server.begin_frame()
        view = server.reserve_stream(handle, STREAM_ID, len(frame), len(frame))
        view[:] = frame
        view.release()
        server.publish_frame(handle, 0.0)


class FastReceiver(Receiver):
    def __init__(self, plan):
        import vorn_core

        self.client = vorn_core.Client()
        if not self.client.open(plan.name):
            raise RuntimeError(f"Client.open({plan.name!r}) failed")
        self.waits = plan.waits
        self.last_frame_id = 0
        self.frame = None

    def receive(self):
        client = self.client
        self.frame = None
        frame = client.wait_frame(WAIT_TIMEOUT_S) if self.waits else client.read_frame()
        if frame is None:
            return None
        frame_id = frame["__metadata__"]["frame_id"]
        if frame_id == self.last_frame_id:
            return None
        self.last_frame_id = frame_id
        self.frame = frame
        return frame[STREAM_NAME]["data"]

    def wait(self, timeout_s):
        """receive() has waited already, in wait_frame."""

    def intact(self):
        return self.client.frame_intact(self.frame)

    def close(self):
        self.frame = None
        self.client.close()


class VornFastPeer(Peer):
    latest_value = True
    fast_path = True

    def __init__(self, name: str, checksum: bool, sender_class, setup: str):
        self.name = name
        self.checksum = checksum
        self.sender_class = sender_class
        self.setup = setup

    def unavailable(self):
        return VornPeer().unavailable()

    def sender(self, plan, link):
        return self.sender_class(plan, self.checksum)

    def receiver(self, plan, link):
        return FastReceiver(plan)


CONSUMER_SETUP = (
    "consumers poll read_frame (typed views, checked in O(1) by the write sequence) when they "
    "spin and block in wait_frame when they wait, with no spinning first, and the realistic "
    "one asks frame_intact after its sum"
)

FAST_PEERS = [
    VornFastPeer(
        "vorn fast",
        True,
        AppendBufferSender,
        "checksummed region (the default), each frame handed to append_buffer straight from its "
        "bytearray: one copy and the checksum pass, the fewest a checksummed frame needs (reserve_stream "
        "costs the same here, the frame existing in a buffer already); " + CONSUMER_SETUP,
    ),
    VornFastPeer(
        "vorn fast no-checksum",
        False,
        ReserveSender,
        "region made with checksum=False, each frame copied into a view of the slot from "
        "reserve_stream, as a producer that reads its data straight into the slot would: one copy "
        "and no pass besides; " + CONSUMER_SETUP,
    ),
]
