"""Shared helper of the scaling benchmarks: does a program's cost grow
linearly with its input?

A benchmark describes each row with a Growth: a name, the unit its input is
counted in, a starting size, and make(n, tmp) that writes an input of n units
under the directory tmp and returns the command that works on it.  The helper
then

  - picks N: from the starting size, grown (or shrunk) until a run takes a
    little over 0.2 s of CPU time, so that start-up costs and clock
    granularity don't count, and no more than that, so the set stays quick;
    each size's input is made once and kept while it may be used again;
  - runs the sizes N and 4N alternately, five times each, so that load which
    comes and goes on the machine weighs on both alike;
  - keeps, for each size, the best user+system CPU time of the child (from
    wait4) and its smallest peak resident set;
  - prints one line per size (units, CPU seconds, units per second, peak
    memory) and a verdict line;
  - fails only when 4N costs more than 8 times N in time or more than 5 times
    in memory: linear work with a logarithmic factor stays near 4.5, and
    linear work over hash tables that outgrow the cache reaches about 6 on a
    machine busy with other work (its caches are shared), while quadratic work
    (16 times) is still twice the limit.

Programs are started through growth_run (built beside the kit's programs): a
process forked straight from Python would report Python's own memory as its
peak.

A benchmark script ends with

    sys.exit(growth.main([Growth(...), ...]))

Making inputs is time the bench phase spends outside what it measures:
make() is called once per size, and should write in bulk (lines.py writes
sources a block of lines per format, symbols.py packs ELF symbol tables).

A benchmark script is run as `script --bin BUILD/bin`; any other options
(--src, --build) are accepted and ignored.  A fragment registers it with
kit_add_bench(NAME SCRIPT) (label bench, run alone, plain build only).
"""

import argparse
import math
import os
import resource
import shutil
import subprocess
import tempfile

MIN_SECONDS = 0.2      # the smaller run takes at least this much CPU time
TARGET_SECONDS = 0.25  # what the choice of N aims at, above the minimum
# A size whose run falls between these needs no further step of the choice.
ACCEPT_LOW = 1.1 * MIN_SECONDS
ACCEPT_HIGH = 1.2 * TARGET_SECONDS
RUNS = 5               # runs of each size
TIME_LIMIT = 8.0       # largest accepted CPU time of 4N over N
MEMORY_LIMIT = 5.0     # largest accepted peak memory of 4N over N
# Best CPU time of growth_ref's fixed work on an idle 8-core machine of the
# kind the absolute rates are set for.
REFERENCE_IDLE_SECONDS = 0.17


class Growth:
    """One row: `make(n, tmp)` writes an input of n `unit` into the directory
    tmp (a fresh one per size) and returns the argv that processes it.  With
    in_tmp the command runs in that directory, so that an argv naming one
    file per unit can use short relative names: the system's bound on an
    argument list would otherwise end a row whose N a fast moment made
    large."""

    def __init__(self, name, unit, n, make, in_tmp=False):
        self.name = name
        self.unit = unit
        self.n = n
        self.make = make
        self.in_tmp = in_tmp


class Command(list):
    """An argv and the directory it runs in (None: the helper's own)."""

    def __init__(self, argv, cwd=None):
        super().__init__(argv)
        self.cwd = cwd


class Failure(Exception):
    """The program under test failed (not a verdict on its growth)."""


class Result:
    def __init__(self, n, seconds, peak_kib):
        self.n = n
        self.seconds = seconds
        self.peak_kib = peak_kib
        self.slowdown = 1.0


def _room_for_arguments():
    """Lets the child take a longer argument list: the kernel bounds it by a
    quarter of the stack limit, and a row that names a file per unit would
    otherwise fail on a machine fast enough to pick a large N."""
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 256 << 20
    if hard != resource.RLIM_INFINITY:
        want = min(want, hard)
    if soft != resource.RLIM_INFINITY and soft < want:
        resource.setrlimit(resource.RLIMIT_STACK, (want, hard))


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
                                     stderr=err, cwd=getattr(argv, "cwd", None),
                                     preexec_fn=_room_for_arguments)
            err.seek(0)
            text = err.read(4000)
        if status != 0:
            raise Failure("could not run %s: %s" % (argv[0], text.strip()))
        with open(self.result) as f:
            code, user, system, peak = f.read().split()
        if code != "0":
            raise Failure("%s failed with status %s: %s" % (" ".join(argv), code, text.strip()))
        return float(user) + float(system), int(peak)


class Inputs:
    """The inputs of one row by size: each size is made once, in a directory
    of its own, and reused by every later run of that size."""

    def __init__(self, row, tmp):
        self.row = row
        self.tmp = tmp
        self.made = {}

    def __call__(self, n):
        if n not in self.made:
            where = os.path.join(self.tmp, "n%d" % n)
            shutil.rmtree(where, ignore_errors=True)
            os.makedirs(where)
            self.made[n] = Command(self.row.make(n, where), where if self.row.in_tmp else None)
        return self.made[n]

    def keep(self, *sizes):
        """Removes the inputs of every other size (large ones fill /tmp)."""
        for n in [n for n in self.made if n not in sizes]:
            shutil.rmtree(os.path.join(self.tmp, "n%d" % n), ignore_errors=True)
            del self.made[n]


def _power(seen, n, took):
    """How the CPU time grows with the size, from the last two steps: 1 for
    linear work, up to 3; 1 when the steps say too little."""
    if not seen or seen[1] < 0.02 or took < 0.02 or seen[0] == n:
        return 1.0
    ratio = math.log(took / seen[1]) / math.log(n / seen[0])
    return min(3.0, max(1.0, ratio))


def choose_n(row, runner, inputs):
    """From the starting size, the size whose run takes between ACCEPT_LOW
    and ACCEPT_HIGH of CPU time (the better of two runs; a size far below
    needs one).  Each step aims straight at TARGET_SECONDS from the growth
    seen so far: work that grows faster than linearly would otherwise
    overshoot by far, and a starting size that is already too large comes
    down instead of making every run of the row slow."""
    n, seen = row.n, None
    enough = None  # the smallest size seen at or above the minimum
    for _ in range(16):
        argv = inputs(n)
        took = runner.run(argv)[0]
        if took >= ACCEPT_LOW / 2:
            took = min(took, runner.run(argv)[0])
        if ACCEPT_LOW <= took <= ACCEPT_HIGH:
            return n
        if took >= MIN_SECONDS and (enough is None or n < enough):
            enough = n
        factor = (TARGET_SECONDS / max(took, 0.005)) ** (1.0 / _power(seen, n, took))
        seen = (n, took)
        if took < ACCEPT_LOW:
            step = max(n + 1, int(n * min(16.0, max(1.2, factor))))
            if enough is not None and step >= enough:
                return enough
        else:
            step = max(1, int(n * max(1.0 / 16, min(0.9, factor))))
            if step == n:
                return n
        n = step
    if enough is not None:
        return enough
    raise Failure("%s: still under %.1f s at %d %s" % (row.name, MIN_SECONDS, n, row.unit))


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
        inputs = Inputs(row, tmp)
        n = choose_n(row, runner, inputs)
        # A run of N that came out under the minimum (the machine was busier
        # while N was chosen) is measured again at a larger size.
        for attempt in range(3):
            if attempt:
                n = int(n * TARGET_SECONDS / max(t1, 0.005)) + 1
            inputs.keep(n)
            (t1, m1), (t4, m4) = measure(runner, [inputs(n), inputs(4 * n)])
            if t1 >= MIN_SECONDS:
                break
        else:
            raise Failure("N's run stays under %.1f s (%.3f s at %d %s)"
                          % (MIN_SECONDS, t1, n, row.unit))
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


def speed(name, unit, n, make, bindir, out=print, reference=False):
    """Measures one fixed size: `make(n, tmp)` as for a Growth row.  Prints
    its line and returns its Result (best CPU time, smallest peak), for
    benchmarks that also hold a program to an absolute rate or size.

    With reference, the fixed work of growth_ref runs between the program's
    runs, and the Result's slowdown says how much slower than an idle
    machine of this kind that work ran (1 at best): other work beside the
    tests slows every CPU second, and a rate divided by this much is the
    program's, not the machine's, loss."""
    tmp = tempfile.mkdtemp(prefix="growth-")
    try:
        runner = Runner(bindir, tmp)
        argvs = [Inputs(Growth(name, unit, n, make), tmp)(n)]
        if reference:
            argvs.append([os.path.join(bindir, "growth_ref")])
        measured = measure(runner, argvs)
        seconds, kib = measured[0]
        result = Result(n, seconds, kib)
        out(line(name, "", unit, result))
        if reference:
            ref_seconds = measured[1][0]
            result.slowdown = max(1.0, ref_seconds / REFERENCE_IDLE_SECONDS)
            out("%s: reference work %.3f s CPU (%.3f s on an idle machine of this kind): "
                "the machine runs %.2f times slower" %
                (name, ref_seconds, REFERENCE_IDLE_SECONDS, result.slowdown))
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
