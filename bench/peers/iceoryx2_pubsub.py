"""iceoryx2 publish-subscribe of a byte slice: the producer loans a
shared-memory sample, writes the frame into it and sends it; each subscriber
reads it in place. When the consumers wait rather than poll, the producer
also notifies an event service after each frame and the consumers sleep on
its listener."""

import ctypes

from .base import Peer, Receiver, Sender, buffered_frames


def load_iceoryx2():
    import iceoryx2 as iox2

    iox2.set_log_level(iox2.LogLevel.Error)
    return iox2


def open_service(iox2, node, plan):
    return (
        node.service_builder(iox2.ServiceName.new(plan.name))
        .publish_subscribe(iox2.Slice[ctypes.c_uint8])
        .max_subscribers(max(plan.consumers, 1))
        .subscriber_max_buffer_size(buffered_frames(plan.frame_bytes))
        .enable_safe_overflow(True)
        .history_size(0)
        .open_or_create()
    )


def open_event(iox2, node, plan):
    return (
        node.service_builder(iox2.ServiceName.new(f"{plan.name}-ready"))
        .event()
        .max_listeners(max(plan.consumers, 1))
        .open_or_create()
    )


class IceoryxSender(Sender):
    def __init__(self, plan):
        iox2 = load_iceoryx2()
        self.node = iox2.NodeBuilder.new().create(iox2.ServiceType.Ipc)
        self.service = open_service(iox2, self.node, plan)
        self.publisher = (
            self.service.publisher_builder().initial_max_slice_len(plan.frame_bytes).create()
        )
        self.notifier = (
            open_event(iox2, self.node, plan).notifier_builder().create() if plan.waits else None
        )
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
        self.service = None
        self.node = None


class IceoryxReceiver(Receiver):
    def __init__(self, plan):
        iox2 = load_iceoryx2()
        self.duration = iox2.Duration
        self.node = iox2.NodeBuilder.new().create(iox2.ServiceType.Ipc)
        self.service = open_service(iox2, self.node, plan)
        self.subscriber = (
            self.service.subscriber_builder()
            .buffer_size(buffered_frames(plan.frame_bytes))
            .create()
        )
        self.listener = (
            open_event(iox2, self.node, plan).listener_builder().create() if plan.waits else None
        )
        self.held = None

    def receive(self):
        if self.held is not None:
            self.held.delete()  # hand the previous sample back before borrowing another
            self.held = None
        sample = self.subscriber.receive()
        if sample is None:
            return None
        self.held = sample
        return sample.payload().as_memory_view()

    def wait(self, timeout_s):
        if self.listener is None:
            super().wait(timeout_s)
        else:
            self.listener.timed_wait(self.duration.from_secs_f64(timeout_s))

    def close(self):
        if self.held is not None:
            self.held.delete()
        if self.listener is not None:
            self.listener.delete()
        self.subscriber.delete()
        self.service = None
        self.node = None


class IceoryxPeer(Peer):
    name = "iceoryx2"
    setup = (
        "publish-subscribe of a u8 slice, the producer loans a sample and writes the frame straight "
        "into it, subscribers read it in place; waiting consumers sleep on an event listener the "
        "producer notifies: iceoryx2's own zero-copy path and its own wake-up"
    )

    def unavailable(self):
        try:
            load_iceoryx2()
        except ImportError as error:
            return f"iceoryx2 is not installed for this Python ({error})"
        return None

    def sender(self, plan, link):
        return IceoryxSender(plan)

    def receiver(self, plan, link):
        return IceoryxReceiver(plan)
