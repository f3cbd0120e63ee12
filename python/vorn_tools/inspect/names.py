"""Region names as the system keeps them (bytes), as tables show them and as
a user types them back."""

import os
import re

import vorn_core


def decode_name(name: bytes) -> str:
    """A name as text: UTF-8, with each byte that is not UTF-8 as a \\xNN escape."""
    return name.decode("utf-8", "backslashreplace")


def file_name(name: str) -> str:
    """A listed name's or an argument's name as text; bytes that are not UTF-8
    become \\xNN escapes."""
    return decode_name(os.fsencode(name))


_SHOWN_ESCAPE = re.compile(rb"\\(x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}|U[0-9a-fA-F]{8}|[nrt])")
_SINGLE_ESCAPES = {b"n": b"\n", b"r": b"\r", b"t": b"\t"}


def _unescape(match: re.Match[bytes]) -> bytes:
    escape = match[1]
    if escape[:1] == b"x":
        return bytes([int(escape[1:], 16)])
    if escape[:1] in (b"u", b"U"):
        return chr(int(escape[1:], 16)).encode("utf-8", "surrogatepass")
    return _SINGLE_ESCAPES[escape]


def name_candidates(argument: str) -> list[bytes]:
    """The region names an argument may mean, in the order they are tried: its own
    bytes (os.fsencode undoes the surrogate escapes of a name that is not UTF-8),
    then the name it shows, when it holds the escapes that file_name() and the
    tables write for bytes that are not UTF-8 and for control characters."""
    literal = os.fsencode(argument)
    shown = _SHOWN_ESCAPE.sub(_unescape, literal)
    return [literal] if shown == literal else [literal, shown]


def open_named(inspector: vorn_core.Inspector, argument: str) -> str | None:
    """Opens the region argument names; None when it opened, else the reason the
    literal name gave."""
    candidates = name_candidates(argument)
    if inspector.open(candidates[0]):
        return None
    reason = inspector.last_error
    if any(inspector.open(candidate) for candidate in candidates[1:]):
        return None
    return reason
