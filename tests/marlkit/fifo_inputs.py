"""A FIFO nobody writes, named where a program reads a file: as the first
file of an archive kofr creates, as a file added to an existing one, as the
archive itself, in kofr scripts, and as every named input of the object
utilities (option files of transel included).  Each run ends at once with
its message (stdout, stderr and status compared whole), no archive is made
and an existing one is unchanged.  The time bound is only a hang guard."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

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


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--src")
    ap.add_argument("--build")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp()
    failed = 0
    try:
        with open(os.path.join(tmp, "a.s"), "w") as f:
            f.write(".text\n.global f\nf: ret\n")
        for argv in (["kymat", "-o", "a.o", "a.s"], ["kofr", "rc", "f.a", "a.o"]):
            subprocess.run([os.path.join(args.bin, argv[0])] + argv[1:], cwd=tmp, check=True,
                           capture_output=True, timeout=HANG_SECONDS)
        os.mkfifo(os.path.join(tmp, "ff"))
        archive = open(os.path.join(tmp, "f.a"), "rb").read()
        for argv, stdin, status, said in ROWS:
            shown = " ".join(argv) + (" < %r" % stdin if stdin else "")
            prog = os.path.join(args.bin, argv[0])
            try:
                r = subprocess.run([prog] + argv[1:], cwd=tmp, capture_output=True,
                                   input=(stdin or "").encode(), timeout=HANG_SECONDS)
            except subprocess.TimeoutExpired:
                print("FAIL %s: still running after %d s" % (shown, HANG_SECONDS))
                failed += 1
                continue
            got = (r.returncode, r.stdout.decode(), r.stderr.decode())
            want = (status, "", "".join("%s: %s\n" % (prog, m) for m in said))
            left = [f for f in ("new.a", "out.o") if os.path.exists(os.path.join(tmp, f))]
            same = open(os.path.join(tmp, "f.a"), "rb").read() == archive
            if got != want or left or not same:
                print("FAIL %s: got %r, want %r%s%s" % (
                    shown, got, want, "; left %s" % left if left else "",
                    "" if same else "; f.a changed"))
                failed += 1
        print("%d rows, %d failed" % (len(ROWS), failed))
    finally:
        shutil.rmtree(tmp)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
