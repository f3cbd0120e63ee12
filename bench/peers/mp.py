"""multiprocessing's two ways between processes, one per consumer each:
Pipe with its default (duplex, a Unix socketpair), send_bytes / recv_bytes;
and a bounded Queue, whose feeder thread pickles each frame and whose
consumer unpickles it into bytes. An empty message ends the stream."""

from .base import END, BlockingReceiver, Peer, Sender, buffered_frames


class PipeSender(Sender):
    def __init__(self, plan, connections):
        self.connections = connections

    def publish(self, frame):
        for connection in self.connections:
            connection.send_bytes(frame)

    def finish(self):
        self.publish(b"")

    def close(self):
        for connection in self.connections:
            connection.close()


class PipeReceiver(BlockingReceiver):
    def __init__(self, plan, connection):
        self.connection = connection

    def receive(self):
        return self.connection.recv_bytes() or END

    def close(self):
        self.connection.close()


class PipePeer(Peer):
    name = "mp.Pipe"
    sender, receiver = PipeSender, PipeReceiver

    def links(self, ctx, plan):
        producer_ends, consumer_ends = zip(
            *(ctx.Pipe() for _ in range(plan.consumers)), strict=True
        )
        return list(producer_ends), list(consumer_ends)

    def release_links(self, producer_link, consumer_links):
        # A consumer that stops reading must break its pipe, which needs every
        # other copy of the read end closed.
        for connection in [*producer_link, *consumer_links]:
            connection.close()


class QueueSender(Sender):
    def __init__(self, plan, queues):
        self.queues = queues

    def publish(self, frame):
        data = bytes(frame)  # the queue pickles later, so it must not see the buffer change
        for queue in self.queues:
            queue.put(data)

    def finish(self):
        self.publish(b"")

    def close(self):
        for queue in self.queues:
            queue.close()
            queue.join_thread()


class QueueReceiver(BlockingReceiver):
    def __init__(self, plan, queue):
        self.queue = queue

    def receive(self):
        return self.queue.get() or END


class QueuePeer(Peer):
    name = "mp.Queue"
    sender, receiver = QueueSender, QueueReceiver

    def links(self, ctx, plan):
        size = buffered_frames(plan.frame_bytes)
        queues = [ctx.Queue(maxsize=size) for _ in range(plan.consumers)]
        return queues, queues
