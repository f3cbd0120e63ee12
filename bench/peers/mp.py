"""multiprocessing's two ways between processes, one per consumer each:
Pipe with its default (duplex, a Unix socketpair), send_bytes / recv_bytes;
and a bounded Queue, whose feeder thread pickles each frame and whose
consumer unpickles it into bytes. An empty message ends the stream."""

from .base import END, BlockingReceiver, Peer, Sender, buffered_frames


class PipeSender(Sender):
    def __init__(self, connections):
        self.connections = connections

    def publish(self, frame):
        for connection in self.connections:
            connection.send_bytes(frame)

    def finish(self):
        for connection in self.connections:
            connection.send_bytes(b"")

    def close(self):
        for connection in self.connections:
            connection.close()


class PipeReceiver(BlockingReceiver):
    def __init__(self, connection):
        self.connection = connection

    def receive(self):
        data = self.connection.recv_bytes()
        return data if data else END

    def close(self):
        self.connection.close()


class PipePeer(Peer):
    name = "mp.Pipe"
    setup = (
        "mp.Pipe() as it comes, a socketpair, one per consumer, send_bytes / recv_bytes: the "
        "socketpair's larger buffer moves big frames faster than a one-way os.pipe"
    )

    def links(self, ctx, plan):
        pairs = [ctx.Pipe() for _ in range(plan.consumers)]
        return [producer_end for producer_end, _ in pairs], [
            consumer_end for _, consumer_end in pairs
        ]

    def release_links(self, producer_link, consumer_links):
        # A consumer that stops reading must break its pipe, which needs every
        # other copy of the read end closed.
        for connection in [*producer_link, *consumer_links]:
            connection.close()

    def sender(self, plan, link):
        return PipeSender(link)

    def receiver(self, plan, link):
        return PipeReceiver(link)


class QueueSender(Sender):
    def __init__(self, queues):
        self.queues = queues

    def publish(self, frame):
        data = bytes(frame)  # the queue pickles later, so it must not see the buffer change
        for queue in self.queues:
            queue.put(data)

    def finish(self):
        for queue in self.queues:
            queue.put(b"")

    def close(self):
        for queue in self.queues:
            queue.close()
            queue.join_thread()


class QueueReceiver(BlockingReceiver):
    def __init__(self, queue):
        self.queue = queue

    def receive(self):
        data = self.queue.get()
        return data if data else END


class QueuePeer(Peer):
    name = "mp.Queue"
    setup = (
        "one bounded mp.Queue per consumer (1000 frames or 64 MiB), put / get: the standard "
        "way to hand objects between processes, its pickling done by the feeder thread"
    )

    def links(self, ctx, plan):
        queues = [
            ctx.Queue(maxsize=buffered_frames(plan.frame_bytes)) for _ in range(plan.consumers)
        ]
        return queues, queues

    def sender(self, plan, link):
        return QueueSender(link)

    def receiver(self, plan, link):
        return QueueReceiver(link)
