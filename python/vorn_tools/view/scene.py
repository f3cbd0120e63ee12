"""What the viewer sends to Rerun for one region: entities, their layout and
their data.

Each directory gets entities of its own under /REGION/SESSION, so that a
restarted producer's streams never mix with the old ones, which are cleared.
Images and clouds are logged as static data: Rerun keeps only the newest value
of static data, so the page's memory holds one image per stream however long it
runs. Signals are logged on the sim_time timeline, to plot against it.
"""

from __future__ import annotations

import time
from collections.abc import Callable

import rerun as rr
import rerun.blueprint as rrb

from vorn_tools.stream_kinds import Flags, SignalKind
from vorn_tools.view.region_source import Directory, Frame
from vorn_tools.view.stream_rates import StreamRates
from vorn_tools.view.stream_roles import (
    Role,
    StreamRole,
    cloud,
    eye_on,
    image_pixels,
    roles_of,
    signal_values,
)

LIST_EVERY_S = 1.0
TIMELINE = "sim_time"


def entity_path(*parts: str) -> str:
    return "/" + "/".join(rr.escape_entity_path_part(part) for part in parts)


class Scene:
    """The entities of the directory being shown; show() and frame() feed it."""

    def __init__(
        self, recording: rr.RecordingStream, flags: Flags, say: Callable[[str], None]
    ) -> None:
        self.recording = recording
        self.flags = flags
        self.say = say
        self.root: str | None = None
        self.layout_changed = False
        self.session_id = 0
        self.frames_shown = 0
        self.roles: list[StreamRole] = []
        self.rates = StreamRates()
        self.listed_at = 0.0

    def show(self, directory: Directory) -> None:
        """Replaces the entities and layout by those of a new directory."""
        if self.root is not None:
            self.say(self.summary())
            self.recording.log(self.root, rr.Clear(recursive=True), static=True)
        self.root = entity_path(directory.region, f"{directory.session_id:016x}")
        self.session_id = directory.session_id
        self.frames_shown = 0
        self.roles = roles_of(directory.streams, self.flags, self.say)
        self.rates = StreamRates()
        self.listed_at = 0.0
        for role in self.roles:
            if role.role is Role.POINTS:
                self.recording.log(self.path(role), rr.ViewCoordinates.RIGHT_HAND_Z_UP, static=True)
            if isinstance(role.kind, SignalKind) and role.kind.labels:
                self.recording.log(
                    self.path(role), rr.SeriesLines(names=role.kind.labels), static=True
                )
        self._send_layout()
        shown = ", ".join(f"{role.name} ({role.role.value})" for role in self.roles)
        self.say(
            f"region {directory.region!r} session {directory.session_id:016x}: {shown or 'no streams'}"
        )

    def summary(self) -> str:
        return f"session {self.session_id:016x}: {self.frames_shown} frames shown"

    def path(self, role: StreamRole) -> str:
        assert self.root is not None
        return f"{self.root}/{rr.escape_entity_path_part(role.name)}"

    def _views(self) -> list[rrb.View]:
        views: list[rrb.View] = []
        for role in self.roles:
            origin, name = self.path(role), role.name
            match role.role:
                case Role.IMAGE:
                    views.append(rrb.Spatial2DView(origin=origin, name=name))
                case Role.POINTS:
                    views.append(
                        rrb.Spatial3DView(origin=origin, name=name, eye_controls=_eye(role))
                    )
                case Role.SIGNAL:
                    views.append(rrb.TimeSeriesView(origin=origin, name=name))
        if any(role.role is Role.LISTED for role in self.roles):
            views.append(rrb.TextDocumentView(origin=self._list_path(), name="other streams"))
        return views

    def _list_path(self) -> str:
        assert self.root is not None
        return f"{self.root}/streams"

    def _send_layout(self) -> None:
        blueprint = rrb.Blueprint(rrb.Grid(*self._views()), collapse_panels=True)
        self.recording.send_blueprint(blueprint)

    def frame(self, frame: Frame) -> None:
        self.recording.set_time(TIMELINE, duration=frame.sim_time)
        self.rates.add(
            time.monotonic(), frame.frame_id, {k: len(v) for k, v in frame.records.items()}
        )
        self.layout_changed = False
        for role in self.roles:
            record = frame.records.get(role.name)
            if record is None:
                continue
            count = frame.elem_counts[role.name]
            self.layout_changed |= role.settle(count)
            try:
                self._log(role, record, count)
            except ValueError as error:
                if not role.warned:
                    self.say(str(error))
                    role.warned = True
        if self.frames_shown == 0:
            self.say(f"session {self.session_id:016x}: first frame shown")
        self.frames_shown += 1
        if self.layout_changed:
            self._send_layout()
        now = time.monotonic()
        if now - self.listed_at >= LIST_EVERY_S:
            self.listed_at = now
            self._log_list()

    def _log(self, role: StreamRole, record: bytes, count: int) -> None:
        path = self.path(role)
        match role.role:
            case Role.IMAGE:
                self.recording.log(path, rr.Image(image_pixels(role, record, count)), static=True)
            case Role.POINTS:
                positions, colours = cloud(role, record, count)
                if role.eye is None:
                    role.eye = eye_on(positions)
                    self.layout_changed = True
                # Colours the producer gave are drawn as given, without shading.
                shading = None if colours is None else rr.components.PointShading.Flat
                points = rr.Points3D(positions, colors=colours, point_shading=shading)
                self.recording.log(path, points, static=True)
            case Role.SIGNAL:
                self.recording.log(path, rr.Scalars(signal_values(role, record, count)))

    def _log_list(self) -> None:
        listed = [role for role in self.roles if role.role is Role.LISTED]
        if not listed:
            return
        rows = ["| stream | type | bytes a frame | frames/s |", "|---|---|---|---|"]
        for role in listed:
            rate = self.rates.rate(role.name)
            size = "-" if rate.bytes_per_frame is None else str(rate.bytes_per_frame)
            per_s = "-" if rate.frames_per_s is None else f"{rate.frames_per_s:.1f}"
            kind = f"{role.stream['dtype']} x{role.stream['components']}"
            rows.append(f"| {role.name} | {kind} | {size} | {per_s} |")
        text = "\n".join(rows)
        self.recording.log(
            self._list_path(), rr.TextDocument(text, media_type=rr.MediaType.MARKDOWN), static=True
        )


def _eye(role: StreamRole) -> rrb.EyeControls3D | None:
    """The camera framed on the cloud's first frame; Rerun's own until that came."""
    if role.eye is None:
        return None
    return rrb.EyeControls3D(
        kind=rrb.Eye3DKind.Orbital,
        position=role.eye.position,
        look_target=role.eye.look_target,
        eye_up=(0.0, 0.0, 1.0),
    )
