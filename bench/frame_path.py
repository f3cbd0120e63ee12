"""Per-frame cost of get_latest_frame against the same result built in Python.

For a small frame the cost of a read is building Python objects, not moving
bytes. This measures, side by side in one process, vorn_core's
get_latest_frame for a frame of 4 streams of 64 bytes against pure Python
that builds the same dict of dicts with memoryview slices over a mapping
(without any checksum), and prints the ratio.

Usage: python bench/frame_path.py [--streams 4] [--bytes 64] [--reads 200000]
"""

import argparse
import mmap
import os
import time

import vorn_core


def build_in_python(view, metadata, layout):
    result = {"__metadata__": dict(metadata)}
    for name, start, size, elem_count in layout:
        result[name] = {"data": view[start : start + size], "elem_count": elem_count, "bytes": size}
    return result


def per_call_ns(function, reads):
    start = time.perf_counter_ns()
    for _ in range(reads):
        function()
    return (time.perf_counter_ns() - start) / reads


def best_interleaved(repeats, reads, *functions):
    """The fastest round of each function, rounds taken in turn so that load
    from other processes falls on both sides alike."""
    best = [float("inf")] * len(functions)
    for _ in range(repeats):
        for index, function in enumerate(functions):
            best[index] = min(best[index], per_call_ns(function, reads))
    return best


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    defaults = {"--streams": 4, "--bytes": 64, "--reads": 200_000, "--repeats": 9}
    for option, default in defaults.items():
        parser.add_argument(option, type=int, default=default)
    args = parser.parse_args()

    name = f"vorn-frame-path-{os.getpid()}"
    u8 = {"dtype_code": vorn_core.DT_U8, "components": 1, "bytes_per_elem": 1}
    streams = [{"id": i, "name": f"stream{i}", **u8} for i in range(args.streams)]
    server = vorn_core.Server()
    assert server.create(name, streams=streams)
    frame = server.begin_frame()
    for i in range(args.streams):
        assert server.append_stream(frame, i, bytes([i]) * args.bytes, args.bytes)
    assert server.publish_frame(frame, 1.0)
    client = vorn_core.Client()
    assert client.open(name)
    latest = client.get_latest_frame()
    assert latest is not None and len(latest) == args.streams + 1

    mapping = mmap.mmap(-1, 1 << 16)
    view = memoryview(mapping)
    metadata = latest["__metadata__"]
    record = vorn_core.frame_record_size(args.bytes)
    layout = [(f"stream{i}", 24 + i * record, args.bytes, args.bytes) for i in range(args.streams)]
    assert build_in_python(view, metadata, layout).keys() == latest.keys()

    native, python = best_interleaved(
        args.repeats,
        args.reads,
        client.get_latest_frame,
        lambda: build_in_python(view, metadata, layout),
    )
    print(f"frame of {args.streams} streams x {args.bytes} B")
    print(f"  get_latest_frame     {native:8.0f} ns")
    print(f"  pure Python build    {python:8.0f} ns")
    print(f"  ratio                {native / python:8.2f}  (below 1: the module is cheaper)")
    client.close()
    server.destroy()
    view.release()
    mapping.close()
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
