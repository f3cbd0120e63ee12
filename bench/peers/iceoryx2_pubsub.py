"""iceoryx2 publish-subscribe of a byte slice: the producer loans a
shared-memory sample, writes the frame into it and sends it; each subscriber
reads it in place. When the consumers wait rather than poll, the producer
also notifies an event service after each frame and the consumers sleep on
its listener."""

import ctypes

from .base import Peer, Receiver, Sender, buffered_frames


class Services:
    """A node of one process, with the run's publish-subscribe service and, when
    consumers wait, its event service."""

    def __init__(self, plan):
        import iceoryx2 as iox2

        iox2.set_log_level(iox2.LogLevel.Error)
        self.iox2 = iox2
        self.node = iox2.NodeBuilder.new().create(iox2.ServiceType.Ipc)
        self.frames = (
            self.node.service_builder(iox2.ServiceName.new(plan.name))
            .publish_subscribe(iox2.Slice[ctypes.c_uint8])
            .max_subscribers(max(plan.consumers, 1))
            .subscriber_max_buffer_size(buffered_frames(plan.frame_bytes))
            .enable_safe_overflow(True)
            .history_size(0)
            .open_or_create()
        )
        self.ready = None
        if plan.waits:
            builder = self.node.service_builder(iox2.ServiceName.new(f"{plan.name}-ready"))
            self.ready = builder.event().max_listeners(max(plan.consumers, 1)).open_or_create()


class IceoryxSender(Sender):
    def __init__(self, plan, link):
        self.services = Services(plan)
        builder = self.services.frames.publisher_builder()
        self.publisher = builder.initial_max_slice_len(plan.frame_bytes).create()
        ready = self.services.ready
        self.notifier = None if ready is None else ready.notifier_builder().create()
        self.source = None

    def publish(self, frame):
        if self.source is None:
            self.source = (ctypes.c_char * len(frame)).from_buffer(frame)
        sample = self.publisher.loan_slice_uninit(len(frame))
        ctypes.memmove(sample.payload_ptr, self.source, len(frame))
        sample.assume_init().send()
        if self.notifier is not None:
            self.notifier.notify()

    def close(self):
        self.source = None
        if self.notifier is not None:
            self.notifier.delete()
        self.publisher.delete()
        self.services = None


class IceoryxReceiver(Receiver):
    def __init__(self, plan, link):
        self.services = Services(plan)
        builder = self.services.frames.subscriber_builder()
        self.subscriber = builder.buffer_size(buffered_frames(plan.frame_bytes)).create()
        ready = self.services.ready
        self.listener = None if ready is None else ready.listener_builder().create()
        self.held = None

    def receive(self):
        if self.held is not None:
            self.held.delete()  # hand the previous sample back before borrowing another
        self.held = self.subscriber.receive()
        return None if self.held is None else self.held.payload().as_memory_view()

    def wait(self, timeout_s):
        if self.listener is None:
            super().wait(timeout_s)
        else:
            self.listener.timed_wait(self.services.iox2.Duration.from_secs_f64(timeout_s))

    def close(self):
        if self.held is not None:
            self.held.delete()
        if self.listener is not None:
            self.listener.delete()
        self.subscriber.delete()
        self.services = None


class IceoryxPeer(Peer):
    name = "iceoryx2"
    requires = "iceoryx2"
    sender, receiver = IceoryxSender, IceoryxReceiver
