"""multiprocessing.shared_memory with a hand-rolled ring of seqlocked slots,
as a user would write it, and as vorn_core lays out its own frame slots.

Frame n goes to slot n mod FRAME_SLOTS. The writer makes the slot's sequence
word odd (2n - 1), copies the frame in, makes it even (2n), then stores n in
the head word. A reader loads the head, finds that slot's sequence at 2n,
copies the frame out and keeps the copy only if the sequence has not moved
meanwhile; otherwise the writer has lapped it and it tries the newer head.

Plain Python stores and loads are enough for this on x86-64, whose memory
model keeps stores in order and loads in order.
"""

import struct
from multiprocessing import shared_memory

from .base import FRAME_SLOTS, Peer, Receiver, Sender

WORD = struct.Struct("<Q")
HEAD_OFFSET = 0
LINE = 64  # the head and each slot's sequence word sit on cache lines of their own


class Ring:
    def __init__(self, plan, create: bool):
        stride = LINE + (plan.frame_bytes + LINE - 1) // LINE * LINE
        size = LINE + FRAME_SLOTS * stride
        self.shm = shared_memory.SharedMemory(plan.name, create=create, track=False, size=size)
        self.view = self.shm.buf
        self.sequence_offsets = [LINE + slot * stride for slot in range(FRAME_SLOTS)]
        self.payloads = [
            self.view[offset + LINE : offset + LINE + plan.frame_bytes]
            for offset in self.sequence_offsets
        ]

    def word(self, offset: int) -> int:
        return WORD.unpack_from(self.view, offset)[0]

    def store(self, offset: int, value: int) -> None:
        WORD.pack_into(self.view, offset, value)

    def close(self) -> None:
        for payload in self.payloads:
            payload.release()
        self.view.release()
        self.shm.close()


class RingSender(Sender):
    def __init__(self, plan, link):
        self.ring = Ring(plan, create=True)
        self.published = 0

    def publish(self, frame):
        ring = self.ring
        number = self.published + 1
        slot = number % FRAME_SLOTS
        ring.store(ring.sequence_offsets[slot], 2 * number - 1)
        ring.payloads[slot][:] = frame
        ring.store(ring.sequence_offsets[slot], 2 * number)
        ring.store(HEAD_OFFSET, number)
        self.published = number

    def close(self):
        self.ring.close()
        self.ring.shm.unlink()


class RingReceiver(Receiver):
    def __init__(self, plan, link):
        self.ring = Ring(plan, create=False)
        self.copy = bytearray(plan.frame_bytes)
        self.last = 0

    def receive(self):
        ring = self.ring
        while True:
            number = ring.word(HEAD_OFFSET)
            if number == self.last:
                return None
            slot = number % FRAME_SLOTS
            sequence = ring.word(ring.sequence_offsets[slot])
            if sequence != 2 * number:
                continue  # already being rewritten: a newer head is on its way
            self.copy[:] = ring.payloads[slot]
            if ring.word(ring.sequence_offsets[slot]) == sequence:
                self.last = number
                return self.copy

    def close(self):
        self.ring.close()


class RingPeer(Peer):
    name = "shm ring"
    latest_value = True
    sender, receiver = RingSender, RingReceiver

    def cleanup(self, plan):
        try:
            shared_memory.SharedMemory(plan.name, track=False).unlink()
        except FileNotFoundError:
            pass
