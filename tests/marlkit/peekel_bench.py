"""peekel stays linear (the shared growth helper, N against 4N): -d over
.text with one function symbol per 64 bytes, and -t over many symbols.

usage: peekel_bench.py --bin DIR"""
import os
import sys

import growth
import peekel_fixtures as fx
from elfbuild import Elf


def code_object(size):
    e = Elf()
    pattern = fx.words(fx.NOP, 0x00800034, 0xD8800217, fx.RET)
    text = e.add_section(".text", type=1, flags=6, align=4, data=pattern * (size // 16))
    for i in range(size // 64):
        e.add_symbol("f%d" % i, value=i * 64, size=64, bind=1, type=2, section=text)
    return e.build()


def symbol_object(count):
    e = Elf()
    data = e.add_section(".data", type=1, flags=3, align=4, data=b"\0" * 4096)
    for i in range(count):
        e.add_symbol("s%d" % i, value=i % 4096, size=4, bind=1, type=1, section=data)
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
