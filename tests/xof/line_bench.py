"""Nearest-line lookup stays linear in the units and functions of a file (the
shared growth helper, N against 4N): xof_line_bench asks for every
instruction of objects with N DWARF 2 units, one DWARF 2 unit of N
functions, N DWARF 1 units, N stabs functions or N function symbols (no line
information) of 64 instructions each, in ascending and then in descending
order."""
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


def dwarf2_functions_object(n, path):
    rows = n * INSNS
    header = (struct.pack("<BBbBB", 1, 1, -5, 14, 10) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1]) +
              b"\0" + b"u.c\0\0\0\0" + b"\0")
    program = b"\0\5\2" + struct.pack("<I", 0) + b"\1" + bytes([72]) * (rows - 1) + b"\2\4\0\1\1"
    line = with_length(struct.pack("<HI", 2, len(header)) + header + program)
    body = (struct.pack("<HIB", 2, 0, 4) + uleb128(1) + b"u.c\0" +
            struct.pack("<III", 0, 0, rows * 4))
    for f in range(n):
        base = f * INSNS * 4
        body += uleb128(2) + b"f%d\0" % f + struct.pack("<II", base, base + INSNS * 4)
    body += b"\0"
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * (rows * 4))
    e.add_section(".debug_info", data=with_length(body))
    e.add_section(".debug_abbrev", data=ABBREV)
    e.add_section(".debug_line", data=line)
    e.write(path)


def dwarf1_die(tag, *attrs):
    body = struct.pack("<H", tag) + b"".join(attrs)
    return struct.pack("<I", 4 + len(body)) + body


def dwarf1_object(n, path):
    def at4(code, value):
        return struct.pack("<HI", code, value)

    debug, line = bytearray(), bytearray()
    for u in range(n):
        base, size = u * INSNS * 4, INSNS * 4
        name = struct.pack("<H", 0x38) + b"u%d.c\0" % u
        fname = struct.pack("<H", 0x38) + b"f%d\0" % u
        child = dwarf1_die(0x06, fname, at4(0x111, base), at4(0x121, base + size))
        head_len = len(dwarf1_die(0x11, at4(0x12, 0), name, at4(0x111, 0), at4(0x121, 0),
                                  at4(0x106, 0)))
        end = len(debug) + head_len + len(child)
        debug += dwarf1_die(0x11, at4(0x12, end), name, at4(0x111, base), at4(0x121, base + size),
                            at4(0x106, len(line)))
        debug += child
        # A row per instruction and one marking the end.
        body = b"".join(struct.pack("<IHI", i + 1, 0, i * 4) for i in range(INSNS + 1))
        line += struct.pack("<II", 8 + len(body), base) + body
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * (n * INSNS * 4))
    e.add_section(".debug", data=bytes(debug))
    e.add_section(".line", data=bytes(line))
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


def functions_object(n, path):
    e = Elf()
    text = e.add_section(".text", flags=AX, align=4, data=b"\0" * (n * INSNS * 4))
    for f in range(n):
        e.add_symbol("f%d" % f, value=f * INSNS * 4, size=INSNS * 4, bind=1, type=2, section=text)
    e.write(path)


def lookups(driver, write, *options):
    def make(n, tmp):
        path = os.path.join(tmp, "lines.o")
        write(n, path)
        return [driver] + list(options) + [path]
    return make


if __name__ == "__main__":
    driver = os.path.join(growth.arguments().bin, "xof_line_bench")
    sys.exit(growth.main([
        growth.Growth("DWARF 2 line lookup", "units", 1000, lookups(driver, dwarf2_object)),
        growth.Growth("DWARF 2 functions of one unit", "functions", 1000,
                      lookups(driver, dwarf2_functions_object)),
        growth.Growth("DWARF 1 line lookup", "units", 1000, lookups(driver, dwarf1_object)),
        growth.Growth("stabs line lookup", "functions", 1000, lookups(driver, stabs_object)),
        growth.Growth("function symbols without line information", "functions", 1000,
                      lookups(driver, functions_object, "--functions")),
    ]))
