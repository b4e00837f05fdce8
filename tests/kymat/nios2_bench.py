"""Benchmark of kymat on Nios II code: CPU time and peak memory grow linearly
over an instruction mix (the shared growth helper, N against 4N), and a
generated source of 1,000,000 instruction lines (about 19 MB) assembles
fast and small enough.

The growth mix: register and immediate arithmetic, loads and stores,
branches to nearby labels both ways, call and movia to a pool of 1000
external symbols, one label every 10 lines.  The speed row's mix is
described at mix() below.  The speed row prints its rate against the target
of 2,500,000 lines per CPU second and fails under 1,500,000 (room for slower
or busy machines), or when the peak resident set passes 80 MiB.
"""
import os
import sys

import bench_kymat
import growth

POOL = 1000


def generate(path, lines):
    with open(path, "w") as f:
        out = []
        for i in range(lines):
            block, k = divmod(i, 10)
            if k == 0:
                out.append("L%d: add r2, r3, r4\n" % block)
            elif k == 1:
                out.append("\taddi r5, r6, %d\n" % (i % 30000 - 15000))
            elif k == 2:
                out.append("\tldw r7, %d(sp)\n" % (4 * (i % 1000)))
            elif k == 3:
                out.append("\tstw r8, -%d(fp)\n" % (4 * (i % 1000)))
            elif k == 4:
                out.append("\tbeq r2, r3, L%d\n" % max(block - 1, 0))
            elif k == 5:
                out.append("\tcall ext_%d\n" % (i % POOL))
            elif k == 6:
                out.append("\tmovia r9, ext_%d\n" % ((i * 7) % POOL))
            elif k == 7:
                out.append("\tsub r10, r11, r12\n")
            elif k == 8:
                out.append("\tbne r4, r5, L%d\n" % (block + 1))
            else:
                out.append("\tslli r13, r14, %d\n" % (i % 32))
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def mix(path, lines):
    """The speed row's source: what compilers and table generators write.
    add/addi/slli/and/cmplt, ldw/stw, conditional branches to labels a few
    dozen lines away either way, call and movia to external symbols, and a
    label every 10 lines."""
    with open(path, "w") as f:
        out = []
        for i in range(lines):
            block, k = divmod(i, 10)
            if k == 0:
                out.append("L%d:\tadd r2, r3, r4\n" % block)
            elif k == 1:
                out.append("\taddi r5, r6, %d\n" % (i % 30000 - 15000))
            elif k == 2:
                out.append("\tldw r7, %d(sp)\n" % (4 * (i % 1000)))
            elif k == 3:
                out.append("\tand r8, r9, r10\n")
            elif k == 4:
                out.append("\tbeq r2, r3, L%d\n" % max(block - 3, 0))
            elif k == 5:
                out.append("\tcall ext_%d\n" % (i % POOL))
            elif k == 6:
                out.append("\tmovia r9, ext_%d\n" % ((i * 7) % POOL))
            elif k == 7:
                out.append("\tstw r8, -%d(fp)\n" % (4 * (i % 1000)))
            elif k == 8:
                out.append("\tbne r4, r5, L%d\n" % (block + 2))
            else:
                out.append("\tcmplt r11, r12, r13\n" if block % 2 else "\tslli r13, r14, %d\n" % (i % 32))
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


SPEED_LINES = 1000000
TARGET_RATE = 2500000
FLOOR_RATE = 1500000
PEAK_LIMIT_KIB = 80 * 1024


def speed(kymat, bindir):
    """Failure texts of the speed row (best of five runs of 1M lines)."""
    result = growth.speed("kymat nios2 mix", "lines", SPEED_LINES,
                          bench_kymat.assemble(kymat, mix), bindir)
    rate = SPEED_LINES / max(result.seconds, 1e-6)
    print("kymat nios2 mix: %.0f lines per CPU second (target %d, fails under %d); "
          "peak %.1f MiB (fails over %d MiB)"
          % (rate, TARGET_RATE, FLOOR_RATE, result.peak_kib / 1024.0, PEAK_LIMIT_KIB // 1024))
    failures = []
    if rate < FLOOR_RATE:
        failures.append("kymat nios2 mix: %.0f lines per CPU second, under %d" % (rate, FLOOR_RATE))
    if result.peak_kib > PEAK_LIMIT_KIB:
        failures.append("kymat nios2 mix: peak %.1f MiB, over %d MiB"
                        % (result.peak_kib / 1024.0, PEAK_LIMIT_KIB // 1024))
    return failures


def main():
    bindir = growth.arguments().bin
    kymat = os.path.join(bindir, "kymat")
    status = growth.main([growth.Growth("kymat nios2", "lines", 100000,
                                        bench_kymat.assemble(kymat, generate))])
    failures = speed(kymat, bindir)
    for f in failures:
        print("FAIL " + f)
    return 1 if status or failures else 0


if __name__ == "__main__":
    sys.exit(main())
