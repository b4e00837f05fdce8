"""Runs the librarian-script scanner fuzz target for a while, seeded with
small scripts.

usage: libscript_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

SEEDS = [
    b"create lib.a\naddmod a.o,b.o\nsave\nend\n",
    b"OPEN lib.a\nADDLIB other.a (x.o y.o)\nDIRECTORY lib.a (a.o) out.txt\n",
    b"* comment\n; comment\naddmod a.o +\nb.o\n\tlist\n",
    b"Open lib.a\nhelp\nADDLIBX\n",
]


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="libscript-fuzz-") as tmp:
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for i, data in enumerate(SEEDS):
            with open(os.path.join(seed_dir, "s%d" % i), "wb") as fh:
                fh.write(data)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-max_len=4096", "-print_final_stats=1", "-artifact_prefix=" + tmp + "/",
               corpus, seed_dir]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
