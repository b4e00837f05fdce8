"""Benchmark of kymat on Nios II code: CPU time and peak memory grow linearly
over an instruction mix (the shared growth helper, N against 4N), and a
generated source of 1,000,000 instruction lines (about 19 MB) assembles
fast and small enough.

The growth mix: register and immediate arithmetic, loads and stores,
branches to nearby labels both ways, call and movia to a pool of 1000
external symbols, one label every 10 lines.  The speed row's mix is
described at mix() below.  The speed row prints its rate against the target
of 2,500,000 lines per CPU second and fails under 1,500,000 (room for slower
machines), or when the peak resident set passes 80 MiB.  A busy machine
slows every CPU second: the rate is judged after scaling it by how much
slower than on an idle machine a fixed reference work ran meanwhile.

A second speed row assembles 1,000,000 lines full of relocations: branches
to local labels both ways, and call and movia to external symbols on every
fourth line.  It prints its rate against the same target and its peak
against 4 times the source's size; it fails under 1,500,000 lines per CPU
second at idle speed or over 6 times the source.
"""
import os
import sys

import bench_kymat
import growth
from lines import write_blocks

POOL = 1000


GROWTH_BLOCK = ("L%d: add r2, r3, r4\n\taddi r5, r6, %d\n\tldw r7, %d(sp)\n\tstw r8, -%d(fp)\n"
                "\tbeq r2, r3, L%d\n\tcall ext_%d\n\tmovia r9, ext_%d\n\tsub r10, r11, r12\n"
                "\tbne r4, r5, L%d\n\tslli r13, r14, %d\n")


def generate(path, lines):
    def block(b):
        i = 10 * b
        return GROWTH_BLOCK % (b, (i + 1) % 30000 - 15000, 4 * ((i + 2) % 1000),
                               4 * ((i + 3) % 1000), max(b - 1, 0), (i + 5) % POOL,
                               ((i + 6) * 7) % POOL, b + 1, (i + 9) % 32)
    write_blocks(path, lines, 10, block)


MIX_BLOCK = ("L%d:\tadd r2, r3, r4\n\taddi r5, r6, %d\n\tldw r7, %d(sp)\n\tand r8, r9, r10\n"
             "\tbeq r2, r3, L%d\n\tcall ext_%d\n\tmovia r9, ext_%d\n\tstw r8, -%d(fp)\n"
             "\tbne r4, r5, L%d\n")


def mix(path, lines):
    """The speed row's source: what compilers and table generators write.
    add/addi/slli/and/cmplt, ldw/stw, conditional branches to labels a few
    dozen lines away either way, call and movia to external symbols, and a
    label every 10 lines."""
    def block(b):
        i = 10 * b
        last = "\tcmplt r11, r12, r13\n" if b % 2 else "\tslli r13, r14, %d\n" % ((i + 9) % 32)
        return MIX_BLOCK % (b, (i + 1) % 30000 - 15000, 4 * ((i + 2) % 1000), max(b - 3, 0),
                            (i + 5) % POOL, ((i + 6) * 7) % POOL, 4 * ((i + 7) % 1000),
                            b + 2) + last
    write_blocks(path, lines, 10, block)


SPEED_LINES = 1000000
TARGET_RATE = 2500000
FLOOR_RATE = 1500000
PEAK_LIMIT_KIB = 80 * 1024


def speed(kymat, bindir):
    """Failure texts of the speed row (best of five runs of 1M lines)."""
    result = growth.speed("kymat nios2 mix", "lines", SPEED_LINES,
                          bench_kymat.assemble(kymat, mix), bindir, reference=True)
    rate = SPEED_LINES / max(result.seconds, 1e-6)
    # What the rate would be on the machine at its idle speed: a build
    # beside the tests can halve every CPU second.
    idle_rate = rate * result.slowdown
    print("kymat nios2 mix: %.0f lines per CPU second, %.0f at idle speed (target %d, "
          "fails under %d); peak %.1f MiB (fails over %d MiB)"
          % (rate, idle_rate, TARGET_RATE, FLOOR_RATE, result.peak_kib / 1024.0,
             PEAK_LIMIT_KIB // 1024))
    failures = []
    if idle_rate < FLOOR_RATE:
        failures.append("kymat nios2 mix: %.0f lines per CPU second at idle speed, under %d"
                        % (idle_rate, FLOOR_RATE))
    if result.peak_kib > PEAK_LIMIT_KIB:
        failures.append("kymat nios2 mix: peak %.1f MiB, over %d MiB"
                        % (result.peak_kib / 1024.0, PEAK_LIMIT_KIB // 1024))
    return failures


RELOC_BLOCK = (".L%d:\tadd r2, r3, r4\n\tbeq r2, r3, .L%d\n\tldw r7, %d(sp)\n\tcall ext_%d\n"
               "\taddi r5, r6, %d\n\tbne r4, r5, .L%d\n\tmovia r9, ext_%d\n\tstw r8, -%d(fp)\n")
RELOC_TARGET_PEAK = 4
RELOC_LIMIT_PEAK = 6


def relocs(path, lines):
    """The relocation-heavy source: a local label every 8 lines, branches
    to labels two back and three ahead, call and movia to externals."""
    blocks = (lines + 7) // 8

    def block(b):
        i = 8 * b
        return RELOC_BLOCK % (b, max(b - 2, 0), 4 * (i % 1000), (i * 7) % POOL,
                              i % 30000 - 15000, min(b + 3, blocks - 1), (i * 13) % POOL,
                              4 * (i % 1000))
    write_blocks(path, lines, 8, block)


def reloc_speed(kymat, bindir):
    """Failure texts of the relocation-heavy row."""
    name = "kymat nios2 relocations"
    sizes = {}

    def make(n, tmp):
        argv = bench_kymat.assemble(kymat, relocs)(n, tmp)
        sizes["source"] = os.path.getsize(argv[-1])
        return argv
    result = growth.speed(name, "lines", SPEED_LINES, make, bindir, reference=True)
    rate = SPEED_LINES / max(result.seconds, 1e-6)
    idle_rate = rate * result.slowdown
    ratio = result.peak_kib * 1024.0 / sizes["source"]
    print("%s: %.0f lines per CPU second, %.0f at idle speed (target %d, fails under %d); "
          "peak %.1f MiB, %.2f times the %.1f MiB source (target %d, fails over %d)"
          % (name, rate, idle_rate, TARGET_RATE, FLOOR_RATE, result.peak_kib / 1024.0, ratio,
             sizes["source"] / 1048576.0, RELOC_TARGET_PEAK, RELOC_LIMIT_PEAK))
    failures = []
    if idle_rate < FLOOR_RATE:
        failures.append("%s: %.0f lines per CPU second at idle speed, under %d"
                        % (name, idle_rate, FLOOR_RATE))
    if ratio > RELOC_LIMIT_PEAK:
        failures.append("%s: peak %.2f times the source, over %d" % (name, ratio,
                                                                      RELOC_LIMIT_PEAK))
    return failures


def main():
    bindir = growth.arguments().bin
    kymat = os.path.join(bindir, "kymat")
    status = growth.main([growth.Growth("kymat nios2", "lines", 100000,
                                        bench_kymat.assemble(kymat, generate))])
    failures = speed(kymat, bindir) + reloc_speed(kymat, bindir)
    for f in failures:
        print("FAIL " + f)
    return 1 if status or failures else 0


if __name__ == "__main__":
    sys.exit(main())
