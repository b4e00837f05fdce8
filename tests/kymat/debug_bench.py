"""Benchmark of kymat's debugging and listing output: a generated source
(labels, numbered local labels, instructions, comments) assembled with
--gdwarf2 and with -a grows linearly in CPU time and memory (the shared
growth helper, N against 4N)."""
import os
import sys

import bench_kymat
import growth


def generate(path, lines):
    with open(path, "w") as f:
        out = []
        for i in range(lines):
            k = i % 4
            if k == 0:
                out.append("glob_%d:\tnop\n" % i)
            elif k == 1:
                out.append("%d:\tnop\n" % (i % 97))
            elif k == 2:
                out.append("\t# comment %d\n" % i)
            else:
                out.append("\tnop\n")
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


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
    ]))
