"""Runs the transel fuzz target for a while, seeded with objects, archives,
list files and redefinition files.

usage: transel_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

import peekel_fixtures as fx
from arbuild import Archive
from transel_util import s_object


def seeds():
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


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="transel-fuzz-") as tmp:
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for name, data in seeds().items():
            with open(os.path.join(seed_dir, name), "wb") as fh:
                fh.write(data)
        # A fatal message (an exception here) leaves open what a real run
        # frees by exiting: leaks are not counted.
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-max_len=65536", "-close_fd_mask=3", "-detect_leaks=0",
               "-print_final_stats=1", "-artifact_prefix=" + os.getcwd() + "/", corpus, seed_dir]
        env = dict(os.environ)
        env["ASAN_OPTIONS"] = "detect_leaks=0"
        env["TRANSEL_FUZZ_DIR"] = tmp
        return subprocess.call(cmd, env=env)


if __name__ == "__main__":
    sys.exit(main())
