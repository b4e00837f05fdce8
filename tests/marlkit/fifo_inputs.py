"""A FIFO nobody writes, named where a program reads a file: as the first
file of an archive kofr creates, as a file added to an existing one, as the
archive itself, in kofr scripts, and as every named input of the object
utilities (option files of transel included).  Each run ends at once with
its message (stdout, stderr and status compared whole), no archive is made
and an existing one is unchanged.  The time bound is only a hang guard."""
import os
import subprocess
import tempfile

from kite2e import Case, run_table, table_places, write_files

HANG_SECONDS = 10
W = "Warning: 'ff' is not an ordinary file"

# (argv, stdin, status, the messages after "PROG: ")
ROWS = [
    (["kofr", "qc", "new.a", "ff"], None, 1, [W]),
    (["kofr", "rc", "new.a", "ff", "a.o"], None, 1, [W]),
    (["kofr", "rc", "new.a", "a.o", "ff"], None, 1, [W]),
    (["kofr", "q", "f.a", "ff"], None, 1, [W]),
    (["kofr", "r", "f.a", "ff"], None, 1, [W]),
    (["kofr", "t", "ff"], None, 1, [W]),
    (["kofr", "-M"], "create new.a\naddmod ff\nsave\nend\n", 9, [W, "can't open file ff"]),
    (["kofr", "-M"], "open f.a\naddmod ff\nsave\nend\n", 9, [W, "can't open file ff"]),
    (["kofr", "-M"], "open ff\nend\n", 9, [W, "Can't open input archive ff"]),
    (["kofr", "-M"], "create new.a\naddlib ff\nsave\nend\n", 1, [W]),
    (["kofr", "-M"], "open f.a\nreplace ff\nsave\nend\n", 9,
     ["can't find module file ff", W, "can't open file ff"]),
    (["kofr", "-M"], "directory ff\nend\n", 1, [W]),
    (["kofrx", "ff"], None, 1, [W]), (["symdex", "ff"], None, 1, [W]),
    (["size", "ff"], None, 1, [W]), (["strings", "ff"], None, 1, [W]),
    (["peekel", "-h", "ff"], None, 1, [W]), (["pcwhere", "-e", "ff", "0"], None, 1, [W]),
    (["transel", "ff", "out.o"], None, 1, [W]), (["strip", "ff"], None, 1, [W]),
    (["transel", "--add-section", ".x=ff", "a.o", "out.o"], None, 1, [W]),
    (["transel", "--keep-symbols=ff", "a.o", "out.o"], None, 1, [W]),
    (["transel", "--redefine-syms=ff", "a.o", "out.o"], None, 1, [W]),
]


def fixtures(bin_dir):
    """{name: bytes}: an object and an archive holding it, made by the kit."""
    with tempfile.TemporaryDirectory() as tmp:
        with open(os.path.join(tmp, "a.s"), "w") as f:
            f.write(".text\n.global f\nf: ret\n")
        for argv in (["kymat", "-o", "a.o", "a.s"], ["kofr", "rc", "f.a", "a.o"]):
            subprocess.run([os.path.join(bin_dir, argv[0])] + argv[1:], cwd=tmp, check=True,
                           capture_output=True, timeout=HANG_SECONDS)
        return {n: open(os.path.join(tmp, n), "rb").read() for n in ("a.o", "f.a")}


def with_fifo(files):
    write = write_files(files)

    def setup(tmp):
        write(tmp)
        os.mkfifo(os.path.join(tmp, "ff"))
    return setup


def nothing_made(archive):
    def check(tmp):
        left = [f for f in ("new.a", "out.o") if os.path.exists(os.path.join(tmp, f))]
        if left:
            return "left %s" % left
        if open(os.path.join(tmp, "f.a"), "rb").read() != archive:
            return "f.a changed"
        return None
    return check


FILES = fixtures(table_places().bin)
cases = [Case(" ".join(argv) + (" < %r" % stdin if stdin else ""),
              ["{bin}/" + argv[0]] + argv[1:], stdin=stdin, status=status,
              stderr="".join("{bin}/%s: %s\n" % (argv[0], m) for m in said),
              setup=with_fifo(FILES), check=nothing_made(FILES["f.a"]), timeout=HANG_SECONDS)
         for argv, stdin, status, said in ROWS]
run_table(cases)
