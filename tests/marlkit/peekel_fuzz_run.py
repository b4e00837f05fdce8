"""Runs the peekel fuzz target for a while, seeded with the fixture files.

usage: peekel_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

import peekel_fixtures as fx
from arbuild import Archive


def seeds():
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


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="peekel-fuzz-") as tmp:
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for name, data in seeds().items():
            with open(os.path.join(seed_dir, name), "wb") as fh:
                fh.write(data)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-max_len=65536", "-close_fd_mask=2", "-print_final_stats=1", "-artifact_prefix=" + os.getcwd() + "/",
               corpus, seed_dir]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
