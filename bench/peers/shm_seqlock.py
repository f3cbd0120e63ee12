"""multiprocessing.shared_memory with a hand-rolled seqlock, as a user would
write it: the writer makes the sequence counter odd, writes the frame and makes
it even again; a reader that finds an even counter copies the frame out and
keeps the copy only if the counter has not moved meanwhile.

Plain Python stores and loads are enough for this on x86-64, whose memory
model keeps stores in order and loads in order.
"""

import struct
from multiprocessing import shared_memory

from .base import Peer, Receiver, Sender

SEQUENCE = struct.Struct("<Q")
PAYLOAD_OFFSET = 64


class SeqlockSender(Sender):
    def __init__(self, plan):
        self.shm = shared_memory.SharedMemory(plan.name, create=True,
                                              size=PAYLOAD_OFFSET + plan.frame_bytes, track=False)
        self.view = self.shm.buf
        self.payload = self.view[PAYLOAD_OFFSET:PAYLOAD_OFFSET + plan.frame_bytes]
        self.sequence = 0

    def publish(self, frame):
        SEQUENCE.pack_into(self.view, 0, self.sequence + 1)
        self.payload[:] = frame
        self.sequence += 2
        SEQUENCE.pack_into(self.view, 0, self.sequence)

    def close(self):
        self.payload.release()
        self.view.release()
        self.shm.close()
        self.shm.unlink()


class SeqlockReceiver(Receiver):
    def __init__(self, plan):
        self.shm = shared_memory.SharedMemory(plan.name, track=False)
        self.view = self.shm.buf
        self.payload = self.view[PAYLOAD_OFFSET:PAYLOAD_OFFSET + plan.frame_bytes]
        self.copy = bytearray(plan.frame_bytes)
        self.last_sequence = 0

    def receive(self):
        sequence = SEQUENCE.unpack_from(self.view, 0)[0]
        if sequence == self.last_sequence or sequence & 1:
            return None
        self.copy[:] = self.payload
        if SEQUENCE.unpack_from(self.view, 0)[0] != sequence:
            return None  # torn: the writer started another frame during the copy
        self.last_sequence = sequence
        return self.copy

    def close(self):
        self.payload.release()
        self.view.release()
        self.shm.close()


class SeqlockPeer(Peer):
    name = "shm seqlock"
    latest_value = True

    def sender(self, plan, link):
        return SeqlockSender(plan)

    def receiver(self, plan, link):
        return SeqlockReceiver(plan)

    def cleanup(self, plan):
        try:
            shared_memory.SharedMemory(plan.name, track=False).unlink()
        except FileNotFoundError:
            pass
