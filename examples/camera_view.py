"""Reads the native camera example (examples/cpp/camera_producer) from Python:
the image and pose as typed views in place, once a second a line with the
frame rate, the image's shape (its size as the stream's kind declares it,
docs/recording.md) and the pose, and after SECONDS a control
message that stops the camera.

    python examples/camera_view.py NAME [SECONDS]
"""

import sys
import time

import numpy as np

import vorn_core
from vorn_tools.stream_kinds import ImageKind, describe

QUIT = 0x3000


def main(name: str, seconds: float) -> int:
    client = vorn_core.Client()
    if not client.open(name):
        print(f"no region {name!r}", file=sys.stderr)
        return 1
    kinds = {stream["name"]: describe(stream) for stream in client.get_streams_info()}
    kind = kinds.get("image")
    if not isinstance(kind, ImageKind):
        print(f"region {name!r} has no image stream that declares its size", file=sys.stderr)
        return 1
    frames, started = 0, time.monotonic()
    next_line = started + 1.0
    while time.monotonic() - started < seconds:
        frame = client.wait_frame(timeout=1.0)
        if frame is None:
            continue
        frames += 1
        if time.monotonic() >= next_line:
            pose = frame["pose"]["data"]
            image = np.asarray(frame["image"]["data"]).reshape(kind.height, kind.width, -1)
            print(
                f"{frames} frames/s, image {image.shape} {image.dtype}, "
                f"pose {[round(v, 2) for v in pose.cast('B').cast('f').tolist()]}, "
                f"intact {client.frame_intact(frame)}"
            )
            frames, next_line = 0, next_line + 1.0
    client.send_control(QUIT, b"")
    client.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1], float(sys.argv[2]) if len(sys.argv) > 2 else 5.0))
