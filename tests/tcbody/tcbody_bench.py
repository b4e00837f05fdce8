"""Benchmark of tcbody (the shared growth helper, N against 4N): assembler
lines of every shape its reading of sources handles (quotes in comments,
comments spanning lines, CR LF). Distinct macros have no row: MCPP's macro
table has a fixed number of hash chains, so they cost it time in proportion
to their square, which no caller of the library can change (see the
README); -D options have none either, as the kernel bounds an argument list
far below the count that takes 0.2 s."""
import os
import sys

import growth

LINE = ("\tmovi r2, %d # it's \"one\r\n/* a \"comment\n spanning lines */ nop\n"
        "\t.ascii \"a # b\"  // don't\n")


def lines_input(tcbody):
    def make(n, tmp):
        path = os.path.join(tmp, "s.S")
        with open(path, "w", newline="") as f:
            for start in range(0, n, 1000):
                f.write("".join(LINE % i for i in range(start, min(n, start + 1000))))
        return [tcbody, "-E", "-lang-asm", path, "-o", os.path.join(tmp, "s.s")]
    return make


if __name__ == "__main__":
    tcbody = os.path.join(growth.arguments().bin, "..", "tcbody", "tcbody")
    sys.exit(growth.main([
        growth.Growth("tcbody lines", "lines", 50000, lines_input(tcbody)),
    ]))
