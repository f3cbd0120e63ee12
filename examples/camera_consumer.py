"""A consumer of examples/camera_producer.py: it waits for each new frame,
works on the image through typed views without copying it, and keeps a
result only when the frame was still intact afterwards.

    python examples/camera_consumer.py [--name camera] [--frames 100]
                                       [--exposure MS] [--stop] [--wait 30]

wait_frame sleeps until the producer publishes. The image arrives as a uint8
view of shape (pixels, 3), which numpy shapes into rows and columns with the
width and height that the stream's extra bytes declare (docs/recording.md,
"Stream kinds"). The producer may reuse the slot while the consumer computes,
so frame_intact decides whether the result stands. --exposure sends the camera a new exposure first; --stop asks it to
stop at the end. --wait is how long to wait for the camera's region.
"""

import argparse
import time

import numpy as np

import vorn_core
from vorn_tools.stream_kinds import ImageKind, describe

FRAME_TIMEOUT_S = 5.0


def open_client(name: str, wait_s: float) -> vorn_core.Client:
    client = vorn_core.Client()
    deadline = time.monotonic() + wait_s
    while not client.open(name):  # the camera may not have created its region yet
        if time.monotonic() > deadline:
            raise SystemExit(f"consumer: {client.last_error}")
        time.sleep(0.05)
    return client


def image_size(client: vorn_core.Client) -> tuple[int, int]:
    for stream in client.get_streams_info():
        kind = describe(stream)
        if stream["name"] == "image" and isinstance(kind, ImageKind):
            return kind.width, kind.height
    raise SystemExit("consumer: the region has no image stream that declares its size")


def send(client: vorn_core.Client, data: bytes) -> None:
    if not client.send_control(vorn_core.TLV_CONTROL_USER, data):
        raise SystemExit(f"consumer: {client.last_error}")


def run(name: str, frames: int, exposure: float | None, stop: bool, wait_s: float) -> int:
    client = open_client(name, wait_s)
    width, height = image_size(client)
    if exposure is not None:
        send(client, b"exposure %g" % exposure)
    kept = changed = 0
    brightness = []
    last_counter = -1
    exposure_ms = 0.0
    try:
        while kept + changed < frames:
            frame = client.wait_frame(timeout=FRAME_TIMEOUT_S)
            if frame is None:
                raise SystemExit(f"consumer: no frame for {FRAME_TIMEOUT_S:g} s")
            pixels = np.asarray(frame["image"]["data"]).reshape(height, width, 3)  # no copy
            counter = int(np.asarray(frame["counter"]["data"])[0])
            mean = float(pixels[:, :, 0].mean())
            dark = not pixels[0, 0].any()
            if client.frame_intact(frame):  # the slot was not reused while we computed
                if not dark or counter <= last_counter:
                    raise SystemExit(f"consumer: frame {counter} is not what the camera wrote")
                kept += 1
                last_counter = counter
                brightness.append(mean)
                exposure_ms = float(np.asarray(frame["exposure_ms"]["data"])[0])
            else:
                changed += 1
        if stop:
            send(client, b"stop")
    finally:
        client.close()
    print(
        f"consumer: {kept} frames kept, {changed} changed while in use, "
        f"mean red level {np.mean(brightness):.1f}, last exposure {exposure_ms:g} ms"
    )
    return 0


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--name", default="camera")
    parser.add_argument("--frames", type=int, default=100)
    parser.add_argument("--exposure", type=float, help="milliseconds to set first")
    parser.add_argument("--stop", action="store_true", help="stop the camera at the end")
    parser.add_argument("--wait", type=float, default=30.0, help="seconds to wait for the region")
    args = parser.parse_args()
    return run(args.name, args.frames, args.exposure, args.stop, args.wait)


if __name__ == "__main__":
    raise SystemExit(main())
