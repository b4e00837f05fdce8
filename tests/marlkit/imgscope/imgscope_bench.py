"""`imgscope --debug-dump` stays linear on synthetic DWARF: objects of N and
4N units (each with its abbreviation set, line program, CIE and FDEs,
location list and strings) through the shared growth helper.

usage: imgscope_bench.py --bin DIR [--real BINARY]...
Each BINARY (a real program with DWARF) is dumped as well and its rate
printed, without a bound."""
import argparse
import os
import struct
import sys

import growth

from elfbuild import Elf, uleb128 as U, sleb128 as S, with_length

# Abbreviations: 1 compile unit (children, name strp, language data1),
# 2 variable (name strp, type ref4, location block1), 3 base type (name string).
ABBREVS = (U(1) + U(0x11) + b"\1" + U(0x03) + U(0x0e) + U(0x13) + U(0x0b) + b"\0\0"
           + U(2) + U(0x34) + b"\0" + U(0x03) + U(0x0e) + U(0x49) + U(0x13) + U(0x02) + U(0x0a) + b"\0\0"
           + U(3) + U(0x24) + b"\0" + U(0x03) + U(0x08) + b"\0\0" + b"\0")


def unit(abbrev_offset, vars_per_unit):
    return unit_header(abbrev_offset, unit_dies(vars_per_unit))


def unit_dies(vars_per_unit):
    dies = U(1) + struct.pack("<I", 0) + b"\4" + U(3) + b"int\0"
    for i in range(vars_per_unit):
        dies += U(2) + struct.pack("<II", 4 + i % 32, 12) + b"\3\x91" + S(-8 * (i % 16) - 4)
    return dies + b"\0"


def unit_header(abbrev_offset, dies):
    return with_length(struct.pack("<HIB", 2, abbrev_offset, 4) + dies)


def line_program(ops):
    header = struct.pack("<BBbBB", 4, 1, -5, 14, 13) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1])
    header += b"src\0\0" + b"a.c\0" + U(1) + U(0) + U(0) + b"\0"
    program = b"\0" + U(5) + b"\2" + struct.pack("<I", 0x1000)
    program += (b"\x4b\x03" + S(2) + b"\x02" + U(3) + b"\x21") * ops + b"\0\1\1"
    return with_length(struct.pack("<HI", 2, len(header)) + header + program)


def frames(fdes, cie_offset):
    return CIE + fde_bodies(fdes, cie_offset)


CIE = with_length(struct.pack("<I", 0xffffffff) + b"\1\0" + U(4) + S(-4) + b"\x1f"
                  + b"\x0c" + U(27) + U(0) + b"\x9f" + U(1) + b"\0\0")


def fde_bodies(fdes, cie_offset):
    return b"".join(with_length(struct.pack("<III", cie_offset, 0x1000 + 0x40 * i, 0x40)
                                + b"\x41\x0e\x10\x42\x0e\x20\x0a\x0b\0") for i in range(fdes))


def loc_list(n):
    out = b""
    for i in range(n):
        out += struct.pack("<IIH", 0x10 * i, 0x10 * i + 8, 3) + b"\x50\x93\x04"
    return out + struct.pack("<II", 0, 0)


def make_object(units):
    # Every unit is alike but for the offsets of its abbreviations and CIE:
    # the parts that do not move are made once.
    dies, line, loc = unit_dies(300), line_program(120), loc_list(20)
    fde_template = fde_bodies(40, 0)
    fde_size = len(fde_template) // 40
    info, abbrev, frame = [], [], []
    abbrev_size = frame_size = 0
    for u in range(units):
        abbrev.append(ABBREVS)
        info.append(unit_header(abbrev_size, dies))
        abbrev_size += len(ABBREVS)
        fdes = bytearray(fde_template)
        for i in range(40):
            struct.pack_into("<I", fdes, i * fde_size + 4, frame_size)
        frame.append(CIE + fdes)
        frame_size += len(frame[-1])
    line = [line] * units
    loc = [loc] * units
    e = Elf(cls=32, machine=113)
    e.add_section(".debug_abbrev", data=b"".join(abbrev))
    e.add_section(".debug_info", data=b"".join(info))
    e.add_section(".debug_str", data=b"\0" + b"".join(b"name%d\0" % i for i in range(64)))
    e.add_section(".debug_line", data=b"".join(line))
    e.add_section(".debug_frame", data=b"".join(frame))
    e.add_section(".debug_loc", data=b"".join(loc))
    return e.build()


def dump(imgscope):
    def make(n, tmp):
        path = os.path.join(tmp, "dwarf.o")
        with open(path, "wb") as fh:
            fh.write(make_object(n))
        return [imgscope, "--debug-dump", path]
    return make


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--real", action="append", default=[])
    args = parser.parse_args()
    imgscope = os.path.join(args.bin, "imgscope")
    status = growth.main([growth.Growth("imgscope --debug-dump", "units", 100, dump(imgscope))],
                         ["--bin", args.bin])
    for path in args.real:
        size = os.path.getsize(path)
        growth.speed("imgscope --debug-dump " + os.path.basename(path), "bytes", size,
                     lambda n, tmp: [imgscope, "--debug-dump", path], args.bin)
    return status


if __name__ == "__main__":
    sys.exit(main())
