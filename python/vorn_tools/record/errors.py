"""The one kind of fatal error of vorn-record and vorn-play: a single line on stderr, exit code 2."""

EXIT_CODE = 2


class RecordError(Exception):
    """Stops the command with its message as the one line on stderr."""
