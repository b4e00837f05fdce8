"""Runs the kymat fuzz target over inputs that ask for far more work than
their size suggests, and over small ones: the first kind must be abandoned
by the target's work budget (named in its report), the second assembled in
full.  Each input runs twice in one process, so a run that leaves the
assembler's state damaged fails the second.  What a run costs is judged by
the work the target counts (statements, messages, emissions, bytes of
expansion text and of output, allocations), never by the clock: each count
must stay within WORK_BUDGET, the caps under which any input ends within a
second of CPU time under the sanitizers.

usage: kymat_fuzz_budget.py FUZZER"""
import base64
import os
import re
import subprocess
import sys
import tempfile

# name: (the whole input: option byte and source, what the budget abandons
# it for or None).  Option byte 0 is no options, 1 --gdwarf2.
CASES = {
    "rept_of_an_error": ("\0 .rept 9999999\n foo bar\n .endr\n", "bytes of expansion text"),
    "macro_doubling": ("\0 .macro m n\n .if \\n\n m \"(\\n-1)\"\n m \"(\\n-1)\"\n .endif\n .endm\n m 40\n",
                       "bytes of expansion text"),
    "many_messages": ("\0 .rept 30000\n x\n .endr\n", "messages"),
    "many_statements": ("\0 .rept 20000\n;;;;;;;;;;\n .endr\n", "statements"),
    "space_of_symbol": ("\0 .space 2000000, x\n", "emissions"),
    "gigabytes_of_fill": ("\0 .space 0x7fffffff, 1\n", "bytes of output"),
    # Found by the fuzzer: expansions dense with operators, each of which
    # makes an expression symbol.
    "operator_dense": (base64.b64decode(
    "ACAubWFjcm8gbSBhLCCews3139GdiHRlIFxhLCBcYgogLmVuZG0gXHIKJWxvKCAuZW5kcgogLmlycGMgYysrKysf"
    "Hx8fHx8fZWxzZR8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fKysrKysrKysrKysrK0ZGRkZGRkZGRkYrLysr"
    "KysvoisrKysrKysrKysrKyssIM/NzPXf0Z2GdGUgWCHmISGIdGUgXGEsIFxiCiAuZW5kbSBccgolbG8oIC5lbmRy"
    "CiAuaXJwYyBjKysrKx8fHx8fHx9lbHNlHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8fHx8rKysrKysrKysrKysr"
    "RkZGRkZGRkZGRisvKysrKy+iKysrKysrKysrKysrKywgMTIzCiAuYnl0ZSBYIeYhISEhISEhISEhISEhISEhISEh"
    "Id/e3sre3t7VISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISFYWFhYWFhYWFhYWFhY"
    "WFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWAogLmVuZHIhISEhISEhISEhISEhISEhISEhISE1ISEh"
    "ISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhISEhWFhYWFhYWFhYWFhYWFhYWFhYWFhY"
    "WFhYWFhYWFhYWFhYWFhYWFhYWFhYWFhYWFgKIC5lbmRyCg==").decode("latin-1"), "bytes of expansion text"),
    "small": ("\0 .data\nx: .word 1, x\n .rept 3\n nop\n .endr\n", None),
    # Function statics and blocks made at start-up must survive a run that
    # grows them (the line table's file names).
    "file_names_grow": ("\x01\n \0\0\0 call d+bi", None),
}


RUNS = 2
# The work one run may do.  The target abandons an input before it passes
# any of these; raising one is a choice to re-measure, not a detail.
WORK_BUDGET = {
    "statements": 100000,
    "messages": 20000,
    "emissions": 100000,
    "bytes of expansion text": 512 << 10,
    "bytes of output": 16 << 20,
    "allocations": 250000,
}


def work_of(text):
    """{count name: value} of a "statements 12, ..., allocations 34" text."""
    out = {}
    for item in text.split(", "):
        what, _, value = item.rpartition(" ")
        out[what] = int(value)
    return out


def check(fuzzer, name, path, reason, env):
    """Failure texts of one input."""
    # The alarm only catches a hang.
    proc = subprocess.run([fuzzer, "-runs=%d" % RUNS, "-timeout=20", "-rss_limit_mb=2048", path],
                          env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    log, status = proc.stdout.decode("latin-1"), proc.returncode
    failures = []
    if status != 0:
        failures.append("fuzz target ended with status %d" % status)
    if not re.search(r"^Executed .* in \d+ ms$", log, re.M):
        failures.append("not executed")
    abandoned = set(re.findall(r"^kymat_fuzz: input abandoned: too many (.*?) \(", log, re.M))
    want = {reason} if reason else set()
    if abandoned != want:
        failures.append("abandoned for %s, expected %s" %
                        (sorted(abandoned) or "nothing", sorted(want) or "nothing"))
    runs = [work_of(t) for t in re.findall(r"^kymat_fuzz: work of the run: (.*)$", log, re.M)]
    if len(runs) != RUNS:
        failures.append("%d runs reported their work, expected %d" % (len(runs), RUNS))
    for work in runs:
        if set(work) != set(WORK_BUDGET):
            failures.append("work reported as %r" % sorted(work))
            continue
        for what, cap in WORK_BUDGET.items():
            if work[what] > cap:
                failures.append("%d %s in one run, budget %d" % (work[what], what, cap))
    if failures:
        sys.stdout.write(log)
    return ["%s: %s" % (name, f) for f in failures]


def main():
    fuzzer = sys.argv[1]
    env = dict(os.environ, KYMAT_FUZZ_BUDGET="1")
    failures = []
    with tempfile.TemporaryDirectory(prefix="kymat-budget-") as tmp:
        for name, (text, reason) in CASES.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as fh:
                fh.write(text.encode("latin-1"))
            failures += check(fuzzer, name, path, reason, env)
    for f in failures:
        print("FAIL:", f)
    if failures:
        return 1
    print("%d inputs: budget held" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
