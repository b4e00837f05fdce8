"""The runner itself: rows that must pass over plain shell programs."""
from kite2e import Case, run_table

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
])
