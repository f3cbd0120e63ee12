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

import sys
import time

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


class PublishSender(VornSender):
    """Publishes each frame with the one call Server.publish: the frame's buffer
    is copied once into the slot, with no handle and no second or third call."""

    def publish(self, frame):
        self.server.publish({STREAM_ID: frame}, 0.0)


class BaseReaderSender(ReserveSender):
    """As ReserveSender, with a reader of the base format attached for the whole
    run: the last reader slot is held under an id of its own and never marked,
    as such a reader holds it, so that a region made with checksum="auto"
    hashes every frame. It reads no frames: the tests judge what such a reader
    gets; this measures what it costs the producer."""

    def __init__(self, plan, create_options):
        super().__init__(plan, create_options)
        import mmap
        import struct

        with open(f"/dev/shm/{plan.name}", "r+b") as file:
            region = mmap.mmap(file.fileno(), 0)
        reader_slots, _, readers_offset = struct.unpack_from("<III", region, 76)
        slot = readers_offset + (reader_slots - 1) * 64
        struct.pack_into("<QQQI", region, slot, 0x5EED, time.monotonic_ns(), 0, 1)
        region.close()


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


class ReusedReceiver(FastReceiver):
    """Polls read_frame_into with one dict for the whole run, the read for small
    frames; waits in wait_frame as FastReceiver does."""

    def __init__(self, plan):
        super().__init__(plan)
        self.reused = {}

    def read(self):
        if self.waits:
            return self.client.wait_frame(WAIT_TIMEOUT_S)
        return self.reused if self.client.read_frame_into(self.reused) else None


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
        self.fast_path = issubclass(receiver_class, FastReceiver)

    def sender(self, plan, link):
        return self.sender_class(plan, self.create_options)

    def receiver(self, plan, link):
        return self.receiver_class(plan)


class LinuxVornPeer(VornPeer):
    """A variant that reaches into the region through /dev/shm."""

    def unavailable(self):
        if not sys.platform.startswith("linux"):
            return "reaches the region through /dev/shm, which only Linux has"
        return super().unavailable()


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
    VornPeer(
        "vorn fast auto",
        ReserveSender,
        FastReceiver,
        'region made with checksum="auto" and only this module\'s readers attached, so the '
        "producer skips the hash from 1 KiB up while the region stays readable by any reader of "
        "the base format; frames copied in as for vorn fast no-checksum; " + FAST_CONSUMERS,
        checksum="auto",
    ),
    LinuxVornPeer(
        "vorn fast auto + base reader",
        BaseReaderSender,
        FastReceiver,
        "as vorn fast auto, with a reader of the base format holding a reader slot all run "
        "(held unmarked by the producer process, reading nothing), so that every frame is "
        "hashed: to set beside vorn fast; " + FAST_CONSUMERS,
        checksum="auto",
    ),
    VornPeer(
        "vorn publish",
        PublishSender,
        ReusedReceiver,
        'region made with checksum="auto", each frame published by the one call '
        "Server.publish({id: buffer}, sim_time); consumers poll read_frame_into with one dict "
        "for the whole run (views and dicts reused) when they spin and block in wait_frame when "
        "they wait: the path for small frames",
        checksum="auto",
    ),
]
