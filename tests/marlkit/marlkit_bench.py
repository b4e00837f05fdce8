"""symdex, kofr and strings stay linear in their input (the shared growth
helper, N against 4N): symdex sorting the symbols of one object, symdex -l
finding the line of each undefined symbol through the relocations that use
it, kofr r replacing every member of an archive, strings scanning a large
file."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import growth  # noqa: E402
from arbuild import Archive  # noqa: E402
from elfbuild import Elf  # noqa: E402
from symbols import add_symbols  # noqa: E402


def symbols(symdex):
    def make(n, tmp):
        e = Elf()
        text = e.add_section(".text", flags=6, align=4, data=b"\0" * 4)
        # Names out of order, so that the sort has work to do.
        add_symbols(e, ["s%08d" % ((i * 7919) % n) for i in range(n)], (i % 4 for i in range(n)),
                    0, 1, 0, text)
        path = os.path.join(tmp, "big.o")
        with open(path, "wb") as f:
            f.write(e.build())
        return [symdex, path]
    return make


def calls(symdex, kymat):
    """One `call u_i` per line, assembled with line information: one undefined
    symbol and one relocation each."""
    def make(n, tmp):
        src = os.path.join(tmp, "u.s")
        with open(src, "w") as f:
            f.write(".text\n" + "".join("call u_%d\n" % i for i in range(n)))
        obj = os.path.join(tmp, "u.o")
        subprocess.run([kymat, "--gdwarf2", "-o", obj, src], check=True)
        return [symdex, "-l", obj]
    return make


def members(kofr):
    def make(n, tmp):
        a = Archive()
        names = []
        for i in range(n):
            name = "m%d.o" % i
            names.append(name)
            a.add(name, b"old member %d\n" % i)
            with open(os.path.join(tmp, name), "wb") as f:
                f.write(b"new member %d\n" % i)
        a.write(os.path.join(tmp, "lib.a"))
        # Run in tmp (in_tmp below): one name per member on the command line.
        return [kofr, "r", "lib.a"] + names
    return make


def text(strings):
    def make(n, tmp):
        path = os.path.join(tmp, "big.bin")
        with open(path, "wb") as f:
            f.write((b"a printable run\0\1\2" * (n // 18 + 1))[:n])
        return [strings, "-a", path]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("symdex", "symbols", 100000, symbols(os.path.join(bindir, "symdex"))),
        growth.Growth("symdex -l", "undefined symbols", 50000,
                      calls(os.path.join(bindir, "symdex"), os.path.join(bindir, "kymat"))),
        growth.Growth("kofr r", "members", 2500, members(os.path.abspath(os.path.join(bindir, "kofr"))),
                      in_tmp=True),
        growth.Growth("strings", "bytes", 4000000, text(os.path.join(bindir, "strings"))),
    ]))
