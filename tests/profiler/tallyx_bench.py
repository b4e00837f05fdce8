"""tallyx stays linear (the shared growth helper, N against 4N): the call
graph of a chain of functions f(i) -> f(i+1), of one ring through all
functions with as many random arcs inside it, of random graphs of four arcs
per function, and -l over .text of one instruction per line in
64-instruction functions (kymat --gdwarf2, vork).

usage: tallyx_bench.py --bin DIR"""
import os
import random
import sys

import growth
import tallyx_fixtures as fx
from gmonbuild import Gmon


def chain(tallyx):
    def make(n, tmp):
        src = "\t.text\n" + "".join("\t.global f%d\nf%d:\tret\n" % (i, i) for i in range(n))
        fx.link(tmp, "c.exe", {"c.s": src})
        g = Gmon().hist(0x1000, 0x1000 + 4 * n, [1] * max(1, n // 4))
        for i in range(n - 1):
            g.arc(0x1000 + 4 * i, 0x1004 + 4 * i, 1)
        g.write(os.path.join(tmp, "c.gmon"))
        return [tallyx, "-b", "-q", os.path.join(tmp, "c.exe"), os.path.join(tmp, "c.gmon")]
    return make


def graph(tallyx, arcs):
    """A program of n functions and the arcs that arcs(n, rng) gives."""
    def make(n, tmp):
        src = "\t.text\n" + "".join("\t.global f%d\nf%d:\tret\n" % (i, i) for i in range(n))
        fx.link(tmp, "g.exe", {"g.s": src})
        g = Gmon().hist(0x1000, 0x1000 + 4 * n, [1] * max(1, n // 4))
        for a, b in arcs(n, random.Random(n)):
            g.arc(0x1000 + 4 * a, 0x1000 + 4 * b, 1)
        g.write(os.path.join(tmp, "g.gmon"))
        return [tallyx, "-b", "-q", os.path.join(tmp, "g.exe"), os.path.join(tmp, "g.gmon")]
    return make


def ring(n, rng):
    """One cycle through every function, and n arcs between random members."""
    return ([(i, (i + 1) % n) for i in range(n)]
            + [(rng.randrange(n), rng.randrange(n)) for _ in range(n)])


def random_arcs(n, rng):
    return [(rng.randrange(n), rng.randrange(n)) for _ in range(4 * n)]


def lines(tallyx):
    def make(kib, tmp):
        units = kib * 1024 // 256
        src = "\t.text\n" + "".join("\t.global f%d\nf%d:\n" % (u, u) + "\tnop\n" * 63 + "\tret\n"
                                    for u in range(units))
        fx.link(tmp, "l.exe", {"l.s": src}, debug=True)
        g = Gmon().hist(0x1000, 0x1000 + kib * 1024, [1] * (kib * 256))
        for u in range(units - 1):
            g.arc(0x1000 + 256 * u + 8, 0x1000 + 256 * (u + 1), 1)
        g.write(os.path.join(tmp, "l.gmon"))
        return [tallyx, "-l", "-b", os.path.join(tmp, "l.exe"), os.path.join(tmp, "l.gmon")]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    os.environ["TALLYX_BIN"] = bindir
    tallyx = os.path.join(bindir, "tallyx")
    sys.exit(growth.main([
        growth.Growth("tallyx -q on a call chain", "functions", 20000, chain(tallyx)),
        growth.Growth("tallyx -q on a ring with random arcs inside", "functions", 5000,
                      graph(tallyx, ring)),
        growth.Growth("tallyx -q on random graphs of 4 arcs per function", "functions", 5000,
                      graph(tallyx, random_arcs)),
        growth.Growth("tallyx -l", "KiB of .text", 16, lines(tallyx)),
    ]))
