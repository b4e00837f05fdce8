"""Runs the kymat fuzz target over inputs that ask for far more work than
their size suggests, and over small ones: the first kind must be abandoned
by the target's work budget (named in its report), the second assembled in
full.  All inputs run twice in one process, so a run that leaves the
assembler's state damaged fails a later one.  Then each input runs alone and
must cost less than a second of CPU time per run: CPU time, not the
fuzzer's wall-clock alarm, so that a busy machine does not fail the test.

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
CPU_LIMIT = 1.0  # seconds of CPU per run of one input


def cpu_seconds(cmd, env):
    """Runs cmd and returns its user+system CPU time and exit status."""
    proc = subprocess.Popen(cmd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(proc.pid, 0)
    return usage.ru_utime + usage.ru_stime, os.waitstatus_to_exitcode(status)


def main():
    fuzzer = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory(prefix="kymat-budget-") as tmp:
        paths = {}
        for name, (text, _) in CASES.items():
            path = os.path.join(tmp, name)
            with open(path, "wb") as fh:
                fh.write(text.encode("latin-1"))
            paths[path] = name
        env = dict(os.environ, KYMAT_FUZZ_BUDGET="1")
        # The alarm only catches a hang; cost is judged on CPU time below.
        options = ["-runs=%d" % RUNS, "-timeout=10", "-rss_limit_mb=2048"]
        proc = subprocess.run([fuzzer] + options + list(paths),
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        log = proc.stdout.decode("latin-1")
        if proc.returncode != 0:
            failures.append("fuzz target ended with status %d" % proc.returncode)
        # Attribute each report to the input that was running.
        abandoned = {name: set() for name in CASES}
        executed = set()
        current = None
        for line in log.splitlines():
            m = re.match(r"Running: (.*)", line)
            if m:
                current = paths.get(m.group(1))
                continue
            m = re.match(r"Executed (.*) in \d+ ms", line)
            if m and m.group(1) in paths:
                executed.add(paths[m.group(1)])
                continue
            m = re.match(r"kymat_fuzz: input abandoned: too many (.*?) \(", line)
            if m and current:
                abandoned[current].add(m.group(1))
        for name, (_, reason) in CASES.items():
            if name not in executed:
                failures.append("%s: not executed" % name)
            want = {reason} if reason else set()
            if abandoned[name] != want:
                failures.append("%s: abandoned for %s, expected %s" %
                                (name, sorted(abandoned[name]) or "nothing", sorted(want) or "nothing"))
        for path, name in paths.items():
            seconds, status = cpu_seconds([fuzzer] + options + [path], env)
            if status != 0:
                failures.append("%s: alone, the fuzz target ended with status %d" % (name, status))
            elif seconds > RUNS * CPU_LIMIT:
                failures.append("%s: %.2f s of CPU for %d runs, limit %.1f s per run" %
                                (name, seconds, RUNS, CPU_LIMIT))
    if failures:
        sys.stdout.write(log)
        for f in failures:
            print("FAIL:", f)
        return 1
    print("%d inputs: budget held" % len(CASES))
    return 0


if __name__ == "__main__":
    sys.exit(main())
