"""pyzmq PUB/SUB over ipc://, receiving zero-copy frames (copy=False)."""

import os
import tempfile

from .base import BlockingReceiver, Peer, Sender, buffered_frames

RECEIVE_TIMEOUT_MS = 100


def socket_path(plan) -> str:
    return os.path.join(tempfile.gettempdir(), f"{plan.name}.ipc")


def open_socket(kind, options):
    import zmq

    context = zmq.Context()
    socket = context.socket(kind)
    for option, value in [(zmq.LINGER, 0), *options]:
        socket.setsockopt(option, value)
    return context, socket


class ZmqSender(Sender):
    def __init__(self, plan, link):
        import zmq

        options = [(zmq.SNDHWM, buffered_frames(plan.frame_bytes))]
        self.context, self.socket = open_socket(zmq.PUB, options)
        self.socket.bind(f"ipc://{socket_path(plan)}")

    def publish(self, frame):
        self.socket.send(frame)  # copies the buffer, which the producer reuses

    def close(self):
        self.socket.close()
        self.context.term()


class ZmqReceiver(BlockingReceiver):
    def __init__(self, plan, link):
        import zmq

        self.again = zmq.Again
        options = [
            (zmq.RCVHWM, buffered_frames(plan.frame_bytes)),
            (zmq.RCVTIMEO, RECEIVE_TIMEOUT_MS),
            (zmq.SUBSCRIBE, b""),
        ]
        self.context, self.socket = open_socket(zmq.SUB, options)
        self.socket.connect(f"ipc://{socket_path(plan)}")

    def receive(self):
        try:
            return self.socket.recv(copy=False).buffer
        except self.again:
            return None

    close = ZmqSender.close


class ZmqPeer(Peer):
    name = "pyzmq"
    requires = "zmq"
    sender, receiver = ZmqSender, ZmqReceiver

    def cleanup(self, plan):
        try:
            os.unlink(socket_path(plan))
        except FileNotFoundError:
            pass
