"""A Server inherited by a forked child is its parent's: the child may neither
write to the region nor drain it, every such call says so naming both pids,
and the child's exit leaves the parent's region, name and producer lock as
they were. (The stress test runs children that go on publishing after their
parent is killed and a new producer has taken the name.)
"""

import json
import sys

import pytest

from python_child import run_python

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="fork is POSIX")

# Creates a region of one float64 stream, begins a frame, forks; the child
# tries every writing and draining call through the inherited server, lets it
# go and exits; the parent then writes, publishes and lets another server try
# the name. Prints one JSON report.
FORKED = """
import json, os, sys, vorn_core
value = bytes(8)
stream = {"id": 4, "name": "values", "dtype_code": vorn_core.DT_F64, "components": 1,
          "bytes_per_elem": 8}
server = vorn_core.Server()
assert server.create(sys.argv[1], slots=2, streams=[stream])
frame = server.begin_frame()
calls = {
    "begin_frame": lambda: server.begin_frame() is not None,
    "append_stream": lambda: server.append_stream(frame, 4, value, 1),
    "append_buffer": lambda: server.append_buffer(frame, 4, bytearray(value), 1),
    "reserve_stream": lambda: server.reserve_stream(frame, 4, 8, 1) is not None,
    "publish_frame": lambda: server.publish_frame(frame, 1.0),
    "publish": lambda: server.publish({4: value}, 1.0),
    "poll_control": lambda: server.poll_control() == [],
    "reap_stale_readers": lambda: server.reap_stale_readers(2**63, 0) == 0,
}
read_end, write_end = os.pipe()
child = os.fork()
if child == 0:
    results = {name: (call(), server.last_error) for name, call in calls.items()}
    server.destroy()
    del server
    os.write(write_end, json.dumps(results).encode())
    os._exit(0)
os.close(write_end)
with os.fdopen(read_end, "rb") as reading:
    in_child = json.loads(reading.read())
os.waitpid(child, 0)
parent = {
    "append_stream": server.append_stream(frame, 4, value, 1),
    "publish_frame": server.publish_frame(frame, 2.0),
}
another = vorn_core.Server()
parent["another_create"] = another.create(sys.argv[1], slots=2, streams=[stream])
parent["another_error"] = another.last_error
client = vorn_core.Client()
parent["client_open"] = client.open(sys.argv[1])
client.close()
server.destroy()
print(json.dumps({"pid": os.getpid(), "child": child, "in_child": in_child, "parent": parent}))
"""

# What each call gives in the child when it is refused: begin_frame still
# returns its handle, as without a region; poll_control and reap_stale_readers
# their empty results.
REFUSED = {
    "begin_frame": True,
    "append_stream": False,
    "append_buffer": False,
    "reserve_stream": False,
    "publish_frame": False,
    "publish": False,
    "poll_control": True,
    "reap_stale_readers": True,
}


def test_a_forked_child_may_not_write_or_drain_and_its_exit_leaves_the_parent_whole(
    region_name,
):
    report = json.loads(run_python(FORKED, region_name).stdout)
    for call, (result, reason) in report["in_child"].items():
        assert result == REFUSED[call], call
        assert f"created by process {report['pid']}" in reason, (call, reason)
        assert f"process {report['child']} may not" in reason, (call, reason)
    parent = report["parent"]
    assert parent["append_stream"] and parent["publish_frame"]
    assert not parent["another_create"]
    assert f"(pid {report['pid']})" in parent["another_error"]
    assert parent["client_open"]
