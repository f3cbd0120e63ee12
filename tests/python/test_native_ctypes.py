"""The installed shared library driven through ctypes, as any language with a
C foreign-function interface would drive it: a producer made through the C
interface is read by the Python module and by a client of the C interface,
and refusals come back as codes with sentences."""

import ctypes
import struct

import pytest

import vorn_core
from native_build import shared_library

VORN_OK, VORN_ERR_UNKNOWN_FRAME, VORN_ERR_NO_FRAME = 0, 83, 84
DTYPE_I32 = 6


class RegionConfig(ctypes.Structure):
    _fields_ = [
        ("slots", ctypes.c_uint32),
        ("reader_slots", ctypes.c_uint32),
        ("static_bytes_cap", ctypes.c_uint32),
        ("frame_bytes_cap", ctypes.c_uint32),
        ("control_per_reader", ctypes.c_uint32),
        ("checksum", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32 * 6),
    ]


class StreamSpec(ctypes.Structure):
    _fields_ = [
        ("id", ctypes.c_uint32),
        ("dtype", ctypes.c_uint32),
        ("components", ctypes.c_uint32),
        ("layout", ctypes.c_uint32),
        ("bytes_per_elem", ctypes.c_uint32),
        ("extra_len", ctypes.c_uint32),
        ("name", ctypes.c_char_p),
        ("extra", ctypes.c_void_p),
        ("reserved", ctypes.c_uint64 * 2),
    ]


class FrameStamp(ctypes.Structure):
    _fields_ = [
        ("session_id", ctypes.c_uint64),
        ("frame_id", ctypes.c_uint64),
        ("write_seq", ctypes.c_uint64),
        ("slot", ctypes.c_uint32),
        ("checksum", ctypes.c_uint32),
        ("payload_bytes", ctypes.c_uint32),
        ("reserved", ctypes.c_uint32),
    ]


class FrameInfo(ctypes.Structure):
    _fields_ = [
        ("frame_id", ctypes.c_uint64),
        ("sim_time", ctypes.c_double),
        ("payload_bytes", ctypes.c_uint32),
        ("stream_count", ctypes.c_uint32),
        ("stamp", FrameStamp),
        ("reserved", ctypes.c_uint64 * 4),
    ]


class StreamView(ctypes.Structure):
    _fields_ = [
        ("data", ctypes.c_void_p),
        ("bytes", ctypes.c_uint64),
        ("elem_count", ctypes.c_uint64),
        ("components", ctypes.c_uint32),
        ("dtype", ctypes.c_uint32),
        ("itemsize", ctypes.c_uint32),
        ("stream_id", ctypes.c_uint32),
        ("record_elem_count", ctypes.c_uint32),
        ("directory_dtype", ctypes.c_uint32),
        ("name", ctypes.c_char_p),
        ("reserved", ctypes.c_uint64 * 4),
    ]


@pytest.fixture(scope="module")
def vorn():
    library = ctypes.CDLL(str(shared_library()))
    signatures = {
        "vorn_version": (ctypes.c_uint32, []),
        "vorn_last_error": (ctypes.c_char_p, []),
        "vorn_region_config_init": (None, [ctypes.POINTER(RegionConfig)]),
        "vorn_server_new": (ctypes.c_void_p, []),
        "vorn_server_free": (None, [ctypes.c_void_p]),
        "vorn_server_create": (
            ctypes.c_int32,
            [ctypes.c_void_p, ctypes.c_char_p, ctypes.POINTER(RegionConfig),
             ctypes.POINTER(StreamSpec), ctypes.c_uint32],
        ),
        "vorn_server_begin_frame": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(ctypes.c_uint64)]),
        "vorn_server_append": (
            ctypes.c_int32,
            [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_uint32, ctypes.c_char_p, ctypes.c_uint64,
             ctypes.c_uint32],
        ),
        "vorn_server_publish": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_uint64, ctypes.c_double]),
        "vorn_client_new": (ctypes.c_void_p, []),
        "vorn_client_free": (None, [ctypes.c_void_p]),
        "vorn_client_open": (ctypes.c_int32, [ctypes.c_void_p, ctypes.c_char_p]),
        "vorn_client_read_frame": (ctypes.c_int32, [ctypes.c_void_p, ctypes.POINTER(FrameInfo)]),
        "vorn_client_frame_stream": (
            ctypes.c_int32, [ctypes.c_void_p, ctypes.c_uint32, ctypes.POINTER(StreamView)],
        ),
        "vorn_client_frame_intact": (
            ctypes.c_int32,
            [ctypes.c_void_p, ctypes.POINTER(FrameStamp), ctypes.POINTER(ctypes.c_int)],
        ),
    }  # fmt: skip
    for name, (result, arguments) in signatures.items():
        function = getattr(library, name)
        function.restype, function.argtypes = result, arguments
    return library


def test_ctypes_producer_and_client_agree_with_the_module(vorn, region_name):
    assert vorn.vorn_version() >> 16 == 1
    config = RegionConfig()
    vorn.vorn_region_config_init(ctypes.byref(config))
    assert (config.slots, config.frame_bytes_cap, config.checksum) == (3, 65536, 1)
    pairs_stream = StreamSpec(id=4, dtype=DTYPE_I32, components=2, bytes_per_elem=8, name=b"pairs")
    values = struct.pack("<6i", -3, 2, 1 << 30, -(1 << 31), 0, 7)

    server = vorn.vorn_server_new()
    client = vorn.vorn_client_new()
    module_client = vorn_core.Client()
    try:
        name = region_name.encode()
        assert (
            vorn.vorn_server_create(
                server, name, ctypes.byref(config), ctypes.byref(pairs_stream), 1
            )
            == VORN_OK
        )
        assert vorn.vorn_client_open(client, name) == VORN_OK
        info = FrameInfo()
        assert vorn.vorn_client_read_frame(client, ctypes.byref(info)) == VORN_ERR_NO_FRAME
        assert vorn.vorn_last_error()

        frame = ctypes.c_uint64()
        assert vorn.vorn_server_begin_frame(server, ctypes.byref(frame)) == VORN_OK
        assert vorn.vorn_server_append(server, frame, 4, values, len(values), 3) == VORN_OK
        assert vorn.vorn_server_publish(server, frame, 0.75) == VORN_OK
        assert vorn.vorn_server_publish(server, 12345, 0.75) == VORN_ERR_UNKNOWN_FRAME
        assert vorn.vorn_last_error().startswith(b"frame 12345 is not one this server began")

        assert module_client.open(region_name)
        read = module_client.read_frame()
        assert read["__metadata__"]["sim_time"] == 0.75
        pairs = read["pairs"]["data"]
        assert (pairs.format, pairs.shape, pairs.tobytes()) == ("i", (3, 2), values)

        assert vorn.vorn_client_read_frame(client, ctypes.byref(info)) == VORN_OK
        assert (info.frame_id, info.sim_time, info.stream_count) == (1, 0.75, 1)
        view = StreamView()
        assert vorn.vorn_client_frame_stream(client, 0, ctypes.byref(view)) == VORN_OK
        assert (view.name, view.dtype, view.elem_count, view.components) == (
            b"pairs",
            DTYPE_I32,
            3,
            2,
        )
        assert ctypes.string_at(view.data, view.bytes) == values
        intact = ctypes.c_int()
        assert (
            vorn.vorn_client_frame_intact(client, ctypes.byref(info.stamp), ctypes.byref(intact))
            == VORN_OK
        )
        assert intact.value == 1
    finally:
        module_client.close()
        vorn.vorn_client_free(client)
        vorn.vorn_server_free(server)
