"""Frame handles that do not belong to the server they are given to: a capsule
that is no frame, and handles of a region the server no longer holds, each with
the reason the server gives for refusing it."""

import ctypes

import vorn_core


def foreign_capsule() -> object:
    new_capsule = ctypes.pythonapi.PyCapsule_New
    new_capsule.restype = ctypes.py_object
    new_capsule.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_void_p]
    return new_capsule(id(object), None, None)


def stale_after_destroy(server: vorn_core.Server, region_name: str) -> object:
    frame = server.begin_frame()
    server.destroy()
    return frame


def stale_after_create(server: vorn_core.Server, region_name: str) -> object:
    frame = server.begin_frame()
    assert server.create(region_name)
    return frame


def begun_without_region(server: vorn_core.Server, region_name: str) -> object:
    server.destroy()
    frame = vorn_core.Server().begin_frame()
    assert server.create(region_name)
    return frame


def from_another_server(server: vorn_core.Server, region_name: str) -> object:
    other = vorn_core.Server()
    assert other.create(region_name + "-other")
    frame = other.begin_frame()
    other.destroy()
    return frame


NOT_A_HANDLE = "frame_handle is not a frame handle made by begin_frame"
NO_REGION = "the server holds no region: create one first (destroy lets it go)"
STALE = "stale frame handle: it was begun on a region this server no longer holds"

# (make_handle, the reason a refusal of its handle gives)
HANDLES_OF_ANOTHER_REGION = [
    (stale_after_destroy, NO_REGION),
    (stale_after_create, STALE),
    (begun_without_region, "the frame handle was begun while the server held no region"),
    (from_another_server, STALE),
]
