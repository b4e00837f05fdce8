"""Benchmark of kymat's debugging and listing output: a generated source
(labels, numbered local labels, instructions, comments) assembled with
--gdwarf2 and with -a grows linearly in CPU time and memory (the shared
growth helper, N against 4N).  So does a source of relaxable branches with
--gdwarf2 and --gstabs: each branch ends a fragment, so the line rows and
stab records after it are placed by relaxation."""
import os
import sys

import bench_kymat
import growth
from lines import write_blocks


def generate(path, lines):
    line = "glob_%d:\tnop\n%d:\tnop\n\t# comment %d\n\tnop\n"
    write_blocks(path, lines, 4, lambda b: line % (4 * b, (4 * b + 1) % 97, 4 * b + 2))


def branches(path, lines):
    """Lines of 16 blocks each: the beq to the end is out of reach from all
    but the last blocks and relaxes; the br reaches the next statement.
    (Long lines keep the line numbers within what a stab record holds.)"""
    line = "; ".join(["1: nop", "beq r2, r3, b_end", "br 1f"] * 16) + "\n"
    write_blocks(path, lines, 1, lambda b: line)
    with open(path, "a") as f:
        f.write("1: nop\nb_end: nop\n")


def listing(kymat):
    """-a writes its listing beside the object."""
    def make(n, tmp):
        source = os.path.join(tmp, "b.s")
        generate(source, n)
        return [kymat, "-a=" + os.path.join(tmp, "b.lst"), "-o", os.path.join(tmp, "b.o"), source]
    return make


if __name__ == "__main__":
    kymat = os.path.join(growth.arguments().bin, "kymat")
    sys.exit(growth.main([
        growth.Growth("kymat --gdwarf2", "lines", 100000,
                      bench_kymat.assemble(kymat, generate, ["--gdwarf2"])),
        growth.Growth("kymat -a", "lines", 100000, listing(kymat)),
        growth.Growth("kymat --gdwarf2 over branches", "lines", 5000,
                      bench_kymat.assemble(kymat, branches, ["--gdwarf2"])),
        growth.Growth("kymat --gstabs over branches", "lines", 5000,
                      bench_kymat.assemble(kymat, branches, ["--gstabs"])),
    ]))
