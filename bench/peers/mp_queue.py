"""multiprocessing.Queue: one bounded queue per consumer; frames are pickled
by the queue's feeder thread and unpickled into bytes by the consumer."""

from .base import END, BlockingReceiver, Peer, Sender, buffered_frames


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
