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


def linefold_input(linefold):
    def make(n, tmp):
        path = os.path.join(tmp, "words.txt")
        with open(path, "w") as f:
            chunk = []
            for i in range(n):
                chunk.append("word%d" % i)
                if len(chunk) == 12:
                    f.write(" ".join(chunk) + "\n")
                    chunk = []
            f.write(" ".join(chunk) + "\n")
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
