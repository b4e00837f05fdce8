"""An archive whose first member's header is malformed (its terminator,
its size field, a long-name reference past the name table or negative),
given to every program that walks members: each says "Malformed archive"
with a failing status, and no archive (the input, or an output named
beside it) is changed; the copiers never replace it by an empty one."""
import os
import shutil
import subprocess
import tempfile

from kite2e import Case, run_table, table_places, write_files

HANG_SECONDS = 60


def fixtures(bin_dir, tmp):
    """{name: bytes} of the bad archives, made from kymat and kofr output,
    and the good archive they were made from."""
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

    return short, {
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


def unchanged(files):
    """Every file but good.a is as it was: strip goes on to the next file,
    which it strips."""
    def check(tmp):
        for name, data in files.items():
            if name != "good.a" and open(os.path.join(tmp, name), "rb").read() != data:
                return "%s changed" % name
        return None
    return check


with tempfile.TemporaryDirectory() as _tmp:
    GOOD, BAD = fixtures(table_places().bin, _tmp)
cases = []
for name, data in sorted(BAD.items()):
    files = {name: data, "out.a": b"old output\n", "good.a": GOOD}
    for argv, status, out in ROWS:
        argv = [a.replace("{}", name) for a in argv]
        cases.append(Case(" ".join(argv), ["{bin}/" + argv[0]] + argv[1:], status=status,
                          stdout=out.replace("{}", name),
                          stderr="{bin}/%s: %s: Malformed archive\n" % (argv[0], name),
                          setup=write_files(files), check=unchanged(files),
                          timeout=HANG_SECONDS))
run_table(cases)
