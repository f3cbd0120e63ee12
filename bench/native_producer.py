"""The native library's producer against the Python module's, side by side.

For each payload size (64 B, 64 KiB, 1 MiB, 6 MiB) and each round, the C++
program bench/cpp/native_producer_bench and this interpreter's vorn_core
producer each publish back-to-back frames of one record with nobody reading,
one after the other, on regions of the same configuration. Prints a markdown
table of the medians over the rounds, with the spread (min-max), and the
ratios C++ / Python.

    cmake -S . -B build/bench -DCMAKE_BUILD_TYPE=Release -DVORN_BUILD_BENCH=ON \\
          -DVORN_BUILD_MODULE=OFF
    cmake --build build/bench --target native_producer_bench
    .venv/bin/python bench/native_producer.py build/bench/bench/cpp/native_producer_bench
"""

import argparse
import os
import statistics
import subprocess
import time

import vorn_core

SIZES = [64, 64 * 1024, 1024 * 1024, 6 * 1024 * 1024]


def region(label: str) -> str:
    return f"vorn-bench-{label}-{os.getpid()}-{time.monotonic_ns()}"


def python_round(size: int, window: float, publishes: int) -> tuple[float, float]:
    """Frames per second and the median ns of publish_frame, as the C++ program measures them."""
    server = vorn_core.Server()
    stream = {"id": 1, "name": "payload", "dtype_code": vorn_core.DT_U8, "components": 1,
              "bytes_per_elem": 1}  # fmt: skip
    assert server.create(region("py"), frame_bytes_cap=size + 64, streams=[stream])
    data = bytes([0x5A]) * size
    try:
        frames, start = 0, time.perf_counter()
        while (now := time.perf_counter()) - start < window:
            for _ in range(100):
                handle = server.begin_frame()
                server.append_buffer(handle, 1, data, 1)
                server.publish_frame(handle, float(frames))
                frames += 1
        per_second = frames / (now - start)
        samples = []
        clock = time.perf_counter_ns
        for i in range(publishes):
            handle = server.begin_frame()
            server.append_buffer(handle, 1, data, 1)
            before = clock()
            server.publish_frame(handle, float(i))
            samples.append(clock() - before)
        return per_second, statistics.median(samples)
    finally:
        server.destroy()


def native_round(program: str, size: int, window: float, publishes: int) -> tuple[float, float]:
    out = subprocess.run(
        [program, region("cpp"), str(size), str(window), str(publishes)],
        capture_output=True,
        text=True,
        check=True,
    ).stdout.split()
    return float(out[1]), float(out[2])


def spread(values: list[float]) -> str:
    return f"{statistics.median(values):,.0f} ({min(values):,.0f}-{max(values):,.0f})"


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program", help="the built native_producer_bench")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--window", type=float, default=1.0, help="seconds of frames per round")
    parser.add_argument("--publishes", type=int, default=2000, help="timed publications per round")
    arguments = parser.parse_args()

    print(
        "| payload | C++ frames/s | Python frames/s | ratio | C++ publish ns | Python publish ns | ratio |"
    )
    print("| --- | --- | --- | --- | --- | --- | --- |")
    for size in SIZES:
        rounds = {"cpp": [], "py": []}
        for _ in range(arguments.rounds):
            rounds["cpp"].append(
                native_round(arguments.program, size, arguments.window, arguments.publishes)
            )
            rounds["py"].append(python_round(size, arguments.window, arguments.publishes))
        cpp_rate, cpp_publish = (list(column) for column in zip(*rounds["cpp"], strict=True))
        py_rate, py_publish = (list(column) for column in zip(*rounds["py"], strict=True))
        rate_ratio = statistics.median(cpp_rate) / statistics.median(py_rate)
        publish_ratio = statistics.median(cpp_publish) / statistics.median(py_publish)
        print(
            f"| {size:,} B | {spread(cpp_rate)} | {spread(py_rate)} | {rate_ratio:.2f} "
            f"| {spread(cpp_publish)} | {spread(py_publish)} | {publish_ratio:.2f} |"
        )


if __name__ == "__main__":
    main()
