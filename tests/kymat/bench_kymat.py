"""Benchmark of kymat: assembles a generated source of N and 2N lines and
checks that CPU time and peak memory grow linearly.

The source holds unique global labels, numbered local labels, comments and
ignored directives.  Time is user+system CPU of the child, best of five;
memory is the child's peak resident set.  Fails when 2N takes more than 2.2
times N, when peak memory exceeds 16 times the object's size plus 64 MiB, or
when it grows more than 2.2 times from N to 2N.
"""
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
                out.append("glob_%d:\n" % i)
            elif k == 1:
                out.append("%d:\n" % (i % 97))
            elif k == 2:
                out.append("\t# comment %d\n" % i)
            else:
                out.append("\t.extern ext_%d\n" % i)
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out))


def run(kymat, source, obj):
    """CPU seconds and peak resident kilobytes of one run."""
    proc = subprocess.Popen([kymat, "-o", obj, source], stdout=subprocess.DEVNULL,
                            stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    err = proc.stderr.read().decode("utf-8", "replace")
    proc.stderr.close()
    if not os.WIFEXITED(status) or os.WEXITSTATUS(status) != 0:
        sys.exit("kymat failed on %s: %s" % (source, err))
    return usage.ru_utime + usage.ru_stime, usage.ru_maxrss


def measure(kymat, tmp, lines, runs=5):
    """Best CPU time and peak memory of N and 2N lines.  The runs of the two
    sizes alternate, so a load that comes and goes on the machine weighs on
    both alike."""
    sizes = (lines, 2 * lines)
    sources = {}
    for n in sizes:
        sources[n] = os.path.join(tmp, "bench%d.s" % n)
        generate(sources[n], n)
    best = {n: None for n in sizes}
    peak = {n: 0 for n in sizes}
    objs = {n: os.path.join(tmp, "bench%d.o" % n) for n in sizes}
    for _ in range(runs):
        for n in sizes:
            t, rss = run(kymat, sources[n], objs[n])
            best[n] = t if best[n] is None else min(best[n], t)
            peak[n] = max(peak[n], rss)
    return [(best[n], peak[n], os.path.getsize(objs[n])) for n in sizes]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--src", default="")
    parser.add_argument("--build", default="")
    parser.add_argument("--lines", type=int, default=1000000)
    args = parser.parse_args()
    kymat = os.path.join(args.bin, "kymat")
    tmp = tempfile.mkdtemp(prefix="kymat-bench-")
    try:
        (t1, m1, s1), (t2, m2, s2) = measure(kymat, tmp, args.lines)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("N=%d: %.2fs CPU, peak %d KiB, object %d bytes" % (args.lines, t1, m1, s1))
    print("2N=%d: %.2fs CPU, peak %d KiB, object %d bytes" % (2 * args.lines, t2, m2, s2))
    failures = []
    if t2 > 2.2 * max(t1, 0.01):
        failures.append("time grows %.2f times from N to 2N" % (t2 / max(t1, 0.01)))
    for lines, mem, size in ((args.lines, m1, s1), (2 * args.lines, m2, s2)):
        bound = (16 * size + 64 * 1024 * 1024) // 1024
        if mem > bound:
            failures.append("%d lines: peak %d KiB above %d KiB" % (lines, mem, bound))
    if m2 > 2.2 * m1:
        failures.append("memory grows %.2f times from N to 2N" % (m2 / m1))
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
