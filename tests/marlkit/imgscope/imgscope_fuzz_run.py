"""Runs the imgscope fuzz target for a while, seeded with the fixture files.

usage: imgscope_fuzz_run.py FUZZER SECONDS
Each seed is written once per option byte (0-7: -D, -W and interpreted
frames on or off)."""
import os
import subprocess
import sys
import tempfile

import imgscope_dwarf_e2e
import imgscope_fixtures


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="imgscope-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        seeds_by_name = dict(imgscope_fixtures.all_fixtures())
        seeds_by_name.update(imgscope_dwarf_e2e.seed_files())
        for name, data in seeds_by_name.items():
            for opt in range(8):
                with open(os.path.join(seeds, "%s.%d" % (name, opt)), "wb") as fh:
                    fh.write(bytes([opt]) + data)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-max_len=65536", "-print_final_stats=1", "-artifact_prefix=" + os.getcwd() + "/",
               corpus, seeds]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
