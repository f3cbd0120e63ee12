"""Compares the ratio tables of two results.md files, cell by cell: how far
each median ratio moved from the first run to the second.

    python bench/compare.py FIRST/results.md SECOND/results.md [--tolerance 0.25]

Prints each ratio table with the second run's median over the first's, marks
the cells that moved by more than the tolerance either way, and ends with a
count. Cells present in only one file are skipped (a rerun of the
one-consumer rows only, for example).
"""

import argparse
import re
import sys

CELL = re.compile(r"^(?P<median>[0-9.]+|∞)×?")


def ratio_tables(text: str) -> dict:
    """{title: {(frame, consumers, peer): median}} of every table titled above its header."""
    tables, title, header = {}, None, None
    for line in text.splitlines():
        if line.endswith(":") and not line.startswith("|"):
            title, header = line[:-1], None
        elif line.startswith("|") and title and "÷" in title:
            cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
            if header is None:
                header = cells
            elif set(cells) != {"---"}:
                for peer, cell in zip(header[2:], cells[2:], strict=False):
                    match = CELL.match(cell)
                    if match:
                        value = float(match["median"].replace("∞", "inf"))
                        tables.setdefault(title, {})[cells[0], cells[1], peer] = value
    return tables


def compare(first: dict, second: dict, tolerance: float, out=print) -> tuple[int, int]:
    compared = moved = 0
    for title, cells in first.items():
        shared = [(key, value, second.get(title, {}).get(key)) for key, value in cells.items()]
        shared = [(key, a, b) for key, a, b in shared if b is not None]
        if not shared:
            continue
        out(f"\n{title}")
        for (frame, consumers, peer), a, b in shared:
            change = 1.0 if a == b else b / a if a else float("inf")
            flag = "  <-- moved" if not (1 - tolerance) <= change <= 1 / (1 - tolerance) else ""
            out(f"  {frame:>7} x{consumers} {peer:<10} {a:8.2f} -> {b:8.2f}  ({change:5.2f}){flag}")
            compared += 1
            moved += bool(flag)
    return compared, moved


def main(arguments) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument(
        "--tolerance",
        type=float,
        default=0.25,
        help="a cell moved when second ÷ first leaves [1 - t, 1 / (1 - t)]",
    )
    options = parser.parse_args(arguments)
    with (
        open(options.first, encoding="utf-8") as first,
        open(options.second, encoding="utf-8") as second,
    ):
        compared, moved = compare(
            ratio_tables(first.read()), ratio_tables(second.read()), options.tolerance
        )
    print(f"\n{moved} of {compared} ratios moved by more than {options.tolerance:.0%}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
