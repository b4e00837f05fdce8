"""Objects with hand-built debugging sections for the nearest-line readers:
DWARF 1 (which the assembler does not write) and malformed DWARF 2 and stabs.

    python3 line_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
    python3 line_fixtures.py --list      lists the names
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, uleb128, sleb128, with_length  # noqa: E402,F401

AX = 6
R_PCREL16, R_BFD_RELOC_32 = 3, 12


def text_object(size=0x200):
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * size)
    return e


# -- DWARF 1 ---------------------------------------------------------------

def die(tag, *attrs):
    body = struct.pack("<H", tag) + b"".join(attrs)
    return struct.pack("<I", 4 + len(body)) + body


def at4(code, value):
    return struct.pack("<HI", code, value)


def at_name(text):
    return struct.pack("<H", 0x0038) + text.encode() + b"\0"


def dwarf1(unit_sibling=None, child_sibling=None, line_total=None, rows=None, lead=b"",
           trailer=b""):
    """A padding entry, then unit d1.c (0x100-0x200, stmt_list 0) with one
    child f (0x110-0x120); .line based at 0x100 with rows (0, 10), (0x10, 11),
    (0x40, 12).  The sibling of the unit is the end of its children unless
    given."""
    pad = struct.pack("<I", 4)
    child_attrs = [at_name("f"), at4(0x0111, 0x110), at4(0x0121, 0x120)]
    child_at = len(lead) + len(pad) + len(die(0x11, at4(0x12, 0), at_name("d1.c"),
                                                   at4(0x0111, 0), at4(0x0121, 0),
                                                   at4(0x0106, 0)))
    if child_sibling is not None:
        child_attrs.insert(0, at4(0x0012, child_at if child_sibling == "self" else child_sibling))
    child = die(0x0006, *child_attrs)
    end = child_at + len(child)
    unit = die(0x11, at4(0x12, end if unit_sibling is None else unit_sibling), at_name("d1.c"),
               at4(0x0111, 0x100), at4(0x0121, 0x200), at4(0x0106, 0))
    debug = lead + pad + unit + child + trailer
    rows = [(10, 0), (11, 0x10), (12, 0x40)] if rows is None else rows
    body = b"".join(struct.pack("<IHI", line, 0, off) for line, off in rows)
    total = 8 + len(body) if line_total is None else line_total
    e = text_object()
    e.add_section(".debug", data=debug)
    e.add_section(".line", data=struct.pack("<II", total, 0x100) + body)
    return e.build()


def fx_dwarf1():
    return dwarf1()


def fx_dwarf1_sibling_back():
    """The unit's sibling and the child's point at themselves."""
    return dwarf1(unit_sibling=4, child_sibling="self")


def fx_dwarf1_short_line():
    return dwarf1(line_total=4)


def fx_dwarf1_long_line():
    return dwarf1(line_total=8 + 10 * 100000)


def fx_dwarf1_entry_past_end():
    """A trailing entry whose length runs past the section."""
    return dwarf1(trailer=struct.pack("<IH", 100, 0x11))


# -- DWARF 2 ---------------------------------------------------------------

ABBREV = (uleb128(1) + uleb128(0x11) + b"\1" +
          uleb128(3) + uleb128(8) + uleb128(0x10) + uleb128(6) + uleb128(0x1b) + uleb128(8) +
          b"\0\0" +
          uleb128(2) + uleb128(0x2e) + b"\0" +
          uleb128(3) + uleb128(8) + uleb128(0x11) + uleb128(1) + uleb128(0x12) + uleb128(1) +
          b"\0\0" + b"\0")


def info_unit(version=2, address_size=4, low=0x100, high=0x110, extra=b"", stmt=0,
              comp_dir=b"/src"):
    body = (struct.pack("<HIB", version, 0, address_size) +
            uleb128(1) + b"d2.c\0" + struct.pack("<I", stmt) + comp_dir + b"\0" +
            uleb128(2) + b"f\0" + struct.pack("<II", low, high) + extra + b"\0")
    return with_length(body)


def line_program(line_range=14, program=None, base=0x100):
    header = (struct.pack("<BBbBB", 1, 1, -5, line_range, 10) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1]) +
              b"\0" + b"t.c\0" + b"\0\0\0" + b"\0")
    if program is None:
        program = (b"\0\5\2" + struct.pack("<I", base) + b"\3" + sleb128(9) + b"\1" +
                   b"\2\x08\3\1\1" + b"\2\x08\0\1\1")
    body = struct.pack("<HI", 2, len(header)) + header + program
    return with_length(body)


def dwarf2(info=None, abbrev=ABBREV, line=None, extra=()):
    e = text_object()
    e.add_section(".debug_info", data=info_unit() if info is None else info)
    e.add_section(".debug_abbrev", data=abbrev)
    e.add_section(".debug_line", data=line_program() if line is None else line)
    for name, data in extra:
        e.add_section(name, data=data)
    return e.build()


def fx_dwarf2():
    return dwarf2()


def fx_dwarf2_two_units():
    """Units for 0x100-0x110 (comp_dir /src) and 0x180-0x190 (/other), each
    with lines 10 and 11 and a function f."""
    first = line_program()
    info = (info_unit() +
            info_unit(low=0x180, high=0x190, stmt=len(first), comp_dir=b"host.:/other"))
    return dwarf2(info=info, line=first + line_program(base=0x180))


def fx_dwarf2_line_range_0():
    return dwarf2(line=line_program(line_range=0))


def fx_dwarf2_set_file_0():
    program = (b"\0\5\2" + struct.pack("<I", 0x100) + b"\4\0" + b"\3" + sleb128(9) + b"\1" +
               b"\2\x10\0\1\1")
    return dwarf2(line=line_program(program=program))


def fx_dwarf2_unit_too_long():
    """The unit's length runs far past the data; its last entry is cut."""
    unit = info_unit()
    return dwarf2(info=struct.pack("<I", 0x7fffffff) + unit[4:-3])


def fx_dwarf2_no_end_sequence():
    """A sequence that stops without end_sequence, and a bad extended length."""
    program = (b"\0\5\2" + struct.pack("<I", 0x100) + b"\3" + sleb128(9) + b"\1" + b"\2\x08\3\1\1" +
               b"\0\xff")
    return dwarf2(line=line_program(program=program))


def fx_dwarf2_dir_past_list():
    """File 1 names directory 3 of an empty list."""
    header = (struct.pack("<BBbBB", 1, 1, -5, 14, 10) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1]) +
              b"\0" + b"t.c\0" + b"\3\0\0" + b"\0")
    program = b"\0\5\2" + struct.pack("<I", 0x100) + b"\1" + b"\2\x10\0\1\1"
    line = with_length(struct.pack("<HI", 2, len(header)) + header + program)
    return dwarf2(line=line)


# -- stabs -----------------------------------------------------------------

def stab(strx, type_, desc, value, other=0):
    return struct.pack("<IBBHI", strx, type_, other, desc, value)


def stabs_object(stabs, strings, relocs=()):
    e = text_object()
    e.add_section(".stab", data=b"".join(stabs), align=4)
    e.add_section(".stabstr", data=strings)
    text_sym = e.add_symbol("", bind=0, type=3, section=".text")
    for offset, type_ in relocs:
        e.add_rela(".stab", offset, sym=text_sym, type=type_)
    return e.build()


def simple_stabs():
    return [stab(1, 0, 3, 7), stab(1, 0x64, 0, 0), stab(3, 0x24, 0, 0), stab(0, 0x44, 5, 0)]


def fx_stab_pcrel():
    return stabs_object(simple_stabs(), b"\0t.c\0f:F1\0", relocs=[(8 + 24, R_PCREL16)])


def fx_stab_reloc_outside():
    stabs = simple_stabs()
    return stabs_object(stabs, b"\0t.c\0f:F1\0", relocs=[(12 * len(stabs) - 2, R_BFD_RELOC_32)])


def fx_stab_names_outside():
    """The file's name lies past .stabstr; the function's, "main", ends at the
    section's end without a NUL."""
    stabs = [stab(1000, 0x64, 0, 0), stab(1, 0x24, 0, 0), stab(0, 0x44, 3, 0)]
    return stabs_object(stabs, b"\0main")


def fx_stab_larger_than_file():
    """A .stab section that claims 2 GiB: refused before anything is allocated."""
    e = text_object()
    e.add_section(".stab", data=b"", size=0x7fffffff, align=4)
    e.add_section(".stabstr", data=b"\0")
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        print("\n".join(sorted(FIXTURES)))
        return 0
    if len(argv) == 3 and argv[1] == "--all":
        for name, fn in FIXTURES.items():
            with open(os.path.join(argv[2], name + ".o"), "wb") as f:
                f.write(fn())
        return 0
    sys.stderr.write("usage: line_fixtures.py --all DIR | --list\n")
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
