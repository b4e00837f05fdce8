"""Inputs of the merged-section, stabs and .eh_frame tests that kymat does
not write, packed by hand.

    python3 elf_edit_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, write_fixtures  # noqa: E402

AX, A = 6, 2
SHF_MERGE, SHF_STRINGS = 0x10, 0x20
STB_LOCAL, STB_GLOBAL = 0, 1
STT_SECTION, STT_FUNC = 3, 2
R_32 = 12


def cie(version=1):
    """A CIE with augmentation "zR", absolute 4-byte FDE pointers."""
    body = struct.pack("<I", 0) + bytes([version]) + b"zR\0" + bytes([1, 0x7C, 31, 1, 0])
    body += bytes(16 - len(body))
    return struct.pack("<I", len(body)) + body


def fde(at, cie_at, location, length):
    body = struct.pack("<III", at + 4 - cie_at, location, length) + bytes([0, 0, 0, 0])
    return struct.pack("<I", len(body)) + body


def eh_object(records, relocs, align=4):
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(16))
    e.add_section(".eh_frame", flags=A, align=align, data=records)
    text = e.add_symbol("", bind=STB_LOCAL, type=STT_SECTION, section=".text")
    e.add_symbol("f", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    for offset, addend in relocs:
        e.add_rela(".eh_frame", offset, sym=text, type=R_32, addend=addend)
    return e.build()


def fx_merge_words():
    """Three words against the section symbol of "abc": addends 3, 4 and 5."""
    e = Elf()
    e.add_section(".rodata.str1.1", flags=A | SHF_MERGE | SHF_STRINGS, entsize=1,
                  data=b"abc\0")
    e.add_section(".data", flags=3, align=4, data=bytes(12))
    sec = e.add_symbol("", bind=STB_LOCAL, type=STT_SECTION, section=".rodata.str1.1")
    e.add_symbol("_start", bind=STB_GLOBAL, section=".data")
    for i, addend in enumerate((3, 4, 5)):
        e.add_rela(".data", 4 * i, sym=sec, type=R_32, addend=addend)
    return e.build()


def fx_merge_unterminated():
    """Mergeable strings whose last one has no NUL."""
    e = Elf()
    e.add_section(".rodata.str1.1", flags=A | SHF_MERGE | SHF_STRINGS, entsize=1,
                  data=b"abc\0de")
    return e.build()


def fx_merge_partial_entity():
    """Entities of 252 bytes in a 16-byte section, and a global in it."""
    e = Elf()
    e.add_section(".rodata.str4.4", flags=A | SHF_MERGE | SHF_STRINGS, entsize=252, align=4,
                  data=b"ab\0\0" + bytes(12))
    e.add_symbol("_start", bind=STB_GLOBAL, section=".rodata.str4.4")
    return e.build()


def fx_merge_past_end():
    """A mergeable section whose size reaches far past the end of the file."""
    e = Elf()
    e.add_section(".rodata.str1.1", flags=A | SHF_MERGE | SHF_STRINGS, entsize=1,
                  data=b"abc\0", size=0x70000000)
    return e.build()


def fx_eh_a():
    """A CIE and two FDEs (code at .text+0 and .text+8)."""
    return eh_object(cie() + fde(20, 0, 0, 8) + fde(40, 0, 0, 8), [(28, 0), (48, 8)])


def fx_eh_b():
    """The same CIE as eh_a and one FDE (.text+4)."""
    return eh_object(cie() + fde(20, 0, 0, 4), [(28, 4)])


def fx_eh_a8():
    """eh_a in an .eh_frame aligned to 8."""
    return eh_object(cie() + fde(20, 0, 0, 8) + fde(40, 0, 0, 8), [(28, 0), (48, 8)], align=8)


def fx_eh_b8():
    """eh_b in an .eh_frame aligned to 8."""
    return eh_object(cie() + fde(20, 0, 0, 4), [(28, 4)], align=8)


def fx_eh_bad_version():
    """A CIE of version 2 before a sound FDE."""
    return eh_object(cie(2) + fde(20, 0, 0, 8), [(28, 0)])


def fx_eh_past_end():
    """A record whose length runs past the end of the section."""
    data = cie() + fde(20, 0, 0, 8)
    data = data[:20] + struct.pack("<I", 200) + data[24:]
    return eh_object(data, [(28, 0)])


def stab(strx, type_, other, desc, value):
    return struct.pack("<IBBHI", strx, type_, other, desc, value)


def fx_stab_unterminated():
    """A .stab entry whose string runs to the end of .stabstr without a NUL."""
    e = Elf()
    e.add_section(".stab", align=4, data=stab(1, 0, 0, 1, 4) + stab(1, 0x64, 0, 0, 0))
    e.add_section(".stabstr", data=b"\0abc")
    return e.build()


def fx_stab_odd():
    """A .stab of 13 bytes."""
    e = Elf()
    e.add_section(".stab", align=4, data=stab(1, 0, 0, 1, 3) + b"\0")
    e.add_section(".stabstr", data=b"\0a.c\0")
    return e.build()


def fx_stabstr_reloc():
    """A .stabstr with a relocation."""
    e = Elf()
    e.add_section(".stab", align=4, data=stab(1, 0, 0, 1, 4) + stab(1, 0x64, 0, 0, 0))
    e.add_section(".stabstr", data=b"\0a.c\0")
    sym = e.add_symbol("", bind=STB_LOCAL, type=STT_SECTION, section=".stab")
    e.add_rela(".stabstr", 0, sym=sym, type=R_32)
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    return write_fixtures(FIXTURES, __doc__, argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
