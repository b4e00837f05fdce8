"""Seeds of the section-editor fuzz target (tests/fuzz/fuzzrun.py): the
merged-section, stabs and .eh_frame fixtures, each linked with fixed_object()."""
import os
import struct

import elf_edit_fixtures
from elfbuild import Elf

A = 2


def fixed_object():
    """Stabs with a header block, mergeable strings and constants, an .eh_frame."""
    e = Elf()
    e.add_section(".text", flags=6, align=4, data=bytes(16))
    e.add_section(".rodata.str1.1", flags=A | 0x30, entsize=1, data=b"abc\0bc\0\0x\0")
    e.add_section(".rodata.cst4", flags=A | 0x10, entsize=4, align=4, data=bytes(4) * 2)
    strs = b"\0f.c\0h.h\0x:t(1,2)=(1,3)\0"
    stab = (struct.pack("<IBBHI", 1, 0, 0, 3, len(strs)) +
            struct.pack("<IBBHI", 5, 0x82, 0, 0, 0) +
            struct.pack("<IBBHI", 9, 0x80, 0, 0, 0) +
            struct.pack("<IBBHI", 0, 0xA2, 0, 0, 0))
    e.add_section(".stab", align=4, data=stab)
    e.add_section(".stabstr", data=strs)
    data = elf_edit_fixtures.cie() + elf_edit_fixtures.fde(20, 0, 0, 8)
    e.add_section(".eh_frame", flags=A, align=4, data=data)
    text = e.add_symbol("", bind=0, type=3, section=".text")
    e.add_symbol("_start", bind=1, type=2, section=".text")
    e.add_symbol("s", value=4, bind=1, type=1, section=".rodata.str1.1")
    e.add_rela(".eh_frame", 28, sym=text, type=12)
    return e.build()


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    out = {name: fn() for name, fn in elf_edit_fixtures.FIXTURES.items()}
    out["fixed"] = fixed_object()
    return out


def environ(tmp, args):
    fixed = os.path.join(tmp, "fixed.o")
    with open(fixed, "wb") as fh:
        fh.write(fixed_object())
    return {"ELF_EDIT_FUZZ_FIXED": fixed}
