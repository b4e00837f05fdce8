"""Runs the build helpers' fuzz target for a while from a few seeds.

usage: buildtools_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

SEEDS = {
    "include": b'#include "zz.h"\n# include "sub/zz.h"\n#include <stdio.h>\n',
    "self": b'#include "./zz.h"\n#include "../zz.h"\n#include "/zz.h"\n',
    "words": b"\x04\x08\x20alpha beta gamma\n\ndelta " + b"x" * 300 + b"\n",
    "binary": b"#include\x00\"zz.h\"\xff\n#\tinclude\t\"zz.h\n",
}


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="buildtools-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        for name, data in SEEDS.items():
            with open(os.path.join(seeds, name), "wb") as fh:
                fh.write(data)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-malloc_limit_mb=256", "-max_len=65536", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seeds]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
