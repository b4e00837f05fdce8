"""One run that rewrites many files it read, each replaced by a new file
through a rename: a later temporary may get the inode of a file replaced
earlier, which is no input of the run any more.  kofrx over 40 archives
without an index, a kofr script of 40 OPEN/ADDMOD/SAVE rounds, strip over
40 objects in place: each run succeeds silently and every file is
rewritten."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

from objfix import has_index

COUNT = 40
HANG_SECONDS = 60


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--src")
    ap.add_argument("--build")
    args = ap.parse_args()
    tmp = tempfile.mkdtemp()
    failed = 0

    def run(argv, stdin=None):
        return subprocess.run([os.path.join(args.bin, argv[0])] + argv[1:], cwd=tmp,
                              input=stdin, capture_output=True, timeout=HANG_SECONDS)

    def expect(what, r, ok):
        nonlocal failed
        got = (r.returncode, r.stdout.decode(), r.stderr.decode())
        if got != (0, "", "") or not ok():
            print("FAIL %s: %r%s" % (what, got, "" if ok() else "; files not rewritten"))
            failed += 1

    try:
        with open(os.path.join(tmp, "a.s"), "w") as f:
            f.write(".text\n.global f\nf: ret\n.section .debug_info\n.long 0\n")
        assert run(["kymat", "-o", "a.o", "a.s"]).returncode == 0
        archives = ["w%d.a" % i for i in range(COUNT)]
        objects = ["s%d.o" % i for i in range(COUNT)]

        def fresh():
            for a in archives:
                if os.path.exists(os.path.join(tmp, a)):
                    os.unlink(os.path.join(tmp, a))
                assert run(["kofr", "qcS", a, "a.o"]).returncode == 0
            for o in objects:
                shutil.copy(os.path.join(tmp, "a.o"), os.path.join(tmp, o))

        fresh()
        expect("kofrx over %d archives" % COUNT, run(["kofrx"] + archives),
               lambda: all(has_index(os.path.join(tmp, a)) for a in archives))

        fresh()
        script = "".join("open %s\naddmod a.o\nsave\n" % a for a in archives) + "end\n"
        expect("kofr -M with %d SAVEs" % COUNT, run(["kofr", "-M"], script.encode()),
               lambda: all(run(["kofr", "t", a]).stdout == b"a.o\na.o\n" for a in archives))

        size = os.path.getsize(os.path.join(tmp, "a.o"))
        smaller = lambda: all(os.path.getsize(os.path.join(tmp, o)) < size for o in objects)
        fresh()
        expect("strip -g over %d objects" % COUNT, run(["strip", "-g"] + objects), smaller)
        print("3 rows, %d failed" % failed)
    finally:
        shutil.rmtree(tmp)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
