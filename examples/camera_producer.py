"""A camera-like producer: RGB images written in place into the frame slot,
with the exposure and a frame counter beside them.

    python examples/camera_producer.py [--name camera] [--fps 30] [--seconds 10]
                                       [--width 640] [--height 480]

Each frame's image is filled through the writable view reserve_stream returns,
so the pixels are written once, straight into shared memory. Consumers steer
the camera with control messages: b"exposure <ms>" sets the exposure that the
image's brightness follows, b"stop" ends the run. Readers that have shown no
sign of life for two seconds are reaped. Any refused call ends the program
with the reason the module gives.
"""

import argparse
import time

import numpy as np
import numpy.typing as npt

import vorn_core
from vorn_tools.stream_kinds import image_stream, signal_stream

IMAGE, EXPOSURE, COUNTER = 1, 2, 3
STALE_READER_NS = 2_000_000_000


def streams(width: int, height: int) -> list["vorn_core.StreamSpec"]:
    # The image's size and encoding ride in its extra bytes (docs/recording.md,
    # "Stream kinds"), so that consumers, vorn-record and vorn-view can shape it.
    return [
        image_stream(IMAGE, "image", width, height, "rgb8", frame_id="camera"),
        signal_stream(EXPOSURE, "exposure_ms", "f32"),
        signal_stream(COUNTER, "counter", "u64"),
    ]


def render(pixels: npt.NDArray[np.uint8], number: int, exposure_ms: float) -> None:
    """A gradient that moves one column per frame, as bright as the exposure says."""
    height, width, _ = pixels.shape
    columns = (np.arange(width, dtype=np.uint32) + number) % width
    level = min(1.0, exposure_ms / 20.0)
    row = (columns * 255 // max(1, width - 1) * level).astype(np.uint8)
    pixels[:, :, 0] = row
    pixels[:, :, 1] = row[::-1]
    pixels[:, :, 2] = np.uint8(number % 256)
    pixels[0, 0, :] = 0  # the first pixel stays dark, a fixed point consumers can check


def apply(messages: list["vorn_core.ControlMessage"], exposure_ms: float) -> tuple[float, bool]:
    """The exposure and whether to stop, after the consumers' messages."""
    stop = False
    for message in messages:
        words = message["data"].split()
        if words[:1] == [b"exposure"] and len(words) == 2:
            exposure_ms = float(words[1])
        elif words == [b"stop"]:
            stop = True
    return exposure_ms, stop


def run(name: str, fps: float, seconds: float, width: int, height: int) -> int:
    server = vorn_core.Server()
    image_bytes = width * height * 3
    # Room for the image's record and two small ones, each with a 24-byte head.
    if not server.create(name, frame_bytes_cap=image_bytes + 256, streams=streams(width, height)):
        raise SystemExit(f"camera: {server.last_error}")
    exposure_ms, published = 10.0, 0
    period = 1.0 / fps
    start = time.monotonic()
    next_frame = start
    try:
        while time.monotonic() - start < seconds:
            exposure_ms, stop = apply(server.poll_control(), exposure_ms)
            if stop:
                break
            frame = server.begin_frame()
            view = server.reserve_stream(frame, IMAGE, image_bytes, width * height)
            if view is None:
                raise SystemExit(f"camera: {server.last_error}")
            render(np.frombuffer(view, np.uint8).reshape(height, width, 3), published, exposure_ms)
            extras = [
                (EXPOSURE, np.float32(exposure_ms).tobytes()),
                (COUNTER, np.uint64(published).tobytes()),
            ]
            for stream_id, data in extras:
                if not server.append_stream(frame, stream_id, data, 1):
                    raise SystemExit(f"camera: {server.last_error}")
            if not server.publish_frame(frame, time.monotonic() - start):
                raise SystemExit(f"camera: {server.last_error}")
            published += 1
            server.reap_stale_readers(time.monotonic_ns(), STALE_READER_NS)
            next_frame += period
            time.sleep(max(0.0, next_frame - time.monotonic()))
    finally:
        server.destroy()
    print(
        f"camera: published {published} frames of {width}x{height} in {time.monotonic() - start:.1f} s"
    )
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="camera")
    parser.add_argument("--fps", type=float, default=30.0)
    parser.add_argument("--seconds", type=float, default=10.0)
    parser.add_argument("--width", type=int, default=640)
    parser.add_argument("--height", type=int, default=480)
    args = parser.parse_args()
    return run(args.name, args.fps, args.seconds, args.width, args.height)


if __name__ == "__main__":
    raise SystemExit(main())
