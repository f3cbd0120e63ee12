"""The control messages the demo's consumers send back to the producer.

Each message names its sender by consumer index in its data, so the
producer can attribute it even after the sender's reader slot has been
freed (a freed slot's queued messages arrive with reader_id 0).
"""

import struct
from dataclasses import dataclass

import vorn_core

HELLO = vorn_core.TLV_CONTROL_USER  # value unused; the producer learns the sender's reader_id
STATUS = vorn_core.TLV_CONTROL_USER + 1  # value: frames the consumer has seen so far
PAUSE = vorn_core.TLV_CONTROL_USER + 2  # value: milliseconds to stop publishing
RATE = vorn_core.TLV_CONTROL_USER + 3  # value: new publishing rate in frames per second

KINDS = {HELLO: "hello", STATUS: "status", PAUSE: "pause", RATE: "rate"}
_FORMAT = struct.Struct("<IQ")


@dataclass(frozen=True)
class Message:
    kind: int
    consumer: int
    value: int
    reader_id: int = 0


def encode(consumer: int, value: int = 0) -> bytes:
    return _FORMAT.pack(consumer, value)


def decode(polled: "vorn_core.ControlMessage") -> Message | None:
    """A message drained by poll_control, or None for one that is not the demo's."""
    if polled["type"] not in KINDS or len(polled["data"]) != _FORMAT.size:
        return None
    consumer, value = _FORMAT.unpack(polled["data"])
    return Message(polled["type"], consumer, value, polled["reader_id"])
