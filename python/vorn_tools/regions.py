"""The regions under /dev/shm and who holds them, following the lifetime
contract in docs/platforms.md ("Lifetime contract").

Every holder of a region keeps a shared flock on its own open file of it. A
region file that nobody holds is an orphan: its holders all died. Finding
that out takes an exclusive flock for an instant, which a live holder's
shared lock refuses, so listing never disturbs a live region. Removing an
orphan happens under that exclusive lock, and only after checking that the
name still names the file that was locked.
"""

import fcntl
import os
import struct
from dataclasses import dataclass

import vorn_core

REGION_DIRECTORY = "/dev/shm"
MAGIC = 0x4B41564F5F53484D
ENDIAN_TAG = 0x01020304
# magic, version_major, version_minor, endian_tag, reserved, session_id
IDENTITY = struct.Struct("<QIIIIQ")
HEADER_BYTES = 128


@dataclass(frozen=True)
class RegionFile:
    name: str
    size: int
    session_id: int
    holders: tuple[int, ...]  # pids holding a lock on it, as /proc/locks shows them
    orphaned: bool  # nobody holds it
    removed: bool = False


def _identity(fd: int) -> int | None:
    """The session_id of a region header at the start of fd, or None when it is not one."""
    first = os.pread(fd, HEADER_BYTES, 0)
    if len(first) < HEADER_BYTES:
        return None
    magic, major, minor, endian, _, session_id = IDENTITY.unpack_from(first)
    ours = (magic, major, minor, endian) == (
        MAGIC,
        vorn_core.VERSION_MAJOR,
        vorn_core.VERSION_MINOR,
        ENDIAN_TAG,
    )
    return session_id if ours else None


def _lock_holders() -> dict[tuple[int, int, int], list[int]]:
    """(device major, minor, inode) -> pids holding flock locks, from /proc/locks."""
    holders: dict[tuple[int, int, int], list[int]] = {}
    try:
        with open("/proc/locks", encoding="ascii", errors="replace") as locks:
            for line in locks:
                fields = line.split()
                if len(fields) < 6 or fields[1] != "FLOCK":
                    continue
                major, minor, inode = fields[5].split(":")
                key = (int(major, 16), int(minor, 16), int(inode))
                holders.setdefault(key, []).append(int(fields[4]))
    except OSError:
        pass
    return holders


def _nobody_holds(fd: int) -> bool:
    try:
        fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    except BlockingIOError:
        return False
    return True


def list_regions(clean: bool = False, directory: str = REGION_DIRECTORY) -> list[RegionFile]:
    """Our regions in directory, in name order: regular files of this user whose
    header passes the identity test. With clean, the orphaned ones are removed."""
    holders = _lock_holders()
    found = []
    for entry in sorted(os.scandir(directory), key=lambda e: e.name):
        try:
            fd = os.open(entry.path, os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
        except OSError:
            continue
        try:
            st = os.fstat(fd)
            if not (entry.is_file(follow_symlinks=False) and st.st_uid == os.geteuid()):
                continue
            session_id = _identity(fd)
            if session_id is None:
                continue
            orphaned = _nobody_holds(fd)
            removed = False
            if orphaned and clean and os.path.samestat(os.lstat(entry.path), st):
                os.unlink(entry.path)
                removed = True
            pids = holders.get((os.major(st.st_dev), os.minor(st.st_dev), st.st_ino), [])
            found.append(
                RegionFile(
                    entry.name,
                    st.st_size,
                    session_id,
                    tuple(sorted(set(pids))) if not orphaned else (),
                    orphaned,
                    removed,
                )
            )
        finally:
            os.close(fd)
    return found
