"""The regions of this user and who holds them, as the core lists them
(vorn_core.list_regions), following the lifetime contract in
docs/platforms.md ("Lifetime contract"): a region that nobody holds is an
orphan, left by holders that all died."""

import os
from dataclasses import dataclass

import vorn_core


class ListingUnavailable(Exception):
    """This system keeps no listing of its named mappings (Windows)."""


@dataclass(frozen=True)
class RegionFile:
    name: str  # the system's name, bytes that are not UTF-8 as os.fsdecode keeps them
    size: int
    session_id: int
    holders: tuple[int, ...]  # process ids holding it
    orphaned: bool  # nobody holds it
    removed: bool = False


def list_regions(clean: bool = False) -> list[RegionFile]:
    """Our regions in name order; with clean, the orphaned ones are removed."""
    listed = vorn_core.list_regions(clean)
    if listed is None:
        raise ListingUnavailable("this system keeps no listing of its regions")
    return [
        RegionFile(
            name=os.fsdecode(region["name"]),
            size=region["size"],
            session_id=region["session_id"],
            holders=tuple(region["holders"]),
            orphaned=region["orphaned"],
            removed=region["removed"],
        )
        for region in listed
    ]
