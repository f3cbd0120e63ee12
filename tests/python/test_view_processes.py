"""vorn-view as a real process beside a real producer: the ports it opens, a
missing region, waiting for a region, following a producer's restart, and
stopping without leaving a process behind."""

import json
import os
import re
import signal
import urllib.request
from pathlib import Path

import pytest

import vorn_core
from bridge_processes import wait_until
from view_processes import listening
from view_required import require_rerun

START_S = 90  # the viewer's start, Rerun's server's included, on a busy machine


@pytest.fixture(autouse=True)
def rerun_installed():
    require_rerun()


def page_url(viewer) -> str:
    found = wait_until(
        lambda: re.search(r"open (\S+)", viewer.stdout()), "the page's address", START_S
    )
    return found[1]


def shown(viewer, stream: str) -> str:
    """The session id of the directory whose listing names stream."""
    pattern = rf"session ([0-9a-f]{{16}}): [^\n]*\b{stream} \(image\)"
    return wait_until(lambda: re.search(pattern, viewer.stdout()), f"{stream} shown", START_S)[1]


def test_missing_region_is_a_one_line_error_and_exit_2(view_processes, region_name):
    viewer = view_processes.viewer(region_name, "--port", "0")
    assert viewer.process.wait(timeout=START_S) == 2
    lines = viewer.stderr().splitlines()
    assert len(lines) == 1 and lines[0].startswith("vorn-view: ") and region_name in lines[0], lines
    assert view_processes.marked() == []


@pytest.mark.parametrize(
    "bind, host",
    [((), "127.0.0.1"), (("--bind", "127.0.0.2"), "127.0.0.2")],
    ids=["default", "bind"],
)
def test_every_port_listens_where_told_and_telemetry_is_off(
    view_processes, region_name, bind, host
):
    producer = view_processes.producer(region_name)
    wait_until(lambda: "ready" in producer.stdout(), "the producer")
    os.environ["TELEMETRY_ENABLED"] = "true"  # a user's environment that asks for telemetry
    try:
        viewer = view_processes.viewer(region_name, "--port", "0", *bind)
    finally:
        del os.environ["TELEMETRY_ENABLED"]
    url = page_url(viewer)
    assert url.startswith(f"http://{host}:")
    viewer_pids = [pid for pid in view_processes.marked() if pid != producer.process.pid]
    ports = listening(viewer_pids)
    # The web page and the data server, both on the address asked for and nowhere else.
    assert len(ports) >= 2 and all(port.startswith(f"{host}:") for port in ports), ports
    assert f"{host}:" in url.split("url=")[1].replace("%3A", ":").replace("%2F", "/")
    with urllib.request.urlopen(url, timeout=30) as page:
        html = page.read().decode()
    assert '<meta name="rerun-analytics" content="off" />' in html
    # The server runs with analytics and telemetry off, though the test asked for them.
    (server,) = [pid for pid in viewer_pids if pid != viewer.process.pid]
    pairs = Path(f"/proc/{server}/environ").read_bytes().split(b"\0")
    environment = dict(pair.split(b"=", 1) for pair in pairs if b"=" in pair)
    assert environment[b"TELEMETRY_ENABLED"] == b"false"
    settings = Path(os.fsdecode(environment[b"XDG_CONFIG_HOME"])) / "rerun" / "analytics.json"
    assert json.loads(settings.read_text())["analytics_enabled"] is False


@pytest.mark.parametrize(
    "signum, group",
    [
        (signal.SIGINT, False),
        (signal.SIGINT, True),  # Ctrl-C at a terminal: the viewer's children get it too
        (signal.SIGTERM, False),
        (signal.SIGKILL, False),
    ],
    ids=["SIGINT", "Ctrl-C to the group", "SIGTERM", "SIGKILL"],
)
def test_stopping_the_viewer_leaves_no_process_behind(view_processes, region_name, signum, group):
    producer = view_processes.producer(region_name)
    wait_until(lambda: "ready" in producer.stdout(), "the producer")
    viewer = view_processes.viewer(region_name, "--port", "0", own_group=group)
    shown(viewer, "camera")
    page_url(viewer)
    helpers = [
        pid
        for pid in view_processes.marked()
        if pid not in (producer.process.pid, viewer.process.pid)
    ]
    assert helpers, "the viewer started no server"
    if group:
        os.killpg(viewer.process.pid, signum)
    else:
        viewer.process.send_signal(signum)
    code = viewer.process.wait(timeout=30)
    assert code == (-signal.SIGKILL if signum == signal.SIGKILL else 0), viewer.stderr()
    if signum != signal.SIGKILL:
        assert viewer.stdout().splitlines()[-1] == "vorn-view: stopped", viewer.stdout()
        assert view_processes.settings_left() == []  # Rerun's settings went with it
    # A killed viewer's server goes with it: it is told when its parent dies.
    wait_until(lambda: not set(helpers) & set(view_processes.marked()), "the server to go", 30)
    assert producer.running()


def test_the_viewer_waits_for_the_region_and_follows_a_restart(view_processes, region_name):
    viewer = view_processes.viewer(region_name, "--port", "0", "--wait", "--max-rate", "20")
    wait_until(lambda: "waiting for region" in viewer.stdout(), "the viewer to wait", START_S)
    first = view_processes.producer(region_name, prefix="first-")
    first_session = shown(viewer, "first-camera")
    wait_until(lambda: f"session {first_session}: first frame shown" in viewer.stdout(), "a frame")
    assert first.stop(signal.SIGTERM) == 0
    wait_until(
        lambda: "stopped; waiting for it to come back" in viewer.stdout(), "the viewer to notice"
    )
    view_processes.producer(region_name, prefix="second-")
    second_session = shown(viewer, "second-camera")
    assert second_session != first_session
    done = rf"session {second_session}: [^\n]*second-pose \(signal\)"
    assert re.search(done, viewer.stdout())
    wait_until(lambda: f"session {second_session}: first frame shown" in viewer.stdout(), "a frame")
    assert viewer.stop(signal.SIGINT) == 0
    out = viewer.stdout()
    # Frames of both producers reached the viewer, each under its own session's entities.
    for session in (first_session, second_session):
        counted = re.search(rf"session {session}: (\d+) frames shown", out)
        assert counted and int(counted[1]) > 0, out
    assert "first-camera" not in out.split(f"session {second_session}:")[1]


def test_a_dead_producers_region_still_held_is_not_shown_again(view_processes, region_name):
    first = view_processes.producer(region_name, prefix="first-")
    wait_until(lambda: "ready" in first.stdout(), "the first producer")
    viewer = view_processes.viewer(region_name, "--port", "0")
    first_session = shown(viewer, "first-camera")
    wait_until(lambda: f"session {first_session}: first frame shown" in viewer.stdout(), "a frame")
    # Another consumer holds the region, so that it outlives its killed producer.
    holder = vorn_core.Client()
    assert holder.open(region_name)
    try:
        first.process.kill()
        first.process.wait()
        wait_until(lambda: "waiting for it to come back" in viewer.stdout(), "the viewer to notice")
        view_processes.producer(region_name, prefix="second-")
        shown(viewer, "second-camera")
    finally:
        holder.close()
    out = viewer.stdout()
    assert out.count(f"region {region_name!r} session {first_session}") == 1, out
    assert out.count("waiting for it to come back") == 1, out
