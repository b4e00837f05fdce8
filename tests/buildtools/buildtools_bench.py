"""Benchmarks of the build helpers (the shared growth helper, N against 4N):
hdrtrace over 20 sources that each include the same n headers, and linefold
over a file of n words."""
import os
import sys

import growth

SOURCES = 20


def hdrtrace_input(hdrtrace):
    def make(n, tmp):
        open(os.path.join(tmp, "make.rules"), "w").close()
        includes = "".join('#include "h%d.h"\n' % i for i in range(n))
        for i in range(n):
            open(os.path.join(tmp, "h%d.h" % i), "w").close()
        sources = []
        for s in range(SOURCES):
            name = "s%d.c" % s
            with open(os.path.join(tmp, name), "w") as f:
                f.write(includes)
            sources.append(name)
        # hdrtrace writes make.dep into its working directory.
        return ["env", "-C", tmp, hdrtrace] + sources
    return make


BLOCK = 1200  # words of one template block: 100 lines of 12


def words(n):
    """n distinct words, 12 to a line: "w<block>_<k>", a block of BLOCK words
    made from one template."""
    template = "".join(" ".join("w@_%d" % (line * 12 + k) for k in range(12)) + "\n"
                       for line in range(BLOCK // 12))
    parts = [template.replace("@", str(b)) for b in range(n // BLOCK)]
    rest = ["w%d_%d" % (n // BLOCK, k) for k in range(n % BLOCK)]
    parts += [" ".join(rest[i:i + 12]) + "\n" for i in range(0, len(rest), 12)]
    return "".join(parts)


def linefold_input(linefold):
    def make(n, tmp):
        path = os.path.join(tmp, "words.txt")
        with open(path, "w") as f:
            f.write(words(n))
        return [linefold, path]
    return make


if __name__ == "__main__":
    bindir = growth.arguments().bin
    sys.exit(growth.main([
        growth.Growth("hdrtrace", "headers", 2048,
                      hdrtrace_input(os.path.join(bindir, "hdrtrace"))),
        growth.Growth("linefold", "words", 1000000,
                      linefold_input(os.path.join(bindir, "linefold"))),
    ]))
