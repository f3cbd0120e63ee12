"""VORN: High-performance shared-memory IPC for frame streaming\n\nZero dependencies - returns native Python types (memoryview, bytes, dict).\n\nServer publishes frames into a named region, Client reads them and sends control\nmessages back, Inspector reports a region without changing it."""

import collections.abc
import types
from typing import Any, Final, Literal, NotRequired, Protocol, TypedDict, overload, type_check_only

# The dicts the module takes and returns, named for type checkers only: at run
# time they are plain dicts.

@type_check_only
class _StreamSpec(TypedDict):
    """One entry of Server.create's streams. bytes_per_elem counts the bytes of one
    element with all its components: 56 for seven float64 components. Codes and sizes
    are not checked by the module; readers rely on them to type their views."""

    id: int
    name: str | bytes | bytearray
    dtype_code: int
    components: int
    bytes_per_elem: int
    layout_code: NotRequired[int]
    extra: NotRequired[bytes]

# For annotations only: the module has no StreamSpec at run time (a stream is a plain
# dict), and a type checker reports a call of it ("TypeAliasType" not callable).
type StreamSpec = _StreamSpec

DtypeName = Literal[
    "unknown",
    "bool",
    "int8",
    "uint8",
    "int16",
    "uint16",
    "int32",
    "uint32",
    "int64",
    "uint64",
    "float16",
    "bfloat16",
    "float32",
    "float64",
]
LayoutName = Literal["scalar", "vector", "unknown"]

@type_check_only
class StreamInfo(TypedDict):
    """A stream of the region's directory; "extra" only when the stream has extra bytes."""

    id: int
    name: str
    dtype: DtypeName
    dtype_code: int
    components: int
    layout: LayoutName
    bytes_per_elem: int
    extra: NotRequired[bytes]

@type_check_only
class RawStreamInfo(TypedDict):
    """StreamInfo with the name as the bytes the directory holds."""

    id: int
    name: bytes
    dtype: DtypeName
    dtype_code: int
    components: int
    layout: LayoutName
    bytes_per_elem: int
    extra: NotRequired[bytes]

@type_check_only
class DirectoryStream(TypedDict):
    """A stream of the directory as get_stream_specs gives it: every code as stored,
    the name and extra as the bytes the directory holds."""

    id: int
    name: bytes
    dtype_code: int
    components: int
    layout_code: int
    bytes_per_elem: int
    extra: bytes

@type_check_only
class ListedRegion(TypedDict):
    """A region of list_regions."""

    name: bytes
    size: int
    session_id: int
    holders: list[int]
    orphaned: bool
    removed: bool

@type_check_only
class HeaderInfo(TypedDict):
    """The region header. get_header_info returns an empty dict instead when the
    object holds no region."""

    magic: int
    version_major: int
    version_minor: int
    session_id: int
    slots: int
    frame_bytes_cap: int
    reader_slots: int
    control_per_reader: int
    frame_seq: int
    readers_connected: int

@type_check_only
class ReaderInfo(TypedDict):
    """A reader slot; a free slot shows zeros and in_use False. heartbeat is the
    holder's last stamp in nanoseconds of the monotonic clock (time.monotonic_ns())."""

    reader_id: int
    heartbeat: int
    last_frame_seen: int
    in_use: bool

@type_check_only
class ControlMessage(TypedDict):
    """A message from a client: the reader_id of its slot when it was drained."""

    reader_id: int
    type: int
    data: bytes

@type_check_only
class FrameMetadata(TypedDict):
    frame_id: int
    sim_time: float
    payload_bytes: int
    tlv_count: int

@type_check_only
class StampedFrameMetadata(FrameMetadata):
    """The metadata of read_frame and wait_frame: also where the frame was read and
    what vouched for it, which frame_intact checks."""

    slot: int
    write_seq: int
    checksum: int
    session_id: int

@type_check_only
class StreamEntry(TypedDict):
    """One stream of a frame. get_latest_frame gives data as bytes (format "B");
    read_frame and wait_frame give it the stream's element type and shape
    (elem_count, components), or (elem_count,) for one component."""

    data: memoryview
    elem_count: int
    bytes: int

@type_check_only
class Frame(Protocol):
    """A frame dict: "__metadata__" and one key per stream name (a stream the
    directory does not name is "stream_<id>")."""

    # The one fixed key is tried first; type checkers take the first match.
    @overload
    def __getitem__(self, key: Literal["__metadata__"]) -> FrameMetadata: ...  # type: ignore[overload-overlap]
    @overload
    def __getitem__(self, key: str) -> StreamEntry: ...
    def __contains__(self, key: object) -> bool: ...
    def __iter__(self) -> collections.abc.Iterator[str]: ...
    def __len__(self) -> int: ...
    def keys(self) -> collections.abc.KeysView[str]: ...

@type_check_only
class StampedFrame(Frame, Protocol):
    """A frame dict of read_frame or wait_frame, whose metadata carries its stamp."""

    @overload
    def __getitem__(self, key: Literal["__metadata__"]) -> StampedFrameMetadata: ...  # type: ignore[overload-overlap]
    @overload
    def __getitem__(self, key: str) -> StreamEntry: ...

@type_check_only
class StampedFrameById(Protocol):
    """A frame dict of read_frame_by_id or wait_frame_by_id: "__metadata__" as read_frame
    gives it, and each stream under its stream id."""

    @overload
    def __getitem__(self, key: Literal["__metadata__"]) -> StampedFrameMetadata: ...
    @overload
    def __getitem__(self, key: int) -> StreamEntry: ...
    def __contains__(self, key: object) -> bool: ...
    def __iter__(self) -> collections.abc.Iterator[str | int]: ...
    def __len__(self) -> int: ...
    def keys(self) -> collections.abc.KeysView[str | int]: ...

@type_check_only
class InspectionReport(TypedDict):
    """Inspector.inspect's report; an empty dict when the inspector is closed."""

    session_id: int
    static_gen: int
    frame_seq: int
    readers_connected: int
    streams: list[StreamInfo]
    readers: list[ReaderInfo]

@type_check_only
class RawInspectionReport(TypedDict):
    """Inspector.inspect_raw's report: stream names as bytes."""

    session_id: int
    static_gen: int
    frame_seq: int
    readers_connected: int
    streams: list[RawStreamInfo]
    readers: list[ReaderInfo]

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
    def producer_alive(self) -> bool:
        """Whether a live producer holds the region"""
    def get_header_info(self) -> HeaderInfo:
        """Get header information as dict"""
    def get_streams_info(self) -> list[StreamInfo]:
        """Get list of available streams with metadata"""
    def get_stream_specs(self) -> list[DirectoryStream]:
        """The stream directory as Server.create takes it: per stream 'id', 'name' and 'extra' as\nthe bytes the directory holds, and 'dtype_code', 'components', 'layout_code' and\n'bytes_per_elem' as stored, whatever their values; an empty list without a region."""
    def get_latest_frame(self) -> Frame | None:
        """Get latest frame as dict with stream data as memoryview objects.\nReturns None if no frame available or validation failed.\nFrame dict contains '__metadata__' key and stream names as keys.\nEach stream value is a dict with 'data' (memoryview), 'elem_count', 'bytes'."""
    def refresh_static(self) -> bool:
        """Refresh static stream metadata"""
    @property
    def directory_reloads(self) -> int:
        """How many times read_frame, read_frame_into or wait_frame loaded the stream directory\nagain because the frame belonged to a creation of the region other than the cached\ndirectory's (the region was created anew under its name), or none was cached."""
    def send_control(self, type: int, data: bytes) -> bool:
        """Send control message to server"""
    def send_control_empty(self, type: int) -> bool:
        """Send control message without data"""
    def read_frame(self) -> StampedFrame | None:
        """The newest frame, checked in O(1) by the slot's write sequence, with typed views.\nReturns None if no frame is available or the slot changed while it was read.\nA region whose producer keeps no write sequence is checked by its checksum.\nThe dict is get_latest_frame's, with '__metadata__' also holding 'slot', 'write_seq',\n'checksum' and 'session_id', and each 'data' a memoryview of the stream's element type\nand shape (elem_count, components) or (elem_count,), or of bytes where the directory\ndoes not describe the record. The directory is the one of the frame's creation: a region\ncreated anew has its directory loaded again first (counted by directory_reloads), and\nNone comes with last_error set when no whole directory of that creation can be had."""
    # For small frames, where making the dict, its ints and its views is most
    # of a read's cost: pass the same dict on every call.
    def read_frame_into(self, frame: dict[str, Any], /) -> bool:
        """Read the newest frame as read_frame does, into the dict frame instead of a new one:\nits '__metadata__' and stream dicts are updated in place, streams the frame lacks are\nremoved, and each 'data' view is reused whenever a record lies where one did before.\nAny frame dict kept from an earlier call with this dict changes with it.\nReturns False, leaving frame as it was, when read_frame would return None."""
    def wait_frame(self, timeout: float | None = None) -> StampedFrame | None:
        """Wait for a frame newer than the last one this client returned, and return it as\nread_frame does. Returns None when timeout seconds pass first (None: no limit).\nSleeps in the kernel with the interpreter lock released; the producer wakes it on\npublication, and it looks again at least every 2 ms when the producer does not\nwake waiters (50 ms when it does). Ctrl-C raises KeyboardInterrupt."""
    def frame_intact(self, frame: object) -> bool:
        """Whether a frame from read_frame or wait_frame is still exactly as it was read:\nits slot was neither changed nor published again since. O(1) by the write sequence;\na frame read by its checksum (write_seq 0) is checked by recomputing the checksum.\nFalse for any other value, including a get_latest_frame dict, which carries no stamp."""
    def read_frame_by_id(self) -> StampedFrameById | None:
        """read_frame, with each stream under its stream id (an int) instead of its name: every\nrecord of the frame keeps the id its producer gave it, named in the directory or not."""
    def wait_frame_by_id(self, timeout: float | None = None) -> StampedFrameById | None:
        """wait_frame, with each stream under its stream id (an int) as read_frame_by_id gives it."""
    @property
    def last_error(self) -> str:
        """The reason the last failed call gave, as a short stable sentence; '' after a success.\nMethods keep their plain results (False, None); this says why. The reasons:\n- region_name_empty: the region name is empty\n- region_name_refused: region name '{name}' is not allowed on this system: {rule}\n- region_not_found: no region named '{name}' can be opened: none exists, or it belongs to another user\n- not_a_region: '{name}' is not a region of this format (its magic, version or byte order differ)\n- region_geometry_bad: region '{name}' has a header whose sizes describe no region\n- region_truncated: region '{name}' is smaller than the {0} bytes its header describes\n- region_orphaned: region '{name}' is orphaned: every process that held it ended without letting go, so it cannot be opened; `vorn-inspect --list --clean` removes it, and so does the next Server.create of that name\n- region_recreated: region '{name}' was created anew in another geometry since this client opened it: close the client and open it again\n- producer_gone: no live producer holds region '{name}': close the client and open it again once a producer has created it anew\n- client_not_open: the client is not open: open a region first (a failed open leaves it closed)\n- no_control_rings: the region has no control rings (it was created with control_per_reader 0)\n- reader_slots_full: all {0} reader slots of the region are taken, so this client has no control ring\n- control_message_too_long: a control message of {0} bytes never fits: a ring takes at most {1} bytes of data\n- control_ring_full: the control ring is full: the message takes {0} bytes and {1} are free until the producer polls\n- control_ring_corrupt: the control ring's positions are inconsistent; the producer's next poll resets it\n- control_ring_outside_region: this client's control ring lies outside the mapped region\n- no_reader_slots: the region has no reader slots (it was created with reader_slots 0)\n- directory_unsettled: the region was created anew while the frame was read, and no whole stream directory of the frame's creation could be loaded\n"""
    @property
    def last_error_id(self) -> str:
        """The catalogue id of last_error's reason (the word before the colon in its list), for\nprograms to act on; '' after a success."""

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
        streams: list[StreamSpec] = [],
        # True, False or "auto". False: publications skip the payload checksum
        # and store 0 in its place, and the region is marked so that this
        # module's readers verify frames by the slots' write sequence instead. A
        # reader that knows only the checksum rejects every frame of such a
        # region as torn and sees None. "auto": a publication skips the checksum
        # only while every attached reader is one of this module's, so readers
        # of the base format keep working and this module's go as fast as
        # without checksums. What "auto" still costs: every payload under 1024
        # bytes is hashed, and so is at least one publication every 100 ms (a
        # reader that found no free reader slot must meet a checksummed frame
        # now and then), so at low rates most frames are still hashed: at 30
        # frames/s about one in three or four, at 10/s nearly all of them.
        checksum: bool | Literal["auto"] = True,
        # None: the region is its owner's alone (mode 0600). A group name: the
        # region gets that group and mode 0660, and other users who are members
        # of it may open it; every member may also write every byte of it
        # (docs/security.md). A group that does not exist, or that this
        # process is not a member of, makes create return False with a reason.
        group: str | None = None,
    ) -> bool:
        """Create shared memory region with given configuration.\nstreams: list of dicts with keys 'id', 'name', 'dtype_code', 'components', 'bytes_per_elem', optional 'layout_code', 'extra'"""
    def destroy(self) -> None:
        """Destroy and release shared memory"""
    def get_header_info(self) -> HeaderInfo:
        """Get header information as dict"""
    def begin_frame(self) -> types.CapsuleType:
        """Begin a new frame, returns frame handle"""
    def append_stream(
        self, frame_handle: object, stream_id: int, data: bytes, elem_count: int
    ) -> bool:
        """Append stream data to frame"""
    def publish_frame(self, frame_handle: object, sim_time: float) -> bool:
        """Publish frame to shared memory"""
    def poll_control(self, max_messages: int = 256) -> list[ControlMessage]:
        """Poll control messages from clients, returns list of dicts"""
    def snapshot_readers(self) -> list[ReaderInfo]:
        """Get snapshot of connected readers"""
    # now_ticks and timeout_ticks are nanoseconds of the monotonic clock that
    # clients stamp their heartbeats with: pass time.monotonic_ns() and a
    # timeout such as 2_000_000_000 (two seconds). Returns the number of slots
    # freed.
    def reap_stale_readers(self, now_ticks: int, timeout_ticks: int) -> int:
        """Remove stale readers, returns count of reaped readers"""
    # bytes, bytearray, memoryview, array.array, numpy arrays...; a buffer that
    # is not C-contiguous raises TypeError.
    def append_buffer(
        self, frame_handle: object, stream_id: int, data: collections.abc.Buffer, elem_count: int
    ) -> bool:
        """Append stream data from any C-contiguous buffer to frame, copying it once; False when the buffer's format names another element type than the stream's dtype"""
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
        """Publish one frame in one call: streams maps stream id to a C-contiguous buffer (bytes,\nbytearray, memoryview, numpy array...), appended in the dict's order, each record's\nelem_count being the buffer's size divided by the stream's bytes_per_elem.\nReturns False, publishing nothing, when an id is not in the directory, a size is not a\nwhole number of elements, a buffer's format names another element type than its\nstream's dtype (byte formats and buffers without one are raw bytes) or the frame does\nnot fit; otherwise as publish_frame."""
    @property
    def last_error(self) -> str:
        """The reason the last failed call gave, as a short stable sentence; '' after a success.\nMethods keep their plain results (False, None); this says why. The reasons:\n- region_name_empty: the region name is empty\n- region_name_refused: region name '{name}' is not allowed on this system: {rule}\n- zero_slots: slots is 0: a region needs at least one frame slot\n- zero_frame_bytes_cap: frame_bytes_cap is 0: frames need room for at least one record\n- control_ring_too_small: control_per_reader {0} is too small for a ring: give 0 (no rings) or at least {1}\n- directory_too_large: the stream directory takes {0} bytes, more than static_bytes_cap {1}\n- region_too_large: the region would be 4 GiB or larger (slots {0}, frame_bytes_cap {1}, reader_slots {2}, control_per_reader {3})\n- region_not_created: could not create region '{name}' of {0} bytes: the system refused the memory, or a region of that name is in use and smaller\n- region_in_use_smaller: region '{name}' is still held by processes that opened it before, at {0} bytes, and this geometry needs {1}: they must close it (a consumer then opens it again) before it can be created anew\n- region_held: another producer holds region '{name}' (pid {0})\n- duplicate_stream_id: stream id {0} is given to more than one stream\n- duplicate_stream_name: stream name '{name}' is given to more than one stream\n- group_unknown: no group named '{name}' exists on this system to share the region with\n- group_not_joined: this process is not a member of group '{name}', so it may not share a region with it\n- group_not_applied: the system refused to give region '{name}' to its group\n- no_region: the server holds no region: create one first (destroy lets it go)\n- not_a_frame_handle: frame_handle is not a frame handle made by begin_frame\n- stale_frame_handle: stale frame handle: it was begun on a region this server no longer holds\n- handle_without_region: the frame handle was begun while the server held no region\n- record_does_not_fit: stream {0}: {1} bytes do not fit in the {2} bytes left in the frame (with its record head and padding the stream takes {3})\n- frame_handle_superseded: stale frame handle: frame {0} was begun in slot {1}, and a newer frame has been begun there since; only a slot's newest frame may write it\n- stream_not_in_directory: stream {0} is not in the region's stream directory\n- partial_elements: stream {0}: {1} bytes are not a whole number of its {2}-byte elements\n- server_of_another_process: this server's region was created by process {0}, and process {1} may not write to it or drain it: a forked child creates a region of its own\n- buffer_type_mismatch: stream {0}: {name} (give a buffer of its elements' type, or bytes)\n- size_overflow: stream {0}: {1} elements of {2} bytes are more bytes than any frame holds\n"""
    @property
    def last_error_id(self) -> str:
        """The catalogue id of last_error's reason (the word before the colon in its list), for\nprograms to act on; '' after a success."""

class Inspector:
    """Read-only inspector for shared memory state"""

    def __init__(self) -> None: ...
    def open(self, name: str | bytes | bytearray) -> bool:
        """Open shared memory region by name (read-only)"""
    def close(self) -> None:
        """Close the connection"""
    def get_header_info(self) -> HeaderInfo:
        """Get header information as dict"""
    def get_streams_info(self) -> list[StreamInfo]:
        """Get list of available streams"""
    def get_stream_specs(self) -> list[DirectoryStream]:
        """The stream directory as Server.create takes it: per stream 'id', 'name' and 'extra' as\nthe bytes the directory holds, and 'dtype_code', 'components', 'layout_code' and\n'bytes_per_elem' as stored, whatever their values; an empty list without a region."""
    def get_readers_info(self) -> list[ReaderInfo]:
        """Get list of connected readers"""
    def producer_pid(self) -> int:
        """Process id of the producer that created the region; 0 for a region of a base-format producer, or when no region is open"""
    def producer_alive(self) -> bool:
        """Whether a live producer holds the region; False when no region is open"""
    def inspect(self) -> InspectionReport:
        """Get full inspection report as dict"""
    def inspect_raw(self) -> RawInspectionReport:
        """Get full inspection report as dict, with stream names as bytes"""
    @property
    def last_error(self) -> str:
        """The reason the last failed call gave, as a short stable sentence; '' after a success.\nMethods keep their plain results (False, None); this says why. The reasons:\n- region_name_empty: the region name is empty\n- region_name_refused: region name '{name}' is not allowed on this system: {rule}\n- region_not_found: no region named '{name}' can be opened: none exists, or it belongs to another user\n- not_a_region: '{name}' is not a region of this format (its magic, version or byte order differ)\n- region_geometry_bad: region '{name}' has a header whose sizes describe no region\n- region_truncated: region '{name}' is smaller than the {0} bytes its header describes\n- region_orphaned: region '{name}' is orphaned: every process that held it ended without letting go, so it cannot be opened; `vorn-inspect --list --clean` removes it, and so does the next Server.create of that name\n"""
    @property
    def last_error_id(self) -> str:
        """The catalogue id of last_error's reason (the word before the colon in its list), for\nprograms to act on; '' after a success."""

def dtype_to_string(dtype_code: int) -> DtypeName:
    """Convert dtype code to string"""

def layout_to_string(layout_code: int) -> LayoutName:
    """Convert layout code to string"""

def region_size(
    slots: int,
    reader_slots: int,
    static_bytes_cap: int,
    frame_bytes_cap: int,
    control_per_reader: int,
) -> int | None:
    """The bytes of a whole region of this geometry, as Server.create lays it out, with a\nstatic area of static_bytes_cap bytes (a region created with static_bytes_cap 0 sizes\nthat area to its directory instead). None when the layout refuses the geometry: the\nregion would be 4 GiB or larger."""

def frame_record_size(nbytes: int) -> int:
    """The bytes a stream record of nbytes data bytes takes in a frame's payload: its head,\nthe data and the padding to the next record. A frame holds records up to\nframe_bytes_cap bytes in all."""

def region_name_refusal(name: str | bytes | bytearray) -> tuple[str, str] | None:
    """None when this system allows the region name; otherwise (id, reason): the catalogue\nid that open and create would report in last_error_id, and a sentence with the rule."""

def list_regions(clean: bool = False) -> list[ListedRegion] | None:
    """The regions of this user, in name order: per region 'name' (bytes), 'size',\n'session_id', 'holders' (the process ids holding it), 'orphaned' (nobody holds it:\nits holders all died) and 'removed'. Listing disturbs no holder. With clean=True the\norphans are removed. None where the system keeps no listing of its named mappings\n(Windows)."""

class ArgumentRangeError(TypeError, OverflowError):
    """An int argument outside the range its parameter takes (0 to 2**32 - 1, or to 2**64 - 1\nfor tick counts). The message names the argument. A TypeError, as every refused\nargument is, and an OverflowError, as Python's own out-of-range conversions are."""
