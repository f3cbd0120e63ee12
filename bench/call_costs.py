"""Instructions per call of the small-frame paths, counted by callgrind.

A count of instructions does not move with the machine's load, so it can be
taken on a busy machine where timings cannot. Each case runs its step in a
loop under `valgrind --tool=callgrind` twice, with two loop lengths; the
difference of the two totals divided by the difference of the lengths is one
step's cost, the Python loop's own few instructions included, and start-up
and set-up cancel out.

The cases, each with one stream of --bytes bytes in a region of three slots
made with checksum="auto", as the benchmark's "vorn publish" peer makes it:
  publish          Server.publish({id: frame}, 0.0)
  read_frame_into  Client.read_frame_into(frame), a newer frame each time
  vorn pair        one publish and one read_frame_into
  ring pair        the pure-Python seqlock ring's publish and read (with its
                   copy of the frame out), the same process, the same size

Usage: python bench/call_costs.py [--bytes 64] [--calls 20000] [--cases ...]
"""

import argparse
import os
import re
import subprocess
import sys
import tempfile
import types

BENCH_DIR = os.path.dirname(os.path.abspath(__file__))
CASES = ("publish", "read_frame_into", "vorn pair", "ring pair")


def vorn_steps(frame_bytes, name):
    import vorn_core

    server = vorn_core.Server()
    u8 = {"dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}
    record_bytes = vorn_core.frame_record_size(frame_bytes)
    if not server.create(
        name, streams=[{"id": 1, "name": "frame", **u8}], slots=3, frame_bytes_cap=record_bytes
    ):
        raise RuntimeError(f"Server.create({name!r}) failed")
    client = vorn_core.Client()
    if not client.open(name):
        raise RuntimeError(f"Client.open({name!r}) failed")
    frame = bytearray(frame_bytes)
    streams = {1: frame}
    reused = {}
    publish, read_into = server.publish, client.read_frame_into

    def publish_step():
        publish(streams, 0.0)

    def read_step():
        read_into(reused)

    def pair_step():
        publish(streams, 0.0)
        read_into(reused)

    def close():
        client.close()
        server.destroy()

    # Every slot holds a frame before the count starts, as in a running stream.
    for _ in range(6):
        pair_step()
    return {"publish": publish_step, "read_frame_into": read_step, "vorn pair": pair_step}, close


def ring_steps(frame_bytes, name):
    sys.path.insert(0, os.path.dirname(BENCH_DIR))
    from bench.peers.shm_ring import RingReceiver, RingSender

    plan = types.SimpleNamespace(name=name, frame_bytes=frame_bytes)
    sender = RingSender(plan, None)
    receiver = RingReceiver(plan, None)
    frame = bytearray(frame_bytes)

    def pair_step():
        sender.publish(frame)
        receiver.receive()

    def close():
        receiver.close()
        sender.close()

    for _ in range(6):
        pair_step()
    return {"ring pair": pair_step}, close


def run_case(case, frame_bytes, calls):
    """The loop that callgrind counts: `calls` steps of the case."""
    name = f"vorn-call-costs-{os.getpid()}"
    steps, close = (ring_steps if case == "ring pair" else vorn_steps)(frame_bytes, name)
    step = steps[case]
    for _ in range(calls):
        step()
    close()


def instructions(case, frame_bytes, calls):
    with tempfile.TemporaryDirectory() as directory:
        out = os.path.join(directory, "callgrind.out")
        command = [
            "valgrind",
            "--tool=callgrind",
            f"--callgrind-out-file={out}",
            sys.executable,
            os.path.abspath(__file__),
            "--run",
            case,
            "--bytes",
            str(frame_bytes),
            "--calls",
            str(calls),
        ]
        subprocess.run(command, check=True, capture_output=True)
        with open(out) as counts:
            totals = re.search(r"^(?:summary|totals): (\d+)", counts.read(), re.MULTILINE)
        if totals is None:
            raise RuntimeError(f"no total in callgrind's output for {case}")
        return int(totals.group(1))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--bytes", type=int, default=64)
    parser.add_argument("--calls", type=int, default=20_000)
    parser.add_argument("--cases", default=",".join(CASES))
    parser.add_argument("--run", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.run:
        run_case(args.run, args.bytes, args.calls)
        return 0
    print(f"instructions per call, one stream of {args.bytes} B")
    for case in args.cases.split(","):
        short = instructions(case, args.bytes, args.calls)
        long = instructions(case, args.bytes, 2 * args.calls)
        print(f"  {case:16s} {(long - short) / args.calls:8.0f}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
