"""The bridge's one kind of fatal error: a single line naming the cause, exit code 2.

Zenoh reports its errors with the Rust source location of every layer they
passed ("... at /root/.cargo/.../unicast.rs:426."), and a configuration it
cannot parse with a drawing of the line at fault. one_line keeps the words
and drops the rest.
"""

import re

EXIT_CODE = 2

_SOURCE_LOCATION = re.compile(r"\s*\bat \S+\.rs:\d+\.?")
_DRAWING = re.compile(r"^[\s|^\-]*$")
_SERDE_MESSAGE = re.compile(r'Json5Err\(Message \{ msg: "(.*?)", location: [^\n]*')


class BridgeError(Exception):
    """Stops the command with its message as the one line on stderr."""


def one_line(error: BaseException) -> str:
    text = _SOURCE_LOCATION.sub("", str(error))
    text = _SERDE_MESSAGE.sub(lambda match: match.group(1), text)
    lines = [line.strip(" |") for line in text.splitlines() if not _DRAWING.match(line)]
    return " ".join(line for line in lines if line) or type(error).__name__
