"""Between a region's directory as the client API lists it and the bridge's Directory.

A frame dict names its streams by directory name (up to the first NUL byte),
or "stream_<id>" for an id the directory lacks and for a stream whose name
would take the metadata's key; the exporter turns those keys
back into stream ids with StreamIds, so records travel with the ids the
producer gave them.
"""

from vorn_tools.bridge.codec import Directory, Geometry, StreamDescriptor
from vorn_tools.bridge.errors import BridgeError

# The listing names layouts; a code it calls "unknown" travels as 2, which the
# importing side lists as "unknown" again.
_LAYOUT_CODES = {"scalar": 0, "vector": 1}
_UNKNOWN_LAYOUT = 2
_METADATA_KEY = "__metadata__"
NAME_MAX = 255


def check_region_name(name: str, what: str) -> None:
    """Refuses a name no region can have: the object name /dev/shm/NAME (or a Windows
    mapping name) must be one path component after leading slashes, with no NUL byte."""
    bare = name.lstrip("/")
    if (
        not bare
        or "/" in bare
        or "\0" in bare
        or bare in (".", "..")
        or len(bare.encode()) > NAME_MAX
    ):
        raise BridgeError(
            f"{what} {name!r} is not a valid region name: one path component "
            f"of at most {NAME_MAX} bytes, not '.' or '..'"
        )


def directory_of(client) -> Directory:
    """The directory and geometry of the region the client has open."""
    header = client.get_header_info()
    geometry = Geometry(
        header["slots"],
        header["frame_bytes_cap"],
        header["reader_slots"],
        header["control_per_reader"],
    )
    streams = tuple(
        StreamDescriptor(
            id=stream["id"],
            dtype_code=stream["dtype_code"],
            components=stream["components"],
            layout_code=_LAYOUT_CODES.get(stream["layout"], _UNKNOWN_LAYOUT),
            bytes_per_elem=stream["bytes_per_elem"],
            name=stream["name"].encode(),
            extra=stream.get("extra", b""),
        )
        for stream in client.get_streams_info()
    )
    return Directory(geometry, streams)


def region_bytes(geometry: Geometry) -> int:
    """The least memory a region of this geometry takes: its frame slots and control rings,
    each rounded up to 64 bytes as the layout places them."""
    return geometry.slots * _align64(geometry.frame_bytes_cap) + geometry.reader_slots * _align64(
        geometry.control_per_reader
    )


def _align64(size: int) -> int:
    return (size + 63) & ~63


# The importer's --checksum choices, as Server.create takes them.
CHECKSUM_MODES = {"on": True, "auto": "auto", "off": False}


def create_region(server, name: str, directory: Directory, checksum: bool | str = True) -> bool:
    """Creates the region under name with the directory's geometry and streams, its static area sized to fit."""
    geometry = directory.geometry
    streams = []
    for stream in directory.streams:
        entry = {
            "id": stream.id,
            "name": stream.name,
            "dtype_code": stream.dtype_code,
            "components": stream.components,
            "layout_code": stream.layout_code,
            "bytes_per_elem": stream.bytes_per_elem,
        }
        if stream.extra:
            entry["extra"] = stream.extra
        streams.append(entry)
    return server.create(
        name,
        slots=geometry.slots,
        reader_slots=geometry.reader_slots,
        static_bytes_cap=0,
        frame_bytes_cap=geometry.frame_bytes_cap,
        control_per_reader=geometry.control_per_reader,
        streams=streams,
        checksum=checksum,
    )


class StreamIds:
    """Maps the keys of a frame dict back to the stream ids of the records behind them."""

    def __init__(self, directory: Directory):
        self._ids = {}
        self._known = set()
        for stream in directory.streams:
            self._known.add(stream.id)
            key = stream.name.split(b"\0", 1)[0].decode("utf-8", "replace")
            if key == _METADATA_KEY:
                key = f"stream_{stream.id}"
            self._ids.setdefault(key, stream.id)

    def id_of(self, key: str) -> int | None:
        """None for a key that names no record (the metadata entry)."""
        if key in self._ids:
            return self._ids[key]
        if key.startswith("stream_") and key[7:].isdigit():
            stream_id = int(key[7:])
            if stream_id not in self._known and stream_id <= 0xFFFFFFFF:
                return stream_id
        return None

    def records(self, frame: dict):
        """(stream_id, elem_count, data) of every stream entry of a frame dict, in the dict's order."""
        for key, entry in frame.items():
            if key == _METADATA_KEY:
                continue
            stream_id = self.id_of(key)
            if stream_id is not None:
                yield stream_id, entry["elem_count"], entry["data"]
