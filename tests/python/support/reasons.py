"""The reasons last_error gives, as the tests expect them word for word."""

NAME_EMPTY = "the region name is empty"
CLIENT_NOT_OPEN = "the client is not open"
NO_RINGS = "the region has no control rings (it was created with control_per_reader 0)"
NO_READER_SLOTS = "the region has no reader slots (it was created with reader_slots 0)"


def name_not_allowed(name: str) -> str:
    return f"region name '{name}' is not allowed on this system"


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
