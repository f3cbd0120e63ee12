"""vorn_core's paths, each a VornPeer: how the producer puts a frame into the
slot (a Sender class) and how consumers read it (a Receiver class), on a
region made with the given Server.create options; report/peer_setups.md says
what each path is for. A new way of using vorn_core is one more entry in
VORN_PEERS."""

import functools

from .base import FRAME_SLOTS, Peer, Receiver, Sender

STREAM_ID = 1
STREAM_NAME = "frame"
RECORD_HEAD_BYTES = 24
# A waiting consumer gives up a wait after this long so that it sees the end of the run.
WAIT_TIMEOUT_S = 0.05


class VornSender(Sender):
    """Creates the region with the benchmark's one u8 stream, sized for the plan's frames."""

    def __init__(self, plan, link, **create_options):
        import vorn_core

        self.server = vorn_core.Server()
        u8 = {"dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}
        stream = {"id": STREAM_ID, "name": STREAM_NAME, **u8}
        frame_bytes_cap = (RECORD_HEAD_BYTES + plan.frame_bytes + 15) // 16 * 16
        options = dict(slots=FRAME_SLOTS, frame_bytes_cap=frame_bytes_cap, **create_options)
        if not self.server.create(plan.name, streams=[stream], **options):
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
    def __init__(self, plan, link):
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
        if frame is None or (frame_id := frame["__metadata__"]["frame_id"]) == self.last_frame_id:
            return None
        self.last_frame_id, self.frame = frame_id, frame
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

    def __init__(self, name, sender, receiver, **create_options):
        self.name, self.receiver = name, receiver
        self.sender = functools.partial(sender, **create_options)
        self.fast_path = receiver is FastReceiver


VORN_PEERS = [
    VornPeer("vorn_core", BytesSender, VornReceiver),
    VornPeer("vorn fast", AppendBufferSender, FastReceiver, checksum=True),
    VornPeer("vorn fast no-checksum", ReserveSender, FastReceiver, checksum=False),
]
