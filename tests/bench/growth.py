"""Shared helper of the scaling benchmarks: does a program's cost grow
linearly with its input?

A benchmark describes each row with a Growth: a name, the unit its input is
counted in, a starting size, and make(n, tmp) that writes an input of n units
under the directory tmp and returns the command that works on it.  The helper
then

  - picks N: the starting size, grown until one run takes at least 0.12 s of
    CPU time, so that start-up costs and clock granularity don't count;
  - runs the sizes N and 4N alternately, five times each, so that load which
    comes and goes on the machine weighs on both alike;
  - keeps, for each size, the best user+system CPU time of the child (from
    wait4) and its smallest peak resident set;
  - prints one line per size (units, CPU seconds, units per second, peak
    memory) and a verdict line;
  - fails only when 4N costs more than 6 times N in time or more than 5 times
    in memory: linear work with cache effects and a logarithmic factor stays
    well below, quadratic work (16 times) is far above.

Programs are started through growth_run (built beside the kit's programs): a
process forked straight from Python would report Python's own memory as its
peak.

A benchmark script ends with

    sys.exit(growth.main([Growth(...), ...]))

and is run as `script --bin BUILD/bin`; any other options (--src, --build)
are accepted and ignored.  A fragment registers it with
kit_add_bench(NAME SCRIPT) (label bench, run alone, plain build only).
"""

import argparse
import math
import os
import shutil
import subprocess
import tempfile

MIN_SECONDS = 0.12     # the smaller run takes at least this much CPU time
TARGET_SECONDS = 0.18  # what the choice of N aims at, above the minimum
RUNS = 5               # runs of each size
TIME_LIMIT = 6.0       # largest accepted CPU time of 4N over N
MEMORY_LIMIT = 5.0     # largest accepted peak memory of 4N over N


class Growth:
    """One row: `make(n, tmp)` writes an input of n `unit` into the directory
    tmp (a fresh one per size) and returns the argv that processes it."""

    def __init__(self, name, unit, n, make):
        self.name = name
        self.unit = unit
        self.n = n
        self.make = make


class Failure(Exception):
    """The program under test failed (not a verdict on its growth)."""


class Result:
    def __init__(self, n, seconds, peak_kib):
        self.n = n
        self.seconds = seconds
        self.peak_kib = peak_kib


class Runner:
    """Runs commands through growth_run and collects what wait4 reported."""

    def __init__(self, bindir, tmp):
        self.launcher = os.path.join(bindir, "growth_run")
        if not os.access(self.launcher, os.X_OK):
            raise Failure("%s is missing: build the growth_run target" % self.launcher)
        self.result = os.path.join(tmp, "growth_run.txt")
        self.errors = os.path.join(tmp, "growth_run.err")

    def run(self, argv):
        """CPU seconds and peak KiB of one run of argv, which must succeed.
        Its output is dropped; its messages are kept for the failure report
        (in a file: a full pipe would stop the child)."""
        with open(self.errors, "w+") as err:
            status = subprocess.call([self.launcher, self.result] + list(argv),
                                     stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=err)
            err.seek(0)
            text = err.read(4000)
        if status != 0:
            raise Failure("could not run %s: %s" % (argv[0], text.strip()))
        with open(self.result) as f:
            code, user, system, peak = f.read().split()
        if code != "0":
            raise Failure("%s failed with status %s: %s" % (" ".join(argv), code, text.strip()))
        return float(user) + float(system), int(peak)


def _inputs(row, tmp, n):
    where = os.path.join(tmp, "n%d" % n)
    shutil.rmtree(where, ignore_errors=True)
    os.makedirs(where)
    return row.make(n, where)


def choose_n(row, runner, tmp):
    """The starting size, grown until the better of two runs takes at least
    TARGET_SECONDS of CPU time.  Each step aims straight at the target, from
    the growth seen so far (work that grows faster than linearly would
    otherwise overshoot by far and make the benchmark slow)."""
    n, seen = row.n, None
    for _ in range(16):
        argv = _inputs(row, tmp, n)
        took = min(runner.run(argv)[0], runner.run(argv)[0])
        if took >= TARGET_SECONDS:
            return n
        power = 1.0
        if seen and seen[1] >= 0.02 and took > seen[1]:
            power = min(3.0, max(1.0, math.log(took / seen[1]) / math.log(n / seen[0])))
        factor = (TARGET_SECONDS * 1.1 / max(took, 0.005)) ** (1.0 / power)
        seen = (n, took)
        n = max(n + 1, int(n * min(16.0, max(1.2, factor))))
    raise Failure("%s: still under %.1f s at %d %s" % (row.name, TARGET_SECONDS, n, row.unit))


def measure(runner, argvs, runs=RUNS):
    """Best CPU time and smallest peak of each command, runs alternating."""
    best = [None] * len(argvs)
    peak = [None] * len(argvs)
    for _ in range(runs):
        for i, argv in enumerate(argvs):
            seconds, kib = runner.run(argv)
            best[i] = seconds if best[i] is None else min(best[i], seconds)
            peak[i] = kib if peak[i] is None else min(peak[i], kib)
    return list(zip(best, peak))


def line(name, label, unit, result):
    rate = result.n / max(result.seconds, 1e-6)
    return ("%s: %-2s %12d %s %8.3f s CPU %14.0f %s/s  peak %8.1f MiB"
            % (name, label, result.n, unit, result.seconds, rate, unit, result.peak_kib / 1024.0))


def judge(small, large):
    """Failure texts for 4N against N (empty when the growth is linear)."""
    failures = []
    time_ratio = large.seconds / max(small.seconds, 1e-6)
    memory_ratio = large.peak_kib / max(small.peak_kib, 1)
    if time_ratio > TIME_LIMIT:
        failures.append("CPU time grows %.2f times from N to 4N (limit %.0f)"
                        % (time_ratio, TIME_LIMIT))
    if memory_ratio > MEMORY_LIMIT:
        failures.append("peak memory grows %.2f times from N to 4N (limit %.0f)"
                        % (memory_ratio, MEMORY_LIMIT))
    return time_ratio, memory_ratio, failures


def check(row, bindir, out=print):
    """Measures one row; returns its failure texts (empty when it passes)."""
    tmp = tempfile.mkdtemp(prefix="growth-")
    try:
        runner = Runner(bindir, tmp)
        n = choose_n(row, runner, tmp)
        # A run of N that came out under the minimum (the machine was busier
        # while N was chosen) is measured again at a larger size.
        for _ in range(3):
            argvs = [_inputs(row, tmp, n), _inputs(row, tmp, 4 * n)]
            (t1, m1), (t4, m4) = measure(runner, argvs)
            if t1 >= MIN_SECONDS:
                break
            n = int(n * TARGET_SECONDS * 1.1 / max(t1, 0.005)) + 1
        small, large = Result(n, t1, m1), Result(4 * n, t4, m4)
        out(line(row.name, "N", row.unit, small))
        out(line(row.name, "4N", row.unit, large))
        time_ratio, memory_ratio, failures = judge(small, large)
        out("%s: 4N/N time %.2f (limit %.0f), memory %.2f (limit %.0f): %s"
            % (row.name, time_ratio, TIME_LIMIT, memory_ratio, MEMORY_LIMIT,
               "FAIL" if failures else "ok"))
        return ["%s: %s" % (row.name, f) for f in failures]
    except Failure as e:
        out("%s: FAIL %s" % (row.name, e))
        return ["%s: %s" % (row.name, e)]
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def speed(name, unit, n, make, bindir, out=print):
    """Measures one fixed size: `make(n, tmp)` as for a Growth row.  Prints
    its line and returns its Result (best CPU time, smallest peak), for
    benchmarks that also hold a program to an absolute rate or size."""
    tmp = tempfile.mkdtemp(prefix="growth-")
    try:
        runner = Runner(bindir, tmp)
        ((seconds, kib),) = measure(runner, [_inputs(Growth(name, unit, n, make), tmp, n)])
        result = Result(n, seconds, kib)
        out(line(name, "", unit, result))
        return result
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def arguments(argv=None):
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True, help="the build's program directory")
    args, _ = parser.parse_known_args(argv)
    return args


def main(rows, argv=None):
    """Checks every row; the exit status: 0 when all grow linearly."""
    args = arguments(argv)
    failures = []
    for row in rows:
        failures += check(row, args.bin)
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0
