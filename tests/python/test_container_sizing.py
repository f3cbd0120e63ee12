"""The /dev/shm sizing docs/containers.md teaches: the page-rounded region_size of
a geometry is room enough for its region, and one page less is refused at creation
with a reason. Each case runs in a private mount namespace over a tmpfs of that size,
which needs root: without it the test skips (and fails under CI=true, as every skip does)."""

import os
import shutil
import subprocess
import sys

import pytest

import vorn_core
from common import DOES_NOT_APPLY
from python_child import child_environment

pytestmark = pytest.mark.skipif(
    sys.platform != "linux", reason=f"{DOES_NOT_APPLY}/dev/shm, a Linux tmpfs"
)

PAGE = 4096
GEOMETRY = {
    "slots": 6,
    "reader_slots": 4,
    "static_bytes_cap": 4096,
    "frame_bytes_cap": 640 * 480 * 3 + 64,
    "control_per_reader": 4096,
}
CREATE = f"""
import sys
import vorn_core
server = vorn_core.Server()
created = server.create(sys.argv[1], **{GEOMETRY!r})
print(created, server.last_error_id, flush=True)
server.destroy()
"""


def create_in_tmpfs(kib, name):
    if os.geteuid() != 0 or shutil.which("unshare") is None:
        pytest.skip("a private /dev/shm needs root and unshare(1)")
    script = f'mount -t tmpfs -o size={kib}k tmpfs /dev/shm && exec "$0" -c "$1" "$2"'
    done = subprocess.run(
        ["unshare", "-m", "sh", "-c", script, sys.executable, CREATE, name],
        env=child_environment(),
        capture_output=True,
        text=True,
        timeout=60,
    )
    assert done.returncode == 0, done.stderr
    return done.stdout.split()


@pytest.mark.parametrize(
    "pages_short, outcome",
    [(0, ["True"]), (1, ["False", "region_not_created"])],
    ids=["the page-rounded size", "a page less"],
)
def test_the_documented_size_of_dev_shm_holds_the_region(pages_short, outcome):
    size = vorn_core.region_size(**GEOMETRY)
    assert size is not None
    pages = -(-size // PAGE) - pages_short
    assert create_in_tmpfs(pages * PAGE // 1024, "vorn-sizing") == outcome
