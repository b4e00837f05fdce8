"""The shared fuzz runner (fuzzrun.py), scripts/fuzz-campaign and
scripts/sum-tests, over selftest_fuzz, which fails on the input "FAULT"
only.  KIT_FUZZ_MODE says how the build made the target: "runs" (libFuzzer)
or "replay" (the sanitizer build's replaying main)."""
import os
import sys

from kite2e import Case, run_table, write_files

MODE = os.environ["KIT_FUZZ_MODE"]
RUNNER = [sys.executable, "{src}/tests/fuzz/fuzzrun.py", "--target", "selftest_fuzz",
          "--fuzzer", "{bin}/selftest_fuzz", "--seeds", "selftest_fuzz_seeds",
          "--regressions", "{tmp}/regressions"]
# The runner's last lines, without libFuzzer's own output before them; the
# count of executions up to a failure depends on the order libFuzzer reads
# inputs of one size in, so it is shown as N there.
LAST = [sys.executable, "-c", r"""
import re, subprocess, sys
p = subprocess.run(sys.argv[2:], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
lines = [l for l in p.stdout.splitlines() if l.startswith("selftest_fuzz: ")]
for l in lines[-int(sys.argv[1]):]:
    print(re.sub(r"^(selftest_fuzz: )\d+( executions, [1-9])", r"\1N\2", l))
sys.exit(p.returncode)
"""]
FAULT_LINE = ("{realsrc}/tests/fuzz/selftest_fuzz.cpp:14:11: runtime error: signed integer overflow: "
              "2147483647 + 1 cannot be represented in type 'int'")
FOUND = "signed-integer-overflow-" + "524b6daca1cd"  # sha1 of "FAULT", cut to 12



def holds(path, data):
    def check(d):
        try:
            with open(os.path.join(d, path), "rb") as fh:
                got = fh.read()
        except OSError as e:
            return "%s: %s" % (path, e.strerror)
        return None if got == data else "%s holds %r" % (path, got)
    return check


def junit(*cases):
    body = "".join('<testcase name="%s" status="%s">%s</testcase>' % c for c in cases)
    return ('<?xml version="1.0"?><testsuite tests="%d">%s</testsuite>' % (len(cases), body)).encode()


cases = []
if MODE == "runs":
    cases += [
        Case("a fixed run passes and names its count", LAST + ["1"] + RUNNER + ["--runs", "3000"],
             stdout="selftest_fuzz: 3000 executions, 0 failures\n"),
        Case("a regression input fails the fixed run", LAST + ["1"] + RUNNER + ["--runs", "3000"],
             setup=write_files({"regressions/overflow": b"FAULT"}),
             stdout="selftest_fuzz: N executions, 1 failures\n", status=1),
        Case("a campaign minimises its find into the regression folder",
             LAST + ["2"] + RUNNER + ["--campaign", "5", "--work", "{tmp}/work", "--", "fault"],
             stdout="selftest_fuzz: signed-integer-overflow: %s (regressions/%s)\n"
                    "selftest_fuzz: N executions, 1 failures\n" % (FAULT_LINE, FOUND),
             status=1, check=holds("regressions/" + FOUND, b"FAULT"), timeout=120),
    ]
else:
    cases += [
        Case("a replay runs every seed and regression input", LAST + ["1"] + RUNNER + ["--replay"],
             setup=write_files({"regressions/other": b"FAULTY"}),
             stdout="selftest_fuzz: 2 executions, 0 failures\n"),
        Case("a regression input fails the replay", LAST + ["1"] + RUNNER + ["--replay"],
             setup=write_files({"regressions/overflow": b"FAULT"}),
             stdout="selftest_fuzz: N executions, 1 failures\n", status=1),
    ]

SUM = [sys.executable, "{src}/scripts/sum-tests"]
cases += [
    Case("the sum names the failed tests above it", SUM + ["--failed", "build (sanitize)",
                                                           "plain=p.xml", "bench=b.xml"],
         setup=write_files({"p.xml": junit(("a", "run", ""), ("b", "fail", "<failure/>"),
                                     ("c", "disabled", "<skipped/>")),
                      "b.xml": junit(("g", "run", ""))}),
         stdout="failed: build (sanitize)\nfailed: plain: b\n2 passed, 2 failed\n", status=1),
    Case("a phase without results counts as failed", SUM + ["plain=p.xml", "gone=missing.xml"],
         setup=write_files({"p.xml": junit(("a", "run", ""))}),
         stdout="failed: gone: no results ([Errno 2] No such file or directory: 'missing.xml')\n"
                "1 passed, 1 failed\n", status=1),
    Case("every phase passed", SUM + ["plain=p.xml"], setup=write_files({"p.xml": junit(("a", "run", ""))}),
         stdout="1 passed, 0 failed\n"),
    Case("the campaign refuses a count that is not one",
         [sys.executable, "{src}/scripts/fuzz-campaign", "0"],
         stderr="fuzz-campaign: 0: not a number of seconds\n"
                "usage: fuzz-campaign [SECONDS] [BUILD_DIR]\n", status=2),
    Case("the campaign needs a build folder",
         [sys.executable, "{src}/scripts/fuzz-campaign", "5", "{tmp}"],
         stderr="fuzz-campaign: {tmp}: not a build folder (build it first, e.g. with "
                "scripts/run-tests)\nusage: fuzz-campaign [SECONDS] [BUILD_DIR]\n", status=2),
]
run_table(cases)
