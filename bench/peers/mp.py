"""multiprocessing.Pipe with its default (duplex, a Unix socketpair): one per
consumer, send_bytes / recv_bytes."""

from .base import END, BlockingReceiver, Peer, Sender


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
