"""The exporting side: reads a local region as a client and publishes it over Zenoh.

Frames go out as they are published, latest value first: the publisher drops
a message that the link cannot take at once (Zenoh's drop congestion control),
so a slow link skips frames and never slows the local producer, which does not
wait for its readers anyway. The directory is announced by a put whenever the
exporter opens its region and answered to every query, so an importer that
starts later gets it too. Control messages from remote consumers are handed
to the region with send_control; a ring that is full keeps them queued for the
next turn.

The exporter waits for its region to appear, and lets go of it as soon as its
producer is gone (Client.producer_alive()), then waits for it again: a
producer restarting with a larger geometry cannot create its region while a
client still holds the old, smaller memory. A producer that restarts before
the exporter notices takes the region over in place; the exporter then sees
a new session in the header (or on a frame) and announces the directory
again, once refresh_static has read one whole; until then it exports nothing.

No remote peer may put frames or directories on the exporter's keys or
answer for them (access.py): an importer linked to it hears only it. Names
and records travel as the region holds them (region_directory.py), whatever
names the producer chose.
"""

from __future__ import annotations

import argparse
import collections
import logging
import secrets
import threading
import time

import zenoh

import vorn_core
from vorn_tools.bridge import codec, link
from vorn_tools.bridge.frame_wait import wait_for_new_frame
from vorn_tools.bridge.link_failures import LinkFailures
from vorn_tools.bridge.region_directory import directory_of, records
from vorn_tools.bridge.status import Counters, StatusLine

log = logging.getLogger("vorn-bridge")

WAIT_SLICE_S = 0.05
OPEN_RETRY_S = 0.1
PENDING_CONTROL_LIMIT = 1024


class Exporter:
    # Set with the region's directory, each time it is announced.
    region_session: int | None
    digest: int

    def __init__(
        self,
        session: zenoh.Session,
        key: str,
        region_name: str,
        failures: LinkFailures | None = None,
    ) -> None:
        self.session = session
        self.failures = failures or LinkFailures()
        self.key = key
        self.region_name = region_name
        self.client: vorn_core.Client | None = None
        self.session_id = secrets.randbits(64)
        self.counters = Counters()
        self.number = 0
        self.last_frame_id = 0
        self.directory_message: bytes | None = None
        self._reason: str | None = None
        self.pending_control: collections.deque[codec.ControlMessage] = collections.deque()
        self.control_dropped = 0
        self._lock = threading.Lock()
        self.publisher = session.declare_publisher(
            link.frame_key(key), congestion_control=zenoh.CongestionControl.DROP, express=True
        )
        self.queryable = session.declare_queryable(link.directory_key(key), self._answer_directory)
        self.control_subscriber = session.declare_subscriber(
            link.control_key(key), self._receive_control
        )

    def open_region(self) -> bool:
        """Opens the region and announces its directory; False while there is none with a live producer."""
        client = vorn_core.Client()
        if not client.open(self.region_name):
            self._waiting_for(client.last_error)
            return False
        if not client.producer_alive():
            client.close()
            self._waiting_for(f"region {self.region_name!r} has no live producer")
            return False
        session = client.get_header_info().get("session_id")
        self.client = client
        self.last_frame_id = 0
        self.region_session = None
        self._load_directory(session)
        self._reason = None
        log.info("exporting region %r under key %r", self.region_name, self.key)
        return True

    def _waiting_for(self, reason: str) -> None:
        """One log line each time the reason the region cannot be exported changes."""
        if reason != self._reason:
            self._reason = reason
            log.info("waiting for region %r: %s", self.region_name, reason)

    def open_client(self) -> vorn_core.Client:
        """The client of the open region, which every step of a turn reads."""
        if self.client is None:
            raise RuntimeError(f"region {self.region_name!r} is not open")
        return self.client

    def let_go(self) -> None:
        self.open_client().close()
        self.client = None

    def _load_directory(self, session: int | None) -> None:
        """Takes the client's directory as the one of region session session and announces it."""
        directory = directory_of(self.open_client())
        self.region_session = session
        self.digest = directory.digest()
        self.directory_message = codec.encode_directory(self.session_id, directory)
        self.session.put(link.directory_key(self.key), self.directory_message)

    def _answer_directory(self, query: zenoh.Query) -> None:
        message = self.directory_message
        if message is not None:
            query.reply(link.directory_key(self.key), message)

    def _receive_control(self, sample: zenoh.Sample) -> None:
        try:
            message = codec.decode_control(sample.payload.to_bytes())
        except codec.MalformedMessage as error:
            log.warning("dropped %s", error)
            with self._lock:
                self.counters.rejected += 1
            return
        with self._lock:
            if len(self.pending_control) >= PENDING_CONTROL_LIMIT:
                self.pending_control.popleft()
                self.control_dropped += 1
            self.pending_control.append(message)

    def forward_control(self) -> None:
        """Hands queued control messages to the region in order, stopping at the first the ring refuses."""
        client = self.open_client()
        with self._lock:
            while self.pending_control:
                message = self.pending_control[0]
                if not client.send_control(message.type, message.data):
                    return
                self.pending_control.popleft()

    def check_region_session(self) -> bool:
        """A producer that created the region anew restarts the frame count and may change the
        directory; False while it cannot be read whole yet, or at all."""
        client = self.open_client()
        session = client.get_header_info().get("session_id")
        if session == self.region_session:
            return True
        if not client.refresh_static():
            self._waiting_for(f"its directory cannot be read yet: {client.last_error}")
            return False
        self._load_directory(session)
        self._reason = None
        self.last_frame_id = 0
        log.info("the local region was created anew; directory announced again")
        return True

    def export_frame(self, frame: vorn_core.StampedFrameById) -> None:
        metadata = frame["__metadata__"]
        if metadata["session_id"] != self.region_session:
            # A frame of a region created anew goes out only after that region's
            # directory: the next turn announces it.
            return
        frame_id = metadata["frame_id"]
        if self.last_frame_id and frame_id > self.last_frame_id + 1:
            self.counters.dropped += frame_id - self.last_frame_id - 1
        self.last_frame_id = frame_id
        message = codec.encode_frame(
            self.session_id,
            self.digest,
            self.number + 1,
            frame_id,
            metadata["sim_time"],
            records(frame),
        )
        # The message holds a copy of the views; the copy is whole only if
        # the producer did not rewrite the slot meanwhile.
        if not self.open_client().frame_intact(frame):
            self.counters.dropped += 1
            return
        self.number += 1
        self.publisher.put(message)
        self.counters.frames += 1
        self.counters.bytes += len(message)

    def turn(self) -> None:
        """One frame exported, or one wait for it; a wait that ends empty looks after the producer."""
        if not self.check_region_session():
            self._let_go_without_producer()
            time.sleep(WAIT_SLICE_S)
            return
        frame = wait_for_new_frame(self.open_client(), self.last_frame_id, WAIT_SLICE_S)
        if frame is not None:
            self.export_frame(frame)
        else:
            self._let_go_without_producer()
        if self.client is not None:
            self.forward_control()

    def _let_go_without_producer(self) -> None:
        if self.client is not None and not self.client.producer_alive():
            log.info("the producer of region %r is gone; waiting for it again", self.region_name)
            self.let_go()

    def state(self) -> str:
        waiting = "" if self.client is not None else f", waiting for region {self.region_name!r}"
        return self.failures.link_state(link.peer_count(self.session)) + waiting

    def run(self, stop: threading.Event, status: StatusLine | None) -> None:
        while not stop.is_set():
            if self.client is not None:
                self.turn()
            elif not self.open_region():
                stop.wait(OPEN_RETRY_S)
            if status is not None and status.due():
                status.show(self.counters, self.state())

    def close(self) -> None:
        self.control_subscriber.undeclare()
        self.queryable.undeclare()
        self.publisher.undeclare()
        if self.client is not None:
            self.let_go()


def run_export(
    args: argparse.Namespace,
    session: zenoh.Session,
    stop: threading.Event,
    status: StatusLine | None,
    failures: LinkFailures | None = None,
) -> int:
    exporter = Exporter(session, args.key, args.name, failures)
    try:
        exporter.run(stop, status)
    finally:
        exporter.close()
    return 0
