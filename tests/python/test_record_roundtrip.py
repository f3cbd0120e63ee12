"""A producer's frames recorded by vorn-record, read back from the file, and
played by vorn-play into another region: every frame's bytes, elem_counts,
order and sim_time survive, and the file is one that MCAP and Foxglove tools
read."""

import json
import pickle
import signal
import subprocess
import sys
from pathlib import Path

import numpy as np
import pytest
from foxglove_schemas_protobuf.FrameTransforms_pb2 import FrameTransforms
from foxglove_schemas_protobuf.PointCloud_pb2 import PointCloud
from foxglove_schemas_protobuf.RawImage_pb2 import RawImage
from mcap.reader import make_reader

import record_processes as rp
from vorn_tools.record.layout import decode_frame
from vorn_tools.record.reader import open_recording

FRAMES = 24
HZ = 20


@pytest.fixture
def recording(tmp_path, region_name):
    """A file of FRAMES frames of the test producer, and the recorder's summary line."""
    path = tmp_path / "run.mcap"
    recorder = rp.launch(
        "main_record", region_name, "-o", str(path), "--wait", "--frames", str(FRAMES)
    )
    producer = rp.start("produce", region_name, "1000000", str(HZ))
    try:
        rp.expect_line(producer, "ready")
        out, err = recorder.communicate(timeout=120)
    finally:
        producer.communicate(timeout=60)  # closing its stdin ends it
        recorder.kill()
    assert recorder.returncode == 0, err
    return path, out.splitlines()[-1]  # the summary, after any status lines


def frames_of(path):
    with open_recording(path) as recording:
        return [
            (
                frame.frame_id,
                frame.sim_time,
                frame.skipped,
                [(r.stream.name, r.elem_count, bytes(r.data)) for r in frame.records],
            )
            for frame in recording.frames()
        ]


def test_the_file_holds_the_producers_frames_exactly(recording):
    path, summary = recording
    frames = frames_of(path)
    assert len(frames) == FRAMES
    ids = [frame_id for frame_id, *_ in frames]
    assert ids == sorted(set(ids))
    skipped = 0
    for previous, (frame_id, sim_time, missed, streams) in zip(
        [ids[0] - 1, *ids], frames, strict=False
    ):
        assert (sim_time, streams) == rp.expected_frame(frame_id)
        assert missed == (frame_id - previous - 1 if frame_id != ids[0] else 0)
        skipped += missed
    assert summary.startswith(f"vorn-record: {FRAMES} frames (")
    assert summary.rstrip().endswith(f"skipped {skipped}")


def test_the_python_interface_gives_typed_views(recording):
    path, _ = recording
    with open_recording(path) as file:
        frame = next(iter(file.frames()))
    image, depth = frame["image"].array(), frame["depth"].array() if "depth" in frame else None
    assert (image.shape, image.dtype) == ((rp.HEIGHT, rp.WIDTH, 3), np.uint8)
    expected = dict((name, data) for name, _, data in rp.expected_frame(frame.frame_id)[1])
    assert image.tobytes() == expected["image"]
    if depth is not None:
        assert (depth.shape, depth.dtype) == ((10, 20), np.uint16)
    cloud = frame["cloud"].array()
    assert cloud.dtype == np.float32 and cloud.shape[1] == 4
    assert frame["cloud64"].array().dtype == np.float64
    assert frame["raw"].array().shape == (frame["raw"].elem_count, 3)
    speed = frame["speed"].array()
    assert (speed.shape, speed.dtype) == ((1, 2), np.float32)
    assert not image.flags.writeable


def test_mcap_and_foxglove_readers_decode_the_file(recording):
    path, _ = recording
    expected = {
        frame_id: dict((n, d) for n, _, d in streams) for frame_id, _, _, streams in frames_of(path)
    }
    with open(path, "rb") as file:
        reader = make_reader(file)
        summary = reader.get_summary()
        assert summary is not None and summary.statistics is not None
        topics = {channel.topic: channel for channel in summary.channels.values()}
        schemas = {topics[t].topic: summary.schemas[topics[t].schema_id].name for t in topics}
        region = next(iter(topics)).split("/")[1]
        assert schemas[f"/{region}/image"] == "foxglove.RawImage"
        assert schemas[f"/{region}/cloud"] == "foxglove.PointCloud"
        assert schemas[f"/{region}/raw"] == "vorn.StreamRecord"
        counts = summary.statistics.channel_message_counts
        assert counts[topics[f"/{region}/_frames"].id] == FRAMES
        decoded = {"image": 0, "depth": 0, "cloud": 0, "cloud64": 0}
        transforms = None
        for _, channel, message in reader.iter_messages(log_time_order=False):
            name = channel.topic.rsplit("/", 1)[1]
            if name in ("image", "depth"):
                image = RawImage.FromString(message.data)
                width, height, encoding = (
                    (rp.WIDTH, rp.HEIGHT, "rgb8") if name == "image" else (20, 10, "16UC1")
                )
                assert (image.width, image.height, image.encoding) == (width, height, encoding)
                assert image.step == width * (3 if name == "image" else 2)
                assert image.data == expected[message.sequence][name]
                assert image.timestamp.ToNanoseconds() == message.log_time
                assert image.frame_id == ("camera" if name == "image" else region)
                decoded[name] += 1
            elif name in ("cloud", "cloud64"):
                cloud = PointCloud.FromString(message.data)
                fields = [(f.name, f.offset, f.type) for f in cloud.fields]
                if name == "cloud":
                    assert (cloud.point_stride, cloud.frame_id) == (16, "lidar")
                    assert fields == [("x", 0, 7), ("y", 4, 7), ("z", 8, 7), ("intensity", 12, 7)]
                else:
                    assert fields == [("x", 0, 8), ("y", 8, 8), ("z", 16, 8)]
                assert cloud.pose.orientation.w == 1.0
                assert cloud.data == expected[message.sequence][name]
                decoded[name] += 1
            elif name == "_transforms":
                transforms = FrameTransforms.FromString(message.data)
            elif name == "_frames":
                entry = decode_frame(message.data)
                assert message.sequence == entry.frame_id
                assert message.publish_time == round(entry.sim_time * 1e9)
                assert entry.sim_time == rp.sim_time(entry.frame_id)
    assert decoded["image"] == decoded["cloud"] == decoded["cloud64"] == FRAMES
    assert decoded["depth"] == sum("depth" in streams for streams in expected.values())
    assert transforms is not None
    assert sorted((t.parent_frame_id, t.child_frame_id) for t in transforms.transforms) == sorted(
        [("world", "camera"), ("world", "lidar"), ("world", region)]
    )


def test_info_tells_frames_streams_and_skips(recording):
    path, summary = recording
    done = rp.run("main_record", "--info", str(path), "--json")
    assert done.returncode == 0, done.stderr
    info = json.loads(done.stdout)
    assert info["frames"] == FRAMES and info["sessions"] == 1
    assert summary.rstrip().endswith(f"skipped {info['skipped']}")
    assert info["size"] == path.stat().st_size and info["duration_s"] > 0
    kinds = {stream["name"]: (stream["kind"], stream["type"]) for stream in info["streams"]}
    assert kinds == {
        "image": ("image", "uint8 x3"),
        "depth": ("image", "uint16 x1"),
        "cloud": ("points", "float32 x4"),
        "cloud64": ("points", "float64 x3"),
        "speed": ("signal", "float32 x2"),
        "raw": ("-", "int16 x3"),
    }
    table = rp.run("main_record", "--info", str(path))
    assert table.returncode == 0 and f"{FRAMES} frames" in table.stdout and "/raw" in table.stdout


def test_play_restores_every_frame_into_another_region(recording, tmp_path, region_name):
    """Played in a loop, so that a consumer that opens the region after its first
    frames still reads one whole pass; at half the recorded pace frames come 100 ms
    apart, and the consumer reads each one."""
    path, _ = recording
    played = f"{region_name}-played"
    out = tmp_path / "seen.pickle"
    consumer = rp.start("consume", played, str(2 * FRAMES), str(out))
    player = rp.launch("main_play", str(path), "--as", played, "--rate", "0.5", "--loop")
    try:
        consumer.communicate(timeout=120)
        player.send_signal(signal.SIGINT)
        summary, err = player.communicate(timeout=60)
    finally:
        player.kill()
        consumer.kill()
    assert (consumer.returncode, player.returncode) == (0, 0), err
    assert summary.splitlines()[-1].startswith("vorn-play: ")
    seen = pickle.loads(out.read_bytes())
    recorded = [(sim_time, streams) for _, sim_time, _, streams in frames_of(path)]
    assert len(seen) == 2 * FRAMES
    assert any(seen[start : start + FRAMES] == recorded for start in range(FRAMES + 1))


def test_play_refuses_a_region_a_live_producer_holds(recording, region_name):
    path, _ = recording
    producer = rp.start("produce", region_name, "0", "1")
    try:
        rp.expect_line(producer, "ready")
        done = rp.run("main_play", str(path), "--as", region_name)
    finally:
        producer.communicate(timeout=60)
    assert done.returncode == 2
    assert done.stderr.startswith(f"vorn-play: cannot create region {region_name!r}: ")
    assert len(done.stderr.splitlines()) == 1


@pytest.mark.parametrize(
    "arguments",
    [("--split-size", "30000"), ("--split-duration", "0.4", "--compression", "zstd")],
    ids=["by size", "by duration, zstd"],
)
def test_a_split_recording_is_a_row_of_complete_files(tmp_path, region_name, arguments):
    path = tmp_path / "split.mcap"
    recorder = rp.launch(
        "main_record", region_name, "-o", str(path), "--wait", "--frames", str(FRAMES), *arguments
    )
    producer = rp.start("produce", region_name, "1000000", str(HZ))
    try:
        rp.expect_line(producer, "ready")
        out, err = recorder.communicate(timeout=120)
    finally:
        producer.communicate(timeout=60)
        recorder.kill()
    assert recorder.returncode == 0, err
    count = len(list(tmp_path.iterdir()))
    assert count >= 2
    files = [path] + [tmp_path / f"split-{n:03d}.mcap" for n in range(1, count)]
    assert sorted(tmp_path.iterdir()) == sorted(files)
    assert out.splitlines()[-1].split(" into ")[1].startswith(", ".join(map(str, files)))
    frames = [frame for file in files for frame in frames_of(file)]
    assert len(frames) == FRAMES
    ids = [frame_id for frame_id, *_ in frames]
    assert ids == sorted(set(ids))
    for frame_id, sim_time, _, streams in frames:
        assert (sim_time, streams) == rp.expected_frame(frame_id)


def test_start_and_end_choose_the_frames_played(recording, region_name):
    path, _ = recording
    with open_recording(path) as file:
        first = file.start_time()
        times = [(frame.log_time - first) / 1e9 for frame in file.frames()]
        start_s, end_s = times[5], times[15]
        window = [frame.frame_id for frame in file.frames(start_s, end_s)]
    assert len(window) == sum(start_s <= t < end_s for t in times) >= 10
    done = rp.run(
        "main_play",
        str(path),
        "--as",
        f"{region_name}-window",
        "--start",
        str(start_s),
        "--end",
        str(end_s),
        "--rate",
        "4",
    )
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines()[-1].startswith(f"vorn-play: {len(window)} frames (")


def test_the_console_scripts_are_installed():
    for script, program in (("vorn-record", "vorn-record"), ("vorn-play", "vorn-play")):
        done = subprocess.run(
            [str(Path(sys.executable).with_name(script)), "--help"], capture_output=True, text=True
        )
        assert done.returncode == 0 and done.stdout.startswith(f"usage: {program} "), done.stderr
    refused = subprocess.run(
        [str(Path(sys.executable).with_name("vorn-play")), "x.mcap", "--rate", "0"],
        capture_output=True,
        text=True,
    )
    assert (refused.returncode, refused.stderr) == (
        2,
        "vorn-play: error: argument --rate: '0' is not above 0\n",
    )
