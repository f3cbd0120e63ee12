"""Make an extension module's undefined references to the interpreter weak.

A module built for one CPython release refers to interpreter functions that an
older release lacks, so the dynamic loader of that older interpreter refuses
the whole library before the module's own version check can run and explain
the mismatch. Marking the undefined ``Py*`` and ``_Py*`` symbols of the
library's dynamic symbol table as weak lets it load; the entry point's version
check is then the first thing that runs, and it refuses the interpreter before
any missing function could be called.

Usage: weaken_python_refs.py LIBRARY.so
"""

import sys

from elf_file import STB_GLOBAL, STB_WEAK, dynamic_symbols

ST_INFO_OFFSET = 4


def weaken(image: bytearray) -> int:
    weakened = 0
    for symbol in list(dynamic_symbols(image)):
        if symbol.defined or symbol.binding != STB_GLOBAL:
            continue
        if symbol.name.startswith(("Py", "_Py")):
            at = symbol.offset + ST_INFO_OFFSET
            image[at] = (STB_WEAK << 4) | (image[at] & 0xF)
            weakened += 1
    return weakened


def main() -> int:
    (path,) = sys.argv[1:]
    with open(path, "rb") as f:
        image = bytearray(f.read())
    weaken(image)
    with open(path, "wb") as f:
        f.write(image)
    return 0


if __name__ == "__main__":
    sys.exit(main())
