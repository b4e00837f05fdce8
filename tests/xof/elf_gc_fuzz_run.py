"""Runs the section-removal and relaxation fuzz target for a while, seeded
with the relaxation fixtures, the ELF link fixtures and kymat objects.

usage: elf_gc_fuzz_run.py FUZZER SECONDS KYMAT"""
import os
import subprocess
import sys
import tempfile

import elf_link_fixtures
import relax_gc_fixtures
from elf_link_fuzz_run import fixed_object

SOURCES = {
    "kept": '.section .text.keep,"ax"\n.global keep\nkeep: call used\n br far\n'
            ' beq r2, r3, keep\n blt r2, r3, far\n'
            '.section .text.used,"ax"\nused: ret\nfar: nop\n'
            '.section .text.dead,"ax"\ndead: call used\n',
    "groups": '.global keep\n.section gtext,"axG",@progbits,grp,comdat\nkeep: ret\n'
              '.section gdata,"awG",@progbits,grp,comdat\n .word keep\n',
    "vtable": '.section .text.keep,"ax"\n.global keep\nkeep: movhi r3, %hiadj(vt)\n'
              ' .vtable_entry vt, 4\n.data\n.global vt\n.type vt, @object\n.size vt, 8\n'
              'vt: .vtable_inherit vt, 0\n .word f0, f1\n'
              '.section .text.f0,"ax"\nf0: ret\n.section .text.f1,"ax"\nf1: ret\n',
}


def main():
    fuzzer, seconds, kymat = sys.argv[1], sys.argv[2], sys.argv[3]
    with tempfile.TemporaryDirectory(prefix="elf-gc-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        for module in (elf_link_fixtures, relax_gc_fixtures):
            for name, fn in module.FIXTURES.items():
                with open(os.path.join(seeds, name), "wb") as fh:
                    fh.write(fn())
        for name, text in SOURCES.items():
            src = os.path.join(tmp, name + ".s")
            with open(src, "w") as fh:
                fh.write(text)
            if subprocess.call([kymat, "--relax-all", "-o", os.path.join(seeds, name), src]):
                return 1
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
