"""Inputs of the ELF dynamic-section tests, packed by hand.

    python3 elf_dynamic_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
"""

import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, StrTab, dyn  # noqa: E402

AX, WA, WAT = 6, 3, 0x403
SHT_NOBITS, SHT_STRTAB, SHT_DYNAMIC = 8, 3, 6
STB_LOCAL, STB_GLOBAL = 0, 1
STT_FUNC, STT_TLS = 2, 6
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


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    if len(argv) != 3 or argv[1] != "--all":
        sys.stderr.write(__doc__)
        return 2
    for name, fn in FIXTURES.items():
        with open(os.path.join(argv[2], name + ".o"), "wb") as f:
            f.write(fn())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
