"""Inputs of the ELF linker tests that kymat does not write, packed by hand.

    python3 elf_link_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, write_fixtures  # noqa: E402

AX, WA = 6, 3
STB_LOCAL, STB_GLOBAL = 0, 1
STT_NOTYPE, STT_OBJECT, STT_FUNC, STT_SECTION = 0, 1, 2, 3
R_CALL26, R_HIADJ16, R_VTINHERIT, R_VTENTRY = 4, 11, 16, 17


def fx_generic_rel():
    """A generic ELF object (machine 3) with a relocation."""
    e = Elf(machine=3, osabi=0)
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    g = e.add_symbol("g", bind=STB_GLOBAL, section=".text")
    e.add_rela(".text", 0, sym=g, type=1)
    return e.build()


def fx_generic_plain():
    """A generic ELF object (machine 3) defining g, without relocations."""
    e = Elf(machine=3, osabi=0)
    e.add_section(".data", flags=WA, align=4, data=bytes(8))
    e.add_symbol("g", value=4, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    return e.build()


def fx_shared():
    """A Nios II shared object."""
    e = Elf(type=3)
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_symbol("s", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    return e.build()


def fx_bad_index():
    """Four symbols (five with the null one) and a relocation naming index 5."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    for name in ("a", "b", "c", "d"):
        e.add_symbol(name, bind=STB_GLOBAL, section=".text")
    e.add_rela(".text", 0, sym=5, type=R_CALL26)
    return e.build()


def fx_inherit():
    """A VTINHERIT at .data+8 where no global symbol is defined."""
    e = Elf()
    e.add_section(".data", flags=WA, align=4, data=bytes(16))
    e.add_symbol("vt", value=0, size=8, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    e.add_rela(".data", 8, sym=0, type=R_VTINHERIT)
    return e.build()


def fx_vtentry_negative():
    """A VTENTRY against a virtual table with a negative slot."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_section(".data", flags=WA, align=4, data=bytes(8))
    vt = e.add_symbol("vt", size=8, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    e.add_rela(".text", 0, sym=vt, type=R_VTENTRY, addend=-4)
    return e.build()


def fx_vtables():
    """A child table inheriting from a parent, and slot uses of both."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    e.add_section(".data", flags=WA, align=4, data=bytes(16))
    parent = e.add_symbol("parent", size=8, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    e.add_symbol("child", value=8, size=8, bind=STB_GLOBAL, type=STT_OBJECT, section=".data")
    e.add_rela(".data", 8, sym=parent, type=R_VTINHERIT)
    e.add_rela(".text", 0, sym=parent, type=R_VTENTRY, addend=4)
    return e.build()


def fx_type30():
    """A relocation of a type no row describes."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    e.add_rela(".text", 0, sym=0, type=30)
    return e.build()


def fx_call_at_end():
    """A CALL26 whose field starts 2 bytes before the end of .text."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    f = e.add_symbol("f", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    e.add_rela(".text", 6, sym=f, type=R_CALL26)
    return e.build()


def fx_local_among_globals():
    """sh_info 1, yet symbol 1 (loc) is local: a CALL26 against it."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    loc = e.add_symbol("loc", bind=STB_LOCAL, type=STT_FUNC, section=".text")
    e.add_rela(".text", 0, sym=loc, type=R_CALL26)
    e._finish_tables()
    e.shdr_patch(e.index(".symtab"), sh_info=1)
    return e.build()


def fx_b_data_reloc():
    """b.o: a HIADJ16 at .text+4 against its .data section symbol, addend 4."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    e.add_section(".data", flags=WA, align=4, data=bytes(8))
    sec = e.add_symbol("", bind=STB_LOCAL, type=STT_SECTION, section=".data")
    e.add_rela(".text", 4, sym=sec, type=R_HIADJ16, addend=4)
    return e.build()


def fx_local_labels():
    """Local symbols .Lx and keep in .text."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    e.add_symbol(".Lx", value=0, section=".text")
    e.add_symbol("keep", value=4, section=".text")
    return e.build()


def fx_local_reloc():
    """A CALL26 at .text+0 against the local here (.text+4)."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(8))
    here = e.add_symbol("here", value=4, type=STT_FUNC, section=".text")
    e.add_rela(".text", 0, sym=here, type=R_CALL26)
    return e.build()


def fx_huge_section():
    """.text claims 256 MiB the file does not have."""
    e = Elf()
    t = e.add_section(".text", flags=AX, align=4, data=bytes(8))
    e.add_symbol("_start", bind=STB_GLOBAL, section=".text")
    e._finish_tables()
    e.shdr_patch(t, sh_size=0x10000000)
    return e.build()


def fx_addend_wraps():
    """A relocation whose addend and section-symbol value pass 2^31 together."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(4))
    sec = e.add_symbol("", value=0x7FFF0000, bind=STB_LOCAL, type=STT_SECTION, section=".text")
    e.add_rela(".text", 0, sym=sec, type=R_HIADJ16, addend=0x7FFF0000)
    return e.build()


# Found by fuzzing: merge sections of one name over the same bytes, and a
# global in one of them whose string the merge table does not hold.  Linked
# with the fuzz target's fixed object, the offset lookup once aborted the
# process; as a seed, every fuzz smoke run tries it first.
MERGE_OFFSET_MISSING = bytes.fromhex(
    "7f454c46010101ff000000000000000001007100010000000000000000000000e40000000000000034000000"
    "0000280008000700000000000000000000000000000000000000000000000000000000000000000000000000"
    "00000000010000000000000008000000110002002e73646174610000080000001100020000706172656e7400"
    "6368696c640001007fd9d4fd2c95000000000000000000001101000004000000000000001174002e64617461"
    "002e73796d746162002e73747274616201000000060000010000020032000000080000000000000000000000"
    "0400000000003400000000002800060005000000000000003c00000010000000000000000000000004000000"
    "000000000d0000000200000000000000000000004c0000003000000004000000010000000400000010000000"
    "1500000003000000ffffff0200000000000000007c0000000e00000000000000000000000100000000000000"
    "1d0000010400000000000000000000008c0000000c0000000300000002000000040000000c00000028000000"
    "0400000000000000000000007c0000000e000000000000000000000001000000000000001d00000104000000"
    "00000000000000008c0000000c00000003000000020000000400000c00000000280000000400000000000000"
    "00000001000000000000001d0000010400000000000000000000008c00000000030000000000000000000000"
    "a40000003d00000000000000000000000100040000000000")


def fx_merge_offset_missing():
    """A damaged object whose merged-string lookup finds no entry."""
    return MERGE_OFFSET_MISSING


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    return write_fixtures(FIXTURES, __doc__, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
