"""transel --debugging and peekel -e stay linear (the shared growth helper, N
against 4N) over many compilation units from the stabs generator.

usage: transel_debugging_bench.py --bin DIR"""
import os
import subprocess
import sys

import growth
import stabs_gen


def units(bindir, argv, source=stabs_gen.units, copied=False):
    def make(n, tmp):
        src = os.path.join(tmp, "in.s")
        obj = os.path.join(tmp, "in.o")
        with open(src, "w") as f:
            f.write(source(n))
        subprocess.run([os.path.join(bindir, "kymat"), src, "-o", obj], check=True)
        if copied:
            # The copy is one unit that holds every unit's files.
            subprocess.run([os.path.join(bindir, "transel"), "--debugging", obj,
                            os.path.join(tmp, "copy.o")], check=True)
        return [os.path.join(bindir, argv[0])] + [a.replace("@", tmp) for a in argv[1:]]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("transel --debugging units", "units", 1000,
                      units(bindir, ["transel", "--debugging", "@/in.o", "@/out.o"])),
        growth.Growth("peekel -e units", "units", 1000, units(bindir, ["peekel", "-e", "@/in.o"])),
        growth.Growth("peekel -g of a copy of units with headers", "units", 2000,
                      units(bindir, ["peekel", "-g", "@/copy.o"], stabs_gen.headed_units, True)),
        growth.Growth("transel --debugging of a copy of units with headers", "units", 2000,
                      units(bindir, ["transel", "--debugging", "@/copy.o", "@/again.o"],
                            stabs_gen.headed_units, True)),
    ]))
