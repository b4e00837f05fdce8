"""Runs the ELF linker fuzz target for a while, seeded with the ELF link fixtures.

usage: elf_link_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile

import elf_link_fixtures
from elfbuild import Elf

AX, WA = 6, 3


def fixed_object():
    """The object every input is linked with: a call out, a GP load, data."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=bytes(12))
    e.add_section(".data", flags=WA, align=4, data=bytes(8))
    e.add_section(".sdata", flags=WA, align=4, data=bytes(4))
    e.add_symbol("_start", bind=1, type=2, section=".text")
    e.add_symbol("_gp", value=0, bind=1, section=".sdata")
    foo = e.add_symbol("foo", bind=1)
    val = e.add_symbol("val", size=4, bind=1, type=1, section=".data")
    e.add_rela(".text", 0, sym=foo, type=4)
    e.add_rela(".text", 4, sym=val, type=15)
    e.add_rela(".text", 8, sym=val, type=11, addend=4)
    return e.build()


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="elf-link-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        for name, fn in elf_link_fixtures.FIXTURES.items():
            with open(os.path.join(seeds, name), "wb") as fh:
                fh.write(fn())
        fixed = os.path.join(tmp, "fixed.o")
        with open(fixed, "wb") as fh:
            fh.write(fixed_object())
        env = dict(os.environ, ELF_LINK_FUZZ_FIXED=fixed)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-malloc_limit_mb=256", "-max_len=65536", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seeds]
        return subprocess.call(cmd, env=env)


if __name__ == "__main__":
    sys.exit(main())
