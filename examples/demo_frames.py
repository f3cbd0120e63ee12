"""The demo's streams: what the producer writes into a frame and how a consumer checks it.

Every frame carries three streams, all derived from the frame's number and
its sim_time, so a consumer can recompute the exact bytes it should see:
- "counter": one uint64, the frame number (equal to the frame's frame_id);
- "cloud": CLOUD_POINTS float32 xyz points on a ring turning with sim_time;
- "image": an IMAGE_WIDTH x IMAGE_HEIGHT RGB image whose pixels shift with the counter.
"""

import array
import math
import struct

import vorn_core
from vorn_tools.stream_kinds import image_stream, points_stream, signal_stream

COUNTER_ID, CLOUD_ID, IMAGE_ID = 1, 2, 3
CLOUD_POINTS = 256
IMAGE_WIDTH, IMAGE_HEIGHT = 32, 24

# Each stream declares what it holds in its extra bytes (docs/recording.md,
# "Stream kinds"), so that vorn-record and vorn-view show the image and the cloud.
STREAMS: list["vorn_core.StreamSpec"] = [
    signal_stream(COUNTER_ID, "counter", "u64"),
    points_stream(CLOUD_ID, "cloud", frame_id="demo"),
    image_stream(IMAGE_ID, "image", IMAGE_WIDTH, IMAGE_HEIGHT, "rgb8", frame_id="demo"),
]

_BASE_IMAGE = bytes(
    channel
    for y in range(IMAGE_HEIGHT)
    for x in range(IMAGE_WIDTH)
    for channel in ((x * 8) & 0xFF, (y * 10) & 0xFF, ((x + y) * 4) & 0xFF)
)
_SHIFTS = [bytes((value + shift) & 0xFF for value in range(256)) for shift in range(256)]
_ANGLE_STEP = 2.0 * math.pi / CLOUD_POINTS


def cloud_points(sim_time: float) -> array.array[float]:
    """The ring of points at sim_time, as float32 x, y, z triples."""
    wobble = 0.25 * math.sin(sim_time)
    coords: list[float] = []
    for i in range(CLOUD_POINTS):
        angle = sim_time + i * _ANGLE_STEP
        coords += (math.cos(angle), math.sin(angle), wobble * math.cos(3.0 * angle))
    return array.array("f", coords)


def cloud_bytes(sim_time: float) -> bytes:
    return cloud_points(sim_time).tobytes()


def image_bytes(counter: int) -> bytes:
    return _BASE_IMAGE.translate(_SHIFTS[counter & 0xFF])


def publish(server: vorn_core.Server, counter: int, sim_time: float) -> bool:
    """Writes one frame; the counter goes first, so a rewrite of a slot changes it before anything else.

    The counter is packed straight into the slot through a reserved view, and
    the point cloud is appended from its array without a bytes copy first.
    """
    frame = server.begin_frame()
    counter_view = server.reserve_stream(frame, COUNTER_ID, 8, 1)
    if counter_view is None:
        return False
    struct.pack_into("<Q", counter_view, 0, counter)
    return (
        server.append_stream(frame, IMAGE_ID, image_bytes(counter), IMAGE_WIDTH * IMAGE_HEIGHT)
        and server.append_buffer(frame, CLOUD_ID, cloud_points(sim_time), CLOUD_POINTS)
        and server.publish_frame(frame, sim_time)
    )


OK, OVERTAKEN = "ok", "overtaken"


def check(frame: "vorn_core.Frame | vorn_core.StampedFrame") -> str:
    """OK, OVERTAKEN, or the reason the frame is wrong.

    The views address the producer's live slot, and when the producer reuses
    the slot it rewrites the counter before anything else. The counter is
    read before and after copying the other streams: unchanged and equal to
    the frame's id, the copies belong to this frame; grown, the producer
    overtook the read, which is no fault of the frame.
    """
    frame_id = frame["__metadata__"]["frame_id"]
    sim_time = frame["__metadata__"]["sim_time"]
    missing = {"counter", "cloud", "image"} - frame.keys()
    if missing:
        return f"frame {frame_id} lacks {sorted(missing)}"
    if frame["counter"]["bytes"] != 8:
        return f"frame {frame_id}: counter has {frame['counter']['bytes']} bytes"
    counter_view = frame["counter"]["data"]
    if counter_view.format != "Q":  # a byte view, as get_latest_frame gives
        counter_view = counter_view.cast("Q")
    counter = counter_view[0]
    image = bytes(frame["image"]["data"])
    cloud = bytes(frame["cloud"]["data"])
    after = counter_view[0]
    if not frame_id <= counter <= after:
        return f"frame {frame_id}: counter reads {counter}, then {after}"
    if after != frame_id:
        return OVERTAKEN
    if (
        frame["cloud"]["elem_count"] != CLOUD_POINTS
        or frame["image"]["elem_count"] != IMAGE_WIDTH * IMAGE_HEIGHT
    ):
        return f"frame {frame_id}: element counts {frame['cloud']['elem_count']}, {frame['image']['elem_count']}"
    if image != image_bytes(counter):
        return f"frame {frame_id}: image does not match counter {counter}"
    if cloud != cloud_bytes(sim_time):
        return f"frame {frame_id}: cloud does not match sim_time {sim_time}"
    return OK
