"""Seeds of the ELF linker fuzz target (tests/fuzz/fuzzrun.py): the ELF link
fixtures, each linked with fixed_object()."""
import os

import elf_link_fixtures
from elfbuild import Elf

AX, WA = 6, 3


def fixed_object():
    """The object every input is linked with: a call out, a GP load, data."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(12))
    e.add_section(".data", flags=WA, align=4, data=bytes(8))
    e.add_section(".sdata", flags=WA, align=4, data=bytes(4))
    e.add_symbol("_start", bind=1, type=2, section=".text")
    e.add_symbol("_gp", value=0, bind=1, section=".sdata")
    foo = e.add_symbol("foo", bind=1)
    val = e.add_symbol("val", size=4, bind=1, type=1, section=".data")
    e.add_rela(".text", 0, sym=foo, type=4)
    e.add_rela(".text", 4, sym=val, type=15)
    e.add_rela(".text", 8, sym=val, type=11, addend=4)
    return e.build()


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    return {name: fn() for name, fn in elf_link_fixtures.FIXTURES.items()}


def environ(tmp, args):
    fixed = os.path.join(tmp, "fixed.o")
    with open(fixed, "wb") as fh:
        fh.write(fixed_object())
    return {"ELF_LINK_FUZZ_FIXED": fixed}
