"""A typed buffer fills only a stream of its own element type: publish and
append_buffer refuse a buffer whose format names another element type (kind,
size or byte order) than the stream's dtype, with a reason naming both.
Byte formats and buffers without a format are raw bytes, which any stream
takes. append_stream takes bytes, as it always has.
"""

import array
import ctypes

import numpy as np
import pytest

import vorn_core

STREAMS = [
    {
        "id": code,
        "name": vorn_core.dtype_to_string(code),
        "dtype_code": code,
        "components": 1,
        "bytes_per_elem": size,
    }
    for code, size in [
        (vorn_core.DT_F64, 8),
        (vorn_core.DT_F32, 4),
        (vorn_core.DT_I32, 4),
        (vorn_core.DT_I64, 8),
        (vorn_core.DT_F16, 2),
        (vorn_core.DT_BOOL, 1),
        (vorn_core.DT_U8, 1),
    ]
]


class Pair(ctypes.Structure):
    _fields_ = [("x", ctypes.c_double), ("y", ctypes.c_double)]


# (label, a 16-byte buffer, the stream's dtype, whether it is taken)
CASES = [
    ("float64 into float64", array.array("d", [1.0, 2.0]), vorn_core.DT_F64, True),
    ("float32 into float64", array.array("f", [1.0] * 4), vorn_core.DT_F64, False),
    ("int64 into float64", array.array("q", [1, 2]), vorn_core.DT_F64, False),
    ("uint64 into int64", np.arange(2, dtype=np.uint64), vorn_core.DT_I64, False),
    ("int64 into int64", np.arange(2, dtype=np.int64), vorn_core.DT_I64, True),
    ("little-endian float64", (ctypes.c_double * 2)(), vorn_core.DT_F64, True),
    ("big-endian float64", np.zeros(2, dtype=">f8"), vorn_core.DT_F64, False),
    ("a struct of two float64", (Pair * 1)(), vorn_core.DT_F64, False),
    ("float32 into float32", np.zeros(4, dtype=np.float32), vorn_core.DT_F32, True),
    ("int32 into float32", np.zeros(4, dtype=np.int32), vorn_core.DT_F32, False),
    ("uint32 into int32", np.zeros(4, dtype=np.uint32), vorn_core.DT_I32, False),
    ("float16 into float16", np.zeros(8, dtype=np.float16), vorn_core.DT_F16, True),
    ("uint16 into float16", np.zeros(8, dtype=np.uint16), vorn_core.DT_F16, False),
    ("bool into bool", np.zeros(16, dtype=np.bool_), vorn_core.DT_BOOL, True),
    ("bool into uint8", np.zeros(16, dtype=np.bool_), vorn_core.DT_U8, False),
    ("bytes", bytes(16), vorn_core.DT_F64, True),
    ("bytearray", bytearray(16), vorn_core.DT_F32, True),
    ("unsigned bytes", array.array("B", bytes(16)), vorn_core.DT_F64, True),
    ("signed bytes", array.array("b", bytes(16)), vorn_core.DT_I32, True),
    ("chars", memoryview(bytes(16)).cast("c"), vorn_core.DT_F64, True),
]


@pytest.fixture
def server_arguments():
    return {"streams": STREAMS}


def check(result: bool, reason: str, buffer, dtype: int, taken: bool) -> None:
    assert result is taken, reason
    if taken:
        assert reason == ""
    else:
        assert f"format '{memoryview(buffer).format}'" in reason
        assert vorn_core.dtype_to_string(dtype) in reason


@pytest.mark.parametrize("label, buffer, dtype, taken", CASES, ids=[case[0] for case in CASES])
def test_publish_takes_a_typed_buffer_only_into_a_stream_of_its_type(
    server, client, label, buffer, dtype, taken
):
    published = server.publish({dtype: buffer}, 1.0)
    check(published, server.last_error, buffer, dtype, taken)
    frame = client.read_frame()
    assert (frame is not None) is taken, label
    if taken:
        assert frame[vorn_core.dtype_to_string(dtype)]["bytes"] == 16


@pytest.mark.parametrize("label, buffer, dtype, taken", CASES, ids=[case[0] for case in CASES])
def test_append_buffer_takes_a_typed_buffer_only_into_a_stream_of_its_type(
    server, label, buffer, dtype, taken
):
    frame = server.begin_frame()
    elem_count = 16 // next(s["bytes_per_elem"] for s in STREAMS if s["id"] == dtype)
    appended = server.append_buffer(frame, dtype, buffer, elem_count)
    check(appended, server.last_error, buffer, dtype, taken)
    assert server.publish_frame(frame, 1.0)
    assert server.get_header_info()["frame_seq"] == 1


def test_a_stream_the_directory_lacks_takes_any_buffer_and_append_stream_takes_bytes(server):
    frame = server.begin_frame()
    assert server.append_buffer(frame, 99, array.array("f", [1.0]), 1), server.last_error
    assert server.append_stream(frame, vorn_core.DT_F64, bytes(16), 2), server.last_error
    assert server.publish_frame(frame, 1.0)
