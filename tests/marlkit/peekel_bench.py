"""peekel stays linear (the shared growth helper, N against 4N): -d over
.text with one function symbol per 64 bytes, -d over many code sections
all at address 0 (as the objects of -ffunction-sections code have: labels of
many sections share each address), and -t over many symbols.

The speed rows disassemble an object of about 1,000,000 instructions made
by kymat, a label every 11 instructions, branches to those labels, call and
movia to external symbols (a relocation every 4 instructions), with -d and
with -d -r.  Each prints its rate against the target of 4,000,000
instructions per CPU second and fails under 2,000,000 (room for slower
machines), judged at the machine's idle speed as kymat's speed row is.

usage: peekel_bench.py --bin DIR"""
import os
import shutil
import struct
import subprocess
import sys
import tempfile

import growth
from lines import write_blocks
import peekel_fixtures as fx
from elfbuild import Elf
from symbols import add_symbols


def code_object(size):
    e = Elf()
    pattern = fx.words(fx.NOP, 0x00800034, 0xD8800217, fx.RET)
    text = e.add_section(".text", type=1, flags=6, align=4, data=pattern * (size // 16))
    count = size // 64
    add_symbols(e, ["f%d" % i for i in range(count)], range(0, count * 64, 64), 64, 1, 2, text)
    return e.build()


FUNCS_PER_SECTION = 32
# A function of 8 instructions: six nops, a branch back to its start, ret.
FUNCTION = fx.words(*[fx.NOP] * 6, (0xFFE4 << 6) | 0x06, fx.RET)


def sections_object(count):
    """count code sections .text.sN, each holding 32 global functions of 32
    bytes (sN_0 at 0, sN_1 at 32, ...), all sections at address 0, so that
    every label shares its address with one in each other section.  The
    sections' size keeps the row's 4N below 0xff00 sections, past which the
    symbols' section numbers would need .symtab_shndx."""
    e = Elf()
    code = FUNCTION * FUNCS_PER_SECTION
    first = len(e.sections)
    for i in range(count):
        e.add_section(".text.s%d" % i, type=1, flags=6, align=4, data=code)
    names = [("s%d_%d" % (i, f)).encode() for i in range(count) for f in range(FUNCS_PER_SECTION)]
    strtab = b"\0" + b"\0".join(names) + b"\0"
    entry, at, table = struct.Struct("<IIIBBH"), 1, [bytes(16)]
    for k, n in enumerate(names):
        table.append(entry.pack(at, 32 * (k % FUNCS_PER_SECTION), 32, 0x12, 0,
                                first + k // FUNCS_PER_SECTION))
        at += len(n) + 1
    symtab = e.add_section(".symtab", type=2, align=4, info=1, entsize=16, data=b"".join(table))
    e.sections[symtab].link = e.add_section(".strtab", type=3, data=strtab)
    return e.build()


def symbol_object(count):
    e = Elf()
    data = e.add_section(".data", type=1, flags=3, align=4, data=b"\0" * 4096)
    add_symbols(e, ["s%d" % i for i in range(count)], (i % 4096 for i in range(count)), 4, 1, 1,
                data)
    return e.build()


def dump(peekel, option, make_object):
    def make(n, tmp):
        path = os.path.join(tmp, "in.o")
        with open(path, "wb") as f:
            f.write(make_object(n))
        return [peekel, option, path]
    return make


SPEED_BLOCK = ("f%d:\tadd r2, r3, r4\n\taddi r5, r6, %d\n\tldw r7, %d(sp)\n\tand r8, r9, r10\n"
               "\tbeq r2, r3, f%d\n\tcall ext_%d\n\tmovia r9, ext_%d\n\tstw r8, -%d(fp)\n"
               "\tbne r4, r5, f%d\n\tslli r13, r14, %d\n")
SPEED_BLOCKS = 90910  # 11 instructions each (movia is two)
SPEED_INSNS = 11 * SPEED_BLOCKS
TARGET_RATE = 4000000
FLOOR_RATE = 2000000


def speed_object(kymat, tmp):
    source = os.path.join(tmp, "speed.s")
    last = SPEED_BLOCKS - 1

    def block(b):
        i = 10 * b
        return SPEED_BLOCK % (b, (i + 1) % 30000 - 15000, 4 * ((i + 2) % 1000), max(b - 3, 0),
                              (i + 5) % 1000, ((i + 6) * 7) % 1000, 4 * ((i + 7) % 1000),
                              min(b + 2, last), (i + 9) % 32)
    write_blocks(source, 10 * SPEED_BLOCKS, 10, block)
    obj = os.path.join(tmp, "speed.o")
    subprocess.run([kymat, "-o", obj, source], check=True)
    os.remove(source)
    return obj


def speed(peekel, options, obj, bindir):
    """Failure texts of one speed row."""
    name = "peekel %s" % " ".join(options)
    result = growth.speed(name, "instructions", SPEED_INSNS,
                          lambda n, tmp: [peekel] + options + [obj], bindir, reference=True)
    rate = SPEED_INSNS / max(result.seconds, 1e-6)
    idle_rate = rate * result.slowdown
    print("%s: %.0f instructions per CPU second, %.0f at idle speed (target %d, fails under %d)"
          % (name, rate, idle_rate, TARGET_RATE, FLOOR_RATE))
    if idle_rate < FLOOR_RATE:
        return ["%s: %.0f instructions per CPU second at idle speed, under %d"
                % (name, idle_rate, FLOOR_RATE)]
    return []


def main():
    bindir = growth.arguments().bin
    peekel = os.path.join(bindir, "peekel")
    status = growth.main([
        growth.Growth("peekel -d", "bytes", 1 << 18, dump(peekel, "-d", code_object)),
        growth.Growth("peekel -d over many sections", "sections", 1000,
                      dump(peekel, "-d", sections_object)),
        growth.Growth("peekel -t", "symbols", 100000, dump(peekel, "-t", symbol_object)),
    ])
    tmp = tempfile.mkdtemp(prefix="peekel-speed-")
    try:
        obj = speed_object(os.path.join(bindir, "kymat"), tmp)
        failures = speed(peekel, ["-d"], obj, bindir) + speed(peekel, ["-d", "-r"], obj, bindir)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    return 1 if status or failures else 0


if __name__ == "__main__":
    sys.exit(main())
