"""flatgen stays linear in the relocations and bytes of its input (the
shared growth helper, N against 4N), on flatfix.py executables of about 42
bytes per relocation: 50,000 relocations (2 MiB) is the starting N.  Also
prints the time of the 100,000-relocation (4 MiB) executable."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import flatfix  # noqa: E402
import growth  # noqa: E402


def converter(flatgen):
    def make(n, tmp):
        path = os.path.join(tmp, "big.elf")
        flatfix.bench_program(n).write(path)
        return [flatgen, "-o", os.path.join(tmp, "big.bflt"), path]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    make = converter(os.path.join(bindir, "flatgen"))
    growth.speed("flatgen 4 MiB", "relocations", 100000, make, bindir)
    sys.exit(growth.main([growth.Growth("flatgen", "relocations", 50000, make)]))
