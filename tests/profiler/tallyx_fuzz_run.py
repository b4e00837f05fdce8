"""Runs the tallyx fuzz target for a while against t.exe, seeded with data
files of every layout.

usage: tallyx_fuzz_run.py FUZZER SECONDS BINDIR"""
import os
import subprocess
import sys
import tempfile

import tallyx_fixtures as fx
from gmonbuild import Gmon


def seeds():
    g4 = fx.gmon().blocks([(0x1008, 7), (0x100c, 3)])
    v0 = Gmon(version=0).hist(0x1000, 0x1024, fx.BINS).tag(
        2, b"\1\0\0\0" + b"x\0" + b"\7\0\0\0\x08\x10\0\0" + b"t.s\0main\0" + b"\6\0\0\0")
    return {"g1": fx.g1(), "g1b": fx.g1b(), "g4": g4.build(), "v0": v0.build(),
            "bsd": fx.gmon(layout="bsd").build(), "g2": fx.gmon(arcs=fx.G2_ARCS).build(),
            "g3": fx.gmon(arcs=fx.G3_ARCS).build()}


def main():
    fuzzer, seconds, bindir = sys.argv[1], sys.argv[2], sys.argv[3]
    os.environ["TALLYX_BIN"] = bindir
    with tempfile.TemporaryDirectory(prefix="tallyx-fuzz-") as tmp:
        fx.link(tmp, "t.exe", {"t.s": fx.T_S})
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for name, data in seeds().items():
            fx.write(seed_dir, name, data)
        env = dict(os.environ, TALLYX_FUZZ_EXE=os.path.join(tmp, "t.exe"))
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-max_len=65536", "-close_fd_mask=2", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seed_dir]
        return subprocess.call(cmd, env=env)


if __name__ == "__main__":
    sys.exit(main())
