"""The two wake-ups a bridged frame makes beyond plain Zenoh's, each timed alone
at the bridge benchmark's latency pace.

    python bench/bridge/wake_costs.py [--rate HZ] [--frames N]

- A region hop: a producer process publishes 64 B frames into a region, and a
  consumer process sleeping in Client.wait_frame takes them (the exporter's
  wait on region A, and the consumer's on region B).
- A thread hand-over: one thread hands a time stamp to another through a
  threading.Condition (the importer's hand-over from Zenoh's thread to its
  import loop).

Prints each one's median and 99th percentile, publish to seen.
"""

import argparse
import os
import statistics
import struct
import subprocess
import sys
import threading
import time

import vorn_core

STAMP = struct.Struct("<Q")
FRAME_BYTES = 64
SETTLE_S = 0.3
WAIT_S = 0.1


def paced(rate: float, count: int):
    start = time.monotonic()
    for sent in range(count):
        delay = start + sent / rate - time.monotonic()
        if delay > 0:
            time.sleep(delay)
        yield


def produce(name: str, rate: float, count: int) -> None:
    server = vorn_core.Server()
    stream = {
        "id": 1,
        "name": "p",
        "dtype_code": vorn_core.DT_U8,
        "components": 1,
        "bytes_per_elem": 1,
    }
    assert server.create(name, frame_bytes_cap=4 * FRAME_BYTES, checksum="auto", streams=[stream])
    print("ready", flush=True)
    sys.stdin.readline()
    body = bytes(FRAME_BYTES - STAMP.size)
    for _ in paced(rate, count):
        server.publish({1: STAMP.pack(time.monotonic_ns()) + body}, 0.0)
    time.sleep(SETTLE_S + WAIT_S)
    server.destroy()


def consume(name: str, count: int) -> None:
    client = vorn_core.Client()
    while not client.open(name):
        time.sleep(0.01)
    print("ready", flush=True)
    latencies, seen = [], 0
    while len(latencies) < count:
        frame = client.wait_frame(WAIT_S)
        now = time.monotonic_ns()
        if frame is None and not client.producer_alive():
            break
        if frame is None or frame["__metadata__"]["frame_id"] == seen:
            continue
        seen = frame["__metadata__"]["frame_id"]
        latencies.append(now - STAMP.unpack_from(frame["p"]["data"])[0])
    print(" ".join(map(str, latencies)), flush=True)
    client.close()


def region_hop(rate: float, count: int) -> list[int]:
    name = f"vorn-wake-costs-{os.getpid()}"
    command = [sys.executable, __file__]
    producer = subprocess.Popen(
        [*command, "produce", name, str(rate), str(count)],
        stdin=subprocess.PIPE,
        stdout=subprocess.PIPE,
        text=True,
    )
    try:
        assert producer.stdout.readline().strip() == "ready"
        consumer = subprocess.Popen(
            [*command, "consume", name, str(count)], stdout=subprocess.PIPE, text=True
        )
        assert consumer.stdout.readline().strip() == "ready"
        time.sleep(SETTLE_S)
        producer.stdin.write("\n")
        producer.stdin.flush()
        latencies = [int(text) for text in consumer.stdout.readline().split()]
        consumer.wait()
        return latencies
    finally:
        producer.wait()


def thread_hand_over(rate: float, count: int) -> list[int]:
    condition, box, latencies = threading.Condition(), [], []

    def take() -> None:
        for _ in range(count):
            with condition:
                while not box:
                    condition.wait(WAIT_S)
                stamp = box.pop()
            latencies.append(time.monotonic_ns() - stamp)

    taker = threading.Thread(target=take)
    taker.start()
    for _ in paced(rate, count):
        with condition:
            box.append(time.monotonic_ns())
            condition.notify()
    taker.join()
    return latencies


def describe(label: str, latencies_ns: list[int]) -> str:
    cuts = statistics.quantiles(latencies_ns, n=100)
    return f"{label}: p50 {cuts[49] / 1e3:,.0f} µs, p99 {cuts[98] / 1e3:,.0f} µs over {len(latencies_ns)} frames"


def main() -> int:
    if sys.argv[1:2] == ["produce"]:
        produce(sys.argv[2], float(sys.argv[3]), int(sys.argv[4]))
        return 0
    if sys.argv[1:2] == ["consume"]:
        consume(sys.argv[2], int(sys.argv[3]))
        return 0
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=float, default=50.0, help="frames per second (default 50)")
    parser.add_argument(
        "--frames", type=int, default=150, help="frames per measurement (default 150)"
    )
    options = parser.parse_args()
    print(describe("region hop", region_hop(options.rate, options.frames)))
    print(describe("thread hand-over", thread_hand_over(options.rate, options.frames)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
