"""Benchmark of kymat's debugging and listing output: a generated source of
N and 2N lines (labels, numbered local labels, instructions, comments) is
assembled with --gdwarf2 and with -a; for each, 2N may take at
most 2.2 times the CPU time of N (best of three runs)."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile


def generate(path, lines):
    with open(path, "w") as f:
        out = []
        for i in range(lines):
            k = i % 4
            if k == 0:
                out.append("glob_%d:\tnop\n" % i)
            elif k == 1:
                out.append("%d:\tnop\n" % (i % 97))
            elif k == 2:
                out.append("\t# comment %d\n" % i)
            else:
                out.append("\tnop\n")
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def cpu(argv, tmp):
    # Messages go to a file: stab line numbers above 65535 warn, and a full
    # pipe would stop the child.
    with open(os.path.join(tmp, "err.txt"), "w+") as err:
        proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err)
        _, status, usage = os.wait4(proc.pid, 0)
        if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
            err.seek(0)
            sys.exit("kymat failed: %s: %s" % (" ".join(argv), err.read()[:2000]))
    return usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--src", default="")
    parser.add_argument("--build", default="")
    parser.add_argument("--lines", type=int, default=200000)
    args = parser.parse_args()
    kymat = os.path.join(args.bin, "kymat")
    tmp = tempfile.mkdtemp(prefix="kymat-debug-bench-")
    failures = []
    try:
        sizes = (args.lines, 2 * args.lines)
        sources = {}
        for n in sizes:
            sources[n] = os.path.join(tmp, "b%d.s" % n)
            generate(sources[n], n)
        for name, options in (("--gdwarf2", ["--gdwarf2"]),
                              ("-a", ["-a=" + os.path.join(tmp, "out.lst")])):
            best = {n: None for n in sizes}
            for _ in range(3):
                for n in sizes:
                    t = cpu([kymat] + options + ["-o", os.path.join(tmp, "b.o"), sources[n]], tmp)
                    best[n] = t if best[n] is None else min(best[n], t)
            t1, t2 = best[sizes[0]], best[sizes[1]]
            print("%s: N=%d %.2fs, 2N %.2fs" % (name, args.lines, t1, t2))
            if t2 > 2.2 * max(t1, 0.01):
                failures.append("%s: time grows %.2f times from N to 2N" % (name, t2 / max(t1, 0.01)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
