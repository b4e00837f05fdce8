"""Benchmark of kymat: CPU time and peak memory of assembling a generated
source grow linearly with its lines (the shared growth helper, N against 4N).

The source holds unique global labels, numbered local labels, comments and
ignored directives: it loads the symbol table and the line reader.
"""
import os
import sys

import growth


def generate(path, lines):
    with open(path, "w") as f:
        out = []
        for i in range(lines):
            k = i % 4
            if k == 0:
                out.append("glob_%d:\n" % i)
            elif k == 1:
                out.append("%d:\n" % (i % 97))
            elif k == 2:
                out.append("\t# comment %d\n" % i)
            else:
                out.append("\t.extern ext_%d\n" % i)
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def assemble(kymat, generator, options=()):
    """make() of a growth row: a source of n lines, assembled by kymat."""
    def make(n, tmp):
        source = os.path.join(tmp, "bench.s")
        generator(source, n)
        return [kymat] + list(options) + ["-o", os.path.join(tmp, "bench.o"), source]
    return make


if __name__ == "__main__":
    kymat = os.path.join(growth.arguments().bin, "kymat")
    sys.exit(growth.main([growth.Growth("kymat labels", "lines", 200000,
                                        assemble(kymat, generate))]))
