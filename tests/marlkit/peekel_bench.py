"""peekel stays linear (the shared growth helper, N against 4N): -d over
.text with one function symbol per 64 bytes, and -t over many symbols.

usage: peekel_bench.py --bin DIR"""
import os
import sys

import growth
import peekel_fixtures as fx
from elfbuild import Elf
from symbols import add_symbols


def code_object(size):
    e = Elf()
    pattern = fx.words(fx.NOP, 0x00800034, 0xD8800217, fx.RET)
    text = e.add_section(".text", type=1, flags=6, align=4, data=pattern * (size // 16))
    count = size // 64
    add_symbols(e, ["f%d" % i for i in range(count)], range(0, count * 64, 64), 64, 1, 2, text)
    return e.build()


def symbol_object(count):
    e = Elf()
    data = e.add_section(".data", type=1, flags=3, align=4, data=b"\0" * 4096)
    add_symbols(e, ["s%d" % i for i in range(count)], (i % 4096 for i in range(count)), 4, 1, 1,
                data)
    return e.build()


def dump(peekel, option, make_object):
    def make(n, tmp):
        path = os.path.join(tmp, "in.o")
        with open(path, "wb") as f:
            f.write(make_object(n))
        return [peekel, option, path]
    return make


if __name__ == "__main__":
    peekel = os.path.join(growth.arguments().bin, "peekel")
    sys.exit(growth.main([
        growth.Growth("peekel -d", "bytes", 1 << 18, dump(peekel, "-d", code_object)),
        growth.Growth("peekel -t", "symbols", 100000, dump(peekel, "-t", symbol_object)),
    ]))
