"""Whose a name in /dev/shm is, and how long it lives.

An open never removes anything and never waits for a lock another program
keeps; a forked child that uses the region it inherited keeps its name alive
after the parent lets go.
"""

import json
import os
import shutil
import subprocess
import sys
from multiprocessing import shared_memory

import pytest

import reasons
import vorn_core
from common import DOES_NOT_APPLY
from python_child import child_environment, from_source, run_python, start_python
from region_format import region_path

pytestmark = pytest.mark.skipif(
    sys.platform == "win32", reason=f"{DOES_NOT_APPLY}the Linux lifetime of names in /dev/shm"
)

PAYLOAD = b"not a vorn region"


def plain_file(name: str):
    """Any shm_open object: a file under /dev/shm that nobody flocks."""
    fd = os.open(region_path(name), os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600)
    os.write(fd, PAYLOAD.ljust(4096, b"\0"))
    os.close(fd)

    def read_back():
        with open(region_path(name), "rb") as f:
            return f.read(len(PAYLOAD))

    return read_back, lambda: os.unlink(region_path(name))


def python_shared_memory(name: str):
    """A live multiprocessing.shared_memory block; its owner attaches again afterwards."""
    block = shared_memory.SharedMemory(name=name, create=True, size=4096)
    block.buf[: len(PAYLOAD)] = PAYLOAD

    def read_back():
        again = shared_memory.SharedMemory(name=name)
        try:
            return bytes(again.buf[: len(PAYLOAD)])
        finally:
            again.close()

    def remove():
        block.close()
        block.unlink()

    return read_back, remove


@pytest.mark.parametrize(
    "owner", [plain_file, python_shared_memory], ids=["shm_open file", "shared_memory"]
)
def test_opening_another_programs_shared_memory_fails_and_leaves_it(region_name, owner):
    read_back, remove = owner(region_name)
    try:
        for opener in (vorn_core.Client(), vorn_core.Inspector()):
            assert not opener.open(region_name)
            assert opener.last_error == reasons.region_not_found(region_name)
        command, env = from_source()
        inspected = subprocess.run(
            command + [region_name], env=env, capture_output=True, text=True, timeout=60
        )
        assert inspected.returncode == 1
        assert read_back() == PAYLOAD, "a failed open removed it"
        server = vorn_core.Server()
        assert not server.create(region_name, slots=1, frame_bytes_cap=64), (
            "a creation must not take over memory that is not recognisably a region"
        )
        assert server.last_error.startswith(f"could not create region '{region_name}' of ")
        assert read_back() == PAYLOAD
    finally:
        remove()


LOCKER = """
import fcntl, os, sys
fd = os.open(sys.argv[1], os.O_RDWR | os.O_CREAT, 0o600)
os.ftruncate(fd, 4096)
fcntl.flock(fd, fcntl.LOCK_EX)
print("locked", flush=True)
sys.stdin.read()
"""

CALLS_WHILE_LOCKED = """
import json, sys, vorn_core
name = sys.argv[1]
results = [vorn_core.Client().open(name), vorn_core.Inspector().open(name),
           vorn_core.Server().create(name, slots=1, frame_bytes_cap=64)]
print(json.dumps(results))
"""


def test_open_and_create_give_up_while_another_process_keeps_an_exclusive_lock(region_name):
    locker = start_python(LOCKER, region_path(region_name))
    try:
        assert locker.stdout.readline() == "locked\n"
        # Waiting for the lock would hang this child for good; the generous
        # timeout only turns such a hang into a failure.
        done = run_python(CALLS_WHILE_LOCKED, region_name, timeout=30)
        assert done.returncode == 0, done.stderr
        assert json.loads(done.stdout) == [False, False, False]
    finally:
        locker.communicate(timeout=30)
        os.unlink(region_path(region_name))


FORKING_PRODUCER = """
import os, sys, vorn_core
name = sys.argv[1]
server = vorn_core.Server()
assert server.create(name, slots=2, reader_slots=2, frame_bytes_cap=256,
                     streams=[{"id": 1, "name": "n", "dtype_code": vorn_core.DT_U8, "components": 1,
                               "bytes_per_elem": 1}])
to_parent, from_child = os.pipe()
to_child, from_parent = os.pipe()
pid = os.fork()
if pid == 0:
    frame = server.begin_frame()
    published = server.append_stream(frame, 1, b"child", 5) and server.publish_frame(frame, 2.0)
    refused_with_both_pids = str(os.getpid()) in server.last_error and str(os.getppid()) in server.last_error
    os.write(from_child, b"p" if published else b"r" if refused_with_both_pids else b"?")
    os.read(to_child, 1)
    server.destroy()
    os._exit(0)
print({b"p": "child published", b"r": "child refused"}.get(os.read(to_parent, 1), "?"), flush=True)
server.destroy()
print("name kept" if os.path.exists(f"/dev/shm/{name}") else "name removed", flush=True)
client = vorn_core.Client()
opened = client.open(name)
frame = client.get_latest_frame() if opened else None
print(bytes(frame["n"]["data"]).decode() if frame else "no frame", flush=True)
os.write(from_parent, b"x")
os.waitpid(pid, 0)
client.close()
print("gone" if not os.path.exists(f"/dev/shm/{name}") else "left", flush=True)
"""


def test_forked_child_of_a_producer_neither_publishes_nor_keeps_the_name(region_name):
    # The child's inherited server refuses to write, so the child never joins
    # the region as a holder: the parent's destroy removes the name at once,
    # and the child's own destroy touches nothing of the parent's.
    done = run_python(FORKING_PRODUCER, region_name, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout.splitlines() == ["child refused", "name removed", "no frame", "gone"]


SMALL_SHM_KIB = 256

IN_SMALL_SHM = """
import os, sys, vorn_core
name = sys.argv[1]
server = vorn_core.Server()
too_large = server.create(name, slots=3, reader_slots=2, frame_bytes_cap=1 << 20, control_per_reader=0)
print("too large:", too_large, sorted(os.listdir("/dev/shm")), flush=True)
fits = server.create(name, slots=2, reader_slots=2, frame_bytes_cap=64 << 10, control_per_reader=0,
                     streams=[{"id": 1, "name": "s", "dtype_code": vorn_core.DT_U8, "components": 1,
                               "bytes_per_elem": 1}])
for _ in range(2):
    frame = server.begin_frame()
    server.append_stream(frame, 1, bytes(60 << 10), 60 << 10)
    server.publish_frame(frame, 0.0)
print("fits:", fits, flush=True)
server.destroy()
"""


def run_in_small_shm(code: str, *args: str):
    """Runs code with a private tmpfs of SMALL_SHM_KIB over /dev/shm, in a mount namespace of its own."""
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("a private /dev/shm needs root and unshare(1)")
    probe = subprocess.run(
        ["unshare", "-m", "sh", "-c", "mount -t tmpfs -o size=64k tmpfs /dev/shm"],
        capture_output=True,
        text=True,
        timeout=30,
    )
    if probe.returncode != 0:
        pytest.skip(f"cannot mount a private tmpfs here: {probe.stderr.strip()}")
    script = f'mount -t tmpfs -o size={SMALL_SHM_KIB}k tmpfs /dev/shm && exec "$0" -c "$1" "$2"'
    return subprocess.run(
        ["unshare", "-m", "sh", "-c", script, sys.executable, code, *args],
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=60,
    )


def test_a_region_larger_than_the_free_shared_memory_is_refused_at_creation(region_name):
    done = run_in_small_shm(IN_SMALL_SHM, region_name)
    assert done.returncode == 0, f"the producer died (status {done.returncode}): {done.stderr}"
    assert done.stdout.splitlines() == ["too large: False []", "fits: True"]
