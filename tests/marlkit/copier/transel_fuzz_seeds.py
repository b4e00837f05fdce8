"""Seeds of the transel fuzz target (tests/fuzz/fuzzrun.py): objects,
archives, list files and redefinition files."""
import peekel_fixtures as fx
from arbuild import Archive
from transel_util import s_object


def seeds(tmp, args):
    out = {"t.o": fx.t_o(), "c.o": fx.c_o(), "s.o": s_object(), "d.o": fx.d_o()}
    a = Archive()
    a.add("a.o", fx.t_o())
    a.add("a.o", fx.c_o())
    out["lib.a"] = a.build()
    for i, (name, data) in enumerate(fx.crafted()):
        out["crafted%d" % i] = data
    # The first byte picks the mode: 0-1 copy, 2 list file, 3 redefinitions.
    seeds = {}
    for name, data in out.items():
        seeds[name] = b"\0" + data
        seeds[name + "-strip"] = b"\1" + data
    seeds["list"] = b"\2foo1\n# c\n\nfoo2 extra\r\nbar\r"
    seeds["redef"] = b"\3foo1 qux # c\n  x\n#\nfoo2\tzz\r\na b\rc"
    return seeds


# A fatal message (an exception here) leaves open what a real run frees by
# exiting: leaks are not counted.
OPTIONS = ["-max_len=65536", "-close_fd_mask=3", "-detect_leaks=0"]


def environ(tmp, args):
    return {"ASAN_OPTIONS": "detect_leaks=0", "TRANSEL_FUZZ_DIR": tmp}
