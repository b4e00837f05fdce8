"""peekel -g stays linear (the shared growth helper, N against 4N): many
compilation units of types, structs and functions, and one unit of many
typedefs.  kymat writes the objects from the stabs generator's sources.

usage: debug_bench.py --bin DIR"""
import os
import subprocess
import sys

import growth
import stabs_gen


def debugging(bindir, source):
    def make(n, tmp):
        src = os.path.join(tmp, "in.s")
        obj = os.path.join(tmp, "in.o")
        with open(src, "w") as f:
            f.write(source(n))
        subprocess.run([os.path.join(bindir, "kymat"), src, "-o", obj], check=True)
        return [os.path.join(bindir, "peekel"), "-g", obj]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("peekel -g units", "units", 1000, debugging(bindir, stabs_gen.units)),
        growth.Growth("peekel -g typedefs", "typedefs", 20000,
                      debugging(bindir, stabs_gen.typedefs)),
    ]))
