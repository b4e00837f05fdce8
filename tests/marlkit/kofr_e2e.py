"""kofr and kofrx: operations, positions, the index, errors, safe extraction
and librarian scripts."""
import calendar
import os
import sys

from arbuild import Archive
from kite2e import Case, run_table
from objfix import defining, has_index, write

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C", "TZ": "UTC"}
USAGE = ("Usage: kofr [emulation options] [-]{dmpqrstx}[abcfilNoPsSuvV] [member-name] [count] "
         "archive-file file...\n")


def objs(d):
    write(d, "a.o", defining("foo"))
    write(d, "b.o", defining("bar"))
    write(d, "c.o", defining("baz"))


def lib(d):
    """a.o, b.o and lib.a = kofr rc lib.a a.o b.o (made with the fixture builder)."""
    objs(d)
    a = Archive()
    a.add("a.o", open(os.path.join(d, "a.o"), "rb").read(), date=1000)
    a.add("b.o", open(os.path.join(d, "b.o"), "rb").read(), date=1000)
    a.write(os.path.join(d, "lib.a"))
    write(d, "lib.a.orig", open(os.path.join(d, "lib.a"), "rb").read())


def unchanged(name="lib.a"):
    def check(d):
        if open(os.path.join(d, name), "rb").read() != open(os.path.join(d, name + ".orig"), "rb").read():
            return "%s was changed" % name
        return only_expected_files(d)
    return check


def only_expected_files(d):
    odd = [n for n in os.listdir(d) if n.startswith("st") or n.startswith("tmp-")]
    return "temporaries left: %s" % odd if odd else None


def temporary_kept(d):
    """lib.a as it was; its temporary, unwritten, the only one left."""
    kept = os.path.join(d, "tmp-lib.a")
    if not os.path.isfile(kept) or os.path.getsize(kept) != 0:
        return "no empty tmp-lib.a"
    os.unlink(kept)
    return unchanged()(d)


def sh(name, script, stdout="", stderr="", status=0, setup=lib, check=None, stdin=None):
    return Case(name, ["sh", "-c", script], env=ENV, stdout=stdout, stderr=stderr, status=status,
                setup=setup, check=check, stdin=stdin)


def tv_setup(d):
    objs(d)
    when = calendar.timegm((2001, 2, 3, 4, 5, 0))
    os.chmod(os.path.join(d, "a.o"), 0o644)
    os.utime(os.path.join(d, "a.o"), (when, when))


def tv_line(d):
    size = os.path.getsize(os.path.join(d, "a.o"))
    want = "rw-r--r-- %d/%d %6d Feb  3 04:05 2001 a.o\n" % (os.getuid(), os.getgid(), size)
    got = open(os.path.join(d, "out.txt")).read()
    return None if got == want else "listed %r, expected %r" % (got, want)


def evil(d):
    os.mkdir(os.path.join(d, "work"))
    a = Archive(long_names="gnu")
    a.add("../up.o", b"up\n", bsd_name=True)
    a.add("sub/x.o", b"sub\n", long=True)
    a.add("link.o", b"link\n")
    a.add("setid.o", b"setid\n", mode=0o104755)
    a.add("fine.o", b"fine\n")
    a.write(os.path.join(d, "work", "evil.a"))
    os.symlink("../target", os.path.join(d, "work", "link.o"))


def evil_check(d):
    work = os.path.join(d, "work")
    if os.path.exists(os.path.join(d, "up.o")) or os.path.exists(os.path.join(d, "target")):
        return "a file was written outside the directory"
    if os.path.exists(os.path.join(work, "sub")):
        return "sub/ was created"
    if not os.path.islink(os.path.join(work, "link.o")):
        return "the link was replaced"
    setid = os.path.join(work, "setid.o")
    if os.path.exists(setid) and os.stat(setid).st_mode & 0o7777 != 0o755:
        return "setid.o has mode %o" % (os.stat(setid).st_mode & 0o7777)
    fine = os.path.join(work, "fine.o")
    if os.path.exists(fine) and open(fine).read() != "fine\n":
        return "fine.o has the wrong contents"
    return None


def blocked(member, plant):
    def setup(d):
        work = os.path.join(d, "work")
        os.mkdir(work)
        a = Archive(long_names="gnu")
        a.add("first.o", b"first\n")
        a.add(member, b"blocked\n", long=len(member) > 15 or "/" in member)
        a.add("after.o", b"after\n")
        a.write(os.path.join(work, "blocked.a"))
        at = os.path.join(work, member)
        if plant == "link":
            os.symlink("../target", at)
        elif plant == "dir":
            os.mkdir(at)
        elif plant == "fifo":
            os.mkfifo(at)
    return setup


def blocked_check(member):
    def check(d):
        work = os.path.join(d, "work")
        if os.path.exists(os.path.join(d, "target")):
            return "written through the link"
        if not os.path.isfile(os.path.join(work, "first.o")) or \
                open(os.path.join(work, "first.o")).read() != "first\n":
            return "first.o not extracted"
        if os.path.exists(os.path.join(work, "after.o")):
            return "after.o extracted past the failure"
        left = sorted(n for n in os.listdir(work) if n not in ("blocked.a", "first.o", member))
        return "left behind: %s" % left if left else None
    return check


def index_check(want, name="lib.a"):
    def check(d):
        return None if has_index(os.path.join(d, name)) == want else "index present: %s" % (not want)
    return check


# A script typed at a terminal: standard input is a pty, the output a pipe.
PTY = r"""
import os, subprocess, sys
master, slave = os.openpty()
p = subprocess.Popen(["kofr", "-M"], stdin=slave, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
os.close(slave)
os.write(master, sys.argv[1].encode().replace(b"|", b"\n") + b"\x04")
out, err = p.communicate(timeout=20)
os.close(master)
sys.stdout.write(out.decode())
sys.stderr.write(err.decode())
sys.exit(p.returncode)
"""


def pty_case(name, lines, stdout, stderr="", check=None):
    return Case(name, ["python3", "-c", PTY, "|".join(lines) + "|"], env=ENV, stdout=stdout,
                stderr=stderr, setup=lib_and_notes, check=check)


def lib_and_notes(d):
    lib(d)
    write(d, "notes.txt", b"some notes\n")


def notes_unchanged(d):
    if open(os.path.join(d, "notes.txt"), "rb").read() != b"some notes\n":
        return "notes.txt was changed"
    return only_expected_files(d)


def longname(d):
    objs(d)
    write(d, "averyveryverylongname.o", open(os.path.join(d, "a.o"), "rb").read())


def twins(d):
    """mm.a: c.o, d.txt holding "one", b.o, d.txt holding "second"."""
    a = Archive()
    for name, data in (("c.o", b"c\n"), ("d.txt", b"one\n"), ("b.o", b"b\n"), ("d.txt", b"second\n")):
        a.add(name, data)
    a.write(os.path.join(d, "mm.a"))
    objs(d)


def triplets(d):
    """lib.a: a.o, three x.o holding 1, 2 and 3, b.o."""
    a = Archive()
    for name, data in (("a.o", b"a\n"), ("x.o", b"1\n"), ("x.o", b"2\n"), ("x.o", b"3\n"), ("b.o", b"b\n")):
        a.add(name, data)
    a.write(os.path.join(d, "lib.a"))

LONG = "kofr rcf f.a averyveryverylongname.o a.o && "
# The f modifier cuts a name from the command line before every operation matches it.
truncated = [
    ("t", LONG + "kofr tf f.a averyveryverylongname.o", "averyveryverylo\n"),
    ("p", LONG + "kofr pf f.a averyveryverylongname.o | cmp - a.o", ""),
    ("x", LONG + "mkdir o && cd o && kofr xf ../f.a averyveryverylongname.o && cmp averyveryverylo ../a.o",
     ""),
    ("m", LONG + "kofr mbf a.o f.a averyveryverylongname.o && kofr t f.a", "averyveryverylo\na.o\n"),
    ("d", LONG + "kofr df f.a averyveryverylongname.o && kofr t f.a", "a.o\n"),
]

# Script mode needs the argument to be "-M" alone, or M among the key letters
# followed by another argument.
script_keys = [("M", 1), ("-Mv", 1), ("-Mo", 1), ("M lib.a", 0), ("-M", 0)]


cases = [
    # Operations.
    sh("rc creates silently; t lists", "rm lib.a; kofr rc lib.a a.o b.o && kofr t lib.a",
       stdout="a.o\nb.o\n", check=index_check(True)),
    sh("r on a missing archive says so", "kofr r new.a a.o", stderr="kofr: creating new.a\n"),
    sh("tv: mode, owner, size and date", "kofr rc t.a a.o && kofr tv t.a > out.txt",
       setup=tv_setup, check=tv_line),
    sh("ma moves after the named member",
       "kofr rc x.a a.o c.o b.o && kofr ma b.o x.a c.o && kofr t x.a", stdout="a.o\nb.o\nc.o\n"),
    sh("mb moves before the named member",
       "kofr rc x.a a.o b.o c.o && kofr mb a.o x.a c.o && kofr t x.a", stdout="c.o\na.o\nb.o\n"),
    sh("ra inserts after the named member", "kofr ra a.o lib.a c.o && kofr t lib.a",
       stdout="a.o\nc.o\nb.o\n"),
    sh("q and r do not append an empty file", ": > e.o && kofr q lib.a e.o && kofr r lib.a e.o"
       " && kofr t lib.a", stdout="a.o\nb.o\n", check=unchanged()),
    sh("r replaces in place", "kofr r lib.a a.o && kofr t lib.a", stdout="a.o\nb.o\n"),
    sh("m of a missing member is fatal and changes nothing", "kofr m lib.a z.o",
       stderr="kofr: no entry z.o in archive lib.a!\n", status=1, check=unchanged()),
    # Positions and repeated names.
    sh("m takes the first member of a name each time, in member order",
       "kofr mb c.o mm.a d.txt d.txt && kofr t mm.a && kofr xN 1 mm.a d.txt && cat d.txt",
       stdout="d.txt\nc.o\nb.o\nd.txt\none\n", setup=twins),
    sh("a position name is matched exactly; no match means the end",
       "kofr rc pn.a a.o b.o c.o && kofr mb sub/b.o pn.a c.o && kofr t pn.a",
       stdout="a.o\nb.o\nc.o\n"),
    # Each move takes the first x.o and puts it after the (new) first x.o: the
    # first two swap places every time, however many times it runs.
    sh("a repeated name moved after itself, many times",
       "kofr ma x.o lib.a %s && kofr p lib.a x.o" % " ".join(["x.o"] * 201),
       stdout="2\n1\n3\n", setup=triplets),
    sh("r puts each new file right after the member it replaces",
       "kofr q lib.a c.o && kofr mb a.o lib.a c.o && kofr q lib.a c.o && kofr r lib.a c.o c.o "
       "&& kofr t lib.a", stdout="c.o\na.o\nb.o\nc.o\n"),
    sh("q appends twice; xN 2 extracts the second copy",
       "kofr q lib.a c.o && cp b.o c.o && kofr q lib.a c.o && kofr t lib.a && rm c.o "
       "&& kofr xN 2 lib.a c.o && cmp c.o b.o",
       stdout="a.o\nb.o\nc.o\nc.o\n"),
    sh("dN 2 deletes the second copy",
       "kofr q lib.a a.o && kofr dN 2 lib.a a.o && kofr t lib.a", stdout="a.o\nb.o\n"),
    sh("qs replaces instead of appending",
       "kofr q lib.a c.o && kofr qs lib.a c.o && kofr t lib.a", stdout="a.o\nb.o\nc.o\n"),
    sh("d __.SYMDEF drops the index", "kofr s lib.a && kofr d lib.a __.SYMDEF",
       check=index_check(False)),
    sh("s alone writes an index", "kofr s lib.a && kofr t lib.a", stdout="a.o\nb.o\n",
       check=index_check(True)),
    sh("ru keeps a newer member", "touch -d 1970-01-01T00:00:01 a.o && kofr ru lib.a a.o",
       check=unchanged()),
    sh("-v -r as separate words", "kofr -v -r lib.a a.o", stdout="r - a.o\n"),
    sh("d with v names each member", "kofr dv lib.a a.o z.o && kofr t lib.a",
       stdout="d - a.o\nNo member named `z.o'\nb.o\n"),
    sh("p writes the member's bytes", "kofr p lib.a a.o > out && cmp out a.o"),
    sh("t of an absent name", "kofr t lib.a z.o", stderr="no entry z.o in archive\n"),
    sh("x extracts with the member's mode", "mkdir o && cd o && kofr x ../lib.a b.o && cmp b.o ../b.o"
       " && stat -c %a b.o", stdout="644\n"),
    sh("kofrx adds an index", "kofr rcS y.a a.o && kofrx y.a && kofr t y.a", stdout="a.o\n",
       check=index_check(True, "y.a")),
    sh("kofrx -t on an archive without index",
       "kofr rcS noidx.a a.o && kofrx -t noidx.a",
       stderr="kofrx: noidx.a: no archive map to update\n", status=1),
    sh("kofrx -t on an indexed archive", "kofr s lib.a && kofrx -t lib.a"),
    # Each archive is replaced by a new file: the next one's temporary may
    # get the old file's inode and is still no file the run reads.
    sh("kofrx indexes many archives in one run",
       "for i in $(seq 200); do kofr rcS l$i.a a.o b.o || exit; done && kofrx l*.a",
       check=lambda d: next((p for p in (index_check(True, "l%d.a" % i)(d) for i in range(1, 201)) if p),
                            None) or only_expected_files(d)),
    # An empty file among the archives is passed over silently.
    sh("kofrx skips an empty file between two archives",
       ": > e.a && kofr rcS y.a a.o && kofr rcS z.a b.o && kofrx y.a e.a z.a && test ! -s e.a",
       check=lambda d: index_check(True, "y.a")(d) or index_check(True, "z.a")(d)),
    sh("kofrx -t skips an empty file between two archives",
       ": > e.a && kofr rc y.a a.o && kofr rc z.a b.o && kofrx -t y.a e.a z.a && test ! -s e.a"),
    sh("kofr s skips an empty file", ": > e.a && kofr s e.a && test ! -s e.a"),
    sh("kofrx of a missing archive fails", "kofrx missing.a",
       stderr="kofrx: 'missing.a': No such file\n", status=1),
    # Errors.
    Case("no arguments: usage", ["sh", "-c", "kofr 2>&1 | head -1"], env=ENV, stdout=USAGE),
    Case("no arguments: status 1", ["sh", "-c", "kofr 2>discard.err"], env=ENV, status=1),
    sh("two operations", "kofr dx lib.a", stderr="kofr: two different operation options specified\n",
       status=1),
    sh("illegal letter", "kofr z lib.a 2>&1 | head -2", stdout="kofr: illegal option -- z\n" + USAGE),
    sh("no operation", "kofr c lib.a", stderr="kofr: no operation specified\n", status=1),
    sh("u without r", "kofr tu lib.a a.o",
       stderr="kofr: `u' is only meaningful with the `r' option.\n", status=1),
    sh("N without x or d", "kofr tN 2 lib.a a.o",
       stderr="kofr: `N' is only meaningful with the `x' and `d' options.\n", status=1),
    sh("N of 0", "kofr xN 0 lib.a a.o", stderr="kofr: Value for `N' must be positive.\n", status=1),
    sh("t of a missing archive: status 9", "kofr t missing.a",
       stderr="kofr: missing.a: No such file or directory\n", status=9),
    sh("r of a missing file fails and writes nothing", "kofr r lib.a a.o missing.o",
       stderr="kofr: 'missing.o': No such file\n", status=1, check=unchanged()),
    sh("r of a directory fails", "mkdir dir.o && kofr r lib.a dir.o",
       stderr="kofr: Warning: 'dir.o' is not an ordinary file\n", status=1, check=unchanged()),
    sh("rc of a missing file leaves no new archive", "kofr rc new.a missing.o; test ! -e new.a",
       stderr="kofr: 'missing.o': No such file\n"),
    # Extraction never leaves the directory.
    sh("x refuses unsafe names and ends there",
       "cd work && kofr x evil.a",
       stderr="kofr: ../up.o: refusing to extract a member named outside the current directory\n",
       status=1, setup=evil, check=evil_check),
    sh("x drops set-id bits", "cd work && kofr x evil.a setid.o fine.o && stat -c %a setid.o",
       stdout="755\n", setup=evil,
       check=lambda d: evil_check(d) or (None if os.path.isfile(os.path.join(d, "work", "fine.o"))
                                          else "fine.o not extracted")),
    sh("script extract refuses the same way",
       "cd work && printf 'open evil.a\\nextract ../up.o\\nend\\n' | kofr -M",
       stderr="kofr: ../up.o: refusing to extract a member named outside the current directory\n",
       status=1, setup=evil, check=evil_check),
] + [
    # The first member that cannot be written ends the run: the one before it
    # is out, the one after it is not.
    sh("%s %s" % (how, what),
       "cd work && " + ("kofr x blocked.a" if how == "x" else
                        "kofr x blocked.a first.o '%s' after.o" % member if how == "x names" else
                        "printf 'open blocked.a\\nextract after.o %s first.o\\nsave\\n' | kofr -M"
                        % member),
       stderr="kofr: %s: %s\n" % (member, message), status=1, setup=blocked(member, plant),
       check=blocked_check(member))
    for how in ("x", "x names", "script")
    for what, member, plant, message in (
        ("refuses a name outside the directory", "sub/x.o", None,
         "refusing to extract a member named outside the current directory"),
        ("refuses a planted link", "link.o", "link",
         "refusing to write through a symbolic link"),
        ("fails on a directory of the member's name", "dir.o", "dir", "Is a directory"),
        ("refuses a FIFO of the member's name", "ff.o", "fifo", "not an ordinary file"),
        ("fails to open a name too long", "n" * 300 + ".o", None, "File name too long"),
    )
    # A name given on the command line selects members by their base name.
    if not (how == "x names" and "/" in member)
] + [
    # Librarian scripts.
    sh("create, addmod, save",
       "printf 'create new.a\\naddmod a.o,b.o\\nsave\\nend\\n' | kofr -M && kofr t new.a",
       stdout="a.o\nb.o\n", check=index_check(True, "new.a")),
    sh("continuation, comments and an echoed tab",
       "printf '* note\\ncreate new.a\\n; more\\naddmod a.o +\\nb.o\\n\\tsave\\n' | kofr -M "
       "&& kofr t new.a", stdout="\ta.o\nb.o\n"),
    sh("mixed case and help are syntax errors; the next line runs",
       "printf 'Open lib.a\\nhelp\\nopen lib.a\\nlist\\nend\\n' | kofr -M",
       stdout="Syntax error in archive script, line 1\nSyntax error in archive script, line 2\n"
              "Current open archive is tmp-lib.a\n" + "".join(
                  "rw-r--r-- 0/0 %6d Jan  1 00:16 1970 %s\n" % (len(defining(n)), m)
                  for n, m in (("foo", "a.o"), ("bar", "b.o"))),
       check=only_expected_files),
    sh("a missing module in delete: status 9, nothing changed",
       "printf 'open lib.a\\ndelete x.o\\nsave\\n' | kofr -M",
       stderr="kofr: can't find module file x.o\n", status=9, check=unchanged()),
    sh("delete reports the last-written missing name first",
       "printf 'open lib.a\\ndelete x.o y.o\\nsave\\n' | kofr -M",
       stderr="kofr: can't find module file y.o\n", status=9, check=unchanged()),
    sh("addmod reports the last-written missing module first",
       "printf 'open lib.a\\naddmod x.o a.o y.o\\nsave\\n' | kofr -M",
       stderr="kofr: can't open file y.o\n", status=9, check=unchanged()),
    sh("replace, delete and addlib",
       "kofr rc other.a c.o && printf 'open lib.a\\ndelete a.o\\naddlib other.a\\nreplace b.o\\n"
       "save\\n' | kofr -M && kofr t lib.a", stdout="c.o\nb.o\n", check=only_expected_files),
    # Without END the script stops unsaved: the archive is as it was and the
    # temporary, never written, stays under its own name.
    sh("input ending without end leaves the temporary",
       "printf 'open lib.a\\ndelete a.o' | kofr -M && stat -c '%s %a' tmp-lib.a && rm tmp-lib.a",
       stdout="0 600\n", check=unchanged()),
    sh("create and addmod without end: no archive, the temporary stays",
       "printf 'create d.a\\naddmod a.o\\n' | kofr -M && test ! -e d.a && stat -c '%s' tmp-d.a && "
       "rm tmp-d.a", stdout="0\n", check=only_expected_files),
    sh("end removes the unsaved temporary",
       "printf 'create d.a\\naddmod a.o\\nend\\n' | kofr -M && test ! -e d.a",
       check=only_expected_files),
    sh("an existing tmp- file is not overwritten",
       "echo keep > tmp-lib.a && printf 'open lib.a\\n' | kofr -M; cat tmp-lib.a",
       stdout="keep\n", stderr="kofr: Can't open output archive tmp-lib.a\n"),
    pty_case("at a terminal: prompts, and errors do not end the script",
             ["save", "open notes.txt", "save", "end"], stdout="KOFR >" * 4,
             stderr="kofr: no open output archive\nkofr: file notes.txt is not an archive\n"
                    "kofr: no open output archive\n", check=notes_unchanged),
    pty_case("at a terminal: input ending without end leaves the temporary",
             ["open lib.a", "delete a.o"], stdout="KOFR >" * 3, check=temporary_kept),
    sh("directory lists a library", "printf 'directory lib.a (b.o)\\n' | kofr -M", stdout="b.o\n"),
]
# An empty module list is no list: every member of the library (addlib
# puts each at the front, so they end up reversed).
cases += [
    sh("addlib with () takes every member",
       "printf 'create n.a\\naddlib lib.a ()\\nsave\\nend\\n' | kofr -M && kofr t n.a",
       stdout="b.o\na.o\n"),
    sh("directory with () lists every member",
       "printf 'directory lib.a ()\\n' | kofr -M", stdout="a.o\nb.o\n"),
    sh("directory with () and an output file lists every member into it",
       "printf 'directory lib.a () out.lst\\n' | kofr -M && cat out.lst", stdout="a.o\nb.o\n"),
]

cases += [sh("f with " + op, script, stdout=out, setup=longname) for op, script, out in truncated]
cases += [sh("script mode from `kofr %s'" % keys,
             "echo end | kofr %s 2>err; s=$?; head -1 err; exit $s" % keys,
             stdout=USAGE if status else "", status=status) for keys, status in script_keys]

if __name__ == "__main__":
    sys.exit(run_table(cases))
