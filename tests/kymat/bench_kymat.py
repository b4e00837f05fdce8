"""Benchmark of kymat: CPU time and peak memory of assembling a generated
source grow linearly with its lines (the shared growth helper, N against 4N).

The first source holds unique global labels, numbered local labels,
comments and ignored directives: it loads the symbol table and the line
reader.  The others load the section lookups: one section per function
(as compilers write with -ffunction-sections), one COMDAT group per
function, a .pushsection/.popsection pair around each datum, and one
subsection number per instruction.  Two more load relaxation through equate
chains: branches, and LEB128 differences, each through two levels.

A speed row assembles 80,000 function sections and prints its CPU time
against the target of 1 s; it fails over 3 s at idle speed (a busy machine
slows every CPU second: the time is judged after scaling it by how much
slower than on an idle machine a fixed reference work ran meanwhile).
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


def sections(path, count):
    write_blocks(path, 2 * count, 2,
                 lambda b: '.section .text.function_name_%d,"ax",@progbits\n\tnop\n' % b)


def groups(path, count):
    write_blocks(path, 2 * count, 2,
                 lambda b: '.section .func.f%d,"axG",@progbits,g%d,comdat\n\tnop\n' % (b, b))


def pushed(path, count):
    write_blocks(path, 4 * count, 4,
                 lambda b: '.pushsection .data.d%d,"aw",@progbits\n\t.long %d\n'
                           '.popsection\n\tnop\n' % (b, b))


def subsections(path, count):
    write_blocks(path, 2 * count, 2, lambda b: ".subsection %d\n\tnop\n" % b)


def chained_branches(path, lines):
    write_blocks(path, lines, 5, lambda b: "l%d:\tnop\ne%d = l%d + 4\nf%d = e%d\n\tbr f%d\n\tnop\n"
                 % (b, b, b, b, b, b))


def chained_leb128(path, lines):
    write_blocks(path, lines, 4, lambda b: "d%d:\t.byte 1\ne%d = d%d + 200\nf%d = e%d\n\t.uleb128 f%d - d%d\n"
                 % (b, b, b, b, b, b, b))


def forward_sections(path, count):
    """Each section starts with a label named before (a forward reference),
    so the label is far back in the symbol chain when its code aligns it."""
    with open(path, "w") as f:
        f.write("".join("\t.long f%d\n" % b for b in range(count)))
        f.write("".join('.section .text.f%d,"ax",@progbits\nf%d:\tnop\n' % (b, b)
                        for b in range(count)))


def forward_odd_labels(path, count):
    """One section: odd data before each forward-referenced label."""
    with open(path, "w") as f:
        f.write("\t.data\n" + "".join("\t.long g%d\n" % b for b in range(count)) + "\t.text\n")
        f.write("".join("\t.byte 1\ng%d:\tnop\n" % b for b in range(count)))


SECTIONS = 80000
TARGET_SECONDS = 1.0
LIMIT_SECONDS = 3.0


def sections_speed(kymat, bindir):
    """Failure texts of the speed row (best of five runs)."""
    name = "kymat %d sections" % SECTIONS
    result = growth.speed(name, "sections", SECTIONS, assemble(kymat, sections), bindir,
                          reference=True)
    idle_seconds = result.seconds / result.slowdown
    print("%s: %.3f s CPU, %.3f s at idle speed (target %.1f s, fails over %.1f s)"
          % (name, result.seconds, idle_seconds, TARGET_SECONDS, LIMIT_SECONDS))
    if idle_seconds > LIMIT_SECONDS:
        return ["%s: %.3f s CPU at idle speed, over %.1f s" % (name, idle_seconds, LIMIT_SECONDS)]
    return []


def main():
    bindir = growth.arguments().bin
    kymat = os.path.join(bindir, "kymat")
    status = growth.main([
        growth.Growth("kymat labels", "lines", 200000, assemble(kymat, generate)),
        growth.Growth("kymat sections", "sections", 20000, assemble(kymat, sections)),
        growth.Growth("kymat groups", "groups", 10000, assemble(kymat, groups)),
        growth.Growth("kymat pushed sections", "pairs", 20000, assemble(kymat, pushed)),
        growth.Growth("kymat subsections", "subsections", 50000, assemble(kymat, subsections)),
        growth.Growth("kymat branches through equate chains", "lines", 100000, assemble(kymat, chained_branches)),
        growth.Growth("kymat LEB128 through equate chains", "lines", 100000, assemble(kymat, chained_leb128)),
        growth.Growth("kymat forward-referenced labels starting sections", "sections", 20000,
                      assemble(kymat, forward_sections)),
        growth.Growth("kymat forward-referenced labels after odd data", "labels", 50000,
                      assemble(kymat, forward_odd_labels)),
    ])
    failures = sections_speed(kymat, bindir)
    for f in failures:
        print("FAIL " + f)
    return 1 if status or failures else 0


if __name__ == "__main__":
    sys.exit(main())
