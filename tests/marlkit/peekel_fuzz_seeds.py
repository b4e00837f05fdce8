"""Seeds of the peekel fuzz target (tests/fuzz/fuzzrun.py): the fixture files."""
import peekel_fixtures as fx
from arbuild import Archive


def seeds(tmp, args):
    out = {"t.o": fx.t_o(), "c.o": fx.c_o(), "r.o": fx.empty_rela(), "d.o": fx.d_o(),
           "s.o": fx.stabs(), "x": fx.exec_file(),
           "z.o": fx.code(fx.words(fx.NOP, 0, 0, 0, fx.RET))}
    a = Archive()
    a.add("a.o", fx.t_o())
    a.add("x.txt", b"text\n")
    out["lib.a"] = a.build()
    for i, (name, data) in enumerate(fx.crafted()):
        out["crafted%d" % i] = data
    return out


OPTIONS = ["-max_len=65536", "-close_fd_mask=2"]
