import json
import os
import signal
import subprocess
import sys
import time
from pathlib import Path

import pytest

import vorn_core
from common import DOES_NOT_APPLY
from region_format import region_exists

REPO = Path(__file__).resolve().parents[2]
DEMO = REPO / "examples" / "demo.py"
sys.path.insert(0, str(REPO / "examples"))

import demo_frames  # noqa: E402

DEMO_TIMEOUT_S = 120
SECONDS = 3


def demo_env():
    """The demo and its spawned processes import the vorn_core this test imports and vorn_tools from this checkout."""
    paths = [
        str(Path(vorn_core.__file__).parent),
        str(REPO / "python"),
        os.environ.get("PYTHONPATH", ""),
    ]
    return {**os.environ, "PYTHONPATH": os.pathsep.join(paths)}


def summary_of(stdout):
    return json.loads(stdout.strip().splitlines()[-1])


def test_demo_checks_frames_in_every_consumer_and_delivers_every_control_message(region_name):
    result = subprocess.run(
        [sys.executable, str(DEMO), "--seconds", str(SECONDS), "--name", region_name],
        env=demo_env(),
        capture_output=True,
        text=True,
        timeout=DEMO_TIMEOUT_S,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    summary = summary_of(result.stdout)
    assert summary["ok"] and not summary["interrupted"] and not summary["left_in_dev_shm"]
    assert summary["exit_codes"] == {
        "producer": 0,
        "consumer 0": 0,
        "consumer 1": 0,
        "consumer 2": 0,
    }
    assert (summary["pauses_applied"], summary["rate_changes_applied"]) == (1, 2)
    for consumer in summary["consumers"]:
        assert consumer["checked_ok"] > 0 and consumer["faults"] == 0, consumer
        assert consumer["skipped"] >= 0 and consumer["overtaken"] >= 0, consumer
        # at least its hello, its request to the producer and its final status
        assert consumer["messages_received"] == consumer["messages_sent"] >= 3, consumer
    assert sum(line.startswith(f"{region_name}  t=") for line in result.stdout.splitlines()) >= 1
    assert not region_exists(region_name)


def test_every_column_of_the_tables_is_explained_and_every_counter_is_in_the_json(region_name):
    result = subprocess.run(
        [sys.executable, str(DEMO), "--seconds", "1", "--name", region_name],
        env=demo_env(),
        capture_output=True,
        text=True,
        timeout=DEMO_TIMEOUT_S,
    )
    assert result.returncode == 0, result.stdout + result.stderr
    lines = result.stdout.splitlines()
    legend = lines[lines.index("columns:") + 1 : -1]
    explained = {line.strip().split(":", 1)[0] for line in legend}
    headers = [line for line in lines if line.startswith("reader  ")]
    assert len(headers) >= 2, "the live table and the final one"
    columns = {column.strip() for header in headers for column in header.split("  ")}
    assert columns - {"", "reader"} - explained == set()
    counters = {"frames_seen", "checked_ok", "overtaken", "skipped", "faults"}
    for consumer in summary_of(result.stdout)["consumers"]:
        assert counters | {"messages_sent", "messages_received"} <= set(consumer)


def test_a_refused_name_fails_the_demo_with_the_librarys_reason():
    result = subprocess.run(
        [sys.executable, str(DEMO), "--seconds", "1", "--name", "cam/left"],
        env=demo_env(),
        capture_output=True,
        text=True,
        timeout=DEMO_TIMEOUT_S,
    )
    assert result.returncode != 0
    server = vorn_core.Server()
    assert not server.create("cam/left")
    assert summary_of(result.stdout)["failures"] == [
        f"producer 0: could not create: {server.last_error}"
    ]


def streaming_to_every_consumer(report):
    readers = [reader for reader in report["readers"] if reader["in_use"]]
    return len(readers) == 3 and all(reader["last_frame_seen"] > 0 for reader in readers)


@pytest.mark.skipif(
    sys.platform == "win32", reason=f"{DOES_NOT_APPLY}Ctrl-C as a POSIX signal to a group"
)
def test_ctrl_c_stops_every_process_and_removes_the_region(region_name):
    demo = subprocess.Popen(
        [sys.executable, str(DEMO), "--seconds", "60", "--name", region_name],
        env=demo_env(),
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        text=True,
        start_new_session=True,
    )
    try:
        inspector = vorn_core.Inspector()
        deadline = time.monotonic() + DEMO_TIMEOUT_S
        while time.monotonic() < deadline and demo.poll() is None:
            if inspector.open(region_name) and streaming_to_every_consumer(inspector.inspect()):
                break
            time.sleep(0.05)
        inspector.close()
        # As a terminal's Ctrl-C does: the whole process group gets SIGINT.
        os.killpg(demo.pid, signal.SIGINT)
        out, err = demo.communicate(timeout=DEMO_TIMEOUT_S)
    finally:
        if demo.poll() is None:
            os.killpg(demo.pid, signal.SIGKILL)
            demo.wait()
    assert demo.returncode == 130, out + err
    assert "Traceback" not in err
    summary = summary_of(out)
    assert summary["interrupted"] and not summary["left_in_dev_shm"] and summary["failures"] == []
    assert all(consumer["frames_seen"] > 0 for consumer in summary["consumers"]), summary
    assert summary["exit_codes"] == {
        "producer": 0,
        "consumer 0": 0,
        "consumer 1": 0,
        "consumer 2": 0,
    }
    assert not region_exists(region_name)


IMAGE_LEN = demo_frames.IMAGE_WIDTH * demo_frames.IMAGE_HEIGHT * 3


def flip_image_byte(frame):
    frame["image"]["data"].cast("B")[IMAGE_LEN // 2] ^= 0x01


def flip_cloud_byte(frame):
    frame["cloud"]["data"].cast("B")[5] ^= 0x01


def set_counter(delta):
    def change(frame):
        view = frame["counter"]["data"]
        view = view if view.format == "Q" else view.cast("Q")
        view[0] = view[0] + delta

    return change


@pytest.mark.parametrize(
    "change, verdict",
    [
        (lambda frame: None, demo_frames.OK),
        (set_counter(+8), demo_frames.OVERTAKEN),
        (set_counter(-1), "counter reads"),
        (flip_image_byte, "image does not match"),
        (flip_cloud_byte, "cloud does not match"),
    ],
    ids=["intact", "slot-reused", "counter-behind", "image", "cloud"],
)
@pytest.mark.parametrize("read", ["get_latest_frame", "wait_frame"])
def test_consumer_check_tells_intact_overtaken_and_wrong_frames_apart(
    region_name, change, verdict, read
):
    server = vorn_core.Server()
    assert server.create(region_name, streams=demo_frames.STREAMS)
    client = vorn_core.Client()
    try:
        for counter in range(1, 4):
            assert demo_frames.publish(server, counter, counter * 0.005)
        assert client.open(region_name)
        frame = getattr(client, read)()
        assert frame["__metadata__"]["frame_id"] == 3
        change(frame)
        result = demo_frames.check(frame)
        if verdict in (demo_frames.OK, demo_frames.OVERTAKEN):
            assert result == verdict
        else:
            assert verdict in result
        del frame
    finally:
        client.close()
        server.destroy()
