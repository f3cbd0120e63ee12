"""A first run of an installed vorn_core, as a user's would be.

Run from a directory outside the checkout, with the interpreter the package
was installed into. A producer creates a region and publishes; a consumer in
another process opens it, reads, asks for the next frame by a control message
and waits for it; vorn-inspect reports the region and vorn-bridge shows its
help. Prints one line per step; exits non-zero on the first failure.

VORN_SMOKE_LAUNCHER, when set, is the command that runs this interpreter's
programs (an emulator), put in front of every process started here.
VORN_SMOKE_SITE and VORN_SMOKE_SCRIPTS name where the package and its
console scripts were installed, when not into this interpreter's own scheme.
"""

import json
import os
import shlex
import struct
import subprocess
import sys
import sysconfig
import time
from pathlib import Path

import vorn_core

STREAM = {"id": 1, "name": "counter", "dtype_code": vorn_core.DT_U64, "components": 1}
STREAM["bytes_per_elem"] = 8
TIMEOUT = 60.0
LAUNCHER = shlex.split(os.environ.get("VORN_SMOKE_LAUNCHER", ""))
SITE = Path(os.environ.get("VORN_SMOKE_SITE") or sysconfig.get_path("platlib"))
SCRIPTS = Path(os.environ.get("VORN_SMOKE_SCRIPTS") or sysconfig.get_path("scripts"))


def run_python(*args: str, **kwargs) -> subprocess.CompletedProcess[str]:
    return subprocess.run(
        [*LAUNCHER, sys.executable, *args],
        capture_output=True,
        text=True,
        timeout=TIMEOUT,
        **kwargs,
    )


def console_script(name: str) -> str:
    return str(SCRIPTS / name)


def counter_frame(value: int) -> bytes:
    return struct.pack("<Q", value)


def consume(name: str) -> int:
    client = vorn_core.Client()
    if not client.open(name):
        raise SystemExit(f"open: {client.last_error}")
    first = client.read_frame()
    if first is None:
        raise SystemExit(f"read_frame found no frame: {client.last_error}")
    if not client.send_control(vorn_core.TLV_CONTROL_USER, b"next"):
        raise SystemExit(f"send_control: {client.last_error}")
    second = client.wait_frame(TIMEOUT)
    if second is None:
        raise SystemExit("wait_frame timed out")
    values = [int(frame["counter"]["data"][0]) for frame in (first, second)]
    print(json.dumps({"values": values, "sim_time": second["__metadata__"]["sim_time"]}))
    client.close()
    return 0


def check(step: str, ok: bool, detail: object = "") -> None:
    if not ok:
        raise SystemExit(f"smoke: {step} FAILED {detail}")
    print(f"smoke: {step} ok")


def produce() -> int:
    module = Path(vorn_core.__file__).resolve()
    check(f"module installed at {module}", module.parent == SITE.resolve(), SITE)
    name = f"vorn-smoke-{os.getpid()}"
    server = vorn_core.Server()
    check("create", server.create(name, streams=[STREAM]), server.last_error)
    try:
        check("publish", server.publish({1: counter_frame(41)}, 1.0), server.last_error)
        consumer = subprocess.Popen(
            [*LAUNCHER, sys.executable, __file__, "consume", name],
            stdout=subprocess.PIPE,
            stderr=subprocess.PIPE,
            text=True,
        )
        deadline = time.monotonic() + TIMEOUT
        messages: list = []
        while not messages and time.monotonic() < deadline and consumer.poll() is None:
            messages = server.poll_control()
            time.sleep(0.01)
        check("control message received", [m["data"] for m in messages] == [b"next"], messages)
        inspect = run_python(console_script("vorn-inspect"), name, "--json")
        report = json.loads(inspect.stdout) if inspect.returncode == 0 else {}
        readers = [r for r in report.get("readers", []) if r["in_use"]]
        check("vorn-inspect shows the consumer", len(readers) == 1, inspect.stderr or report)
        check("publish for the waiting consumer", server.publish({1: counter_frame(42)}, 2.0))
        out, err = consumer.communicate(timeout=TIMEOUT)
        result = json.loads(out) if consumer.returncode == 0 else {}
        check("consumer read and waited", result == {"values": [41, 42], "sim_time": 2.0}, err)
    finally:
        server.destroy()
    bridge = run_python(console_script("vorn-bridge"), "--help")
    check("vorn-bridge --help", bridge.returncode == 0 and "usage" in bridge.stdout, bridge.stderr)
    return 0


if __name__ == "__main__":
    sys.exit(consume(sys.argv[2]) if sys.argv[1:2] == ["consume"] else produce())
