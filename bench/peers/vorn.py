"""vorn_core's paths, each a VornPeer: how the producer puts a frame into the
slot (a Sender class) and how consumers read it (a Receiver class), on a
region made with the given Server.create options; report/peer_setups.md says
what each path is for. A new way of using vorn_core is one more entry in
VORN_PEERS."""

import functools
import sys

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


class PublishSender(VornSender):
    """Publishes each frame with the one call Server.publish: one copy into the
    slot, no handle, no second or third call."""

    def publish(self, frame):
        self.server.publish({STREAM_ID: frame}, 0.0)


class BaseReaderSender(ReserveSender):
    """As ReserveSender, with a reader of the base format attached all run: the
    last reader slot held under an id of its own and never marked, as such a
    reader holds it, so that a region of automatic checksums hashes every
    frame. It reads nothing: the tests judge what such a reader gets."""

    def __init__(self, plan, link, **create_options):
        super().__init__(plan, link, **create_options)
        import mmap
        import struct
        import time

        with open(f"/dev/shm/{plan.name}", "r+b") as file:
            region = mmap.mmap(file.fileno(), 0)
        reader_slots, _, readers_offset = struct.unpack_from("<III", region, 76)
        slot = readers_offset + (reader_slots - 1) * 64
        struct.pack_into("<QQQI", region, slot, 0x5EED, time.monotonic_ns(), 0, 1)
        region.close()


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


class ReusedReceiver(FastReceiver):
    """Polls read_frame_into with one dict for the whole run; waits as FastReceiver."""

    def __init__(self, plan, link):
        super().__init__(plan, link)
        self.reused = {}

    def read(self):
        if self.waits:
            return self.client.wait_frame(WAIT_TIMEOUT_S)
        return self.reused if self.client.read_frame_into(self.reused) else None


class VornPeer(Peer):
    latest_value = True
    requires = "vorn_core"

    def __init__(self, name, sender, receiver, **create_options):
        self.name, self.receiver = name, receiver
        self.sender = functools.partial(sender, **create_options)
        self.fast_path = issubclass(receiver, FastReceiver)


class ShmVornPeer(VornPeer):
    """A variant that reaches into the region through /dev/shm, which only Linux has."""

    def unavailable(self):
        return "needs /dev/shm" if not sys.platform.startswith("linux") else super().unavailable()


VORN_PEERS = [
    VornPeer("vorn_core", BytesSender, VornReceiver),
    VornPeer("vorn fast", AppendBufferSender, FastReceiver, checksum=True),
    VornPeer("vorn fast no-checksum", ReserveSender, FastReceiver, checksum=False),
    VornPeer("vorn fast auto", ReserveSender, FastReceiver, checksum="auto"),
    ShmVornPeer("vorn fast auto + base reader", BaseReaderSender, FastReceiver, checksum="auto"),
    VornPeer("vorn publish", PublishSender, ReusedReceiver, checksum="auto"),
]
