"""Nearest-line lookup stays linear in the units and functions of a file (the
shared growth helper, N against 4N): xof_line_bench asks for every
instruction of objects with N DWARF 2 units or N stabs functions of 64
instructions each, in ascending and then in descending order."""
import os
import struct
import sys

import growth
from elfbuild import Elf, uleb128, with_length

INSNS = 64
AX = 6

ABBREV = (uleb128(1) + uleb128(0x11) + b"\1" + uleb128(3) + uleb128(8) + uleb128(0x10) +
          uleb128(6) + uleb128(0x11) + uleb128(1) + uleb128(0x12) + uleb128(1) + b"\0\0" +
          uleb128(2) + uleb128(0x2e) + b"\0" + uleb128(3) + uleb128(8) + uleb128(0x11) +
          uleb128(1) + uleb128(0x12) + uleb128(1) + b"\0\0" + b"\0")


def line_program(base):
    header = (struct.pack("<BBbBB", 1, 1, -5, 14, 10) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1]) +
              b"\0" + b"u.c\0\0\0\0" + b"\0")
    # Row per instruction: address +4, line +1 (special opcode 72).
    program = b"\0\5\2" + struct.pack("<I", base) + b"\1" + bytes([72]) * (INSNS - 1)
    program += b"\2\4\0\1\1"
    return with_length(struct.pack("<HI", 2, len(header)) + header + program)


def dwarf2_object(n, path):
    info, lines = [], []
    line_size = 0
    for u in range(n):
        base, size = u * INSNS * 4, INSNS * 4
        lp = line_program(base)
        body = (struct.pack("<HIB", 2, 0, 4) + uleb128(1) + b"u%d.c\0" % u +
                struct.pack("<III", line_size, base, base + size) +
                uleb128(2) + b"f%d\0" % u + struct.pack("<II", base, base + size) + b"\0")
        info.append(with_length(body))
        lines.append(lp)
        line_size += len(lp)
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * (n * INSNS * 4))
    e.add_section(".debug_info", data=b"".join(info))
    e.add_section(".debug_abbrev", data=ABBREV)
    e.add_section(".debug_line", data=b"".join(lines))
    e.write(path)


def stabs_object(n, path):
    strings = bytearray(b"\0/src/\0s.c\0")
    stabs = [struct.pack("<IBBHI", 1, 0x64, 0, 0, 0), struct.pack("<IBBHI", 7, 0x64, 0, 0, 0)]
    for f in range(n):
        name = len(strings)
        strings += b"f%d:F1\0" % f
        stabs.append(struct.pack("<IBBHI", name, 0x24, 0, 0, f * INSNS * 4))
        for i in range(INSNS):
            stabs.append(struct.pack("<IBBHI", 0, 0x44, 0, i + 1, i * 4))
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * (n * INSNS * 4))
    e.add_section(".stab", data=b"".join(stabs), align=4)
    e.add_section(".stabstr", data=bytes(strings))
    e.write(path)


def lookups(driver, write):
    def make(n, tmp):
        path = os.path.join(tmp, "lines.o")
        write(n, path)
        return [driver, path]
    return make


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_line_bench")
    sys.exit(growth.main([
        growth.Growth("DWARF 2 line lookup", "units", 1000, lookups(driver, dwarf2_object)),
        growth.Growth("stabs line lookup", "functions", 1000, lookups(driver, stabs_object)),
    ]))
