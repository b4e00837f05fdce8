"""Seeds of the librarian-script scanner fuzz target (tests/fuzz/fuzzrun.py):
small scripts."""

SEEDS = [
    b"create lib.a\naddmod a.o,b.o\nsave\nend\n",
    b"OPEN lib.a\nADDLIB other.a (x.o y.o)\nDIRECTORY lib.a (a.o) out.txt\n",
    b"* comment\n; comment\naddmod a.o +\nb.o\n\tlist\n",
    b"Open lib.a\nhelp\nADDLIBX\n",
]


OPTIONS = ["-max_len=4096"]


def seeds(tmp, args):
    return {"s%d" % i: data for i, data in enumerate(SEEDS)}
