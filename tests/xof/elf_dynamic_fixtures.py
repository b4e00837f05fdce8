"""Inputs of the ELF dynamic-section tests, packed by hand.

    python3 elf_dynamic_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, StrTab, dyn, syms, verdef, verneed, versym, write_fixtures  # noqa: E402

AX, WA, WAT = 6, 3, 0x403
SHT_NOBITS, SHT_STRTAB, SHT_DYNAMIC = 8, 3, 6
STB_LOCAL, STB_GLOBAL = 0, 1
STB_WEAK = 2
STT_OBJECT, STT_FUNC, STT_TLS = 1, 2, 6
SHT_DYNSYM, SHT_VERDEF, SHT_VERNEED, SHT_VERSYM = 11, 0x6FFFFFFD, 0x6FFFFFFE, 0x6FFFFFFF
DT_NEEDED, DT_SONAME = 1, 14


def shared(needed, bad_offset=False, dynamic_size=None):
    e = Elf(type=3)
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    strs = StrTab()
    entries = [(DT_NEEDED, strs.add(n)) for n in needed]
    if bad_offset:
        entries.append((DT_NEEDED, 0x1000))
    entries.append((DT_SONAME, strs.add("libself.so")))
    entries.append((0, 0))
    e.add_section(".dynstr", type=SHT_STRTAB, flags=2, data=bytes(strs.data))
    at = e.add_section(".dynamic", type=SHT_DYNAMIC, flags=WA, align=4, link=".dynstr",
                       entsize=8, data=dyn(entries))
    if dynamic_size is not None:
        e.shdr_patch(at, sh_size=dynamic_size)
    e.add_symbol("s", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    return e.build()


def fx_needed():
    """An ET_DYN naming liba.so then libb.so."""
    return shared(["liba.so", "libb.so"])


def fx_bad_needed():
    """An ET_DYN whose DT_NEEDED string lies past its string table."""
    return shared(["liba.so"], bad_offset=True)


def fx_dynamic_past_end():
    """An ET_DYN whose .dynamic claims far more bytes than the file holds."""
    return shared(["liba.so"], dynamic_size=0x7FFFFFF0)


def fx_tls():
    """Thread-local data: .tdata (8 bytes) then .tbss (8 bytes, aligned to 8)."""
    e = Elf()
    e.add_section(".tdata", flags=WAT, align=4, data=bytes(8))
    e.add_section(".tbss", type=SHT_NOBITS, flags=WAT, align=8, size=8)
    e.add_symbol("l", value=4, size=4, bind=STB_LOCAL, type=STT_TLS, section=".tbss")
    e.add_symbol("t", value=4, size=4, bind=STB_GLOBAL, type=STT_TLS, section=".tdata")
    return e.build()


def elf_hash(name):
    h = 0
    for c in name.encode():
        h = ((h << 4) + c) & 0xFFFFFFFF
        g = h & 0xF0000000
        if g:
            h ^= g >> 24
        h &= ~g & 0xFFFFFFFF
    return h


def versioned_library(symbols, soname="libv.so", words_kept=None):
    """An ET_DYN with versions 1 (base), 2 "V1", 3 "V2" and the need of
    DEP_1 (index 4) from libdep.so; symbols: (name, value, size, bind, type,
    section or None, version word)."""
    e = Elf(type=3)
    e.add_section(".text", flags=AX, align=4, data=bytes(0x40))
    e.add_section(".data", flags=WA, align=4, data=bytes(0x10))
    strs = StrTab()
    index = {".text": 1, ".data": 2}
    entries = [dict(name=0, value=0, size=0, info=0, other=0, shndx=0)]
    words = [0]
    for name, value, size, bind, type_, section, word in symbols:
        entries.append(dict(name=strs.add(name), value=value, size=size,
                            info=bind << 4 | type_, other=0,
                            shndx=index[section] if section else 0))
        words.append(word)
    defs = verdef([(1, 1, 1, elf_hash(soname), [strs.add(soname)]),
                   (1, 0, 2, elf_hash("V1"), [strs.add("V1")]),
                   (1, 0, 3, elf_hash("V2"), [strs.add("V2"), strs.add("V1")])])
    needs = verneed([(1, strs.add("libdep.so"), [(elf_hash("DEP_1"), 0, 4, strs.add("DEP_1"))])])
    dynamic = dyn([(DT_NEEDED, strs.add("libdep.so")), (DT_SONAME, strs.add(soname)), (0, 0)])
    e.add_section(".dynstr", type=SHT_STRTAB, flags=2, data=bytes(strs.data))
    e.add_section(".dynsym", type=SHT_DYNSYM, flags=2, align=4, link=".dynstr", info=1,
                  entsize=16, data=syms(entries))
    e.add_section(".gnu.version", type=SHT_VERSYM, flags=2, align=2, link=".dynsym",
                  entsize=2, data=versym(words[:words_kept]))
    e.add_section(".gnu.version_d", type=SHT_VERDEF, flags=2, align=4, link=".dynstr",
                  info=3, data=defs)
    e.add_section(".gnu.version_r", type=SHT_VERNEED, flags=2, align=4, link=".dynstr",
                  info=1, data=needs)
    e.add_section(".dynamic", type=SHT_DYNAMIC, flags=WA, align=4, link=".dynstr",
                  entsize=8, data=dynamic)
    return e.build()


def fx_libv():
    """foo@@V2 and a hidden foo@V1, a weak wd and a global gd at one place,
    ext@DEP_1 needed from libdep.so, only_lib referenced by nobody else."""
    return versioned_library([
        ("foo", 0x10, 4, STB_GLOBAL, STT_FUNC, ".text", 3),
        ("foo", 0x20, 4, STB_GLOBAL, STT_FUNC, ".text", 0x8002),
        ("wd", 0, 4, STB_WEAK, STT_OBJECT, ".data", 1),
        ("gd", 0, 4, STB_GLOBAL, STT_OBJECT, ".data", 1),
        ("ext", 0, 0, STB_GLOBAL, 0, None, 4),
        ("only_lib", 0, 0, STB_GLOBAL, 0, None, 1),
    ])


def fx_libv_bad_version():
    """A definition at version 9 of a library with three."""
    return versioned_library([("bad", 0, 4, STB_GLOBAL, STT_FUNC, ".text", 9)])


def fx_libv_bad_needed():
    """A reference at version 7, which no requirement lists."""
    return versioned_library([("bad", 0, 0, STB_GLOBAL, 0, None, 7)])


def fx_libv_short_versym():
    """A .gnu.version with fewer words than symbols."""
    return versioned_library([("a", 0, 4, STB_GLOBAL, STT_FUNC, ".text", 1),
                              ("b", 4, 4, STB_GLOBAL, STT_FUNC, ".text", 1)], words_kept=2)


def fx_user():
    """A regular object: calls foo, reads gd and wd, defines main."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    e.add_symbol("main", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    for name in ("foo", "gd", "wd"):
        e.add_symbol(name, bind=STB_GLOBAL)
    return e.build()


def fx_user_defines_gd():
    """A regular object that defines gd itself."""
    e = Elf()
    e.add_section(".data", flags=WA, align=4, data=bytes(4))
    e.add_symbol("gd", size=4, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    return e.build()


def fx_user_hidden_gd():
    """A regular object that refers to gd with hidden visibility."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_symbol("gd", bind=STB_GLOBAL, other=2)
    return e.build()


def fx_warning_past_end():
    """A .gnu.warning.foo section that claims far more bytes than the file."""
    e = Elf()
    at = e.add_section(".gnu.warning.foo", align=1, data=b"bad")
    e.shdr_patch(at, sh_size=0x7FFFFFF0)
    e.add_symbol("foo", bind=STB_GLOBAL)
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    return write_fixtures(FIXTURES, __doc__, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
