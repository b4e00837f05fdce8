"""Times `imgscope --debug-dump` on synthetic DWARF of growing size.

usage: imgscope_bench.py IMGSCOPE [BINARY...]
Writes objects of 1x, 2x, 4x and 8x a base of about 2 MB of DWARF (units
with their abbreviation sets, line programs, CIEs and FDEs, location lists,
strings, in proportion), prints size, seconds and MB/s for each (and for
any BINARY named), and fails when the time per byte at 8x exceeds twice
the time per byte at 1x.  Times are the child's CPU seconds."""
import os
import struct
import subprocess
import sys
import tempfile

from elfbuild import Elf, uleb128 as U, sleb128 as S, with_length

# Abbreviations: 1 compile unit (children, name strp, language data1),
# 2 variable (name strp, type ref4, location block1), 3 base type (name string).
ABBREVS = (U(1) + U(0x11) + b"\1" + U(0x03) + U(0x0e) + U(0x13) + U(0x0b) + b"\0\0"
           + U(2) + U(0x34) + b"\0" + U(0x03) + U(0x0e) + U(0x49) + U(0x13) + U(0x02) + U(0x0a) + b"\0\0"
           + U(3) + U(0x24) + b"\0" + U(0x03) + U(0x08) + b"\0\0" + b"\0")


def unit(abbrev_offset, vars_per_unit):
    dies = U(1) + struct.pack("<I", 0) + b"\4" + U(3) + b"int\0"
    for i in range(vars_per_unit):
        dies += U(2) + struct.pack("<II", 4 + i % 32, 12) + b"\3\x91" + S(-8 * (i % 16) - 4)
    dies += b"\0"
    return with_length(struct.pack("<HIB", 2, abbrev_offset, 4) + dies)


def line_program(ops):
    header = struct.pack("<BBbBB", 4, 1, -5, 14, 13) + bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1])
    header += b"src\0\0" + b"a.c\0" + U(1) + U(0) + U(0) + b"\0"
    program = b"\0" + U(5) + b"\2" + struct.pack("<I", 0x1000)
    program += (b"\x4b\x03" + S(2) + b"\x02" + U(3) + b"\x21") * ops + b"\0\1\1"
    return with_length(struct.pack("<HI", 2, len(header)) + header + program)


def frames(fdes, cie_offset):
    cie = with_length(struct.pack("<I", 0xffffffff) + b"\1\0" + U(4) + S(-4) + b"\x1f"
                      + b"\x0c" + U(27) + U(0) + b"\x9f" + U(1) + b"\0\0")
    out = cie
    for i in range(fdes):
        out += with_length(struct.pack("<III", cie_offset, 0x1000 + 0x40 * i, 0x40)
                           + b"\x41\x0e\x10\x42\x0e\x20\x0a\x0b\0")
    return out


def loc_list(n):
    out = b""
    for i in range(n):
        out += struct.pack("<IIH", 0x10 * i, 0x10 * i + 8, 3) + b"\x50\x93\x04"
    return out + struct.pack("<II", 0, 0)


def make_object(scale):
    units = 340 * scale
    info, abbrev, line, frame, loc = [], [], [], [], []
    abbrev_size = info_size = frame_size = 0
    for u in range(units):
        abbrev.append(ABBREVS)
        info.append(unit(abbrev_size, 300))
        abbrev_size += len(ABBREVS)
        line.append(line_program(120))
        frame.append(frames(40, frame_size))
        frame_size += len(frame[-1])
        loc.append(loc_list(20))
        info_size += len(info[-1])
    e = Elf(cls=32, machine=113)
    e.add_section(".debug_abbrev", data=b"".join(abbrev))
    e.add_section(".debug_info", data=b"".join(info))
    e.add_section(".debug_str", data=b"\0" + b"".join(b"name%d\0" % i for i in range(64)))
    e.add_section(".debug_line", data=b"".join(line))
    e.add_section(".debug_frame", data=b"".join(frame))
    e.add_section(".debug_loc", data=b"".join(loc))
    return e.build()


def timed(imgscope, path):
    """Best of three runs, in CPU seconds of the child (user and system):
    other tests running alongside change the wall clock, not this."""
    best = None
    for _ in range(3):
        with open(os.devnull, "w") as null:
            child = subprocess.Popen([imgscope, "--debug-dump", path], stdout=null, stderr=null)
            _, wait_status, usage = os.wait4(child.pid, 0)
            child.returncode = os.waitstatus_to_exitcode(wait_status)
        took = usage.ru_utime + usage.ru_stime
        if child.returncode != 0:
            raise SystemExit("imgscope --debug-dump %s: status %d" % (path, child.returncode))
        best = took if best is None else min(best, took)
    return max(best, 1e-3)


def main():
    imgscope, binaries = sys.argv[1], sys.argv[2:]
    per_byte = {}
    with tempfile.TemporaryDirectory(prefix="imgscope-bench-") as tmp:
        for scale in (1, 2, 4, 8):
            path = os.path.join(tmp, "x%d.o" % scale)
            with open(path, "wb") as fh:
                fh.write(make_object(scale))
            size = os.path.getsize(path)
            secs = timed(imgscope, path)
            per_byte[scale] = secs / size
            print("%2dx %10d bytes %8.3f s %8.2f MB/s" % (scale, size, secs, size / secs / 1e6))
    for path in binaries:
        size = os.path.getsize(path)
        secs = timed(imgscope, path)
        print("%s %d bytes %.3f s %.2f MB/s" % (path, size, secs, size / secs / 1e6))
    ratio = per_byte[8] / per_byte[1]
    print("time per byte at 8x / at 1x: %.2f" % ratio)
    return 1 if ratio > 2 else 0


if __name__ == "__main__":
    sys.exit(main())
