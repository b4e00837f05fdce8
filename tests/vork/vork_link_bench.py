"""Benchmark of vork's link: CPU time and peak memory of linking N kymat
objects (100 global functions each, calling the next object's functions, and
a .data table of 100 words naming the previous object's) grow linearly with
N: with the built-in script, with --cref, with a map (-M), and with the objects as members of
one archive pulled in member order (the shared growth helper, N against 4N)."""
import atexit
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

import growth

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vork_arfix import write_archive  # noqa: E402

FUNCTIONS = 100


def source(i, n):
    nxt, prev = (i + 1) % n, (i - 1) % n
    lines = ["\t.text\n"]
    for k in range(FUNCTIONS):
        lines.append("\t.global f%d_%d\nf%d_%d:\tcall f%d_%d\n\tret\n" % (i, k, i, k, nxt, k))
    lines.append("\t.data\n")
    lines += ["\t.long f%d_%d\n" % (prev, k) for k in range(FUNCTIONS)]
    return "".join(lines)


# Objects are assembled once per size and shared by the rows.
CACHE = tempfile.mkdtemp(prefix="vork-bench-")
atexit.register(shutil.rmtree, CACHE, True)


def objects(bindir, _tmp, n):
    tmp = os.path.join(CACHE, str(n))
    if os.path.isdir(tmp):
        return os.path.join(tmp, "start.o"), [os.path.join(tmp, "o%d.o" % i) for i in range(n)]
    os.makedirs(tmp)

    def assemble(i):
        s = os.path.join(tmp, "o%d.s" % i)
        with open(s, "w") as f:
            f.write(source(i, n))
        subprocess.check_call([os.path.join(bindir, "kymat"), "-o", s[:-2] + ".o", s])
        return s[:-2] + ".o"

    # Making the inputs is not what is measured: use every core for it.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        paths = list(pool.map(assemble, range(n)))
    start = os.path.join(tmp, "start.s")
    with open(start, "w") as f:
        f.write("\t.global _start\n_start:\tcall f0_0\n")
    subprocess.check_call([os.path.join(bindir, "kymat"), "-o", start[:-2] + ".o", start])
    return start[:-2] + ".o", paths


def link(bindir, extra=(), archive=False):
    def make(n, tmp):
        start, objs = objects(bindir, tmp, n)
        out = os.path.join(tmp, "p")
        vork = os.path.join(bindir, "vork")
        if archive:
            lib = os.path.join(tmp, "libbench.a")
            write_archive(lib, objs)
            return [vork, "-o", out, start, lib]
        return [vork, "-o", out] + list(extra) + [start] + objs
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("vork link", "objects", 100, link(bindir)),
        growth.Growth("vork link --cref", "objects", 100, link(bindir, ["--cref"])),
        growth.Growth("vork link -M", "objects", 100, link(bindir, ["-M"])),
        growth.Growth("vork link of archive members", "objects", 100,
                      link(bindir, archive=True)),
    ]))
