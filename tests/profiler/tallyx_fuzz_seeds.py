"""Seeds of the tallyx fuzz target (tests/fuzz/fuzzrun.py): data files of
every layout, read against t.exe, which the kit's tools in the folder given
as the argument link."""
import os

import tallyx_fixtures as fx
from gmonbuild import Gmon


def seeds(tmp, args):
    g4 = fx.gmon().blocks([(0x1008, 7), (0x100c, 3)])
    v0 = Gmon(version=0).hist(0x1000, 0x1024, fx.BINS).tag(
        2, b"\1\0\0\0" + b"x\0" + b"\7\0\0\0\x08\x10\0\0" + b"t.s\0main\0" + b"\6\0\0\0")
    return {"g1": fx.g1(), "g1b": fx.g1b(), "g4": g4.build(), "v0": v0.build(),
            "bsd": fx.gmon(layout="bsd").build(), "g2": fx.gmon(arcs=fx.G2_ARCS).build(),
            "g3": fx.gmon(arcs=fx.G3_ARCS).build()}


OPTIONS = ["-max_len=65536", "-close_fd_mask=2"]


def environ(tmp, args):
    os.environ["TALLYX_BIN"] = args[0]
    fx.link(tmp, "t.exe", {"t.s": fx.T_S})
    return {"TALLYX_BIN": args[0], "TALLYX_FUZZ_EXE": os.path.join(tmp, "t.exe")}
