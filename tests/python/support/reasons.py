"""The reasons last_error gives, as the tests expect them word for word."""

NAME_EMPTY = "the region name is empty"
CLIENT_NOT_OPEN = "the client is not open: open a region first (a failed open leaves it closed)"
NO_RINGS = "the region has no control rings (it was created with control_per_reader 0)"
NO_READER_SLOTS = "the region has no reader slots (it was created with reader_slots 0)"


# Which rule of Linux's a refused region name breaks.
SLASH_INSIDE = (
    "on this system a region is one file in /dev/shm, so its name holds no '/' after leading "
    "ones: write 'cam-left', not 'cam/left'"
)
A_PATH = "give the region's name, not its file's path: the region 'x' is the file /dev/shm/x"
NUL_BYTE = "it holds a NUL byte, which would end it early"
A_DIRECTORY = "'.' and '..' name directories, not regions"
ONLY_SLASHES = "it is nothing but slashes"


def too_long(length: int) -> str:
    return f"it is {length} bytes long, and a name takes at most 255"


def name_not_allowed(name: str, rule: str) -> str:
    return f"region name '{name}' is not allowed on this system: {rule}"


def orphaned(name: str) -> str:
    return (
        f"region '{name}' is orphaned: every process that held it ended without letting go, so it "
        "cannot be opened; `vorn-inspect --list --clean` removes it, and so does the next "
        "Server.create of that name"
    )


def producer_gone(name: str) -> str:
    return (
        f"no live producer holds region '{name}': close the client and open it again once a "
        "producer has created it anew"
    )


def in_use_smaller(name: str, held: int, needed: int) -> str:
    return (
        f"region '{name}' is still held by processes that opened it before, at {held} bytes, and "
        f"this geometry needs {needed}: they must close it (a consumer then opens it again) "
        "before it can be created anew"
    )


def group_unknown(group: str) -> str:
    return f"no group named '{group}' exists on this system to share the region with"


def group_not_joined(group: str) -> str:
    return f"this process is not a member of group '{group}', so it may not share a region with it"


def region_not_found(name: str) -> str:
    return f"no region named '{name}' can be opened: none exists, or it belongs to another user"


def not_a_region(name: str) -> str:
    return f"'{name}' is not a region of this format (its magic, version or byte order differ)"


def impossible_sizes(name: str) -> str:
    return f"region '{name}' has a header whose sizes describe no region"


def truncated(name: str, size: int) -> str:
    return f"region '{name}' is smaller than the {size} bytes its header describes"


def region_bytes(header: dict[str, int]) -> int:
    """The size of a region as its raw header fields describe it."""
    return header["frames_offset"] + header["slots"] * header["slot_stride"]


def not_created(name: str, size: int) -> str:
    return (
        f"could not create region '{name}' of {size} bytes: the system refused the memory, "
        "or a region of that name is in use and smaller"
    )


def reader_slots_full(count: int) -> str:
    return f"all {count} reader slots of the region are taken, so this client has no control ring"


def never_fits(length: int, most: int) -> str:
    return (
        f"a control message of {length} bytes never fits: a ring takes at most {most} bytes of data"
    )


def ring_full(record: int, free: int) -> str:
    return (
        f"the control ring is full: the message takes {record} bytes and {free} are free "
        "until the producer polls"
    )


def does_not_fit(stream_id: int, size: int, left: int, record: int) -> str:
    return (
        f"stream {stream_id}: {size} bytes do not fit in the {left} bytes left in the frame "
        f"(with its record head and padding the stream takes {record})"
    )


def region_held(name: str, pid: int) -> str:
    return f"another producer holds region '{name}' (pid {pid})"


def superseded(frame_number: int, slot: int) -> str:
    return (
        f"stale frame handle: frame {frame_number} was begun in slot {slot}, and a newer frame "
        "has been begun there since; only a slot's newest frame may write it"
    )
