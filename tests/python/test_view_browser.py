"""vorn-view seen in a real browser: headless Chromium loads the page, and the
image's colours and the cloud's colour must show in its pixels.

The viewer draws on a canvas with WebGL (in software here), so the page's DOM
says nothing of what it shows; only a screenshot does. The screenshot stays in
build/view-browser-test-region.png (and -recording.png for a
recording of the same producer played by vorn-view FILE.mcap).
"""

import io
import re
import signal
import time
from pathlib import Path

import numpy as np
import pytest

from bridge_processes import wait_until
from view_processes import CLOUD_COLOUR, IMAGE_COLOURS
from view_required import require_record, require_rerun

REPO = Path(__file__).resolve().parents[2]
BUILD = REPO / "build"
START_S = 90
DRAWN_S = 150  # a bound on the wait for the drawing: software WebGL on a busy machine is slow
SHOT_EVERY_S = 2.0
TOLERANCE = 12  # per channel: the page draws the colours exactly, give or take rounding
AT_LEAST = 200  # pixels of each colour: a block or a cloud, never a stray edge
# The hosts the page tries beyond the machine (docs/view.md lists them); here
# the browser resolves no such name, so each attempt fails at once.
DOCUMENTED_HOSTS = {"fonts.googleapis.com", "fonts.gstatic.com"}


@pytest.fixture
def browser():
    require_rerun()
    from browser import Browser, ensure_chromium

    try:
        ensure_chromium()
    except RuntimeError as failure:
        pytest.skip(f"chromium cannot be installed: {failure}")
    with Browser(width=1280, height=720) as opened:
        yield opened


def colour_counts(png: bytes, colours: dict) -> dict:
    from PIL import Image  # rerun-sdk's own dependency

    pixels = np.asarray(Image.open(io.BytesIO(png)).convert("RGB")).astype(np.int16)
    return {
        name: int((np.abs(pixels - np.array(rgb)).max(axis=2) <= TOLERANCE).sum())
        for name, rgb in colours.items()
    }


@pytest.mark.parametrize("source", ["region", "recording"])
def test_the_page_shows_the_image_and_the_cloud(
    browser, view_processes, region_name, tmp_path, capsys, source
):
    """A live region, and a recording of it played through the same path."""
    started = time.monotonic()
    producer = view_processes.producer(region_name)
    wait_until(lambda: "ready" in producer.stdout(), "the producer")
    target = region_name
    if source == "recording":
        require_record()
        target = str(tmp_path / "run.mcap")
        view_processes.record(region_name, tmp_path / "run.mcap", frames=30)
        assert producer.stop(signal.SIGTERM) == 0
    viewer = view_processes.viewer(target, "--port", "0")
    url = wait_until(
        lambda: re.search(r"open (\S+)", viewer.stdout()), "the page's address", START_S
    )[1]
    browser.open(url)
    wanted = IMAGE_COLOURS | dict([CLOUD_COLOUR])
    deadline = time.monotonic() + DRAWN_S
    while True:
        shot = browser.screenshot()
        counts = colour_counts(shot, wanted)
        if all(count >= AT_LEAST for count in counts.values()) or time.monotonic() > deadline:
            break
        time.sleep(SHOT_EVERY_S)
    screenshot = BUILD / f"view-browser-test-{source}.png"
    BUILD.mkdir(exist_ok=True)
    screenshot.write_bytes(shot)
    outside = browser.outside_hosts()
    image = ", ".join(f"{name} {counts[name]} px" for name in IMAGE_COLOURS)
    cloud = f"{CLOUD_COLOUR[0]} {counts[CLOUD_COLOUR[0]]} px"
    line = (
        f"browser test: {source}: image colours {image}; cloud colour {cloud}; "
        f"{time.monotonic() - started:.0f} s from start; page tried outside hosts: "
        f"{', '.join(outside) or 'none'}; screenshot {screenshot.relative_to(REPO)}"
    )
    with capsys.disabled():
        print(f"\n{line}")
    missed = [name for name, count in counts.items() if count < AT_LEAST]
    assert not missed, f"not drawn within {DRAWN_S} s: {missed} ({counts}); see {screenshot}"
    assert set(outside) <= DOCUMENTED_HOSTS, outside
