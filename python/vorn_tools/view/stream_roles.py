"""How each stream of a directory is shown, and its records as arrays.

An image or point cloud is recognised from the stream's kind (its `extra`, or
--image / --points). A stream that declares a signal is plotted, and so is an
undescribed numeric stream whose frames hold a few numbers (a pose, a counter);
that is known at its first frame. Everything else is listed with its size and
rate.
"""

from __future__ import annotations

from collections.abc import Callable
from dataclasses import dataclass, field
from enum import Enum
from typing import TYPE_CHECKING

import numpy as np
import numpy.typing as npt

from vorn_tools.stream_kinds import (
    Flags,
    ImageKind,
    Kind,
    PointsKind,
    SignalKind,
    check_elements,
    resolve,
)

if TYPE_CHECKING:
    from vorn_core import StreamInfo

SIGNAL_VALUES = 16  # an undescribed stream of at most this many numbers a frame is plotted
COLOUR_FIELDS = ("r", "g", "b")  # point fields that colour a cloud, each from 0 to 1


@dataclass(frozen=True)
class Eye:
    position: tuple[float, float, float]
    look_target: tuple[float, float, float]


EYE_DIRECTION = np.array([0.55, -0.7, 0.45])  # from the cloud's centre: ahead, to the right, above
EYE_DISTANCE = 2.5  # in radii of the cloud's bounding sphere


class Role(Enum):
    IMAGE = "image"
    POINTS = "points"
    SIGNAL = "signal"
    LISTED = "listed"
    UNDECIDED = "undecided"  # numeric and undescribed: its first frame decides


def element_type(stream: StreamInfo) -> np.dtype | None:
    """The numpy type of one component, None where numpy has none (bfloat16, unknown)."""
    try:
        return np.dtype(stream["dtype"])
    except TypeError:
        return None


@dataclass
class StreamRole:
    stream: StreamInfo
    kind: Kind | None
    role: Role
    warned: bool = field(default=False)
    eye: Eye | None = None  # a cloud's camera, from its first frame

    @property
    def name(self) -> str:
        return self.stream["name"]

    def values(self, record: bytes, elem_count: int) -> npt.NDArray[np.generic]:
        """The record as an (elements, components) array of the stream's type."""
        dtype = element_type(self.stream)
        assert dtype is not None
        shape = (elem_count, self.stream["components"])
        return np.frombuffer(record, dtype=dtype, count=shape[0] * shape[1]).reshape(shape)

    def settle(self, elem_count: int) -> bool:
        """Decides an undecided role from a frame's element count; True when it changed."""
        if self.role is not Role.UNDECIDED:
            return False
        small = elem_count * self.stream["components"] <= SIGNAL_VALUES
        self.role = Role.SIGNAL if small else Role.LISTED
        return True


def roles_of(
    streams: list[StreamInfo], flags: Flags, say: Callable[[str], None]
) -> list[StreamRole]:
    """The role of every stream; a kind that contradicts its stream is said and listed."""
    roles = []
    for stream in streams:
        try:
            kind = resolve(stream, flags)
        except ValueError as error:
            say(str(error))
            roles.append(StreamRole(stream, None, Role.LISTED))
            continue
        roles.append(StreamRole(stream, kind, _role(stream, kind)))
    return roles


def _role(stream: StreamInfo, kind: Kind | None) -> Role:
    match kind:
        case ImageKind():
            return Role.IMAGE
        case PointsKind():
            return Role.POINTS
        case SignalKind():
            return Role.SIGNAL
    numeric = element_type(stream) is not None and stream["components"] <= SIGNAL_VALUES
    return Role.UNDECIDED if numeric else Role.LISTED


def image_pixels(role: StreamRole, record: bytes, elem_count: int) -> npt.NDArray[np.generic]:
    """An image's pixels as (height, width) or (height, width, channels).
    ValueError, with a one-line reason, where the record is not width x height pixels."""
    kind = role.kind
    assert isinstance(kind, ImageKind)
    check_elements(role.name, kind, elem_count)
    pixels = role.values(record, elem_count)
    channels = pixels.shape[1]
    shape = (kind.height, kind.width) if channels == 1 else (kind.height, kind.width, channels)
    return pixels.reshape(shape)


def cloud(
    role: StreamRole, record: bytes, elem_count: int
) -> tuple[npt.NDArray[np.float32], npt.NDArray[np.uint8] | None]:
    """A point cloud's positions, and its colours where its fields hold r, g and b."""
    kind = role.kind
    assert isinstance(kind, PointsKind)
    points = role.values(record, elem_count)
    positions = points[:, :3].astype(np.float32)
    if not set(COLOUR_FIELDS) <= set(kind.fields):
        return positions, None
    columns = [kind.fields.index(name) for name in COLOUR_FIELDS]
    colours = np.clip(points[:, columns], 0.0, 1.0) * 255.0
    return positions, np.rint(colours).astype(np.uint8)


def signal_values(role: StreamRole, record: bytes, elem_count: int) -> npt.NDArray[np.float64]:
    return role.values(record, elem_count).astype(np.float64).reshape(-1)


def eye_on(positions: npt.NDArray[np.float32]) -> Eye:
    """A camera that takes in the whole cloud, looking at its centre from outside."""
    finite = positions[np.isfinite(positions).all(axis=1)]
    if len(finite) == 0:
        return Eye((0.0, -EYE_DISTANCE, 0.0), (0.0, 0.0, 0.0))
    low, high = finite.min(axis=0).astype(np.float64), finite.max(axis=0).astype(np.float64)
    centre = (low + high) / 2
    radius = max(float(np.linalg.norm(high - low)) / 2, 1e-3)
    direction = EYE_DIRECTION / np.linalg.norm(EYE_DIRECTION)
    position = centre + direction * radius * EYE_DISTANCE
    return Eye(
        (float(position[0]), float(position[1]), float(position[2])),
        (float(centre[0]), float(centre[1]), float(centre[2])),
    )
