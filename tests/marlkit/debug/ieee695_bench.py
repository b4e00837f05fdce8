"""The IEEE-695 writer and reader stay linear in the number of compilation
units (the shared growth helper, N against 4N): kymat writes objects from
the stabs generator's units, and of its units that declare one tag and one
typedef name with different types each, an anonymous enum each or an array
each (all global types, which every module reads through), and the test
driver writes their model as IEEE-695 records and reads them back.

usage: ieee695_bench.py --bin DIR"""
import os
import subprocess
import sys

import growth
import stabs_gen


def driver(bindir, source=stabs_gen.units):
    def make(n, tmp):
        src = os.path.join(tmp, "in.s")
        obj = os.path.join(tmp, "in.o")
        with open(src, "w") as f:
            f.write(source(n))
        subprocess.run([os.path.join(bindir, "kymat"), src, "-o", obj], check=True)
        return [os.path.join(bindir, "ieee695_driver"), obj, os.path.join(tmp, "out.o")]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("IEEE-695 driver units", "units", 1000, driver(bindir)),
        growth.Growth("IEEE-695 driver one tag, different bodies", "units", 2000,
                      driver(bindir, stabs_gen.tag_units)),
        growth.Growth("IEEE-695 driver anonymous enums", "units", 2000,
                      driver(bindir, stabs_gen.enum_units)),
        growth.Growth("IEEE-695 driver arrays", "units", 2000,
                      driver(bindir, stabs_gen.array_units)),
    ]))
