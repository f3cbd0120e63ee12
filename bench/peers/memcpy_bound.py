"""The copy bound: one process copying each frame from its private buffer into
a shared ring of as many slots as vorn_core's region, and nothing else. Every
producer that puts a frame into shared memory pays at least this copy, so this
row is the ceiling the large-frame rows are read against.

The writer stores the frame's number in the head word after the copy; a
reader that sees a new head returns a view of that slot without copying or
re-checking it. The harness's stamps still catch a frame the writer lapped.
"""

from .base import FRAME_SLOTS, Peer, Receiver, Sender
from .shm_ring import HEAD_OFFSET, Ring, RingPeer


class CopySender(Sender):
    def __init__(self, plan, link):
        self.ring = Ring(plan, create=True)
        self.published = 0

    def publish(self, frame):
        number = self.published + 1
        self.ring.payloads[number % FRAME_SLOTS][:] = frame
        self.ring.store(HEAD_OFFSET, number)
        self.published = number

    def close(self):
        self.ring.close()
        self.ring.shm.unlink()


class CopyReceiver(Receiver):
    def __init__(self, plan, link):
        self.ring = Ring(plan, create=False)
        self.last = 0

    def receive(self):
        number = self.ring.word(HEAD_OFFSET)
        if number == self.last:
            return None
        self.last = number
        return self.ring.payloads[number % FRAME_SLOTS]

    def close(self):
        self.ring.close()


class MemcpyPeer(Peer):
    name = "memcpy"
    latest_value = True
    sender, receiver = CopySender, CopyReceiver
    cleanup = RingPeer.cleanup
