"""Runs a flat tool's fuzz target for a while, seeded with flatfix.py's
executables (flatgen) or flat files (flatedit).

usage: flat_fuzz_run.py FUZZER flatgen|flatedit SECONDS"""
import os
import subprocess
import sys
import tempfile

import flatfix
from flatread import make_flat


def seeds(kind):
    if kind == "flatgen":
        return {name: fn().build() for name, fn in flatfix.FIXTURES.items()}
    body = bytes(range(256)) * 2
    return {"plain": make_flat(body, [0x40000008, 0x24], data_start=0x140),
            "gzip": make_flat(b"\x1f\x8b\x08\x00" + bytes(40), flags=5, data_start=0x400),
            "gzdata": make_flat(body, flags=9, data_start=0x100),
            "low": make_flat(body, data_start=0x10)}


def main():
    fuzzer, kind, seconds = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory(prefix=kind + "-fuzz-") as tmp:
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for name, data in seeds(kind).items():
            with open(os.path.join(seed_dir, name), "wb") as fh:
                fh.write(data)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-malloc_limit_mb=256", "-max_len=65536", "-close_fd_mask=2",
               "-print_final_stats=1", "-artifact_prefix=" + os.getcwd() + "/", corpus, seed_dir]
        return subprocess.call(cmd, env=dict(os.environ, FLAT_FUZZ_TMP=tmp))


if __name__ == "__main__":
    sys.exit(main())
