"""examples/camera_producer.py and examples/camera_consumer.py in two processes:
the consumer keeps frames the camera really wrote, steers its exposure and
stops it."""

import re
import subprocess
import sys
from pathlib import Path

from common import unique_region_name
from python_child import child_environment
from region_format import region_exists

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
RUN_TIMEOUT_S = 120


def start(script, *args):
    return subprocess.Popen(
        [sys.executable, str(EXAMPLES / script), *args],
        env=child_environment(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
    )


def test_the_consumer_keeps_intact_frames_and_stops_the_camera():
    name = unique_region_name("camera")
    camera = start(
        "camera_producer.py", "--name", name, "--seconds", "60", "--width", "64", "--height", "48"
    )
    consumer = start(
        "camera_consumer.py", "--name", name, "--frames", "20", "--exposure", "5", "--stop"
    )
    try:
        consumer_out, consumer_err = consumer.communicate(timeout=RUN_TIMEOUT_S)
        camera_out, camera_err = camera.communicate(timeout=RUN_TIMEOUT_S)
    finally:
        for process in (camera, consumer):
            if process.poll() is None:
                process.kill()
    assert consumer.returncode == 0, consumer_err
    kept, changed = map(int, re.search(r"(\d+) frames kept, (\d+) changed", consumer_out).groups())
    assert kept + changed == 20 and kept > 0
    assert consumer_out.rstrip().endswith("last exposure 5 ms")  # the camera took the message
    assert camera.returncode == 0, camera_err
    published = int(re.search(r"published (\d+) frames of 64x48", camera_out)[1])
    assert published >= kept
    assert not region_exists(name), "the camera's region outlived it"


def test_the_consumer_gives_the_reason_when_there_is_no_camera():
    name = unique_region_name("no-camera")
    consumer = start("camera_consumer.py", "--name", name, "--frames", "1", "--wait", "0.2")
    _, err = consumer.communicate(timeout=RUN_TIMEOUT_S)
    assert consumer.returncode == 1
    assert f"consumer: no region named '{name}' can be opened" in err
