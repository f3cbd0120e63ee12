"""vorn_core's paths, each a VornPeer: how the producer puts a frame into the
slot (a Sender class) and how consumers read it (a Receiver class), on a
region made with the given Server.create options.

The base path hands append_stream a bytes copy of each frame and reads with
get_latest_frame, which checks the payload checksum. The fast path copies
each frame once into the slot (append_buffer, or a view from reserve_stream),
optionally without the payload checksum; its consumers read typed views
checked in O(1) by the slot's write sequence (read_frame), wait in the kernel
(wait_frame) when they wait, and ask frame_intact whether the views they
computed over were rewritten. A new way of using vorn_core is one more entry
in VORN_PEERS.
"""

from .base import FRAME_SLOTS, Peer, Receiver, Sender

STREAM_ID = 1
STREAM_NAME = "frame"
RECORD_HEAD_BYTES = 24
# A waiting consumer gives up a wait after this long so that it sees the end of the run.
WAIT_TIMEOUT_S = 0.05


class VornSender(Sender):
    """Creates the region with the benchmark's one u8 stream, sized for the plan's frames."""

    def __init__(self, plan, create_options):
        import vorn_core

        self.server = vorn_core.Server()
        stream = {
            "id": STREAM_ID,
            "name": STREAM_NAME,
            "dtype_code": vorn_core.DT_U8,
            "components": 1,
            "bytes_per_elem": 1,
        }
        frame_bytes_cap = (RECORD_HEAD_BYTES + plan.frame_bytes + 15) // 16 * 16
        if not self.server.create(
            plan.name,
            slots=FRAME_SLOTS,
            frame_bytes_cap=frame_bytes_cap,
            streams=[stream],
            **create_options,
        ):
            raise RuntimeError(f"Server.create({plan.name!r}) failed")

    def close(self):
        self.server.destroy()


class BytesSender(VornSender):
    def publish(self, frame):
        server = self.server
        data = bytes(frame)  # append_stream takes bytes only
        handle = server.begin_frame()
        server.append_stream(handle, STREAM_ID, data, len(data))
        server.publish_frame(handle, 0.0)


class AppendBufferSender(VornSender):
    """Hands the frame's buffer to append_buffer: one copy, no bytes() first."""

    def publish(self, frame):
        server = self.server
        handle = server.begin_frame()
        server.append_buffer(handle, STREAM_ID, frame, len(frame))
        server.publish_frame(handle, 0.0)


class ReserveSender(VornSender):
    """Fills a view of the slot that reserve_stream returns, as a camera driver's
    readinto would: the one copy goes straight into the frame slot."""

    def publish(self, frame):
        server = self.server
        handle = server.begin_frame()
        view = server.reserve_stream(handle, STREAM_ID, len(frame), len(frame))
        view[:] = frame
        view.release()
        server.publish_frame(handle, 0.0)


class VornReceiver(Receiver):
    def __init__(self, plan):
        import vorn_core

        self.client = vorn_core.Client()
        if not self.client.open(plan.name):
            raise RuntimeError(f"Client.open({plan.name!r}) failed")
        self.waits = plan.waits
        self.last_frame_id = 0
        self.frame = None

    def read(self):
        return self.client.get_latest_frame()

    def receive(self):
        self.frame = None
        frame = self.read()
        if frame is None:
            return None
        frame_id = frame["__metadata__"]["frame_id"]
        if frame_id == self.last_frame_id:
            return None
        self.last_frame_id = frame_id
        self.frame = frame
        return frame[STREAM_NAME]["data"]

    def close(self):
        self.frame = None
        self.client.close()


class FastReceiver(VornReceiver):
    def read(self):
        return self.client.wait_frame(WAIT_TIMEOUT_S) if self.waits else self.client.read_frame()

    def wait(self, timeout_s):
        """receive() has waited already, in wait_frame."""

    def intact(self):
        return self.client.frame_intact(self.frame)


class VornPeer(Peer):
    latest_value = True
    requires = "vorn_core"

    def __init__(self, name, sender_class, receiver_class, setup, **create_options):
        self.name = name
        self.sender_class = sender_class
        self.receiver_class = receiver_class
        self.setup = setup
        self.create_options = create_options
        # The fast-path variants are set beside iceoryx2 in the report.
        self.fast_path = receiver_class is FastReceiver

    def sender(self, plan, link):
        return self.sender_class(plan, self.create_options)

    def receiver(self, plan, link):
        return self.receiver_class(plan)


FAST_CONSUMERS = (
    "consumers poll read_frame (typed views, checked in O(1) by the write sequence) when they "
    "spin and block in wait_frame when they wait, with no spinning first, and the realistic "
    "one asks frame_intact after its sum"
)

VORN_PEERS = [
    VornPeer(
        "vorn_core",
        BytesSender,
        VornReceiver,
        f"Server with {FRAME_SLOTS} frame slots (the default) and one u8 stream, each frame passed "
        "to append_stream as bytes; consumers call get_latest_frame, which checks the payload "
        "checksum, and poll: the module's only publication and reading path",
    ),
    VornPeer(
        "vorn fast",
        AppendBufferSender,
        FastReceiver,
        "checksummed region (the default), each frame handed to append_buffer straight from its "
        "bytearray: one copy and the checksum pass, the fewest a checksummed frame needs (reserve_stream "
        "costs the same here, the frame existing in a buffer already); " + FAST_CONSUMERS,
        checksum=True,
    ),
    VornPeer(
        "vorn fast no-checksum",
        ReserveSender,
        FastReceiver,
        "region made with checksum=False, each frame copied into a view of the slot from "
        "reserve_stream, as a producer that reads its data straight into the slot would: one copy "
        "and no pass besides; " + FAST_CONSUMERS,
        checksum=False,
    ),
]
