"""One run that rewrites many files it read, each replaced by a new file
through a rename: a later temporary may get the inode of a file replaced
earlier, which is no input of the run any more.  kofrx over 40 archives
without an index, a kofr script of 40 OPEN/ADDMOD/SAVE rounds, strip over
40 objects in place: each run succeeds silently and every file is
rewritten."""
import os
import subprocess
import tempfile

from kite2e import Case, run_table, table_places, write_files
from objfix import has_index

COUNT = 40
HANG_SECONDS = 60
BIN = table_places().bin
ARCHIVES = ["w%d.a" % i for i in range(COUNT)]
OBJECTS = ["s%d.o" % i for i in range(COUNT)]


def kit(tmp, *argv, stdin=None):
    return subprocess.run([os.path.join(BIN, argv[0])] + list(argv[1:]), cwd=tmp, input=stdin,
                          capture_output=True, timeout=HANG_SECONDS)


def fixtures():
    """An object with debugging bytes and an archive of it without an index."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "a.s"), "w") as f:
            f.write(".text\n.global f\nf: ret\n.section .debug_info\n.long 0\n")
        for argv in (["kymat", "-o", "a.o", "a.s"], ["kofr", "qcS", "w.a", "a.o"]):
            kit(tmp, *argv).check_returncode()
        return {n: open(os.path.join(tmp, n), "rb").read() for n in ("a.o", "w.a")}


FILES = fixtures()
SETUP = write_files(dict([("a.o", FILES["a.o"])] + [(a, FILES["w.a"]) for a in ARCHIVES]
                         + [(o, FILES["a.o"]) for o in OBJECTS]))


def listed(tmp, archive):
    r = kit(tmp, "kofr", "t", archive)
    return (r.returncode, r.stdout, r.stderr) == (0, b"a.o\na.o\n", b"")


def each(names, ok, what):
    def check(tmp):
        bad = [n for n in names if not ok(tmp, n)]
        return "%s: %s" % (what, " ".join(bad)) if bad else None
    return check


script = "".join("open %s\naddmod a.o\nsave\n" % a for a in ARCHIVES) + "end\n"
cases = [
    Case("kofrx over %d archives" % COUNT, ["{bin}/kofrx"] + ARCHIVES, setup=SETUP,
         check=each(ARCHIVES, lambda t, a: has_index(os.path.join(t, a)), "no index"),
         timeout=HANG_SECONDS),
    Case("kofr -M with %d SAVEs" % COUNT, ["{bin}/kofr", "-M"], stdin=script, setup=SETUP,
         check=each(ARCHIVES, listed,
                    "not rewritten"), timeout=HANG_SECONDS),
    Case("strip -g over %d objects" % COUNT, ["{bin}/strip", "-g"] + OBJECTS, setup=SETUP,
         check=each(OBJECTS, lambda t, o: os.path.getsize(os.path.join(t, o)) < len(FILES["a.o"]),
                    "not stripped"), timeout=HANG_SECONDS),
]
run_table(cases)
