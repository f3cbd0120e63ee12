"""vorn-record stopped by signals, killed outright, cut short by a full disk,
following a producer that restarts, and given bad input: the file it leaves
is complete (or --recover completes it), and every error is one line with
exit code 2."""

import json
import os
import shutil
import signal
import subprocess
import sys

import pytest
from mcap.exceptions import McapError
from mcap.reader import make_reader
from mcap.writer import Writer

import record_processes as rp
from python_child import child_environment
from vorn_tools.record.reader import open_recording

HZ = 50


def frames_of(path):
    with open_recording(path) as recording:
        return [
            (
                frame.session.session_id,
                frame.frame_id,
                frame.sim_time,
                frame.skipped,
                [(r.stream.name, r.elem_count, bytes(r.data)) for r in frame.records],
            )
            for frame in recording.frames()
        ]


def assert_frames_are_the_producers(frames, tag=0):
    assert frames
    ids = [frame_id for _, frame_id, *_ in frames]
    assert ids == sorted(set(ids))
    for _, frame_id, sim_time, _, streams in frames:
        assert (sim_time, streams) == rp.expected_frame(frame_id, tag)


def has_summary(path):
    with open(path, "rb") as file:
        try:
            return make_reader(file).get_summary() is not None
        except McapError:
            return False


def one_line_error(done, program):
    assert done.returncode == 2, (done.stdout, done.stderr)
    assert "Traceback" not in done.stderr
    assert len(done.stderr.splitlines()) == 1, done.stderr
    assert done.stderr.startswith(f"{program}: ")
    return done.stderr.strip()


@pytest.fixture
def producer(region_name):
    """A producer of endless frames at HZ, started once a recorder waits for it."""
    started = []

    def start(tag=0, count=10**6):
        process = rp.start("produce", region_name, str(count), str(HZ), str(tag))
        rp.expect_line(process, "ready")
        started.append(process)
        return process

    yield start
    for process in started:
        process.communicate(timeout=60)


@pytest.mark.parametrize("signum", [signal.SIGINT, signal.SIGTERM], ids=["ctrl-c", "sigterm"])
def test_a_signal_ends_the_recording_with_a_complete_file(tmp_path, region_name, producer, signum):
    path = tmp_path / "stopped.mcap"
    recorder = rp.launch(
        "main_record", region_name, "-o", str(path), "--wait", "--compression", "lz4"
    )
    producer()
    rp.status_frames(recorder, 5)
    recorder.send_signal(signum)
    out, err = recorder.communicate(timeout=60)
    assert recorder.returncode == 0, err
    assert has_summary(path)
    frames = frames_of(path)
    assert_frames_are_the_producers(frames)
    assert out.splitlines()[-1].startswith(f"vorn-record: {len(frames)} frames (")
    assert sorted(tmp_path.iterdir()) == [path]  # the room kept beside the file is let go


def test_a_killed_recording_is_completed_by_recover(tmp_path, region_name, producer):
    path = tmp_path / "killed.mcap"
    recorder = rp.launch("main_record", region_name, "-o", str(path), "--wait")
    producer()
    rp.status_frames(recorder, 30)  # well past the first finished chunk
    recorder.kill()
    recorder.communicate(timeout=60)
    assert not has_summary(path)
    assert sorted(p.name for p in tmp_path.iterdir()) == [".killed.mcap.reserve", "killed.mcap"]
    refused = one_line_error(rp.run("main_record", "--info", str(path)), "vorn-record")
    assert f"vorn-record --recover {path}" in refused
    done = rp.run("main_record", "--recover", str(path))
    assert done.returncode == 0, done.stderr
    assert done.stdout.startswith(f"vorn-record: {path} completed: ")
    assert has_summary(path)
    assert sorted(tmp_path.iterdir()) == [path]
    assert_frames_are_the_producers(frames_of(path))
    again = rp.run("main_record", "--recover", str(path))
    assert (again.returncode, again.stdout.strip()) == (
        0,
        f"vorn-record: {path} is complete already",
    )


def test_a_restarted_producer_goes_on_in_new_channels(tmp_path, region_name, producer):
    path = tmp_path / "restart.mcap"
    recorder = rp.launch("main_record", region_name, "-o", str(path), "--wait")
    first = producer(tag=0, count=8)
    rp.expect_line(first, "published")
    rp.status_frames(recorder, 8)
    first.communicate(timeout=60)  # the first producer ends and removes its region
    second = producer(tag=1, count=8)
    rp.expect_line(second, "published")
    rp.status_frames(recorder, 16)
    recorder.send_signal(signal.SIGINT)
    _, err = recorder.communicate(timeout=60)
    assert recorder.returncode == 0, err
    frames = frames_of(path)
    sessions = list(dict.fromkeys(session for session, *_ in frames))
    assert len(sessions) == 2
    for tag, session in enumerate(sessions):
        assert_frames_are_the_producers([f for f in frames if f[0] == session], tag)
        assert [f[1] for f in frames if f[0] == session] == list(range(1, 9))
    with open_recording(path) as recording:
        names = [sorted(s.name for s in session.streams.values()) for session in recording.sessions]
        assert "raw" in names[0] and "raw" not in names[1]
    info = json.loads(rp.run("main_record", "--info", str(path), "--json").stdout)
    assert (info["frames"], info["sessions"]) == (16, 2)


FULL_DISK = """
mount -t tmpfs -o size=4m tmpfs "$DISK" || exit 99
"$PY" -c "$RECORD" "$REGION" -o "$DISK/full.mcap" --wait >/dev/null
echo "record $?" >&2
"$PY" -c "$RECORD" --recover "$DISK/full.mcap" >&2
echo "recover $?" >&2
cp "$DISK/full.mcap" "$OUT"
"""


def test_a_full_disk_stops_with_one_line_and_leaves_a_file_recover_completes(
    tmp_path, region_name, producer
):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        rp.cannot_run("a small private disk needs root and unshare(1)")
    disk, out = tmp_path / "disk", tmp_path / "full.mcap"
    disk.mkdir()
    environment = child_environment() | {
        "DISK": str(disk),
        "OUT": str(out),
        "PY": sys.executable,
        "RECORD": rp.CLI.format("main_record"),
        "REGION": region_name,
    }
    # a mount namespace of its own: the small disk is gone when the script ends
    script = subprocess.Popen(
        ["unshare", "-m", "sh", "-c", FULL_DISK],
        env=environment,
        stderr=subprocess.PIPE,
        text=True,
    )
    producer()
    _, err = script.communicate(timeout=120)
    if script.returncode == 99:
        rp.cannot_run(f"cannot mount a private tmpfs here: {err.strip()}")
    lines = err.splitlines()
    assert lines[0].startswith("vorn-record: the disk is full: "), err
    assert f"vorn-record --recover {disk / 'full.mcap'}" in lines[0]
    assert lines[1:3] == [
        "record 2",
        f"vorn-record: {disk / 'full.mcap'} completed: " + lines[2].split(": ", 2)[2],
    ]
    assert lines[3] == "recover 0"
    assert has_summary(out)
    assert_frames_are_the_producers(frames_of(out))


def not_mcap(path):
    path.write_bytes(b"frames, but not in MCAP\n" * 10)


def foreign_mcap(path):
    with open(path, "wb") as file:
        writer = Writer(file)
        writer.start()
        schema = writer.register_schema("other", "jsonschema", b"{}")
        channel = writer.register_channel("/other", "json", schema)
        writer.add_message(channel, 1, b"{}", 1)
        writer.finish()


def empty(path):
    path.write_bytes(b"")


BAD_FILES = [
    ("not MCAP", not_mcap, "is not an MCAP file"),
    ("empty", empty, "is not an MCAP file"),
    ("without vorn channels", foreign_mcap, "holds no channels of vorn-record"),
]


@pytest.mark.parametrize(
    ("make", "reason"), [case[1:] for case in BAD_FILES], ids=[c[0] for c in BAD_FILES]
)
@pytest.mark.parametrize(
    "command",
    [("main_record", "--info"), ("main_play",)],
    ids=["info", "play"],
)
def test_a_file_that_is_no_recording_is_refused_in_one_line(tmp_path, make, reason, command):
    path = tmp_path / "bad.mcap"
    make(path)
    program = "vorn-record" if command[0] == "main_record" else "vorn-play"
    assert reason in one_line_error(rp.run(*command, str(path)), program)


def test_a_truncated_recording_is_refused_in_one_line(tmp_path, region_name, producer):
    path = tmp_path / "whole.mcap"
    recorder = rp.launch("main_record", region_name, "-o", str(path), "--wait", "--frames", "10")
    producer()
    assert recorder.communicate(timeout=60) and recorder.returncode == 0
    cut = tmp_path / "cut.mcap"
    cut.write_bytes(path.read_bytes()[: path.stat().st_size // 2])
    for command in (("main_record", "--info"), ("main_play",)):
        program = "vorn-record" if command[0] == "main_record" else "vorn-play"
        assert f"vorn-record --recover {cut}" in one_line_error(rp.run(*command, str(cut)), program)


BAD_COMMANDS = [
    # arguments after the region (or {path}), the words of the one-line error
    (["-o", "/nonexistent-folder/x.mcap"], "does not exist"),
    (["--image", "image=40*30"], "--image 'image=40*30' is not STREAM=WIDTHxHEIGHT[:ENCODING]"),
    (["--points", "cloud=x,z"], "do not start with x,y,z"),
    (["--compression", "bz2"], "invalid choice: 'bz2'"),
    (["--frames", "0"], "'0' is not above 0"),
]


@pytest.mark.parametrize(("arguments", "reason"), BAD_COMMANDS)
def test_bad_arguments_are_refused_in_one_line(tmp_path, region_name, arguments, reason):
    assert reason in one_line_error(rp.run("main_record", region_name, *arguments), "vorn-record")


def test_a_region_that_does_not_exist_is_refused_without_wait(tmp_path, region_name):
    refused = one_line_error(
        rp.run("main_record", region_name, "-o", str(tmp_path / "x.mcap")), "vorn-record"
    )
    assert region_name in refused


FLAG_MISMATCHES = [
    (["--image", "image=10x10"], "stream 'image' holds 1200 pixels in a frame, not 10x10 = 100"),
    (
        ["--image", "raw=2x2"],
        "stream 'raw': encoding rgb8 needs uint8 x3 (3 bytes), the stream is int16 x3",
    ),
    (["--points", "speed"], "stream 'speed': points of 3 fields need float32 or float64 x3"),
    (["--points", "lidar"], "has no stream named 'lidar'"),
]


@pytest.mark.parametrize(("arguments", "reason"), FLAG_MISMATCHES)
def test_a_flag_that_does_not_fit_the_stream_stops_the_recording_in_one_line(
    tmp_path, region_name, producer, arguments, reason
):
    recorder = rp.launch(
        "main_record", region_name, "-o", str(tmp_path / "x.mcap"), "--wait", *arguments
    )
    producer()
    out, err = recorder.communicate(timeout=60)
    done = subprocess.CompletedProcess(recorder.args, recorder.returncode, out, err)
    assert reason in one_line_error(done, "vorn-record")


@pytest.mark.parametrize(
    ("command", "program"),
    [
        (("main_play",), "vorn-play"),
        (("main_record", "--info"), "vorn-record"),
        (("main_record", "--recover"), "vorn-record"),
    ],
)
def test_a_file_that_does_not_exist_is_refused_in_one_line(tmp_path, command, program):
    missing = tmp_path / "missing.mcap"
    assert f"cannot open {missing}" in one_line_error(rp.run(*command, str(missing)), program)


def test_recover_refuses_a_file_that_is_not_mcap(tmp_path):
    path = tmp_path / "bad.mcap"
    not_mcap(path)
    assert "is not an MCAP file" in one_line_error(
        rp.run("main_record", "--recover", str(path)), "vorn-record"
    )
    assert path.read_bytes() == b"frames, but not in MCAP\n" * 10
