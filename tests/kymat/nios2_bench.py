"""Benchmark of kymat on Nios II code: CPU time and peak memory grow linearly
over an instruction mix (the shared growth helper, N against 4N).

The mix: register and immediate arithmetic, loads and stores, branches to
nearby labels both ways, call and movia to a pool of 1000 external symbols,
one label every 10 lines.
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


if __name__ == "__main__":
    kymat = os.path.join(growth.arguments().bin, "kymat")
    sys.exit(growth.main([growth.Growth("kymat nios2", "lines", 100000,
                                        bench_kymat.assemble(kymat, generate))]))
