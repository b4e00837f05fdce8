"""vork's map file end to end: archive members, commons, memory regions and
the statement tree with addresses and sizes; and inputs that end
recognition."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import all_of, run_table  # noqa: E402
from vork_linkrun import SOURCES, archive, run  # noqa: E402

SOURCES.update({
    "lc": "\t.comm a_very_long_common_name, 8\n",
    "ln": "\t.global _start\n_start:\tnop\n\t.section .a_long_input_name,\"ax\"\n\tnop\n",
})

M_LD = ("MEMORY { RAM (rwx) : ORIGIN = 0x10000, LENGTH = 0x1000 }\nSECTIONS\n{\n"
        "  .text : { *(.text) } > RAM\n  .data : { *(.data) } > RAM\n  _end = .;\n}\n")

MAP_OF_M_LD = """
Memory Configuration

Name             Origin             Length             Attributes
RAM              0x00010000         0x00001000         xrw

Linker script and memory map


.text           0x00010000       0x4c
 *(.text)
 .text          0x00010000       0x28 main.o
                0x00010000                _start
 .text          0x00010028       0x24 lib.o
                0x00010028                print

.data           0x0001004c       0x1c
 *(.data)
 .data          0x0001004c       0x18 main.o
                0x0001004c                greeting
 .data          0x00010064        0x4 lib.o
                0x00010068                _end = .
LOAD main.o
LOAD lib.o
OUTPUT(p elf32-littlenios2)

.bss            0x00010068        0x0
"""

MAP_HEAD = ("Archive member included because of file (symbol)\n\n"
            "./libutil.a(lib.o)            main.o (print)\n\n"
            "Allocating common symbols\nCommon symbol       size              file\n\n"
            "buf                 0x40              c.o\n\nMemory Configuration\n\n")


def map_check(path, head="", lines=(), absent=()):
    """The map starts with head and holds each of lines as a whole line."""
    def check(tmp):
        full = os.path.join(tmp, path)
        if not os.path.exists(full):
            return "%s was not written" % path
        text = open(full).read()
        if not text.startswith(head):
            return "map starts %r" % text[:len(head) + 40]
        have = text.split("\n")
        for line in lines:
            if line not in have:
                return "no line %r in the map" % line
        for line in absent:
            if line in have:
                return "line %r in the map" % line
        return None
    return check


def region_rows(tmp):
    text = open(os.path.join(tmp, "m.map")).read()
    rows = text.split("Attributes\n")[1].split("\n\n")[0]
    if rows != "*default*        0x00000000         0xffffffff":
        return "regions %r" % rows
    if "\n.interp\n *(.interp)\n" not in text:
        return "no .interp description"
    return None



DS_LD = ("SECTIONS { .tab 0x2000 : { LONG(0x1234) SQUAD(-1) QUAD(-1) SHORT(0x5678) BYTE(0x9a) }\n"
         " .pad 0x3000 : { BYTE(1) . = 0x10; BYTE(2) } = 0xaa\n"
         " .a_long_output_name 0x4000 : { *(.text) } }\n")

cases = [
    run("-M prints the regions and the statement tree", "vork -T m.ld -M -o p main.o lib.o",
        objs=["main", "lib"], files={"m.ld": M_LD}, stdout=MAP_OF_M_LD),
    run("-Map: members, commons, the default region, descriptions without sections",
        archive("libutil.a", ["other.o", "lib.o"]) +
        " && vork -N -Ttext 0x10054 -Map m.map -o p main.o c.o -L. -lutil",
        objs=["main", "c", "lib", "other"],
        check=all_of(map_check("m.map", MAP_HEAD, [
            " *crtbegin*.o(.ctors)", " *(EXCLUDE_FILE(*crtend*.o) .ctors)",
            " *(SORT(.ctors.*))", " COMMON         0x000100c0       0x40 c.o",
            "                0x000100c0                buf",
            " .text          0x0001007c       0x24 ./libutil.a(lib.o)",
            "LOAD ./libutil.a", "Address of section .text set to 0x10054"]), region_rows)),
    run("long member and common names continue on the next line",
        "mkdir a_long_library_directory && " +
        archive("a_long_library_directory/libutil.a", ["lib.o"]) +
        " && vork -Map m.map -o p main.o lc.o -La_long_library_directory -lutil",
        objs=["main", "lib", "lc"],
        check=map_check("m.map", "Archive member included because of file (symbol)\n\n"
                        "a_long_library_directory/libutil.a(lib.o)\n" + " " * 30 +
                        "main.o (print)\n\nAllocating common symbols\n"
                        "Common symbol       size              file\n\n"
                        "a_very_long_common_name\n" + " " * 20 + "0x8" + " " * 15 + "lc.o\n")),
    run("data statements, pads and long section names", "vork -T ds.ld -Map m.map -o p ln.o",
        objs=["ln"], files={"ds.ld": DS_LD},
        check=map_check("m.map", lines=[
            "                0x00002000        0x4 LONG 0x1234",
            "                0x00002004        0x8 SQUAD 0xffffffff",
            "                0x0000200c        0x8 QUAD 0xffffffff",
            "                0x00002014        0x2 SHORT 0x5678",
            "                0x00002016        0x1 BYTE 0x9a",
            " *fill*         0x00003001        0xf aa",
            "                0x00003010                . = 0x10",
            ".a_long_output_name", "                0x00004000        0x4",
            " .a_long_input_name", "                0x00004004        0x4 ln.o"])),
    run("a region's attributes in their fixed order, negated ones after !",
        "vork -T r.ld -M -o p n.o | grep ROM", objs=["n"],
        files={"r.ld": "MEMORY { ROM (rx!w) : ORIGIN = 0, LENGTH = 0x100 }\n"
                       "SECTIONS { .text : { *(.text) } > ROM }\n"},
        stdout="ROM              0x00000000         0x00000100         xr !w\n"),
    run("the cross reference table follows the map",
        "vork --cref -Map m.map -o p main.o lib.o && grep -e '^Memory Configuration' "
        "-e '^Cross Reference Table' -e '^OUTPUT' m.map", objs=["main", "lib"],
        stdout="Memory Configuration\nOUTPUT(p elf32-littlenios2)\nCross Reference Table\n"),
    run("a PROVIDE shows its value only when it defined its symbol",
        "vork -T pv.ld -M -o p main.o | grep PROVIDE", objs=["main"],
        files={"pv.ld": "SECTIONS { .text 0x1000 : { *(.text) } .data : { *(.data) } }\n"
                        "PROVIDE(print = 0x1234);\nPROVIDE(unused = 0x10);\n"},
        stdout="                0x00001234                PROVIDE (print, 0x1234)\n"
               "                *undef*                   PROVIDE (unused, 0x10)\n"),
    run("a map that cannot be opened", "vork -Map nodir/m.map -o p n.o", objs=["n"], status=1,
        stderr="vork: cannot open map file nodir/m.map: No such file or directory\n"),
    run("a few binary bytes are a truncated file, not a script",
        "printf '\\001\\002\\003' > junk.bin && vork -o p n.o junk.bin", objs=["n"], status=1,
        stderr="junk.bin: file not recognized: File truncated\n"),
]


if __name__ == "__main__":
    run_table(cases)
