"""One run of the viewer: the Rerun server, the SDK's connection to it, and
events (directories and frames) flowing from a source to it until the source
ends or Ctrl-C (or SIGTERM) stops it."""

from __future__ import annotations

import os
import shutil
import signal
from collections.abc import Iterator
from dataclasses import dataclass
from types import FrameType

import rerun as rr

from vorn_tools.stream_kinds import Flags
from vorn_tools.view.region_source import Directory, Event
from vorn_tools.view.scene import Scene
from vorn_tools.view.viewer_server import ViewerServer, private_settings

FLUSH_S = 2.0  # what the SDK may take to hand its last data over before the server stops


@dataclass(frozen=True)
class ServerOptions:
    bind: str
    port: int
    data_port: int
    memory_limit: str


def say(message: str) -> None:
    print(f"vorn-view: {message}", flush=True)


def _interrupt(signum: int, frame: FrameType | None) -> None:
    raise KeyboardInterrupt


def run(
    events: Iterator[Event],
    server_options: ServerOptions,
    flags: Flags,
    first: Event | None = None,
    hold: bool = False,
) -> None:
    """Shows first and then events until they end or the viewer is interrupted;
    with hold the page stays up after the events end, until interrupted. The
    server stops and its settings go, however this ends."""
    signal.signal(signal.SIGTERM, _interrupt)
    home: str | None = None
    server: ViewerServer | None = None
    try:
        home, settings = private_settings()
        os.environ.update(settings)  # the SDK in this process reads the same settings
        server = ViewerServer(
            server_options.bind,
            server_options.port,
            server_options.data_port,
            server_options.memory_limit,
            settings,
        )
        say(f"open {server.page_url}")
        _show(server, events, flags, first)
        if hold:
            say("the recording ended; Ctrl-C stops the viewer")
            while True:
                signal.pause()
    except KeyboardInterrupt:
        say("stopped")
    finally:
        if server is not None:
            server.stop()
        if home is not None:
            shutil.rmtree(home, ignore_errors=True)


def _show(server: ViewerServer, events: Iterator[Event], flags: Flags, first: Event | None) -> None:
    recording = rr.RecordingStream("vorn-view", send_properties=False)
    recording.connect_grpc(server.data_url)
    scene = Scene(recording, flags, say)
    try:
        if first is not None:
            _feed(scene, first)
        for event in events:
            _feed(scene, event)
    finally:
        if scene.root is not None:
            say(scene.summary())
        try:
            recording.flush(timeout_sec=FLUSH_S)
        except RuntimeError as error:  # the server went first; nothing is left to show
            say(f"the last frames did not reach the server: {error}")
        recording.disconnect()


def _feed(scene: Scene, event: Event) -> None:
    if isinstance(event, Directory):
        scene.show(event)
    else:
        scene.frame(event)
