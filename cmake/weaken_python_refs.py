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

import struct
import sys

ELF_MAGIC = b"\x7fELF"
ELFCLASS64 = 2
ELFDATA2LSB = 1
SHT_DYNSYM = 11
SHN_UNDEF = 0
STB_GLOBAL = 1
STB_WEAK = 2
SYM_ENTRY = struct.Struct("<IBBHQQ")  # st_name, st_info, st_other, st_shndx, st_value, st_size
SECTION = struct.Struct("<IIQQQQIIQQ")


def weaken(image: bytearray) -> int:
    if image[:4] != ELF_MAGIC or image[4] != ELFCLASS64 or image[5] != ELFDATA2LSB:
        raise ValueError("not a 64-bit little-endian ELF file")
    (shoff,) = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", image, 0x3A)
    sections = [SECTION.unpack_from(image, shoff + i * shentsize) for i in range(shnum)]
    weakened = 0
    for sh_type, sh_offset, sh_size, sh_link, sh_entsize in (
        (s[1], s[4], s[5], s[6], s[9]) for s in sections
    ):
        if sh_type != SHT_DYNSYM:
            continue
        strtab_offset = sections[sh_link][4]
        for entry in range(sh_offset, sh_offset + sh_size, sh_entsize):
            st_name, st_info, st_other, st_shndx, st_value, st_size = SYM_ENTRY.unpack_from(
                image, entry
            )
            if st_shndx != SHN_UNDEF or st_info >> 4 != STB_GLOBAL:
                continue
            name_end = image.index(b"\0", strtab_offset + st_name)
            name = bytes(image[strtab_offset + st_name : name_end])
            if name.startswith((b"Py", b"_Py")):
                st_info = (STB_WEAK << 4) | (st_info & 0xF)
                SYM_ENTRY.pack_into(
                    image, entry, st_name, st_info, st_other, st_shndx, st_value, st_size
                )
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
