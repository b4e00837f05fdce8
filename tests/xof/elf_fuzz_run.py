"""Runs the ELF reader fuzz target for a while, seeded with the ELF fixtures.

usage: elf_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

import elf_fixtures


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="elf-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        for name, fn in elf_fixtures.FIXTURES.items():
            with open(os.path.join(seeds, name), "wb") as fh:
                fh.write(fn())
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-malloc_limit_mb=256", "-max_len=65536", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seeds]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
