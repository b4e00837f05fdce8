"""peekel -g stays linear (the shared growth helper, N against 4N): many
compilation units of types, structs and functions, and one unit of many
typedefs; and peekel -g, peekel -e and transel --debugging over many units
that declare one struct tag with a different body each (their identities
are looked up among the earlier bodies of the tag).  kymat writes the
objects from the stabs generator's sources.

usage: debug_bench.py --bin DIR"""
import os
import subprocess
import sys

import growth
import stabs_gen


def debugging(bindir, source, program=("peekel", "-g")):
    def make(n, tmp):
        src = os.path.join(tmp, "in.s")
        obj = os.path.join(tmp, "in.o")
        with open(src, "w") as f:
            f.write(source(n))
        subprocess.run([os.path.join(bindir, "kymat"), src, "-o", obj], check=True)
        argv = [os.path.join(bindir, program[0])] + list(program[1:]) + [obj]
        return argv + [os.path.join(tmp, "out.o")] if program[0] == "transel" else argv
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("peekel -g units", "units", 1000, debugging(bindir, stabs_gen.units)),
        growth.Growth("peekel -g typedefs", "typedefs", 20000,
                      debugging(bindir, stabs_gen.typedefs)),
        growth.Growth("peekel -g one tag, different bodies", "units", 2000,
                      debugging(bindir, stabs_gen.tag_units)),
        growth.Growth("peekel -e one tag, different bodies", "units", 2000,
                      debugging(bindir, stabs_gen.tag_units, ("peekel", "-e"))),
        growth.Growth("transel --debugging one tag, different bodies", "units", 2000,
                      debugging(bindir, stabs_gen.tag_units, ("transel", "--debugging"))),
    ]))
