"""Benchmark of vork's script parser: CPU time and peak memory of parsing a
generated script grow linearly with its assignments and with its output
sections (the shared growth helper, N against 4N).  vork -v -T parses the
script and stops, as there is no input file to link."""
import os
import sys

import growth


def write_lines(path, count, line):
    with open(path, "w") as f:
        out = []
        for i in range(count):
            out.append(line(i))
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def assignments(path, n):
    write_lines(path, n, lambda i: "sym%d = %d + sym%d;\n" % (i, i, i // 2))


def sections(path, n):
    with open(path, "w") as f:
        f.write("SECTIONS\n{\n")
    with open(path, "a") as f:
        out = []
        for i in range(n):
            out.append("  .s%d 0x%x : { *(.s%d) }\n" % (i, i * 16, i))
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out) + "}\n")


def parse(vork, generator):
    def make(n, tmp):
        script = os.path.join(tmp, "bench.ld")
        generator(script, n)
        return [vork, "-v", "-T", script]
    return make


if __name__ == "__main__":
    vork = os.path.join(growth.arguments().bin, "vork")
    sys.exit(growth.main([
        growth.Growth("vork script assignments", "assignments", 100000,
                      parse(vork, assignments)),
        growth.Growth("vork script output sections", "sections", 100000,
                      parse(vork, sections)),
    ]))
