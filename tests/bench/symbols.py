"""Symbol tables of a million entries for the benchmarks' ELF objects,
packed in bulk: elfbuild's per-symbol records would spend seconds of the
benchmark's time making its input."""
import itertools
import struct

import elfbuild

_ENTRY = struct.Struct("<IIIBBH")


def add_symbols(elf, names, values, size, bind, type, section):
    """Adds .symtab and .strtab to the 32-bit little-endian `elf` (which has no
    other symbols): one symbol per name (str), all of `bind` (1, global) and
    `type`, of `size`, in the section whose index is `section`, with the
    values of the iterable `values`."""
    encoded = [n.encode() for n in names]
    strtab = b"\0" + b"\0".join(encoded) + b"\0"
    offsets = itertools.accumulate((len(n) + 1 for n in encoded), initial=1)
    rep = itertools.repeat
    count = len(encoded)
    table = bytes(_ENTRY.size) + b"".join(map(
        _ENTRY.pack, offsets, values, rep(size, count), rep((bind << 4) | type, count),
        rep(0, count), rep(section, count)))
    symtab = elf.add_section(".symtab", type=elfbuild.SHT_SYMTAB, align=4,
                             info=1 if bind else count + 1, entsize=_ENTRY.size, data=table)
    elf.sections[symtab].link = elf.add_section(".strtab", type=elfbuild.SHT_STRTAB,
                                                data=strtab)
    return symtab
