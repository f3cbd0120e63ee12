"""Compares the ratio tables of two results.md files, cell by cell: how far
each median ratio moved from the first run to the second.

    python bench/report/compare.py FIRST/results.md SECOND/results.md [--tolerance 0.25]

Prints each ratio table with the second run's median over the first's, marks
the cells that moved by more than the tolerance either way (second ÷ first
outside [1 - t, 1 / (1 - t)]), and ends with a count. Cells present in only
one file are skipped (a rerun of the one-consumer rows only, for example).
"""

import argparse
import re

CELL = re.compile(r"^(?P<median>[0-9.]+|∞)×?")


def ratio_tables(path) -> dict:
    """{title: {(frame, consumers, peer): median}} of every table titled above its header."""
    tables, title, header = {}, None, None
    with open(path, encoding="utf-8") as file:
        for line in file.read().splitlines():
            if line.endswith(":") and not line.startswith("|"):
                title, header = line[:-1], None
            elif line.startswith("|") and title and "÷" in title:
                cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
                if header is None:
                    header = cells
                for peer, cell in zip(header[2:], cells[2:], strict=False):
                    if match := CELL.match(cell):
                        value = float(match["median"].replace("∞", "inf"))
                        tables.setdefault(title, {})[cells[0], cells[1], peer] = value
    return tables


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("first")
    parser.add_argument("second")
    parser.add_argument("--tolerance", type=float, default=0.25)
    options = parser.parse_args()
    first, second = ratio_tables(options.first), ratio_tables(options.second)
    compared = moved = 0
    for title, cells in first.items():
        shared = [(key, a, second.get(title, {}).get(key)) for key, a in cells.items()]
        shared = [(key, a, b) for key, a, b in shared if b is not None]
        if shared:
            print(f"\n{title}")
        for (frame, consumers, peer), a, b in shared:
            change = 1.0 if a == b else b / a if a else float("inf")
            flag = not (1 - options.tolerance) <= change <= 1 / (1 - options.tolerance)
            mark = "  <-- moved" if flag else ""
            print(
                f"  {frame:>7} x{consumers} {peer:<10} {a:8.2f} -> {b:8.2f}  ({change:5.2f}){mark}"
            )
            compared, moved = compared + 1, moved + flag
    print(f"\n{moved} of {compared} ratios moved by more than {options.tolerance:.0%}")
    return 0


if __name__ == "__main__":
    raise SystemExit(main())
