"""Check a built wheel of vorn_core and print its file name, tags and size.

The wheel must carry CPython 3.13 tags for manylinux2014 (glibc 2.17) on the
given processor, and hold one extension module built for that processor,
which exports its entry point alone, needs no shared C++ runtime and is
stripped.

Usage: check_wheel.py PROCESSOR WHEEL
"""

import re
import sys
import zipfile
from pathlib import Path

from elf_file import exported_symbols, has_symbol_table, machine, needed_libraries

ENTRY_POINT = "PyInit_vorn_core"
CXX_RUNTIMES = re.compile(r"^lib(stdc\+\+|c\+\+|c\+\+abi|gcc_s|unwind)\.so")


def problems(processor: str, wheel: zipfile.ZipFile) -> tuple[list[str], list[str]]:
    found = []
    metadata = next(n for n in wheel.namelist() if n.endswith(".dist-info/WHEEL"))
    tags = [
        line.split(":", 1)[1].strip()
        for line in wheel.read(metadata).decode().splitlines()
        if line.startswith("Tag:")
    ]
    wanted = {f"cp313-cp313-manylinux2014_{processor}", f"cp313-cp313-manylinux_2_17_{processor}"}
    if set(tags) != wanted:
        found.append(f"tags {tags}, expected {sorted(wanted)}")
    modules = [n for n in wheel.namelist() if n.endswith(".so")]
    if modules != [f"vorn_core.cpython-313-{processor}-linux-gnu.so"]:
        found.append(f"extension modules {modules}")
    for name in modules:
        image = wheel.read(name)
        if machine(image) != processor:
            found.append(f"{name} is built for {machine(image)}")
        exported = exported_symbols(image)
        if exported != {ENTRY_POINT}:
            found.append(f"{name} exports {sorted(exported)[:20]} ({len(exported)} symbols)")
        if has_symbol_table(image):
            found.append(f"{name} is not stripped")
        runtimes = [n for n in needed_libraries(image) if CXX_RUNTIMES.match(n)]
        if runtimes:
            found.append(f"{name} needs the shared C++ runtime {runtimes}")
    return tags, found


def main() -> int:
    processor, path = sys.argv[1:]
    with zipfile.ZipFile(path) as wheel:
        tags, found = problems(processor, wheel)
    for problem in found:
        print(f"{Path(path).name}: {problem}", file=sys.stderr)
    size = Path(path).stat().st_size
    print(f"{Path(path).name}\n    tags: {', '.join(tags)}; {size / 1024:.0f} KiB")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
