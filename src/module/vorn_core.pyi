"""VORN: High-performance shared-memory IPC for frame streaming\n\nZero dependencies - returns native Python types (memoryview, bytes, dict."""

import collections.abc
import types
from typing import Any, Final

__version__: Final[str]

VERSION_MAJOR: Final = 2
VERSION_MINOR: Final = 0
DT_BOOL: Final = 1
DT_I8: Final = 2
DT_U8: Final = 3
DT_I16: Final = 4
DT_U16: Final = 5
DT_I32: Final = 6
DT_U32: Final = 7
DT_I64: Final = 8
DT_U64: Final = 9
DT_F16: Final = 10
DT_BF16: Final = 11
DT_F32: Final = 12
DT_F64: Final = 13
LAYOUT_SOA_SCALAR: Final = 0
LAYOUT_AOS_VECTOR: Final = 1
TLV_STATIC_DIR: Final = 4096
TLV_FRAME_STREAM: Final = 8192
TLV_CONTROL_USER: Final = 12288

class Client:
    """Shared memory client for consuming frames"""

    def __init__(self) -> None: ...
    def open(self, name: str | bytes | bytearray) -> bool:
        """Open shared memory region by name"""
    def close(self) -> None:
        """Close the connection and release resources"""
    def is_open(self) -> bool:
        """Check if connection is open"""
    def get_header_info(self) -> dict[str, int]:
        """Get header information as dict"""
    def get_streams_info(self) -> list[dict[str, Any]]:
        """Get list of available streams with metadata"""
    def get_latest_frame(self) -> dict[str, Any] | None:
        """Get latest frame as dict with stream data as memoryview objects.\nReturns None if no frame available or validation failed.\nFrame dict contains '__metadata__' key and stream names as keys.\nEach stream value is a dict with 'data' (memoryview), 'elem_count', 'bytes'."""
    def refresh_static(self) -> bool:
        """Refresh static stream metadata"""
    def send_control(self, type: int, data: bytes) -> bool:
        """Send control message to server"""
    def send_control_empty(self, type: int) -> bool:
        """Send control message without data"""
    def read_frame(self) -> dict[str, Any] | None:
        """The newest frame, checked in O(1) by the slot's write sequence, with typed views.\nReturns None if no frame is available or the slot changed while it was read.\nA region whose producer keeps no write sequence is checked by its checksum.\nThe dict is get_latest_frame's, with '__metadata__' also holding 'slot', 'write_seq',\n'checksum' and 'session_id', and each 'data' a memoryview of the stream's element type\nand shape (elem_count, components) or (elem_count,), or of bytes where the directory\ndoes not describe the record."""
    # For small frames, where making the dict, its ints and its views is most
    # of a read's cost: pass the same dict on every call.
    def read_frame_into(self, frame: dict[str, Any]) -> bool:
        """Read the newest frame as read_frame does, into the dict frame instead of a new one:\nits '__metadata__' and stream dicts are updated in place, streams the frame lacks are\nremoved, and each 'data' view is reused whenever a record lies where one did before.\nAny frame dict kept from an earlier call with this dict changes with it.\nReturns False, leaving frame as it was, when read_frame would return None."""
    def wait_frame(self, timeout: float | None = None) -> dict[str, Any] | None:
        """Wait for a frame newer than the last one this client returned, and return it as\nread_frame does. Returns None when timeout seconds pass first (None: no limit).\nSleeps in the kernel with the interpreter lock released; the producer wakes it on\npublication, and it looks again at least every 2 ms when the producer does not\nwake waiters (50 ms when it does). Ctrl-C raises KeyboardInterrupt."""
    def frame_intact(self, frame: object) -> bool:
        """Whether a frame from read_frame or wait_frame is still exactly as it was read:\nits slot was neither changed nor published again since. O(1) by the write sequence;\na frame read by its checksum (write_seq 0) is checked by recomputing the checksum.\nFalse for any other value, including a get_latest_frame dict, which carries no stamp."""

class Server:
    """Shared memory server for publishing frames"""

    def __init__(self) -> None: ...
    def create(
        self,
        name: str | bytes | bytearray,
        slots: int = 3,
        reader_slots: int = 16,
        static_bytes_cap: int = 4096,
        frame_bytes_cap: int = 65536,
        control_per_reader: int = 4096,
        streams: list[dict[str, Any]] = [],
        # True, False or "auto". False: publications skip the payload checksum
        # and store 0 in its place, and the region is marked so that this
        # module's readers verify frames by the slots' write sequence instead. A
        # reader that knows only the checksum rejects every frame of such a
        # region as torn and sees None. "auto": a publication skips the checksum
        # only while every attached reader is one of this module's, so readers
        # of the base format keep working and this module's go as fast as
        # without checksums.
        checksum: object = True,
    ) -> bool:
        """Create shared memory region with given configuration.\nstreams: list of dicts with keys 'id', 'name', 'dtype_code', 'components', 'bytes_per_elem', optional 'layout_code', 'extra'"""
    def destroy(self) -> None:
        """Destroy and release shared memory"""
    def get_header_info(self) -> dict[str, int]:
        """Get header information as dict"""
    def begin_frame(self) -> types.CapsuleType:
        """Begin a new frame, returns frame handle"""
    def append_stream(
        self, frame_handle: object, stream_id: int, data: bytes, elem_count: int
    ) -> bool:
        """Append stream data to frame"""
    def publish_frame(self, frame_handle: object, sim_time: float) -> bool:
        """Publish frame to shared memory"""
    def poll_control(self, max_messages: int = 256) -> list[dict[str, Any]]:
        """Poll control messages from clients, returns list of dicts"""
    def snapshot_readers(self) -> list[dict[str, int]]:
        """Get snapshot of connected readers"""
    def reap_stale_readers(self, now_ticks: int, timeout_ticks: int) -> int:
        """Remove stale readers, returns count of reaped readers"""
    # bytes, bytearray, memoryview, array.array, numpy arrays...; a buffer that
    # is not C-contiguous raises TypeError.
    def append_buffer(
        self, frame_handle: object, stream_id: int, data: collections.abc.Buffer, elem_count: int
    ) -> bool:
        """Append stream data from any C-contiguous buffer to frame, copying it once"""
    # The view addresses the slot itself: fill it (readinto, numpy's
    # np.frombuffer(view, dtype)[...] = ...) and then publish the frame. Bytes
    # written after publish_frame change a published frame without readers
    # noticing. The view keeps its memory mapped; after destroy() or a new
    # create() it no longer reaches any region.
    def reserve_stream(
        self, frame_handle: object, stream_id: int, nbytes: int, elem_count: int
    ) -> memoryview | None:
        """Append a stream record of nbytes and return a writable memoryview over its data in the frame, to fill before publish_frame; None if the record does not fit"""
    # One call instead of begin_frame, an append per stream and publish_frame:
    # for small frames most of the cost of a frame is the calls themselves.
    def publish(self, streams: dict[int, collections.abc.Buffer], sim_time: float) -> bool:
        """Publish one frame in one call: streams maps stream id to a C-contiguous buffer (bytes,\nbytearray, memoryview, numpy array...), appended in the dict's order, each record's\nelem_count being the buffer's size divided by the stream's bytes_per_elem.\nReturns False, publishing nothing, when an id is not in the directory, a size is not a\nwhole number of elements or the frame does not fit; otherwise as publish_frame."""

class Inspector:
    """Read-only inspector for shared memory state"""

    def __init__(self) -> None: ...
    def open(self, name: str | bytes | bytearray) -> bool:
        """Open shared memory region by name (read-only)"""
    def close(self) -> None:
        """Close the connection"""
    def get_header_info(self) -> dict[str, int]:
        """Get header information as dict"""
    def get_streams_info(self) -> list[dict[str, Any]]:
        """Get list of available streams"""
    def get_readers_info(self) -> list[dict[str, int]]:
        """Get list of connected readers"""
    def inspect(self) -> dict[str, Any]:
        """Get full inspection report as dict"""
    def inspect_raw(self) -> dict[str, Any]:
        """Get full inspection report as dict, with stream names as bytes"""

def dtype_to_string(dtype_code: int) -> str:
    """Convert dtype code to string"""

def layout_to_string(layout_code: int) -> str:
    """Convert layout code to string"""
