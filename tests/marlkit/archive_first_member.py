"""An archive whose first member's header is malformed (its terminator,
its size field, a long-name reference past the name table or negative),
given to every program that walks members: each says "Malformed archive"
with a failing status, and no archive (the input, or an output named
beside it) is changed; the copiers never replace it by an empty one."""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

HANG_SECONDS = 60


def fixtures(bin_dir, tmp):
    """{name: bytes} of the bad archives, made from kymat and kofr output."""
    with open(os.path.join(tmp, "a.s"), "w") as f:
        f.write(".text\n.global f\nf: ret\n")
    run = lambda *argv: subprocess.run([os.path.join(bin_dir, argv[0])] + list(argv[1:]),
                                       cwd=tmp, check=True, timeout=HANG_SECONDS)
    run("kymat", "-o", "a.o", "a.s")
    shutil.copy(os.path.join(tmp, "a.o"), os.path.join(tmp, "a_long_member_name.o"))
    run("kofr", "rcS", "short.a", "a.o", "a.o")
    run("kofr", "rcS", "long.a", "a_long_member_name.o", "a.o")
    short = open(os.path.join(tmp, "short.a"), "rb").read()
    long_ = open(os.path.join(tmp, "long.a"), "rb").read()
    # The first member after the long-name table.
    table = int(long_[8 + 48:8 + 58])
    first = 8 + 60 + table + (table & 1)

    def changed(data, at, text):
        b = bytearray(data)
        b[at:at + len(text)] = text
        return bytes(b)

    return {
        "term.a": changed(short, 8 + 58, b"XX"),
        "size.a": changed(short, 8 + 48, b"12x4      "),
        "past.a": changed(long_, first, b"/999            "),
        "negative.a": changed(long_, first, b"/-5             "),
    }


# (argv with {} for the archive, status); stdout is empty but where given.
ROWS = [
    (["kofr", "t", "{}"], 1, ""), (["kofr", "p", "{}"], 1, ""),
    (["kofr", "x", "{}", "a.o"], 1, ""), (["kofr", "d", "{}", "a.o"], 1, ""),
    (["kofr", "r", "{}", "a.o"], 1, ""), (["kofr", "s", "{}"], 1, ""),
    (["kofrx", "{}"], 1, ""), (["symdex", "{}"], 1, ""), (["size", "{}"], 2, ""),
    (["peekel", "-h", "{}"], 1, "In archive {}:\n"),
    (["transel", "{}"], 1, ""), (["transel", "{}", "out.a"], 1, ""),
    (["strip", "{}"], 1, ""), (["strip", "-o", "out.a", "{}"], 1, ""),
    (["strip", "-g", "{}", "good.a"], 1, ""),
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
        bad = fixtures(args.bin, tmp)
        good = open(os.path.join(tmp, "short.a"), "rb").read()
        for name, data in sorted(bad.items()):
            for argv, status, out in ROWS:
                files = {name: data, "out.a": b"old output\n", "good.a": good}
                for f, d in files.items():
                    with open(os.path.join(tmp, f), "wb") as w:
                        w.write(d)
                shown = " ".join(a.replace("{}", name) for a in argv)
                full = [os.path.join(args.bin, argv[0])] + [a.replace("{}", name)
                                                          for a in argv[1:]]
                r = subprocess.run(full, cwd=tmp, capture_output=True, timeout=HANG_SECONDS)
                got = (r.returncode, r.stdout.decode(), r.stderr.decode())
                want = (status, out.replace("{}", name),
                        "%s: %s: Malformed archive\n" % (full[0], name))
                after = {f: open(os.path.join(tmp, f), "rb").read() for f in files}
                # strip goes on to the next file, which it strips.
                kept = {f: d for f, d in files.items() if f != "good.a"}
                if got != want or any(after[f] != d for f, d in kept.items()):
                    print("FAIL %s: got %r, want %r%s" % (
                        shown, got, want,
                        "" if all(after[f] == d for f, d in kept.items())
                        else "; a file changed"))
                    failed += 1
        print("%d rows, %d failed" % (len(bad) * len(ROWS), failed))
    finally:
        shutil.rmtree(tmp)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
