"""Plain-text tables for terminals and logs."""

from collections.abc import Sequence


def _reads_as_number(value: object) -> bool:
    if isinstance(value, bool):
        return False
    if isinstance(value, (int, float)):
        return True
    return isinstance(value, str) and (value == "-" or value[:1].isdigit())


def printable(text: str) -> str:
    """text with every character a terminal would act on (ESC, BEL, other control and
    format characters, line breaks) replaced by its escape, so that names written by
    other processes cannot move the cursor, ring the bell or break the table."""
    return "".join(
        char if char.isprintable() else char.encode("unicode_escape").decode("ascii")
        for char in text
    )


def format_table(headers: Sequence[str], rows: Sequence[Sequence[object]]) -> str:
    """Columns padded to their widest cell; a column of numbers (or of "-") is right-aligned.
    Cells pass through printable()."""
    cells = [[printable(str(value)) for value in row] for row in rows]
    widths = [
        max([len(header)] + [len(row[i]) for row in cells]) for i, header in enumerate(headers)
    ]
    numeric = [
        bool(rows) and all(_reads_as_number(row[i]) for row in rows) for i in range(len(headers))
    ]

    def line(values: Sequence[str]) -> str:
        padded = [
            value.rjust(width) if right else value.ljust(width)
            for value, width, right in zip(values, widths, numeric, strict=True)
        ]
        return "  ".join(padded).rstrip()

    return "\n".join([line(list(headers))] + [line(row) for row in cells])


def format_age(ns: int | None) -> str:
    """A duration in nanoseconds as a short human reading; "-" when unknown."""
    if ns is None:
        return "-"
    if ns < 1_000_000_000:
        return f"{ns / 1_000_000:.0f} ms"
    return f"{ns / 1_000_000_000:.1f} s"
