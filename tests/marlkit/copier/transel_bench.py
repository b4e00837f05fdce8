"""transel stays linear (the shared growth helper, N against 4N):
--strip-symbols with N names over an object of N symbols, and under -w
--localize-symbols and --strip-symbols with N plain names and a few patterns.

usage: transel_bench.py --bin DIR"""
import os
import sys

import growth
from elfbuild import Elf
from symbols import add_symbols


def object_of(n, tmp):
    """in.o in tmp, an object of n data symbols s0, s1, ..."""
    e = Elf()
    data = e.add_section(".data", type=1, flags=3, align=4, data=b"\0" * 4096)
    add_symbols(e, ["s%d" % i for i in range(n)], (i % 4096 for i in range(n)), 4, 1, 1, data)
    with open(os.path.join(tmp, "in.o"), "wb") as f:
        f.write(e.build())


def strip_symbols(transel):
    def make(n, tmp):
        object_of(n, tmp)
        with open(os.path.join(tmp, "list.txt"), "w") as f:
            # Every other name is one the object holds.
            f.write("".join("s%d\n" % (2 * i) if i % 2 else "x%d\n" % i for i in range(n)))
        return [transel, "--strip-symbols", os.path.join(tmp, "list.txt"),
                os.path.join(tmp, "in.o"), os.path.join(tmp, "out.o")]
    return make


def wildcard_list(transel, option):
    def make(n, tmp):
        object_of(n, tmp)
        with open(os.path.join(tmp, "list.txt"), "w") as f:
            # Plain names, every other one the object holds, and patterns
            # that match none of them.
            f.write("zz*\n!s*\nq?q\n[xy]9*\n")
            f.write("".join("s%d\n" % (2 * i) if i % 2 else "x%d\n" % i for i in range(n)))
        return [transel, "-w", option, os.path.join(tmp, "list.txt"),
                os.path.join(tmp, "in.o"), os.path.join(tmp, "out.o")]
    return make


if __name__ == "__main__":
    transel = os.path.join(growth.arguments().bin, "transel")
    sys.exit(growth.main([
        growth.Growth("transel --strip-symbols", "symbols", 100000, strip_symbols(transel)),
        growth.Growth("transel -w --localize-symbols", "symbols", 100000,
                      wildcard_list(transel, "--localize-symbols")),
        growth.Growth("transel -w --strip-symbols", "symbols", 100000,
                      wildcard_list(transel, "--strip-symbols")),
    ]))
