"""peekel's running time grows linearly: -d on 1 MiB and 2 MiB of .text
(one function symbol per 64 bytes) and -t on 0.5M and 1M symbols; the larger
input may take at most 2.5 times as long as the smaller.

usage: peekel_bench.py --bin DIR"""
import os
import subprocess
import sys
import tempfile
import time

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


def run_time(peekel, args, path):
    best = None
    for _ in range(3):
        start = time.perf_counter()
        subprocess.run([peekel] + args + [path], stdout=subprocess.DEVNULL, check=True)
        took = time.perf_counter() - start
        best = took if best is None else min(best, took)
    return best


def main():
    peekel = os.path.join(sys.argv[sys.argv.index("--bin") + 1], "peekel")
    failed = False
    with tempfile.TemporaryDirectory(prefix="peekel-bench-") as tmp:
        for what, args, make, small, large in [
            ("-d", ["-d"], code_object, 1 << 20, 2 << 20),
            ("-t", ["-t"], symbol_object, 500000, 1000000),
        ]:
            times = []
            for n in (small, large):
                path = os.path.join(tmp, "in%d.o" % n)
                with open(path, "wb") as f:
                    f.write(make(n))
                times.append(run_time(peekel, args, path))
            ratio = times[1] / max(times[0], 1e-6)
            ok = ratio <= 2.5
            failed |= not ok
            print("%s %s: %.3fs, %s: %.3fs, ratio %.2f %s" %
                  (what, small, times[0], large, times[1], ratio, "ok" if ok else "TOO SLOW"))
    sys.exit(1 if failed else 0)


main()
