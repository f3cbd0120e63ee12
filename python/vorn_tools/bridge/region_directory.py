"""Between a region's directory and frames as the client reads them and the bridge's messages.

The exporter reads the directory with Client.get_stream_specs and frames with
Client.wait_frame_by_id: names and extra bytes as the directory holds them,
codes as stored, and every record under the stream id its producer gave it,
so that any name a producer may write (not UTF-8, or the metadata's own key)
travels unchanged. Sizes and name rules are the core's, asked through the
module.
"""

from __future__ import annotations

from typing import Literal

import vorn_core
from vorn_tools.bridge.codec import Directory, Geometry, StreamDescriptor
from vorn_tools.bridge.errors import BridgeError


def check_region_name(name: str, what: str) -> None:
    """Refuses a name no region can have on this system, with the rule it breaks."""
    refusal = vorn_core.region_name_refusal(name)
    if refusal is not None:
        raise BridgeError(f"{what} {name!r} is not a valid region name: {refusal[1]}")


def directory_of(client: vorn_core.Client) -> Directory:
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
            layout_code=stream["layout_code"],
            bytes_per_elem=stream["bytes_per_elem"],
            name=stream["name"],
            extra=stream["extra"],
        )
        for stream in client.get_stream_specs()
    )
    return Directory(geometry, streams)


def region_bytes_without_directory(geometry: Geometry) -> int | None:
    """The bytes a region of this geometry takes besides its directory's own area, as the core
    lays it out; None when the core refuses the geometry."""
    try:
        return vorn_core.region_size(
            slots=geometry.slots,
            reader_slots=geometry.reader_slots,
            static_bytes_cap=0,
            frame_bytes_cap=geometry.frame_bytes_cap,
            control_per_reader=geometry.control_per_reader,
        )
    except vorn_core.ArgumentRangeError:
        return None


def region_bytes(name: str) -> int | None:
    """The size of this user's region of that name, directory included; None where the system
    lists no regions."""
    regions = vorn_core.list_regions()
    if regions is None:
        return None
    wanted = name.lstrip("/").encode()
    sizes = [region["size"] for region in regions if region["name"].lstrip(b"/") == wanted]
    return sizes[0] if sizes else None


# The importer's --checksum choices, as Server.create takes them.
type ChecksumMode = bool | Literal["auto"]
CHECKSUM_MODES: dict[str, ChecksumMode] = {"on": True, "auto": "auto", "off": False}


def create_region(
    server: vorn_core.Server, name: str, directory: Directory, checksum: ChecksumMode = True
) -> bool:
    """Creates the region under name with the directory's geometry and streams, its static area sized to fit."""
    geometry = directory.geometry
    streams = []
    for stream in directory.streams:
        entry: vorn_core.StreamSpec = {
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


def records(frame: vorn_core.StampedFrameById) -> list[tuple[int, int, memoryview]]:
    """(stream_id, elem_count, data) of every record of a frame read by stream id, in its order;
    the metadata is the one key that is not a stream id."""
    return [
        (stream_id, frame[stream_id]["elem_count"], frame[stream_id]["data"])
        for stream_id in frame
        if isinstance(stream_id, int)
    ]
