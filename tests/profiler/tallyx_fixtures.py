"""Fixtures of the tallyx tests: the little program t.s linked at 0x1000 by
kymat and vork, and profile data files written with gmonbuild."""
import os
import subprocess

from gmonbuild import Gmon

T_S = ("\t.text\n\t.global _start\n_start:\tcall main\n\tbr _start\n\t.global main\n"
       "main:\tcall a\n\tcall b\n\tret\n\t.global a\na:\tret\n\tnop\nb:\tret\n\tnop\n")
T_LD = "SECTIONS { .text 0x1000 : { *(.text) } }\n"

BINS = [0, 0, 0, 30, 0, 20, 0, 0, 10]
G1_ARCS = [(0x1000, 0x1008, 1), (0x1008, 0x1014, 2), (0x100c, 0x101c, 4)]
G2_ARCS = [(0x1000, 0x1008, 1), (0x1008, 0x1014, 1), (0x1014, 0x101c, 2), (0x101c, 0x1014, 1)]
G3_ARCS = [(0x1000, 0x1008, 1), (0x1008, 0x1014, 3), (0x1014, 0x1014, 5)]


def bindir():
    return os.environ["TALLYX_BIN"]


def run(d, *argv):
    subprocess.run([os.path.join(bindir(), argv[0])] + list(argv[1:]), cwd=d, check=True)


def write(d, name, data):
    mode = "wb" if isinstance(data, bytes) else "w"
    with open(os.path.join(d, name), mode) as fh:
        fh.write(data)


def link(d, exe, sources, debug=False):
    """Assemble the sources ({path: text}) and link them into `exe` at 0x1000
    in the directory d."""
    objs = []
    for i, (path, text) in enumerate(sources.items()):
        full = os.path.join(d, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        write(d, path, text)
        obj = "%s.%d.o" % (exe, i)
        run(d, "kymat", *(["--gdwarf2"] if debug else []), "-o", obj, path)
        objs.append(obj)
    write(d, exe + ".ld", T_LD)
    run(d, "vork", "-T", exe + ".ld", "-o", exe, *objs)


def gmon(bins=BINS, arcs=G1_ARCS, low=0x1000, high=0x1024, layout="tagged", rate=100, hist=True):
    g = Gmon(layout=layout)
    if hist:
        g.hist(low, high, bins, rate=rate)
    for a in arcs:
        g.arc(*a)
    return g


def g1():
    return gmon().build()


def g1b():
    return gmon(layout="bsd44").build()
