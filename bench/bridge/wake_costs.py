"""The two wake-ups a bridged frame makes beyond plain Zenoh's, each timed alone
at the bridge benchmark's latency pace.

    python bench/bridge/wake_costs.py [--rate HZ] [--seconds S]

- A region hop: the bridge benchmark's own producer and consumer roles on one
  region, 64 B frames, the consumer sleeping in Client.wait_frame (the
  exporter's wait on region A, and the consumer's on region B).
- A thread hand-over: one thread hands a time stamp to another through a
  threading.Condition (the importer's hand-over from Zenoh's thread to its
  import loop).

Prints each one's median and 99th percentile, publish to seen.
"""

import argparse
import os
import sys
import threading
import time

import roles

import run

FRAME_BYTES = 64


def region_hop(rate: float, seconds: float) -> dict:
    group = run.Group()
    try:
        name = f"vorn-wake-costs-{os.getpid()}"
        producer = group.role("produce", name, FRAME_BYTES, rate, seconds, "[]", stdin=True)
        consumer = group.role("consume", name, seconds + 2 * run.SETTLE_S + 1)
        return run.go_and_collect(group, producer, consumer, seconds)
    finally:
        group.close()


def thread_hand_over(rate: float, seconds: float) -> dict:
    condition, box, latencies = threading.Condition(), [], []

    def take() -> None:
        while True:
            with condition:
                condition.wait_for(lambda: box)
                stamp = box.pop(0)
            if stamp is None:
                return
            latencies.append(time.monotonic_ns() - stamp)

    taker = threading.Thread(target=take)
    taker.start()

    def hand(stamp: int | None) -> None:
        with condition:
            box.append(stamp)
            condition.notify()

    for _ in roles.paced(rate, seconds):
        hand(time.monotonic_ns())
    hand(None)
    taker.join()
    return roles.summary(latencies, [])


def describe(label: str, result: dict) -> str:
    return (
        f"{label}: p50 {result['p50_us']:,.0f} µs, p99 {result['p99_us']:,.0f} µs "
        f"over {result['samples']} frames"
    )


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rate", type=float, default=50.0, help="frames per second (default 50)")
    parser.add_argument(
        "--seconds", type=float, default=3.0, help="seconds per measurement (default 3)"
    )
    options = parser.parse_args()
    print(describe("region hop", region_hop(options.rate, options.seconds)))
    print(describe("thread hand-over", thread_hand_over(options.rate, options.seconds)))
    return 0


if __name__ == "__main__":
    sys.exit(main())
