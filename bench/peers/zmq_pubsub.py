"""pyzmq PUB/SUB over ipc://, receiving zero-copy frames (copy=False)."""

import os
import tempfile

from .base import BlockingReceiver, Peer, Sender, buffered_frames

RECEIVE_TIMEOUT_MS = 100


def socket_path(plan) -> str:
    return os.path.join(tempfile.gettempdir(), f"{plan.name}.ipc")


class ZmqSender(Sender):
    def __init__(self, plan):
        import zmq

        self.context = zmq.Context()
        self.socket = self.context.socket(zmq.PUB)
        self.socket.setsockopt(zmq.SNDHWM, buffered_frames(plan.frame_bytes))
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.bind(f"ipc://{socket_path(plan)}")

    def publish(self, frame):
        self.socket.send(frame)  # copies the buffer, which the producer reuses

    def close(self):
        self.socket.close()
        self.context.term()


class ZmqReceiver(BlockingReceiver):
    def __init__(self, plan):
        import zmq

        self.again = zmq.Again
        self.context = zmq.Context()
        self.socket = self.context.socket(zmq.SUB)
        self.socket.setsockopt(zmq.RCVHWM, buffered_frames(plan.frame_bytes))
        self.socket.setsockopt(zmq.RCVTIMEO, RECEIVE_TIMEOUT_MS)
        self.socket.setsockopt(zmq.LINGER, 0)
        self.socket.setsockopt(zmq.SUBSCRIBE, b"")
        self.socket.connect(f"ipc://{socket_path(plan)}")

    def receive(self):
        try:
            return self.socket.recv(copy=False).buffer
        except self.again:
            return None

    def close(self):
        self.socket.close()
        self.context.term()


class ZmqPeer(Peer):
    name = "pyzmq"
    setup = (
        "PUB/SUB over ipc://, high-water marks of 1000 frames or 64 MiB, zero-copy receive "
        "(copy=False), processes unpinned so the I/O threads run on either core"
    )
    requires = "zmq"

    def sender(self, plan, link):
        return ZmqSender(plan)

    def receiver(self, plan, link):
        return ZmqReceiver(plan)

    def cleanup(self, plan):
        try:
            os.unlink(socket_path(plan))
        except FileNotFoundError:
            pass
