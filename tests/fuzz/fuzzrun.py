"""Runs one fuzz target: the runner every fuzz test and the campaign share.

usage: fuzzrun.py --target NAME --fuzzer PATH --seeds MODULE --regressions DIR
                  (--runs N | --replay | --campaign SECONDS --work DIR) [-- ARGS...]

--runs N       a fixed number of executions from a fixed random seed (CTest
               with libFuzzer): the same commit gives the same answer twice.
--replay       each seed and regression input once, through a target built
               without libFuzzer (CTest in the sanitizer build).
--campaign S   S seconds from fresh random seeds over a corpus kept in
               DIR/corpus; every failing input is minimised and copied into
               the regression folder, and one line per failure is printed as
               "NAME: KIND: first line of the report".

Every mode reads the target's seeds, made by MODULE (a Python module beside
the target's tests), and its regression inputs, the files of the regression
folder.  MODULE has seeds(tmp, args) -> {name: bytes}, and may have OPTIONS
(more libFuzzer options), environ(tmp, args) -> {variable: value} and
after(tmp) -> a complaint or None, checked after a run that passed, and
RUN_IN_TMP (the target runs in the work folder, not the test's).  ARGS
are the target's own arguments for these hooks (a program to make seeds with,
for instance).  The last line of every mode is
"NAME: N executions, N failures"."""
import argparse
import contextlib
import ctypes
import hashlib
import importlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

SEED = 1
COMMON = ["-timeout=20", "-rss_limit_mb=2048", "-print_final_stats=1"]
# The main corpus is read back every second by default: in a run of its own,
# that only makes the order of executions depend on the clock.
FIXED = ["-reload=0"]
ADDR_NO_RANDOMIZE = 0x0040000
# Names the tree's .gitignore sets aside for what a fuzz run leaves behind;
# a regression input never takes one.
LEFTOVER = ("crash-", "leak-", "oom-", "timeout-", "slow-unit-")
# A failure's kind and the line that starts its report.
REPORTS = [
    (re.compile(r"runtime error: (.*?)(:|$)"), None),
    (re.compile(r"ERROR: AddressSanitizer: ([\w-]+)"), None),
    (re.compile(r"ERROR: LeakSanitizer: detected memory leaks"), "memory-leak"),
    (re.compile(r"ERROR: libFuzzer: timeout"), "slow-input"),
    (re.compile(r"ERROR: libFuzzer: out-of-memory"), "out-of-memory"),
    (re.compile(r"ERROR: libFuzzer: (fuzz target exited|deadly signal|[\w -]+)"), None),
]


def load_module(name):
    return importlib.import_module(name)


def write_seeds(module, tmp, args):
    folder = os.path.join(tmp, "seeds")
    os.mkdir(folder)
    for name, data in module.seeds(tmp, args).items():
        with open(os.path.join(folder, name), "wb") as fh:
            fh.write(data)
    return folder


def inputs(regressions):
    """The regression folder when it holds any input."""
    if os.path.isdir(regressions) and any(not n.startswith(".") for n in os.listdir(regressions)):
        return [regressions]
    return []


def executions(log):
    m = re.findall(r"stat::number_of_executed_units: (\d+)", log)
    if m:
        return int(m[-1])
    m = re.findall(r"^#(\d+)\s", log, re.M)
    return int(m[-1]) if m else 0


def classify(log):
    """(kind, first line of the report) of a failed run's output."""
    for line in log.splitlines():
        for pattern, kind in REPORTS:
            m = pattern.search(line)
            if m:
                if kind is None:
                    kind = re.sub(r"[^a-z0-9]+", "-", m.group(1).lower()).strip("-") or "failure"
                return kind, re.sub(r"^==\d+==\s*", "", line.strip())
    lines = [l for l in log.splitlines() if l.strip()]
    return "failure", lines[-1].strip() if lines else "no output"


def place(log):
    """The first source position a report names: one fault, whatever values it met."""
    start = min([m.start() for m in (p.search(log) for p, _ in REPORTS) if m] or [0])
    start = log.rfind("\n", 0, start) + 1
    m = re.compile(r"([\w./-]+\.(?:cpp|h|c)):(\d+)").search(log, start)
    return m.group(0) if m else None


def same_addresses():
    """In the child: no address randomisation.  Compared values the fuzzer
    learns from include pointers, so with addresses that change from run to
    run, so would the inputs it makes."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.personality(ADDR_NO_RANDOMIZE)


def run(cmd, env, cwd, echo, fixed=False):
    """Runs the fuzzer; its output goes to ours and comes back as text."""
    proc = subprocess.Popen(cmd, env=env, cwd=cwd, stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT,
                            preexec_fn=same_addresses if fixed else None)
    chunks = []
    for chunk in iter(lambda: proc.stdout.read1(65536), b""):
        chunks.append(chunk)
        if echo:
            sys.stdout.buffer.write(chunk)
            sys.stdout.flush()
    return proc.wait(), b"".join(chunks).decode("latin-1")


def fixed(opts, module, env, tmp, seeds, regressions, cwd):
    corpus = os.path.join(tmp, "corpus")
    os.mkdir(corpus)
    cmd = [opts.fuzzer, "-runs=%d" % opts.runs, "-seed=%d" % SEED] + COMMON + FIXED + \
        list(getattr(module, "OPTIONS", [])) + ["-artifact_prefix=" + opts.here + "/", corpus, seeds] + \
        inputs(regressions)
    status, log = run(cmd, env, cwd, True, fixed=True)
    # What two runs of one build must agree on, besides the count.
    m = re.findall(r"cov: (\d+) ft: (\d+) corp: (\d+)/", log)
    if m:
        print("%s: coverage %s, features %s, corpus %s" % ((opts.target,) + m[-1]))
    return status, executions(log), 1 if status else 0


def replay(opts, module, env, tmp, seeds, regressions, cwd):
    cmd = [opts.fuzzer] + list(getattr(module, "OPTIONS", [])) + [seeds] + inputs(regressions)
    status, log = run(cmd, env, cwd, True)
    count = len(re.findall(r"^fuzz replay: (?!\d+ inputs run)", log, re.M))
    return status, count, 1 if status else 0


def minimise(opts, module, env, cwd, artifact, out):
    """Leaves in OUT the smallest input libFuzzer finds that still fails."""
    # A tenth of the campaign's time, within 5 s to a minute.
    seconds = min(60, max(5, opts.campaign // 10))
    cmd = [opts.fuzzer, "-minimize_crash=1", "-max_total_time=%d" % seconds] + COMMON + \
        list(getattr(module, "OPTIONS", [])) + ["-exact_artifact_path=" + out, artifact]
    run(cmd, env, cwd, False)
    if not os.path.exists(out) or os.path.getsize(out) == 0:
        shutil.copyfile(artifact, out)


def campaign(opts, module, env, tmp, seeds, regressions, cwd):
    corpus = os.path.join(opts.work, "corpus")
    artifacts = os.path.join(opts.work, "artifacts")
    for d in (corpus, artifacts):
        os.makedirs(d, exist_ok=True)
    end = time.monotonic() + opts.campaign
    total, found, seen = 0, 0, set()
    # A run stops at its first failure; the next one goes on with the grown
    # corpus for the rest of the time.
    while True:
        left = int(end - time.monotonic())
        if left < 1 or found >= 5:
            break
        before = set(os.listdir(artifacts))
        cmd = [opts.fuzzer, "-max_total_time=%d" % left] + COMMON + \
            list(getattr(module, "OPTIONS", [])) + \
            ["-artifact_prefix=" + artifacts + "/", corpus, seeds] + inputs(regressions)
        status, log = run(cmd, env, cwd, False)
        total += executions(log)
        with open(os.path.join(opts.work, "last.log"), "w") as fh:
            fh.write(log)
        if status == 0:
            break
        new = sorted(set(os.listdir(artifacts)) - before)
        kind, first = classify(log)
        if not new:
            print("%s: %s: %s (no input was kept)" % (opts.target, kind, first), flush=True)
            found += 1
            break
        key = (kind, place(log) or first)
        if key in seen:
            # The same fault again: the rest of the time would only find it
            # over and over.
            break
        seen.add(key)
        found += 1
        artifact = os.path.join(artifacts, new[0])
        small = os.path.join(tmp, "minimised")
        if os.path.exists(small):
            os.remove(small)
        minimise(opts, module, env, cwd, artifact, small)
        with open(small, "rb") as fh:
            digest = hashlib.sha1(fh.read()).hexdigest()[:12]
        name = "%s-%s" % (kind, digest)
        if name.startswith(LEFTOVER):
            name = "found-" + name
        os.makedirs(regressions, exist_ok=True)
        shutil.copyfile(small, os.path.join(regressions, name))
        print("%s: %s: %s (%s)" % (opts.target, kind, first,
                                   os.path.join(os.path.basename(regressions), name)), flush=True)
    return (1 if found else 0), total, found


@contextlib.contextmanager
def work_folder(opts):
    """The folder of seeds, corpus and the target's files.  A fixed run gets
    one of the same name each time (for one build and target), since the
    names a target meets are part of what it reads."""
    if opts.runs is None:
        with tempfile.TemporaryDirectory(prefix=opts.target + "-") as tmp:
            yield tmp
        return
    tag = hashlib.sha1(opts.fuzzer.encode()).hexdigest()[:8]
    tmp = os.path.join(tempfile.gettempdir(), "kit-fuzz-%s-%s" % (opts.target, tag))
    shutil.rmtree(tmp, ignore_errors=True)
    os.mkdir(tmp)
    try:
        yield tmp
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--target", required=True)
    ap.add_argument("--fuzzer", required=True)
    ap.add_argument("--seeds", required=True)
    ap.add_argument("--regressions", required=True)
    mode = ap.add_mutually_exclusive_group(required=True)
    mode.add_argument("--runs", type=int)
    mode.add_argument("--replay", action="store_true")
    mode.add_argument("--campaign", type=int)
    ap.add_argument("--work")
    ap.add_argument("args", nargs="*")
    opts = ap.parse_args()
    opts.fuzzer = os.path.abspath(opts.fuzzer)
    module = load_module(opts.seeds)
    # A failing input is left where the test runs, beside its log.
    opts.here = os.getcwd()
    with work_folder(opts) as tmp:
        cwd = tmp if getattr(module, "RUN_IN_TMP", False) else os.getcwd()
        seeds = write_seeds(module, tmp, opts.args)
        env = dict(os.environ)
        if hasattr(module, "environ"):
            env.update(module.environ(tmp, opts.args))
        if opts.runs is not None:
            status, count, failures = fixed(opts, module, env, tmp, seeds, opts.regressions, cwd)
        elif opts.replay:
            status, count, failures = replay(opts, module, env, tmp, seeds, opts.regressions, cwd)
        else:
            if not opts.work:
                ap.error("--campaign needs --work")
            status, count, failures = campaign(opts, module, env, tmp, seeds, opts.regressions, cwd)
        if status == 0 and hasattr(module, "after"):
            complaint = module.after(tmp)
            if complaint:
                print("%s: %s" % (opts.target, complaint))
                status, failures = 1, max(failures, 1)
    print("%s: %d executions, %d failures" % (opts.target, count, failures))
    return 1 if status else 0


if __name__ == "__main__":
    sys.exit(main())
