"""Inputs of the generic linker tests, packed by hand with elfbuild.

    python3 link_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf  # noqa: E402

AX, WA, A = 6, 3, 2
SHF_MERGE, SHF_STRINGS = 0x10, 0x20
STB_LOCAL, STB_GLOBAL, STB_WEAK = 0, 1, 2
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3
COMMON = 0xFFF2
R_CALL26, R_32 = 4, 12


def fx_call_a():
    """A call to the undefined foo, then a mov."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes.fromhex("000000003a880100"))
    foo = e.add_symbol("foo", bind=STB_GLOBAL)
    e.add_rela(".text", 0, sym=foo, type=R_CALL26)
    return e.build()


def fx_call_b():
    """foo itself."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes.fromhex("11223344"))
    e.add_symbol("foo", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    return e.build()


def fx_call_sec():
    """A call through the .text section symbol."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes.fromhex("000000003a880100"))
    sec = e.add_symbol("", bind=STB_LOCAL, type=STT_SECTION, section=".text")
    e.add_rela(".text", 0, sym=sec, type=R_CALL26, addend=4)
    return e.build()


def fx_lit_a():
    """A generic ELF object (no machine) defining foo."""
    e = Elf(machine=0)
    e.add_section(".data", flags=WA, align=4, data=bytes(32))
    e.add_symbol("foo", value=4, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    return e.build()


def fx_lit_b():
    e = Elf(machine=0)
    e.add_section(".data", flags=WA, align=4, data=bytes.fromhex("aabbccdd"))
    e.add_symbol("foo", bind=STB_GLOBAL)
    return e.build()


def fx_syms_s():
    """Locals of every kind the output rules tell apart, a global and a common."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    e.add_section(".rodata.str", flags=A | SHF_MERGE | SHF_STRINGS, entsize=1,
                  data=b"ab\0cd\0")
    e.add_section(".other", flags=WA, align=4, data=bytes(4))
    e.add_symbol("la", bind=STB_LOCAL, section=".text")
    e.add_symbol(".L2", value=4, bind=STB_LOCAL, section=".text")
    e.add_symbol(".L1", value=3, bind=STB_LOCAL, section=".rodata.str")
    e.add_symbol("lo", bind=STB_LOCAL, section=".other")
    e.add_symbol("g1", value=4, bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    e.add_symbol("cm", value=4, size=8, bind=STB_GLOBAL, type=STT_OBJECT, shndx=COMMON)
    return e.build()


def fx_syms_t():
    """References to the globals of syms_s."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_symbol("g1", bind=STB_GLOBAL)
    e.add_symbol("cm", value=4, size=4, bind=STB_GLOBAL, type=STT_OBJECT, shndx=COMMON)
    return e.build()


def fx_many():
    """300 globals: the output symbol array grows past its first 124."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    for i in range(300):
        e.add_symbol("g%03d" % i, bind=STB_GLOBAL, section=".text")
    return e.build()


def dbg(relocs, extra_symbols=()):
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(range(16)))
    e.add_section(".dbg", data=bytes(8))
    foo = e.add_symbol("foo", value=8, bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    for s in extra_symbols:
        e.add_symbol(*s[0], **s[1])
    for offset, type_, addend in relocs:
        e.add_rela(".dbg", offset, sym=foo, type=type_, addend=addend)
    return e.build()


def fx_dbg():
    return dbg([(4, R_32, 4)])


def fx_dbg_bad():
    """A field past the end and a kind without a howto around a good one."""
    return dbg([(6, R_32, 0), (0, 30, 0), (0, R_32, 1)])


def fx_dbg_dup():
    """foo defined twice and a common c twice."""
    return dbg([(0, R_32, 0)], [
        (("foo",), {"value": 12, "bind": STB_GLOBAL, "section": ".text"}),
        (("c",), {"value": 4, "size": 4, "bind": STB_GLOBAL, "shndx": COMMON}),
        (("c",), {"value": 4, "size": 8, "bind": STB_GLOBAL, "shndx": COMMON}),
    ])


def fx_m1():
    """Archive member: a common y and a definition of z."""
    e = Elf()
    e.add_section(".data", flags=WA, align=4, data=bytes(4))
    e.add_symbol("y", value=4, size=4, bind=STB_GLOBAL, type=STT_OBJECT, shndx=COMMON)
    e.add_symbol("z", bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    return e.build()


def fx_m2():
    """Archive member: defines y, needs z."""
    e = Elf()
    e.add_section(".data", flags=WA, align=4, data=bytes(4))
    e.add_symbol("y", bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    e.add_symbol("z", bind=STB_GLOBAL)
    return e.build()


def fx_ref_y():
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_symbol("y", bind=STB_GLOBAL)
    return e.build()


def fx_weak_y():
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_symbol("y", bind=STB_WEAK)
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    if len(argv) == 3 and argv[1] == "--all":
        for name, fn in FIXTURES.items():
            with open(os.path.join(argv[2], name + ".o"), "wb") as f:
                f.write(fn())
        return 0
    sys.stderr.write("usage: link_fixtures.py --all DIR\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
