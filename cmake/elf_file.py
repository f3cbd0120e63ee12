"""The parts of a 64-bit little-endian ELF shared library that a loader reads.

What the build checks of a module: its machine, the libraries it needs and
the symbols of its dynamic symbol table. Used by the post-link step that
weakens the interpreter references and by the checks of the built wheels.
"""

import struct
from collections.abc import Iterator
from dataclasses import dataclass

ELF_MAGIC = b"\x7fELF"
ELFCLASS64 = 2
ELFDATA2LSB = 1
SHT_SYMTAB = 2
SHT_DYNSYM = 11
SHT_DYNAMIC = 6
SHN_UNDEF = 0
STB_LOCAL = 0
STB_GLOBAL = 1
STB_WEAK = 2
DT_NULL = 0
DT_NEEDED = 1
MACHINES = {62: "x86_64", 183: "aarch64"}
SYM_ENTRY = struct.Struct("<IBBHQQ")  # st_name, st_info, st_other, st_shndx, st_value, st_size
SECTION = struct.Struct("<IIQQQQIIQQ")
DYN_ENTRY = struct.Struct("<qQ")


@dataclass(frozen=True)
class DynamicSymbol:
    offset: int  # of the symbol's entry in the file
    name: str
    binding: int
    defined: bool


def _check(image: bytes | bytearray) -> None:
    if image[:4] != ELF_MAGIC or image[4] != ELFCLASS64 or image[5] != ELFDATA2LSB:
        raise ValueError("not a 64-bit little-endian ELF file")


def _sections(image: bytes | bytearray) -> list[tuple[int, ...]]:
    _check(image)
    (shoff,) = struct.unpack_from("<Q", image, 0x28)
    shentsize, shnum = struct.unpack_from("<HH", image, 0x3A)
    return [SECTION.unpack_from(image, shoff + i * shentsize) for i in range(shnum)]


def _string(image: bytes | bytearray, offset: int) -> str:
    return bytes(image[offset : image.index(b"\0", offset)]).decode()


def machine(image: bytes | bytearray) -> str:
    _check(image)
    (code,) = struct.unpack_from("<H", image, 0x12)
    return MACHINES.get(code, f"machine {code}")


def dynamic_symbols(image: bytes | bytearray) -> Iterator[DynamicSymbol]:
    sections = _sections(image)
    for sh_type, sh_offset, sh_size, sh_link, sh_entsize in (
        (s[1], s[4], s[5], s[6], s[9]) for s in sections
    ):
        if sh_type != SHT_DYNSYM:
            continue
        strtab_offset = sections[sh_link][4]
        for entry in range(sh_offset + sh_entsize, sh_offset + sh_size, sh_entsize):
            st_name, st_info, _, st_shndx, _, _ = SYM_ENTRY.unpack_from(image, entry)
            yield DynamicSymbol(
                entry, _string(image, strtab_offset + st_name), st_info >> 4, st_shndx != SHN_UNDEF
            )


def exported_symbols(image: bytes | bytearray) -> set[str]:
    """The names another library can bind to: defined, and not local."""
    return {s.name for s in dynamic_symbols(image) if s.defined and s.binding != STB_LOCAL}


def has_symbol_table(image: bytes | bytearray) -> bool:
    """Whether the file still carries its full symbol table (is not stripped)."""
    return any(section[1] == SHT_SYMTAB for section in _sections(image))


def needed_libraries(image: bytes | bytearray) -> list[str]:
    sections = _sections(image)
    needed = []
    for sh_type, sh_offset, sh_size, sh_link in ((s[1], s[4], s[5], s[6]) for s in sections):
        if sh_type != SHT_DYNAMIC:
            continue
        strtab_offset = sections[sh_link][4]
        for entry in range(sh_offset, sh_offset + sh_size, DYN_ENTRY.size):
            tag, value = DYN_ENTRY.unpack_from(image, entry)
            if tag == DT_NULL:
                break
            if tag == DT_NEEDED:
                needed.append(_string(image, strtab_offset + value))
    return needed
