"""Benchmark of kymat: CPU time and peak memory of assembling a generated
source grow linearly with its lines (the shared growth helper, N against 4N).

The source holds unique global labels, numbered local labels, comments and
ignored directives: it loads the symbol table and the line reader.
"""
import os
import sys

import growth
from lines import write_blocks


def generate(path, lines):
    line = "glob_%d:\n%d:\n\t# comment %d\n\t.extern ext_%d\n"
    write_blocks(path, lines, 4, lambda b: line % (4 * b, (4 * b + 1) % 97, 4 * b + 2, 4 * b + 3))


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
