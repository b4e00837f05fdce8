"""The runner itself: rows that must pass over plain shell programs."""
import sys

from kite2e import Case, run_bounded, run_table

# Holds 200 MiB, then waits far past any test's time: only a kill ends it early.
HOG = [sys.executable, "-c", "b = bytearray(200 << 20); import time; time.sleep(600)"]


def bounded(argv, stopped, fails):
    """A check running argv under a 64 MiB bound: whether the runner must
    stop it for its memory, and whether the run must fail."""
    def check(tmp):
        run = run_bounded(argv, cwd=tmp, timeout=60, max_rss_mib=64)
        said = run.overrun()
        if (run.over == "memory") != stopped or bool(said) != fails:
            return "stopped %s, runner said %r" % (run.over, said)
        if fails and not said.startswith("peak memory "):
            return "runner said %r" % said
        return None
    return check


run_table([
    Case("stdout and status", ["sh", "-c", "echo hi; exit 3"], stdout="hi\n", status=3),
    Case("stderr", ["sh", "-c", "echo oops >&2"], stderr="oops\n"),
    Case("stdin reaches the program", ["tr", "a-z", "A-Z"], stdin="abc\n", stdout="ABC\n"),
    Case("runs in its own temporary directory", ["sh", "-c", 'test "$(pwd)" = "{tmp}" && ls -A'],
         stdout=""),
    Case("environment and placeholders", ["sh", "-c", 'echo "$WHERE"'],
         env={"WHERE": "{src}/tests"}, stdout="{src}/tests\n"),
    Case("setup writes fixtures", ["cat", "f.txt"],
         setup=lambda d: open(d + "/f.txt", "w").write("made\n"), stdout="made\n"),
    Case("a memory-bounded run keeps streams and status",
         ["sh", "-c", "tr a-z A-Z; echo oops >&2; exit 3"], stdin="abc\n", stdout="ABC\n",
         stderr="oops\n", status=3, max_rss_mib=64),
    Case("a program under its memory bound passes", ["true"],
         check=bounded([sys.executable, "-c", "b = bytearray(1 << 20)"], False, False)),
    Case("a program past its memory bound is stopped at once", ["true"],
         check=bounded(HOG, True, True)),
    Case("a child past the memory bound fails the run", ["true"],
         check=bounded(["sh", "-c", HOG[0] + " -c 'b = bytearray(200 << 20)'; true"],
                       False, True)),
])
