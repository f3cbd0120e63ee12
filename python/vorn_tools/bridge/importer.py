"""The importing side: recreates an exported region locally and republishes its frames into it.

The region is created from the first directory the exporter announces or
answers, with the exporter's geometry and streams, and lives until the
importer exits: an exporter that goes away leaves its last frame readable, and
one that comes back with the same directory continues into the same region.
A directory whose region would take more than --max-region-bytes is refused:
the core's layout gives the region's size without its directory before
anything is made, and with it once the region is laid out.

An exporter that announces another directory (its producer restarted with
other streams or another geometry) is followed: the importer lets go of its
region and creates it again under the same name. A region that the new one
fits in is taken over in place, and its local clients read on without
reopening; a larger one cannot be made while local clients still hold the old
memory, so the importer waits for them to let go: a client that sees
Client.producer_alive() turn False closes and opens the region again. A
restarted importer takes its region over from the clients that held it the
same way; only a live producer of that name makes it give up.

Directories and frames come only from the exporter: the importer dials only
the endpoints it is given (neither gossip nor scouting adds a peer), and with
--exporter Zenoh's access control takes them only from the peer whose
certificate has that name. Frames of another directory or of an exporter
session other than the announced directory's, malformed messages and frames
too large for the region are dropped with one log line each, before anything
is written. Each frame is written into its slot on Zenoh's own thread as it
arrives, with no hand-over to another thread; an importer that cannot keep
up holds Zenoh back, and the exporter's publisher then drops frames (latest
value first). Control messages that local consumers send travel back to the
exporter.
"""

from __future__ import annotations

import argparse
import logging
import threading
import time

import zenoh

import vorn_core
from vorn_tools.bridge import codec, link
from vorn_tools.bridge.link_failures import LinkFailures
from vorn_tools.bridge.region_directory import (
    CHECKSUM_MODES,
    ChecksumMode,
    create_region,
    region_bytes,
    region_bytes_without_directory,
)
from vorn_tools.bridge.source_stream import (
    ELEMENT,
    source_frame_seq,
    source_record,
    with_source_stream,
)
from vorn_tools.bridge.status import Counters, StatusLine

log = logging.getLogger("vorn-bridge")

WAIT_SLICE_S = 0.05
DIRECTORY_QUERY_INTERVAL_S = 1.0
# Each attempt reserves the new region's memory before it finds the name taken.
CREATE_RETRY_INTERVAL_S = 0.25


# Server.last_error_id's reasons: a live producer holding the name makes the
# importer give up; a name in use by a smaller region, or memory the system
# refused for now, is tried again; anything else refuses the directory.
HELD_BY_A_PRODUCER = "region_held"
TRIED_AGAIN = ("region_not_created", "region_in_use_smaller")


class RegionTaken(RuntimeError):
    pass


class Importer:
    def __init__(
        self,
        session: zenoh.Session,
        key: str,
        region_name: str,
        max_region_bytes: int,
        checksum: ChecksumMode = True,
        failures: LinkFailures | None = None,
    ) -> None:
        self.session = session
        self.failures = failures or LinkFailures()
        self.key = key
        self.region_name = region_name
        self.max_region_bytes = max_region_bytes
        self.checksum = checksum
        self.server: vorn_core.Server | None = None
        self.digest: int | None = None
        self.frame_bytes_cap = 0
        self.wanted: codec.Directory | None = None
        self._waiting_logged = False
        self._last_attempt = 0.0
        self.counters = Counters()
        # Held while the region is written or replaced: frames are written on
        # Zenoh's thread as they arrive, everything else on the import loop's.
        self._region_lock = threading.RLock()
        self._fatal: BaseException | None = None
        self._directories: list[bytes] = []
        self._directory_lock = threading.Lock()
        self._refused_digests: set[int] = set()
        self._refused_directories: set[int] = set()
        self._last_number: tuple[int, int] | None = None
        self.exporter_session: int | None = None
        self.wanted_session: int | None = None
        self._foreign_sessions: set[int] = set()
        self._unanswered: str | None = None
        self._ask_directory = True
        self._linked = False
        self._last: codec.FrameMessage | None = None
        self.source_id: int | None = None
        self.frame_subscriber = session.declare_subscriber(
            link.frame_key(key), zenoh.handlers.Callback(self._on_frame, indirect=False)
        )
        self.directory_subscriber = session.declare_subscriber(
            link.directory_key(key), lambda sample: self._queue_directory(sample.payload.to_bytes())
        )
        self.control_publisher = session.declare_publisher(
            link.control_key(key), congestion_control=zenoh.CongestionControl.BLOCK
        )

    def _on_frame(self, sample: zenoh.Sample) -> None:
        """Writes a received frame into its slot on Zenoh's own thread, without a hand-over."""
        try:
            with self._region_lock:
                self.import_frame(sample.payload.to_bytes())
        except BaseException as error:
            # Zenoh's thread cannot stop the importer; the import loop raises it.
            self._fatal = error

    def _queue_directory(self, payload: bytes) -> None:
        with self._directory_lock:
            self._directories.append(payload)

    def query_directory(self) -> None:
        """Asks the exporter for its directory; answers arrive like announcements. A query that
        ends unanswered while peers are linked means that none of them exports the key."""
        answers: list[int] = []

        def on_reply(reply: zenoh.Reply) -> None:
            if reply.ok:
                answers.append(1)
                self._queue_directory(reply.ok.payload.to_bytes())

        def on_end() -> None:
            peers = link.peer_count(self.session)
            unanswered: str | None = None
            if peers and not answers:
                unanswered = (
                    f"no exporter serves key {self.key!r}: no answer for "
                    f"{link.directory_key(self.key)} from the {peers} linked "
                    f"peer{'s' if peers != 1 else ''}"
                )
            if unanswered is not None and self._unanswered is None:
                log.warning("%s", unanswered)
            self._unanswered = unanswered

        self.session.get(
            link.directory_key(self.key),
            zenoh.handlers.Callback(on_reply, on_end),
            timeout=DIRECTORY_QUERY_INTERVAL_S,
        )

    def take_directories(self) -> None:
        with self._directory_lock:
            payloads, self._directories = self._directories, []
        for payload in payloads:
            try:
                exporter_session, directory = codec.decode_directory(payload)
            except codec.MalformedMessage as error:
                self._reject(f"dropped {error}")
                continue
            self.apply_directory(directory, exporter_session)

    def apply_directory(self, directory: codec.Directory, exporter_session: int = 0) -> None:
        """Makes the region follow the exporter's latest directory; one too large is refused once, by its digest."""
        digest = directory.digest()
        if digest == self.digest:
            self.exporter_session = exporter_session
            return
        if self.wanted is not None and digest == self.wanted.digest():
            self.wanted_session = exporter_session
            return
        if digest in self._refused_directories:
            return
        size = region_bytes_without_directory(with_source_stream(directory)[0].geometry)
        if size is None or size > self.max_region_bytes:
            self._refuse_directory(
                digest,
                "its region would take 4 GiB or more"
                if size is None
                else f"its region takes {size} bytes before its directory, "
                f"more than --max-region-bytes {self.max_region_bytes}",
            )
            return
        if self.server is not None:
            log.info("the exporter's directory changed; creating region %r anew", self.region_name)
            self.server.destroy()
            self.server, self.digest = None, None
        self.wanted, self.wanted_session, self._waiting_logged = directory, exporter_session, False
        self.exporter_session = None
        self.create_wanted_region(directory)

    def create_wanted_region(self, directory: codec.Directory) -> None:
        """Creates the region of the latest directory (the one wanted), once the clients of an
        old, smaller one let go."""
        self._last_attempt = time.monotonic()
        server = vorn_core.Server()
        local, source_id = with_source_stream(directory)
        if not create_region(server, self.region_name, local, self.checksum):
            reason = server.last_error
            if server.last_error_id == HELD_BY_A_PRODUCER:
                raise RegionTaken(reason)
            if server.last_error_id not in TRIED_AGAIN:
                self.wanted = None
                self._refuse_directory(directory.digest(), reason)
                return
            if not self._waiting_logged:
                self._waiting_logged = True
                log.info("%s; trying again until local clients of the old region let go", reason)
            return
        self.wanted, self._waiting_logged = None, False
        size = region_bytes(self.region_name)
        if size is not None and size > self.max_region_bytes:
            # The directory's own area is known once the core has laid it out.
            server.destroy()
            self._refuse_directory(
                directory.digest(),
                f"its region takes {size} bytes with its directory, "
                f"more than --max-region-bytes {self.max_region_bytes}",
            )
            return
        self.server, self.digest = server, directory.digest()
        self.exporter_session = self.wanted_session
        self.frame_bytes_cap = directory.geometry.frame_bytes_cap
        self.source_id, self._last = source_id, None
        log.info(
            "created region %r: %d streams, %s",
            self.region_name,
            len(directory.streams),
            directory.geometry,
        )

    def _refuse_directory(self, digest: int, reason: str) -> None:
        self._refused_directories.add(digest)
        self._reject(f"refused the exporter's directory: {reason}")

    def _reject(self, line: str) -> None:
        log.warning("%s", line)
        self.counters.rejected += 1

    def import_frame(self, payload: bytes) -> None:
        try:
            message = codec.decode_frame(payload)
        except codec.MalformedMessage as error:
            self._reject(f"dropped {error}")
            return
        if self.server is None:
            return
        if message.session != self.exporter_session:
            # The directory of a new exporter session may still wait in its queue.
            self.take_directories()
        # The source stream's id is set with the server.
        server, source_id = self.server, self.source_id
        if server is None or source_id is None:
            return
        if message.directory_digest != self.digest:
            if message.directory_digest not in self._refused_digests:
                self._refused_digests.add(message.directory_digest)
                self._reject(
                    f"dropped frames of a directory that does not match region {self.region_name!r}"
                )
            return
        if message.session != self.exporter_session:
            # An exporter that restarted announced its directory before the link
            # was back: asking for it again tells its session.
            self._ask_directory = True
            self._foreign(message.session)
            return
        size = codec.payload_bytes(message)
        if size > self.frame_bytes_cap:
            self._reject(
                f"dropped frame {message.frame_seq}: {size} payload bytes exceed the region's "
                f"{self.frame_bytes_cap}"
            )
            return
        self._count_gap(message)
        if self._publish(server, source_id, message, linked=True):
            self._last = message
            self.counters.frames += 1
            self.counters.bytes += len(payload)

    def _publish(
        self, server: vorn_core.Server, source_id: int, message: codec.FrameMessage, linked: bool
    ) -> bool:
        """Writes the message's records and the source stream's element into a frame of the
        region (server, whose source stream is source_id) and publishes it."""
        frame = server.begin_frame()
        frame_seq = message.frame_seq
        for record in message.records:
            if record.stream_id == source_id:
                # An imported region exported again: its first source's number stays.
                if len(record.data) == ELEMENT.size:
                    frame_seq = source_frame_seq(record.data)
                continue
            if not server.append_buffer(frame, record.stream_id, record.data, record.elem_count):
                self._reject(f"dropped frame {message.frame_seq}: {server.last_error}")
                return False
        if not server.append_buffer(
            frame, source_id, source_record(frame_seq, linked), 1
        ) or not server.publish_frame(frame, message.sim_time):
            self._reject(f"dropped frame {message.frame_seq}: {server.last_error}")
            return False
        return True

    def follow_link(self) -> None:
        """Once the link goes down, the last frame again, marked so in the source stream."""
        linked = link.peer_count(self.session) > 0
        server, source_id = self.server, self.source_id
        if (
            self._linked
            and not linked
            and self._last is not None
            and server is not None
            and source_id is not None
        ):
            log.info("the link is down; region %r marks its last frame so", self.region_name)
            self._publish(server, source_id, self._last, linked=False)
        self._linked = linked

    def _foreign(self, session: int) -> None:
        """Counts a frame of an exporter session that announced no directory here; one log line per session."""
        if session in self._foreign_sessions:
            self.counters.rejected += 1
            return
        self._foreign_sessions.add(session)
        self._reject(
            f"dropped frames of exporter session {session:#x}: the directory of region "
            f"{self.region_name!r} came from another session (asking the exporter for its own)"
        )

    def _count_gap(self, message: codec.FrameMessage) -> None:
        """Frames the exporter sent that never arrived, counted per exporter session by its message numbers."""
        if self._last_number is not None:
            session, number = self._last_number
            if session == message.session and message.number > number + 1:
                self.counters.dropped += message.number - number - 1
        self._last_number = (message.session, message.number)

    def forward_control(self, server: vorn_core.Server) -> None:
        for message in server.poll_control():
            self.control_publisher.put(codec.encode_control(message["type"], message["data"]))

    def _state(self) -> str:
        state = self.failures.link_state(link.peer_count(self.session))
        if self.server is not None:
            return state
        if self.wanted is not None:
            return f"{state}, waiting for local clients of the old region to let go"
        return f"{state}, {self._unanswered or 'waiting for directory'}"

    def _turn(self) -> None:
        self.take_directories()
        wanted = self.wanted
        if wanted is not None and time.monotonic() - self._last_attempt >= CREATE_RETRY_INTERVAL_S:
            self.create_wanted_region(wanted)
        if self.server is not None:
            self.forward_control(self.server)
        self.follow_link()

    def run(self, stop: threading.Event, status: StatusLine | None) -> None:
        last_query: float | None = None
        while not stop.is_set():
            with self._region_lock:
                self._turn()
            if (self.server is None or self._ask_directory) and (
                last_query is None or time.monotonic() - last_query >= DIRECTORY_QUERY_INTERVAL_S
            ):
                self._ask_directory = False
                self.query_directory()
                last_query = time.monotonic()
            stop.wait(WAIT_SLICE_S)
            if self._fatal is not None:
                raise self._fatal
            if status is not None and status.due():
                status.show(self.counters, self._state())

    def close(self) -> None:
        self.control_publisher.undeclare()
        self.directory_subscriber.undeclare()
        self.frame_subscriber.undeclare()
        with self._region_lock:
            if self.server is not None:
                self.server.destroy()


def run_import(
    args: argparse.Namespace,
    session: zenoh.Session,
    stop: threading.Event,
    status: StatusLine | None,
    failures: LinkFailures | None = None,
) -> int:
    importer = Importer(
        session,
        args.key,
        args.region,
        args.max_region_bytes,
        CHECKSUM_MODES[args.checksum],
        failures,
    )
    log.info("importing key %r into region %r", args.key, args.region)
    try:
        importer.run(stop, status)
    except RegionTaken as error:
        log.error("%s", error)
        return 1
    finally:
        importer.close()
    return 0
