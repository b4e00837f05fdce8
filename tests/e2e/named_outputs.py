"""Every program that writes a file the user names, against every kind of
name a user can give it: a new file, an old file (its mode kept), a link to
a file (the link stays, its file gets the output), a null-like and a
full-like device of the case's own, a FIFO with a reader, the input itself
by name, by link and by hard link, and, run as an unprivileged user, a
writable file in a folder the user cannot write, a read-only file of the
user's own (neither replaced nor removed).  Each row checks the status and
the message, then the kind, mode and bytes of the output and of the input.

The bytes an output must hold are those the same command writes to a new
file, made in the case's setup."""
import atexit
import os
import shlex
import shutil
import stat
import subprocess
import sys
import tempfile
import threading
import time

from kite2e import Case, run_table, write_files

ARGS = dict(zip(sys.argv[1::2], sys.argv[2::2]))
BIN = os.path.abspath(ARGS.get("--bin", "."))
BUILD = os.path.abspath(ARGS.get("--build", "."))
UMASK = os.umask(0)
os.umask(UMASK)
ROOT = os.geteuid() == 0
SETPRIV = shutil.which("setpriv")
NOBODY = 65534
# The programs the rows run.
USED = ["kymat", "vork", "transel", "strip", "kofr", "flatgen", "flatedit", "tcprep", "tallyx",
        "uartload_gen", "hdrtrace", "peekel"]


def reachable_copy():
    """Rows run as another user execute the programs: a checkout under a
    folder that user cannot enter keeps the build's own out of reach, so
    those tables run a copy in a folder of their own that anyone may enter
    (removed at the end).  (bin, build) of the copy."""
    top = tempfile.mkdtemp(prefix="kite2e-programs-")
    atexit.register(shutil.rmtree, top, True)
    os.chmod(top, 0o755)
    os.makedirs(os.path.join(top, "bin"))
    os.makedirs(os.path.join(top, "build", "tcbody"))
    for name in USED:
        if os.path.exists(os.path.join(BIN, name)):
            shutil.copy2(os.path.join(BIN, name), os.path.join(top, "bin", name))
    tcbody = os.path.join(BUILD, "tcbody", "tcbody")
    if os.path.exists(tcbody):
        shutil.copy2(tcbody, os.path.join(top, "build", "tcbody", "tcbody"))
    return os.path.join(top, "bin"), os.path.join(top, "build")


if ROOT and SETPRIV:
    BIN, BUILD = reachable_copy()


def table_argv():
    """run_table's command line, with the programs the rows reach."""
    argv = sys.argv[1:]
    for i, word in enumerate(argv[:-1]):
        if word == "--bin":
            argv[i + 1] = BIN
        elif word == "--build":
            argv[i + 1] = BUILD
    return argv
# A program that reads a full device as if it were a file never ends: no
# file of a run grows past 20 MB.
LIMIT = "ulimit -f 40960; "

A_S = " .text\n .globl _start\n_start: movia r2, v\n ret\n .data\nv: .word v\n"
A_CPP = "#define X 1\n nop X\n"


def sh(tmp, script, user=None):
    env = dict(os.environ, PATH=BIN + ":" + os.environ["PATH"])
    argv = ["sh", "-c", LIMIT + script]
    if user is not None:
        argv = [SETPRIV, "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + argv
    return subprocess.run(argv, cwd=tmp, env=env, capture_output=True)


def need(tmp, script):
    done = sh(tmp, script)
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (script, done.stderr.decode()))


# What each program reads, made by the kit's own programs.
def objects(tmp):
    with open(os.path.join(tmp, "a.s"), "w") as f:
        f.write(A_S)
    need(tmp, "kymat -o s.o a.s && kofr rc lib.a s.o && vork -q -o h.elf s.o && "
              "flatgen -o x.bflt h.elf")
    with open(os.path.join(tmp, "a.S"), "w") as f:
        f.write(A_CPP)


def profile(tmp):
    sys.path[:0] = [os.path.join(ARGS["--src"], "tests", "profiler"),
                    os.path.join(ARGS["--src"], "tests", "fixtures")]
    import tallyx_fixtures as fx
    os.environ["TALLYX_BIN"] = BIN
    fx.link(tmp, "t.exe", {"t.s": fx.T_S})
    fx.write(tmp, "g1", fx.g1())


def annotated(tmp):
    profile(tmp)
    import tallyx_fixtures as fx
    fx.link(tmp, "tg.exe", {"t.s": fx.T_S}, debug=True)


def nothing(tmp):
    pass


def headers(tmp):
    with open(os.path.join(tmp, "make.rules"), "w"):
        pass
    with open(os.path.join(tmp, "m.c"), "w") as f:
        f.write('#include "m.h"\n')
    with open(os.path.join(tmp, "m.h"), "w") as f:
        f.write("int m;\n")


class Program:
    """`command` writes {out}; a program with a `fixed` output name writes it
    in the folder {dir}, reaching its inputs through {up}.  `input` is the
    file an output may be named after; `same` is what naming it does:
    "refused" with the message, "in place" (the program's own rewrite) or
    None (not a question for this program).  `full` is the message for a
    full device."""

    def __init__(self, name, command, input=None, same="refused", refusal=None, full="",
                 full_status=1, mode=0o666, fixed=None, prepare=objects, old=None,
                 normalise=None, device=None, fifo=None, only=None, denied=None,
                 denied_status=1):
        self.name = name
        self.command = command
        self.input = input
        self.same = same if input else None
        self.refusal = refusal
        self.full = full
        self.full_status = full_status
        self.mode = mode
        self.fixed = fixed
        self.prepare = prepare
        self.old = old  # an old output's bytes, when the program reads it
        self.normalise = normalise or (lambda data: data)
        self.device = device  # the message when a device is refused as an input
        self.fifo = fifo  # the message when a FIFO is refused as an input
        self.only = only  # the kinds this row is about, when not all
        self.denied = denied or "{out}: Permission denied\n"  # a file the user may not write
        self.denied_status = denied_status

    def script(self, out):
        if self.fixed:
            folder = os.path.dirname(out) or "."
            up = "" if folder == "." else "../"
            return "cd %s && %s" % (folder, self.command.format(up=up))
        return self.command.format(out=out, up="")


def flat_dated(data):
    """flatgen stamps the time of the run in the header."""
    return data[:40] + b"\0\0\0\0" + data[44:] if len(data) >= 44 else data


def archive_stamps(data):
    """An archive's headers name the time it was written (its index) and the
    user who copied its members: those fields are left out of the
    comparison."""
    if not data.startswith(b"!<arch>\n"):
        return data
    out, at = bytearray(data), 8
    while at + 60 <= len(data):
        out[at + 16:at + 40] = b" " * 24
        size = int(data[at + 48:at + 58].decode().strip() or 0)
        at += 60 + size + (size & 1)
    return bytes(out)


def srec_named(data):
    """S-records name the output in their S0 record, and a symbol listing in
    its "$$" line: those lines are left out of the comparison."""
    return b"".join(line for line in data.splitlines(True)
                    if not line.startswith((b"S0", b"$$")))


KOFR_FIFO = "kofr: Warning: '{out}' is not an ordinary file\n"


def refused(prefix):
    return lambda out, src: "%s%s: cannot write over input file %s\n" % (prefix, out, src)


TCB = "-B%s " % shlex.quote(BUILD + "/tcbody/")
KYMAT_REFUSAL = lambda out, src: (
    "Assembler messages:\nFatal error: %s: cannot write over input file %s\n" % (out, src))

PROGRAMS = [
    Program("kymat -o", "kymat -o {out} a.s", input="a.s", refusal=KYMAT_REFUSAL,
            full="{out}: No space left on device\n"
                 "FATAL: Can't write {out}: No space left on device\n",
            denied="Assembler messages:\nFATAL: can't create {out}: Permission denied\n"),
    Program("kymat -a=", "kymat -a={out} -o a.o a.s", input="a.s", refusal=KYMAT_REFUSAL,
            full="a.s: Assembler messages:\n"
                 "a.s:6: error closing list file: {out}: No space left on device\n",
            denied="a.s: Assembler messages:\n"
                   "a.s:6: can't open list file: {out}: Permission denied\n", denied_status=0),
    Program("kymat --MD", "kymat --MD {out} -o a.o a.s", input="a.s", refusal=KYMAT_REFUSAL,
            full="a.s: Assembler messages:\na.s:6: Warning: can't close `{out}'\n",
            denied="a.s: Assembler messages:\na.s:6: Warning: can't open `{out}' for writing\n"),
    Program("vork -o", "vork -o {out} s.o", input="s.o", mode=0o777,
            refusal=lambda out, src: "vork: %s: input file is also the output file\n" % out,
            full="vork: final link failed: No space left on device\n",
            denied="vork: cannot open output file {out}: Permission denied\n"),
    # The copy of -o fx is fx.exe, beside it: a folder the user cannot write
    # takes fx as well, and is not a question for the copy.
    Program("vork --force-exe-suffix, the copy", "vork --force-exe-suffix -o fx {up}s.o",
            fixed="fx.exe", input="s.o", mode=0o777,
            refusal=lambda out, src: "vork: %s: input file is also the output file\n" % out,
            full="vork: Error writing file `fx.exe'\n",
            only={"a new file", "an old file", "a link to a file", "a file with a second name",
                  "a null device", "a full device", "a FIFO with a reader",
                  "the input by a link", "the input by a hard link"}),
    Program("vork -Map", "vork -o a.out -Map {out} s.o", input="s.o",
            refusal=lambda out, src: "vork: %s: input file is also the output file\n" % out,
            full="vork: cannot write map file {out}: No space left on device\n",
            denied="vork: cannot open map file {out}: Permission denied\n"),
    Program("transel, an object", "transel s.o {out}", input="s.o", same="in place",
            full="transel: {out}: No space left on device\n",
            denied="transel: {out}: Permission denied\n"),
    Program("transel, an archive", "transel lib.a {out}", input="lib.a", same="in place",
            normalise=archive_stamps,
            full="transel: {out}: No space left on device\n",
            denied="transel: {out}: Permission denied\n"),
    Program("strip -o, an object", "strip -o {out} s.o", input="s.o",
            refusal=refused("strip: "), full="strip: {out}: No space left on device\n",
            denied="strip: {out}: Permission denied\n"),
    Program("strip -o, an archive", "strip -o {out} lib.a", input="lib.a",
            normalise=archive_stamps, refusal=refused("strip: "),
            full="strip: {out}: No space left on device\n",
            denied="strip: {out}: Permission denied\n"),
    # r and q read the archive first: a device is no archive, and a FIFO is
    # no ordinary file.
    Program("kofr r", "kofr rc {out} s.o", old="archive", normalise=archive_stamps,
            device="kofr: {out}: File format not recognized\n", fifo=KOFR_FIFO,
            denied="kofr: unable to copy file '{out}' reason: Permission denied\n"),
    Program("kofr q", "kofr qc {out} s.o", old="archive", normalise=archive_stamps,
            device="kofr: {out}: File format not recognized\n", fifo=KOFR_FIFO,
            denied="kofr: unable to copy file '{out}' reason: Permission denied\n"),
    Program("kofr -M save", "printf 'create {out}\\naddmod s.o\\nsave\\nend\\n' | kofr -M",
            normalise=archive_stamps,
            full="kofr: unable to copy file '{out}' reason: No space left on device\n",
            denied="kofr: unable to copy file '{out}' reason: Permission denied\n"),
    Program("kofr dc", "kofr dc {out} s.o", old="archive", normalise=archive_stamps,
            device="kofr: {out}: File format not recognized\n", fifo=KOFR_FIFO,
            denied="kofr: unable to copy file '{out}' reason: Permission denied\n"),
    # A listing file that cannot be opened: the listing goes to standard output.
    Program("kofr -M directory", "printf 'directory lib.a {out}\\n' | kofr -M", input="lib.a",
            refusal=refused("kofr: "), full="kofr: {out}: No space left on device\n",
            denied="Can't open file {out}\n", denied_status=0),
    Program("flatgen -o", "flatgen -o {out} h.elf", input="h.elf", mode=0o744,
            refusal=refused(""), full="Can't write output file {out}: No space left on device\n",
            full_status=4, normalise=flat_dated,
            denied="Can't open output file {out}\n", denied_status=4),
    Program("flatedit -o", "flatedit -s 8192 -o {out} x.bflt", input="x.bflt", mode=0o777,
            same="in place", full="Failed to write to  {out}\n",
            denied="Failed to open {out} for writing\n"),
    Program("tcprep -o", "tcprep " + TCB + "-E a.S -o {out}", input="a.S",
            refusal=refused("tcprep: "), full="tcbody: {out}: No space left on device\n",
            denied="tcbody: {out}: Permission denied\n"),
    Program("tcprep, the second plain word", "tcprep " + TCB + "-E a.S {out}", input="a.S",
            refusal=refused("tcprep: "), full="tcbody: {out}: No space left on device\n",
            denied="tcbody: {out}: Permission denied\n"),
    Program("tcprep -MF", "tcprep " + TCB + "-E a.S -o a.i -MD -MF {out}", input="a.S",
            refusal=refused("tcprep: "), full="tcbody: {out}: No space left on device\n",
            denied="tcbody: {out}: Permission denied\n"),
    Program("tcbody -o", shlex.quote(BUILD + "/tcbody/tcbody") + " -E a.S -o {out}", input="a.S",
            refusal=refused("tcbody: "), full="tcbody: {out}: No space left on device\n",
            denied="tcbody: {out}: Permission denied\n"),
    Program("tcbody -MD", shlex.quote(BUILD + "/tcbody/tcbody") + " -E a.S -o a.i -MD {out}", input="a.S",
            refusal=refused("tcbody: "), full="tcbody: {out}: No space left on device\n",
            denied="tcbody: {out}: Permission denied\n"),
    Program("tallyx -s", "tallyx -s {up}t.exe {up}g1", fixed="gmon.sum", prepare=profile,
            input="t.exe", refusal=refused("tallyx: "),
            full="gmon.sum: No space left on device\n"),
    Program("tallyx -A -y", "tallyx -A -y {up}tg.exe {up}g1", fixed="t.s-ann", prepare=annotated,
            input="tg.exe", refusal=refused("tallyx: "),
            full="t.s-ann: No space left on device\n"),
    Program("uartload_gen", "uartload_gen {out}", prepare=nothing, mode=0o777,
            full="uartload_gen: cannot write {out}: No space left on device\n",
            denied="uartload_gen: cannot write {out}: Permission denied\n"),
    Program("hdrtrace", "hdrtrace -I{up}. {up}m.c", fixed="make.dep", prepare=headers,
            full="Cant write make.dep\n", full_status=255,
            denied="Cant open make.dep\n", denied_status=255),
]

# Formats other than ELF are written when the output is closed: one of them
# against every kind, the rest where the close fails.
for fmt in ("srec", "ihex", "symbolsrec", "tekhex", "binary"):
    PROGRAMS.append(Program(
        "vork -o, " + fmt, "vork --oformat %s -o {out} s.o" % fmt, input="s.o", mode=0o777,
        refusal=lambda out, src: "vork: %s: input file is also the output file\n" % out,
        full="{out}: final close failed: No space left on device\n",
        normalise=srec_named if "srec" in fmt else None,
        only=None if fmt == "srec" else {"a full device"},
        denied="vork: cannot open output file {out}: Permission denied\n"))

# In place: the named file is the input, rewritten.
IN_PLACE = [
    Program("transel in place", "transel {out}", input="s.o",
            denied="transel: unable to copy file '{out}' reason: Permission denied\n"),
    Program("strip in place", "strip {out}", input="s.o",
            denied="strip: unable to copy file '{out}' reason: Permission denied\n"),
    Program("strip in place, an archive", "strip {out}", input="lib.a", normalise=archive_stamps,
            denied="strip: unable to copy file '{out}' reason: Permission denied\n"),
    Program("flatedit in place", "flatedit -s 8192 {out}", input="x.bflt",
            denied="Failed to open {out} for writing\n"),
]


def read(path):
    with open(path, "rb") as f:
        return f.read()


def describe(path):
    st = os.lstat(path)
    return stat.S_IFMT(st.st_mode), stat.S_IMODE(st.st_mode)


class Row:
    """One program against one kind of output name."""

    def __init__(self, prog, kind):
        self.prog = prog
        self.kind = kind
        self.out = prog.fixed or "out"
        self.reader = None

    # -- setup ------------------------------------------------------------
    def setup(self, tmp):
        p = self.prog
        p.prepare(tmp)
        self.inputs = {}
        if p.input:
            self.inputs[p.input] = (read(os.path.join(tmp, p.input)),
                                    describe(os.path.join(tmp, p.input)))
        # What a new file of this output holds.
        ref_dir = os.path.join(tmp, "ref")
        os.mkdir(ref_dir)
        if p.fixed:
            # A fixed name is written where the program runs: the reference
            # is made at the same depth as the row's own run.
            folder = "ref" if self.kind == READONLY else "."
            ref = os.path.join(folder, p.fixed)
        else:
            ref = "ref/new"
        before = set(os.listdir(tmp))
        need(tmp, p.script(ref))
        self.expected = read(os.path.join(tmp, ref))
        os.unlink(os.path.join(tmp, ref))
        shutil.rmtree(ref_dir)
        # The other files the reference run wrote (an object beside a
        # listing) are the row's own run's to make, as whichever user.
        for name in set(os.listdir(tmp)) - before:
            os.unlink(os.path.join(tmp, name))
        self.old = b"old\n"
        if p.old == "archive":
            need(tmp, "cp lib.a old.a")
            self.old = read(os.path.join(tmp, "old.a"))
            os.unlink(os.path.join(tmp, "old.a"))
            # r and q add to what is there: the new bytes come from the same
            # command over the same old archive.
            ref = os.path.join(tmp, "ref.a")
            with open(ref, "wb") as f:
                f.write(self.old)
            need(tmp, p.script("ref.a"))
            self.expected_old = read(ref)
            os.unlink(ref)
        else:
            self.expected_old = self.expected
        KINDS[self.kind][0](self, tmp)

    def place(self, tmp, name, data, mode):
        path = os.path.join(tmp, name)
        with open(path, "wb") as f:
            f.write(data)
        os.chmod(path, mode)

    # -- the kinds --------------------------------------------------------
    def k_new(self, tmp):
        pass

    def k_existing(self, tmp):
        self.place(tmp, self.out, self.old, 0o640)

    def k_link(self, tmp):
        self.place(tmp, "target", self.old, 0o640)
        os.symlink("target", os.path.join(tmp, self.out))

    def k_dangling(self, tmp):
        os.symlink("target", os.path.join(tmp, self.out))

    def k_device(self, minor):
        def make(row, tmp):
            os.mknod(os.path.join(tmp, row.out), 0o600 | stat.S_IFCHR, os.makedev(1, minor))
        return make

    def k_hard(self, tmp):
        self.place(tmp, self.out, self.old, 0o640)
        os.link(os.path.join(tmp, self.out), os.path.join(tmp, "other.name"))

    def k_fifo(self, tmp):
        path = os.path.join(tmp, self.out)
        os.mkfifo(path, 0o600)
        self.got = bytearray()

        def drain():
            with open(path, "rb") as f:
                self.got += f.read()
        self.reader = threading.Thread(target=drain, daemon=True)
        self.reader.start()

    def k_input(self, how):
        def make(row, tmp):
            src = os.path.join(tmp, row.prog.input)
            if row.prog.fixed:
                # A name the program makes itself: another name of the input.
                dst = os.path.join(tmp, row.out)
                if how == "link":
                    os.symlink(row.prog.input, dst)
                else:
                    os.link(src, dst)
            elif how == "name":
                row.out = row.prog.input
            elif how == "link":
                row.out = "in.link"
                os.symlink(row.prog.input, os.path.join(tmp, row.out))
            else:
                row.out = "in.hard"
                os.link(src, os.path.join(tmp, row.out))
        return make

    def k_readonly(self, tmp):
        os.chmod(tmp, 0o777)
        folder = os.path.join(tmp, "ro")
        os.mkdir(folder)
        self.place(tmp, os.path.join("ro", self.prog.fixed or "out"),
                   self.old, 0o666)
        os.chmod(folder, 0o555)
        self.out = os.path.join("ro", self.prog.fixed or "out")

    def k_unwritable(self, tmp):
        # The folder is the user's to write: a rename over the file would
        # work (but in a sticky folder).
        mode, owner, folder = UNWRITABLE[self.kind]
        os.chmod(tmp, folder)
        self.place(tmp, self.out, self.old, mode)
        os.chown(os.path.join(tmp, self.out), owner, owner)

    # -- the command ------------------------------------------------------
    def argv(self):
        user = NOBODY if self.kind in AS_NOBODY else None
        script = LIMIT + 'PATH="{bin}":$PATH; ' + self.prog.script(self.out)
        argv = ["sh", "-c", script]
        if user is not None:
            argv = [SETPRIV, "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + argv
        return argv

    # -- afterwards -------------------------------------------------------
    def check(self, tmp):
        p = self.prog
        if self.reader and p.fifo and stat.S_ISFIFO(os.lstat(os.path.join(tmp, self.out)).st_mode):
            # Refused: the reader still waits for a writer (or has yet to open).
            for _ in range(200):
                try:
                    os.close(os.open(os.path.join(tmp, self.out), os.O_WRONLY | os.O_NONBLOCK))
                    break
                except OSError:
                    time.sleep(0.05)
        if self.reader:
            self.reader.join(20)
            if self.reader.is_alive():
                return "the FIFO's reader never saw the end of the output"
        for name, (data, (kind, mode)) in self.inputs.items():
            path = os.path.join(tmp, name)
            now = read(path)
            if self.kind.startswith("the input") and p.same == "in place":
                want = self.expected
            else:
                want = data
            if p.normalise(now) != p.normalise(want):
                return "input %s: bytes changed (%d bytes, were %d)" % (name, len(now), len(data))
            if describe(path) != (kind, mode):
                return "input %s: became %o mode %o, was %o mode %o" % (
                    (name,) + describe(path) + (kind, mode))
        return KINDS[self.kind][1](self, tmp)

    def output_is(self, tmp, name, kind, mode, data):
        path = os.path.join(tmp, name)
        if not os.path.lexists(path):
            return "%s is gone" % name
        if describe(path) != (kind, mode):
            return "%s: kind %o mode %o, expected kind %o mode %o" % (
                (name,) + describe(path) + (kind, mode))
        if data is not None and self.prog.normalise(read(path)) != self.prog.normalise(data):
            return "%s: not the bytes a new file gets (%d bytes, expected %d)" % (
                name, len(read(path)), len(data))
        return None

    def after_new(self, tmp):
        return self.output_is(tmp, self.out, stat.S_IFREG, self.prog.mode & ~UMASK, self.expected)

    def after_existing(self, tmp):
        return self.output_is(tmp, self.out, stat.S_IFREG, 0o640, self.expected_old)

    def after_link(self, tmp):
        path = os.path.join(tmp, self.out)
        if not os.path.islink(path) or os.readlink(path) != "target":
            return "the link %s is no longer a link to target" % self.out
        return self.output_is(tmp, "target", stat.S_IFREG, 0o640, self.expected_old)

    def after_dangling(self, tmp):
        path = os.path.join(tmp, self.out)
        if not os.path.islink(path) or os.readlink(path) != "target":
            return "the link %s is no longer a link to target" % self.out
        return self.output_is(tmp, "target", stat.S_IFREG, self.prog.mode & ~UMASK,
                              self.expected)

    def after_hard(self, tmp):
        a, b = os.lstat(os.path.join(tmp, self.out)), os.lstat(os.path.join(tmp, "other.name"))
        if a.st_ino != b.st_ino or a.st_nlink != 2:
            return "%s and other.name are no longer one file" % self.out
        return self.output_is(tmp, self.out, stat.S_IFREG, 0o640, self.expected_old)

    def after_device(self, minor):
        def check(row, tmp):
            path = os.path.join(tmp, row.out)
            problem = row.output_is(tmp, row.out, stat.S_IFCHR, 0o600, None)
            if problem:
                return problem
            if os.lstat(path).st_rdev != os.makedev(1, minor):
                return "%s is another device now" % row.out
            return row.no_leftovers(tmp)
        return check

    def after_fifo(self, tmp):
        problem = self.output_is(tmp, self.out, stat.S_IFIFO, 0o600, None)
        if problem:
            return problem
        if self.prog.fifo:
            if self.got:
                return "the FIFO's reader got %d bytes of a refused run" % len(self.got)
            return self.no_leftovers(tmp)
        if self.prog.normalise(bytes(self.got)) != self.prog.normalise(self.expected):
            return "the FIFO's reader got %d bytes, not the %d a new file gets" % (
                len(self.got), len(self.expected))
        return self.no_leftovers(tmp)

    def after_refused(self, tmp):
        return self.no_leftovers(tmp)

    def after_readonly(self, tmp):
        return self.output_is(tmp, self.out, stat.S_IFREG, 0o666, self.expected_old)

    def after_unwritable(self, mode, owner):
        return lambda row, tmp: row.kept_whole(tmp, row.out, mode, owner, row.old)

    def kept_whole(self, tmp, name, mode, owner, data):
        """A file the user may not write: its bytes, mode and owner as they were."""
        problem = self.output_is(tmp, name, stat.S_IFREG, mode, data)
        if problem:
            return problem
        if os.lstat(os.path.join(tmp, name)).st_uid != owner:
            return "%s has another owner now" % name
        return self.no_leftovers(tmp)

    def no_leftovers(self, tmp):
        names = set(os.listdir(tmp))
        made = {n for n in names if n.startswith(("st", "out.", "tmp-", "flat"))}
        return "left behind: %s" % ", ".join(sorted(made)) if made else None

    # -- the expectations -------------------------------------------------
    def expect(self):
        """(status, stderr) of the run; stderr names {out} as the row names it."""
        p = self.prog
        if p.device and self.kind in DEVICE_KINDS:
            return 1, p.device.replace("{out}", self.out)
        if p.fifo and self.kind == "a FIFO with a reader":
            return 1, p.fifo.replace("{out}", self.out)
        if self.kind == "a full device":
            return p.full_status, p.full.replace("{out}", self.out)
        if self.kind in UNWRITABLE:
            return p.denied_status, p.denied.replace("{out}", self.out)
        if self.kind.startswith("the input"):
            if p.same == "in place":
                return 0, ""
            return 1, p.refusal(self.out, p.input)
        return 0, ""


def device_kind(minor):
    return (lambda r, t: r.k_device(minor)(r, t), lambda r, t: r.after_device(minor)(r, t))


READONLY = "a writable file in a folder the user cannot write"
OWN_READONLY = "a read-only file of the user's own"
# Files the user may not write though the folder would let a rename replace
# them: (file mode, owner, folder mode).
UNWRITABLE = {
    OWN_READONLY: (0o444, NOBODY, 0o777),
    "another user's file in a folder the user may write": (0o644, 0, 0o777),
    "another user's file in a sticky folder": (0o644, 0, 0o1777),
}
KINDS = {
    "a new file": (Row.k_new, Row.after_new),
    "an old file": (Row.k_existing, Row.after_existing),
    "a link to a file": (Row.k_link, Row.after_link),
    "a link to nothing": (Row.k_dangling, Row.after_dangling),
    "a file with a second name": (Row.k_hard, Row.after_hard),
    "a null device": device_kind(3),
    "a full device": device_kind(7),
    "a FIFO with a reader": (Row.k_fifo, Row.after_fifo),
    "the input by name": (lambda r, t: Row.k_input(r, "name")(r, t), Row.after_refused),
    "the input by a link": (lambda r, t: Row.k_input(r, "link")(r, t), Row.after_refused),
    "the input by a hard link": (lambda r, t: Row.k_input(r, "hard")(r, t), Row.after_refused),
    "a writable file in a folder the user cannot write":
        (Row.k_readonly, Row.after_readonly),
    **{kind: (Row.k_unwritable, lambda r, t: r.after_unwritable(*UNWRITABLE[r.kind][:2])(r, t))
       for kind in UNWRITABLE},
}
AS_NOBODY = {READONLY} | set(UNWRITABLE)
DEVICE_KINDS = {"a null device", "a full device"}
INPUT_KINDS = {k for k in KINDS if k.startswith("the input")}
IN_PLACE_KINDS = ["an old file", "a link to a file", "a file with a second name",
                  READONLY] + list(UNWRITABLE)


def make_case(prog, kind):
    row = Row(prog, kind)
    name = "%s: %s" % (prog.name, kind)
    status, stderr = row.expect()

    def setup(tmp):
        row.setup(tmp)
        status_now, stderr_now = row.expect()
        case.status, case.stderr = status_now, stderr_now
        case.argv = row.argv()

    case = Case(name, row.argv(), status=status, stderr=stderr, stdout=None,
                setup=setup, check=row.check)
    return case


def in_place_case(prog, kind):
    row = Row(prog, kind)
    if kind == "an old file":
        prepare = lambda r, t: os.chmod(os.path.join(t, prog.input), 0o640)
        after = lambda r, t: r.output_is(t, prog.input, stat.S_IFREG, 0o640, r.expected)
    elif kind == "a link to a file":
        def prepare(r, t):
            os.rename(os.path.join(t, prog.input), os.path.join(t, "target"))
            os.chmod(os.path.join(t, "target"), 0o640)
            os.symlink("target", os.path.join(t, prog.input))

        def after(r, t):
            if not os.path.islink(os.path.join(t, prog.input)):
                return "the link %s is no longer a link" % prog.input
            return r.output_is(t, "target", stat.S_IFREG, 0o640, r.expected)
    elif kind == "a file with a second name":
        def prepare(r, t):
            os.chmod(os.path.join(t, prog.input), 0o640)
            os.link(os.path.join(t, prog.input), os.path.join(t, "other.name"))

        def after(r, t):
            a, b = os.lstat(os.path.join(t, prog.input)), os.lstat(os.path.join(t, "other.name"))
            if a.st_ino != b.st_ino or a.st_nlink != 2:
                return "%s and other.name are no longer one file" % prog.input
            return r.output_is(t, prog.input, stat.S_IFREG, 0o640, r.expected)
    elif kind in UNWRITABLE:
        mode, owner, folder = UNWRITABLE[kind]

        def prepare(r, t):
            os.chmod(t, folder)
            os.chmod(os.path.join(t, prog.input), mode)
            os.chown(os.path.join(t, prog.input), owner, owner)
            r.before = read(os.path.join(t, prog.input))

        def after(r, t):
            return r.kept_whole(t, prog.input, mode, owner, r.before)
    else:
        def prepare(r, t):
            os.chmod(t, 0o777)
            os.mkdir(os.path.join(t, "ro"))
            shutil.move(os.path.join(t, prog.input), os.path.join(t, "ro", prog.input))
            os.chmod(os.path.join(t, "ro", prog.input), 0o666)
            os.chmod(os.path.join(t, "ro"), 0o555)

        def after(r, t):
            return r.output_is(t, os.path.join("ro", prog.input), stat.S_IFREG, 0o666, r.expected)
    out = os.path.join("ro", prog.input) if kind.startswith("a writable") else prog.input

    def setup(tmp):
        prog.prepare(tmp)
        shutil.copy(os.path.join(tmp, prog.input), os.path.join(tmp, "edited"))
        need(tmp, prog.script("edited"))
        row.expected = read(os.path.join(tmp, "edited"))
        os.unlink(os.path.join(tmp, "edited"))
        prepare(row, tmp)

    argv = ["sh", "-c", LIMIT + 'PATH="{bin}":$PATH; ' + prog.script(out)]
    if kind in AS_NOBODY:
        argv = [SETPRIV or "setpriv", "--reuid=%d" % NOBODY, "--regid=%d" % NOBODY,
                "--clear-groups"] + argv
    status, stderr = 0, ""
    if kind in UNWRITABLE:
        status, stderr = prog.denied_status, prog.denied.replace("{out}", out)
    return Case("%s: %s" % (prog.name, kind), argv, stdout=None, setup=setup,
                status=status, stderr=stderr, check=lambda t: after(row, t))


def wanted(prog, kind):
    if prog.only and kind not in prog.only:
        return False
    if kind in INPUT_KINDS and prog.same is None:
        return False
    if kind == "the input by name" and prog.fixed:
        return False  # the program names its output itself
    return True


skipped = []
cases = []
for prog in PROGRAMS:
    for kind in KINDS:
        if not wanted(prog, kind):
            continue
        if kind in DEVICE_KINDS and not ROOT:
            skipped.append("%s: %s (making a device node needs root)" % (prog.name, kind))
            continue
        if kind in AS_NOBODY and not (ROOT and SETPRIV):
            skipped.append("%s: %s (needs root and setpriv)" % (prog.name, kind))
            continue
        cases.append(make_case(prog, kind))
for prog in IN_PLACE:
    for kind in IN_PLACE_KINDS:
        if kind in AS_NOBODY and not (ROOT and SETPRIV):
            skipped.append("%s: %s (needs root and setpriv)" % (prog.name, kind))
            continue
        cases.append(in_place_case(prog, kind))

# vork reads more than its objects: no file it reads may be an output, and
# two outputs of one run may not be one file.  (row, files, command, the file
# named twice, the message)
S_LD = "SECTIONS { .text : { *(.text) } .data : { *(.data) } }\n"
VORK_FILES = {"s.ld": S_LD, "inc.ld": "INCLUDE s.ld\n", "keep.txt": "_start\n",
              "v.map": "{ global: *; };\n", "m.mri": "LOAD s.o\n", "x.elf": "old\n"}
IS_INPUT = "vork: {0}: input file is also the output file\n"
IS_OUTPUT = "vork: {0}: map file is also the output file\n"
VORK_READS = [
    ("a -T script as -o", "vork -T s.ld -o s.ld s.o", "s.ld", IS_INPUT),
    ("a -T script as -Map", "vork -T s.ld -Map s.ld -o a.out s.o", "s.ld", IS_INPUT),
    ("a -T script by a link as -o", "ln -s s.ld sl && vork -T s.ld -o sl s.o", "sl", IS_INPUT),
    ("a -T script by a hard link as -Map", "ln s.ld sh && vork -T s.ld -Map sh -o a.out s.o",
     "sh", IS_INPUT),
    ("an INCLUDEd script as -o", "vork -T inc.ld -o s.ld s.o", "s.ld", IS_INPUT),
    ("a retain-symbols file as -o", "vork --retain-symbols-file keep.txt -o keep.txt s.o",
     "keep.txt", IS_INPUT),
    ("a version script as -Map", "vork --version-script v.map -Map v.map -o a.out s.o",
     "v.map", IS_INPUT),
    ("an MRI script as -Map", "vork -c m.mri -Map m.mri -o a.out", "m.mri", IS_INPUT),
    ("a searched library as -o", "cp lib.a libl.a && vork -L. -ll -o libl.a s.o", "libl.a",
     IS_INPUT),
    ("a searched library as -Map", "cp lib.a libl.a && vork -L. -ll -Map libl.a -o a.out s.o",
     "libl.a", IS_INPUT),
    ("-o and -Map one name", "vork -o x.elf -Map x.elf s.o", "x.elf", IS_OUTPUT),
    ("-o and -Map one new name", "vork -o y.elf -Map y.elf s.o", "y.elf", IS_OUTPUT),
    ("-Map a link to -o", "ln -s x.elf xl && vork -o x.elf -Map xl s.o", "xl", IS_OUTPUT),
    ("-Map a hard link of -o", "ln x.elf xh && vork -o x.elf -Map xh s.o", "xh", IS_OUTPUT),
]


def vork_reads_case(name, command, named, message):
    known = set()

    def setup(tmp):
        objects(tmp)
        for file, data in VORK_FILES.items():
            with open(os.path.join(tmp, file), "w") as f:
                f.write(data)
        # The case's own files and the links its command makes.
        known.update(os.listdir(tmp), {"sl", "sh", "xl", "xh", "libl.a"})

    def check(tmp):
        for file, data in VORK_FILES.items():
            if read(os.path.join(tmp, file)) != data.encode():
                return "%s was written over" % file
        if os.path.exists(os.path.join(tmp, "libl.a")) and \
                read(os.path.join(tmp, "libl.a")) != read(os.path.join(tmp, "lib.a")):
            return "libl.a was written over"
        made = set(os.listdir(tmp)) - known
        return "left behind: %s" % ", ".join(sorted(made)) if made else None
    return Case("vork, " + name, ["sh", "-c", 'PATH="{bin}":$PATH; ' + command], stdout=None,
                status=1, stderr=message.format(named), setup=setup, check=check)


cases += [vork_reads_case(*row) for row in VORK_READS]


# The copy --force-exe-suffix makes is a named output too: a full device of
# the case's own gets the write error and stays a device.
def exe_copy_case():
    def setup(tmp):
        objects(tmp)
        os.mknod(os.path.join(tmp, "fx.exe"), 0o600 | stat.S_IFCHR, os.makedev(1, 7))

    def check(tmp):
        path = os.path.join(tmp, "fx.exe")
        if not os.path.lexists(path) or not stat.S_ISCHR(os.lstat(path).st_mode):
            return "fx.exe is no longer a device"
        return None
    return Case("vork --force-exe-suffix: the copy on a full device",
                ["sh", "-c", 'PATH="{bin}":$PATH; vork --force-exe-suffix -o fx s.o'],
                stdout=None, status=1, stderr="vork: Error writing file `fx.exe'\n",
                setup=setup, check=check)


if ROOT:
    cases.append(exe_copy_case())
else:
    skipped.append("vork --force-exe-suffix on a full device (making a device node needs root)")

# An output naming a file the run reads besides its main input, or two
# outputs of one run naming one file: refused, the file that was there kept.
# (command, status, stderr, the files whose bytes must stay)
CLASHES = [
    ("kymat -o, a file it includes", "kymat -o inc.s m.s", 1,
     "inc.s: Device or resource busy\nm.s: Assembler messages:\n"
     "m.s:1: FATAL: can't close inc.s\n: Device or resource busy\n", ["inc.s"]),
    ("kymat -o, a file it reads with .incbin", "kymat -o bin.dat ib.s", 1,
     "bin.dat: Device or resource busy\nib.s: Assembler messages:\n"
     "ib.s:1: FATAL: can't close bin.dat\n: Device or resource busy\n", ["bin.dat"]),
    # The listing goes to standard output instead, and the object is made.
    ("kymat -a=, a file it includes",
     "kymat -a=inc.s -o m.o m.s >listed.txt && rm m.o listed.txt", 0,
     "m.s: Assembler messages:\n"
     "m.s:1: can't open list file: inc.s: Device or resource busy\n", ["inc.s"]),
    ("transel, a section's file", "transel --add-section .foo=d.bin s.o d.bin", 1,
     "transel: d.bin: Device or resource busy\n", ["d.bin"]),
    ("transel, a symbol list", "transel --strip-symbols syms.txt s.o syms.txt", 1,
     "transel: syms.txt: Device or resource busy\n", ["syms.txt"]),
    ("transel, an empty section's file", "transel --add-section .foo=empty.txt s.o empty.txt", 1,
     "transel: empty.txt: Device or resource busy\n", ["empty.txt"]),
    ("transel, an empty symbol list", "transel --strip-symbols empty.txt s.o empty.txt", 1,
     "transel: empty.txt: Device or resource busy\n", ["empty.txt"]),
    ("transel, the debug link's file", "transel --add-orvel-debuglink=d.bin s.o d.bin", 1,
     "transel: d.bin: Device or resource busy\n", ["d.bin"]),
    ("hdrtrace, an input named make.dep", "hdrtrace -I. make.dep", 255,
     "Cant write make.dep\n", ["make.dep"]),
    # Two outputs of one run naming one file: refused before either is
    # written, the user's files kept.
    ("kymat, object and listing one file", "kymat -a=x.o -o x.o a.s", 1,
     "Assembler messages:\nFatal error: x.o: listing file is also the output file\n", ["x.o"]),
    ("kymat, the listing a link to the object", "ln -s x.o ly && kymat -a=ly -o x.o a.s", 1,
     "Assembler messages:\nFatal error: ly: listing file is also the output file\n", ["x.o"]),
    ("kymat, the listing a link to a new object", "ln -s y.o ly && kymat -a=ly -o y.o a.s", 1,
     "Assembler messages:\nFatal error: ly: listing file is also the output file\n", []),
    ("kymat, object and dependencies one file", "kymat --MD x.o -o x.o a.s", 1,
     "Assembler messages:\nFatal error: x.o: dependency file is also the output file\n",
     ["x.o"]),
    ("kymat, listing and dependencies one file", "kymat -a=l.txt --MD l.txt -o x.o a.s", 1,
     "Assembler messages:\nFatal error: l.txt: dependency file is also the listing file\n",
     ["l.txt", "x.o"]),
    ("tcprep, output and dependencies one file",
     "tcprep " + TCB + "a.S -MD -MF same.i -o same.i", 1,
     "tcbody: same.i: dependency file is also the output file\n", []),
]

# The preprocessor reads headers and -include files while its output is
# open: none of them may become an output, by any name or search path.
TCP = "tcprep " + TCB + "-E "
TCBODY = shlex.quote(BUILD + "/tcbody/tcbody") + " -E "
OVER = "tcbody: %s: cannot write over input file %s\n"
CLASHES += [
    ("tcprep -o, a header beside the source", TCP + "hm.S -o h.h", 1, OVER % ("h.h", "h.h"),
     ["h.h"]),
    ("tcprep -o, a header of C source", TCP + "hc.c -o h.h", 1, OVER % ("h.h", "h.h"), ["h.h"]),
    ("tcprep -o, an empty header", TCP + "e.S -o e.h", 1, OVER % ("e.h", "e.h"), ["e.h"]),
    ("tcprep -o, a header beside a source in another folder", TCP + "sub/bm.S -o sub/bh.h", 1,
     OVER % ("sub/bh.h", "sub/bh.h"), ["sub/bh.h"]),
    ("tcprep, the second plain word a header", TCP + "hm.S h.h", 1, OVER % ("h.h", "h.h"),
     ["h.h"]),
    ("tcprep without -E, a header", "tcprep " + TCB + "hm.S -o h.h", 1, OVER % ("h.h", "h.h"),
     ["h.h"]),
    ("tcprep -o, a header of an -I folder", TCP + "-Iidir im.S -o idir/ih.h", 1,
     OVER % ("idir/ih.h", "idir/ih.h"), ["idir/ih.h"]),
    ("tcprep -o, a header of an -isystem folder", TCP + "-isystem sdir sm.S -o sdir/sh.h", 1,
     OVER % ("sdir/sh.h", "sdir/sh.h"), ["sdir/sh.h"]),
    ("tcprep -o, a header of an -idirafter folder", TCP + "-idirafter adir am.S -o adir/ah.h",
     1, OVER % ("adir/ah.h", "adir/ah.h"), ["adir/ah.h"]),
    ("tcprep -o, a header a header includes", TCP + "-Iidir hm2.S -o idir/ih.h", 1,
     OVER % ("idir/ih.h", "idir/ih.h"), ["idir/ih.h"]),
    ("tcprep -o, the -include file", TCP + "-include pre.h hm.S -o pre.h", 1,
     OVER % ("pre.h", "pre.h"), ["pre.h"]),
    ("tcprep -o, the -imacros file", TCP + "-imacros pre.h hm.S -o pre.h", 1,
     OVER % ("pre.h", "pre.h"), ["pre.h"]),
    ("tcprep -o, an -include file of an -I folder", TCP + "-Iidir -include ih.h hm.S -o idir/ih.h",
     1, OVER % ("idir/ih.h", "idir/ih.h"), ["idir/ih.h"]),
    ("tcprep -o, a link to a header", "ln -s h.h hl && " + TCP + "hm.S -o hl", 1,
     OVER % ("hl", "h.h"), ["h.h"]),
    ("tcprep -o, a hard link of a header", "ln h.h hh && " + TCP + "hm.S -o hh", 1,
     OVER % ("hh", "h.h"), ["h.h"]),
    # The output waits beside the file the link names: the header is not
    # there to be read, and nothing is made.
    ("tcprep -o, a link to nothing the source includes",
     "ln -s nh.h nl && " + TCP + "nm.S -o nl", 1,
     'nm.S:1: error: Can\'t open include file "nh.h"\n    #include "nh.h"\n'
     "1 error in preprocessor.\n", []),
    ("tcprep -MF, a header", TCP + "hm.S -o m.i -MD -MF h.h", 1, OVER % ("h.h", "h.h"),
     ["h.h"]),
    ("tcprep -M -MF, a header", TCP + "-M hm.S -MF h.h", 1, OVER % ("h.h", "h.h"), ["h.h"]),
    ("tcprep -MD, its file a header", TCP + "dm.S -MD -o dm.i", 1, OVER % ("dm.d", "dm.d"),
     ["dm.d"]),
    ("tcprep -c, a header as -o", "tcprep " + TCB + "-c hm.S -o h.h", 1,
     'tcprep: "-c" is not a valid option to the preprocessor\n', ["h.h"]),
    ("tcprep -S, a header as -o", "tcprep " + TCB + "-S hm.S -o h.h", 1,
     'tcprep: "-S" is not a valid option to the preprocessor\n', ["h.h"]),
    ("tcbody -o, a header", TCBODY + "hm.S -o h.h", 1, OVER % ("h.h", "h.h"), ["h.h"]),
    ("tcbody -o, a link to an -I header", "ln -s idir/ih.h il && " + TCBODY + "-Iidir im.S -o il",
     1, OVER % ("il", "idir/ih.h"), ["idir/ih.h"]),
    ("tcbody -MD, a header", TCBODY + "hm.S -o m.i -MD h.h", 1, OVER % ("h.h", "h.h"), ["h.h"]),
    ("tcbody -MMD, a header", TCBODY + "hm.S -o m.i -MMD h.h", 1, OVER % ("h.h", "h.h"),
     ["h.h"]),
]
CLASH_FILES = {
    "inc.s": " nop\n", "m.s": '.include "inc.s"\n', "ib.s": '.incbin "bin.dat"\n',
    "bin.dat": "bin\n", "d.bin": "section\n", "syms.txt": "v\n", "empty.txt": "", "make.rules": "",
    "make.dep": "int x;\n", "x.o": "user's object\n", "l.txt": "user's list\n",
    "hm.S": '#include "h.h"\n nop X\n', "h.h": "#define X 1\n",
    "hc.c": '#include "h.h"\nint x = X;\n', "e.S": '#include "e.h"\n nop\n', "e.h": "",
    "sub/bm.S": '#include "bh.h"\n', "sub/bh.h": "#define B 1\n",
    "im.S": '#include "ih.h"\n', "hm2.S": '#include "h2.h"\n', "h2.h": '#include "ih.h"\n',
    "idir/ih.h": "#define I 1\n", "sm.S": "#include <sh.h>\n", "sdir/sh.h": "#define S 1\n",
    "am.S": "#include <ah.h>\n", "adir/ah.h": "#define A 1\n", "pre.h": "#define P 1\n",
    "dm.S": '#include "dm.d"\n', "dm.d": "#define D 1\n", "nm.S": '#include "nh.h"\n',
}


def all_files(tmp):
    return {os.path.relpath(os.path.join(d, f), tmp) for d, _, fs in os.walk(tmp) for f in fs}


def clash_case(name, command, status, stderr, kept):
    def setup(tmp):
        objects(tmp)
        write_files(CLASH_FILES)(tmp)
        case.kept = {f: read(os.path.join(tmp, f)) for f in kept}
        case.known = all_files(tmp)

    def check(tmp):
        for f, data in case.kept.items():
            path = os.path.join(tmp, f)
            if not os.path.isfile(path):
                return "%s is gone" % f
            if read(path) != data:
                return "%s: its bytes changed" % f
        # The links a command makes are the case's own.
        made = all_files(tmp) - case.known - {"hl", "hh", "il", "ly", "nl"}
        return "left behind: %s" % ", ".join(sorted(made)) if made else None

    case = Case("two files in one: " + name,
                ["sh", "-c", LIMIT + 'PATH="{bin}":$PATH; ' + command],
                status=status, stderr=stderr, stdout=None, setup=setup, check=check)
    return case


cases += [clash_case(*clash) for clash in CLASHES]


# kofr: a file the run reads is never written over, whatever writes it (an
# extracted member, a listing, the archive itself), and a name that is a
# link to nothing gets the new file where the link points.  L.a holds
# one.txt, L.a and h.a (the last two from d/, other files than the names
# they get).  (name, command, status, stdout, stderr, afterwards): the
# afterwards are ("kept", file): its bytes as set up; ("gone", file);
# ("link", file): still a link; ("fifo", file) and ("device", file): still
# what they were made; ("holds", file, bytes).
KOFR_READS = "kofr: {0}: cannot write over input file {1}\n"
SETPRIV_NOBODY = "setpriv --reuid=%d --regid=%d --clear-groups " % (NOBODY, NOBODY)
L_A = "one.txt\nL.a\nh.a\n"


def self_refused(name, command):
    """A row whose command would write over L.a, the archive it reads."""
    return (name, command, 1, "", KOFR_READS.format("L.a", "L.a"), [("kept", "L.a")])


KOFR_ROWS = [
    self_refused("x of a member named like the archive", "kofr x L.a L.a"),
    self_refused("xo of a member named like the archive", "kofr xo L.a L.a"),
    self_refused("xN 1 of a member named like the archive", "kofr xN 1 L.a L.a"),
    self_refused("xP of a member named like the archive", "kofr xP L.a L.a"),
    ("x of every member: the one named like the archive is refused and ends the run",
     "rm one.txt && kofr xv L.a", 1, "x - one.txt\nx - L.a\n",
     KOFR_READS.format("L.a", "L.a"),
     [("kept", "L.a"), ("holds", "one.txt", b"one\n"), ("gone", "h.a")]),
    ("x of a member named like a hard link of the archive", "ln L.a h.a && kofr x L.a h.a", 1,
     "", KOFR_READS.format("h.a", "L.a"), [("kept", "L.a")]),
    ("x of a member named like the archive reached by a link",
     "ln -s L.a sym.a && kofr x sym.a L.a", 1, "", KOFR_READS.format("L.a", "sym.a"),
     [("kept", "L.a"), ("link", "sym.a")]),
    ("x into a FIFO without a reader is refused at once",
     "rm one.txt && mkfifo one.txt && kofr x L.a one.txt", 1, "",
     "kofr: one.txt: not an ordinary file\n", [("kept", "L.a"), ("fifo", "one.txt")]),
    ("x into a device of the case's own is refused", "kofr x L.a one.txt", 1, "",
     "kofr: one.txt: not an ordinary file\n", [("kept", "L.a"), ("device", "one.txt")]),
    ("x whose write fails leaves no part of the member",
     "rm -f big.bin && trap '' XFSZ && ulimit -f 1 && kofr x big.a big.bin", 1, "",
     "kofr: big.bin: File too large\n", [("kept", "big.a"), ("gone", "big.bin")]),
    ("-M extract of a member named like the open archive",
     "printf 'open L.a\\nextract L.a\\nend\\n' | kofr -M", 1, "",
     KOFR_READS.format("L.a", "L.a"), [("kept", "L.a")]),
    ("-M extract of a member named like an added library",
     "printf 'create n.a\\naddlib L.a\\nextract L.a\\nend\\n' | kofr -M", 1, "",
     KOFR_READS.format("L.a", "L.a"), [("kept", "L.a"), ("gone", "n.a")]),
    ("-M directory into the listed archive",
     "printf 'directory L.a L.a\\n' | kofr -M", 1, L_A, KOFR_READS.format("L.a", "L.a"),
     [("kept", "L.a")]),
    ("-M directory into the open archive",
     "printf 'open L.a\\ndirectory lib.a L.a\\nend\\n' | kofr -M", 1, "s.o\n",
     KOFR_READS.format("L.a", "L.a"), [("kept", "L.a")]),
    ("-M directory into a hard link of the listed archive",
     "ln L.a h.lst && printf 'directory L.a h.lst\\n' | kofr -M", 1, L_A,
     KOFR_READS.format("h.lst", "L.a"), [("kept", "L.a")]),
    ("-M directory into an added module; the save still runs",
     "printf 'create n.a\\naddmod one.txt\\ndirectory L.a one.txt\\nsave\\nend\\n' | kofr -M;"
     " s=$?; kofr t n.a && exit $s", 1, L_A + "one.txt\n",
     KOFR_READS.format("one.txt", "one.txt"), [("kept", "one.txt")]),
    self_refused("r of the archive into itself", "kofr r L.a L.a"),
    self_refused("q of the archive into itself", "kofr q L.a L.a"),
    self_refused("qs of the archive into itself", "kofr qs L.a L.a"),
    ("r of a link to the archive", "ln -s L.a sym.a && kofr r L.a one.txt sym.a", 1, "",
     KOFR_READS.format("L.a", "sym.a"), [("kept", "L.a"), ("link", "sym.a")]),
    ("r through a hard link of the archive", "ln L.a h.a && kofr r h.a L.a", 1, "",
     KOFR_READS.format("h.a", "L.a"), [("kept", "L.a")]),
    ("rc of a new archive into itself leaves no archive", "kofr rc new.a new.a", 1, "",
     KOFR_READS.format("new.a", "new.a"), [("gone", "new.a")]),
    ("-M save over an added module", "printf 'create one.txt\\naddmod one.txt\\nsave\\nend\\n'"
     " | kofr -M", 1, "", KOFR_READS.format("one.txt", "one.txt"), [("kept", "one.txt")]),
    ("-M save over a hard link of an added module",
     "ln one.txt h.txt && printf 'create h.txt\\naddmod one.txt\\nsave\\nend\\n' | kofr -M", 1, "",
     KOFR_READS.format("h.txt", "one.txt"), [("kept", "one.txt")]),
    ("-M save over the archive given to replace",
     "printf 'open L.a\\nreplace L.a\\nsave\\nend\\n' | kofr -M", 1, "",
     KOFR_READS.format("L.a", "L.a"), [("kept", "L.a")]),
    ("-M save of a library's own members over it",
     "printf 'create L.a\\naddlib L.a\\nsave\\nend\\n' | kofr -M && kofr t L.a", 0,
     "h.a\nL.a\none.txt\n", "", []),
    ("rc through a link to nothing in another folder",
     "mkdir sub && ln -s sub/t.a new.a && kofr rc new.a one.txt && kofr t sub/t.a", 0,
     "one.txt\n", "", [("link", "new.a")]),
    ("-M save through a link to nothing in another folder",
     "mkdir sub && ln -s sub/t.a n.a && printf 'create n.a\\naddmod one.txt\\nsave\\nend\\n'"
     " | kofr -M && kofr t sub/t.a", 0, "one.txt\n", "", [("link", "n.a")]),
    ("rc through a link to nothing, failing, leaves no archive",
     "ln -s t.a new.a && kofr rc new.a one.txt missing.o", 1, "",
     "kofr: 'missing.o': No such file\n", [("link", "new.a"), ("gone", "t.a")]),
    ("r of a read-only archive, as an unprivileged user",
     "chmod 444 L.a && chmod 777 . && " + SETPRIV_NOBODY + "kofr r L.a one.txt", 1, "",
     "kofr: unable to copy file 'L.a' reason: Permission denied\n", [("kept", "L.a")]),
    ("-M save over a read-only archive, as an unprivileged user",
     "chmod 444 L.a && chmod 777 . && printf 'open L.a\\ndelete h.a\\nsave\\nend\\n' | "
     + SETPRIV_NOBODY + "kofr -M", 1, "",
     "kofr: unable to copy file 'L.a' reason: Permission denied\n", [("kept", "L.a")]),
    ("x over a read-only file, as an unprivileged user",
     "chmod 444 one.txt && chmod 777 . && " + SETPRIV_NOBODY + "kofr x L.a one.txt", 1, "",
     "kofr: one.txt: Permission denied\n", [("kept", "L.a"), ("kept", "one.txt")]),
    ("r whose write fails keeps the archive",
     "trap '' XFSZ && ulimit -f 2 && kofr r L.a big.bin", 1, "",
     "kofr: L.a: File too large\n", [("kept", "L.a")]),
]


def kofr_setup(tmp, device):
    objects(tmp)
    need(tmp, "printf 'one\\n' > one.txt && mkdir d && printf 'inner\\n' > d/L.a && "
              "printf 'h\\n' > d/h.a && kofr rc L.a one.txt d/L.a d/h.a && "
              "head -c 4000 h.elf > big.bin && kofr rc big.a big.bin && rm -r d")
    if device:
        os.unlink(os.path.join(tmp, "one.txt"))
        os.mknod(os.path.join(tmp, "one.txt"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))


def kofr_case(name, command, status, stdout, stderr, afterwards):
    device = any(a[0] == "device" for a in afterwards)
    before = {}

    def setup(tmp):
        kofr_setup(tmp, device)
        for a in afterwards:
            if a[0] == "kept":
                before[a[1]] = read(os.path.join(tmp, a[1]))

    def check(tmp):
        for what, file, *data in afterwards:
            path = os.path.join(tmp, file)
            if what == "gone":
                if os.path.lexists(path):
                    return "%s is left behind" % file
                continue
            if not os.path.lexists(path):
                return "%s is gone" % file
            mode = os.lstat(path).st_mode
            if what == "kept" and (not stat.S_ISREG(mode) or read(path) != before[file]):
                return "%s: its bytes changed" % file
            if what == "holds" and read(path) != data[0]:
                return "%s holds %r" % (file, read(path))
            if what == "link" and not stat.S_ISLNK(mode):
                return "%s is no longer a link" % file
            if what == "fifo" and not stat.S_ISFIFO(mode):
                return "%s is no longer a FIFO" % file
            if what == "device" and (not stat.S_ISCHR(mode) or os.lstat(path).st_rdev !=
                                     os.makedev(1, 3) or stat.S_IMODE(mode) != 0o600):
                return "%s is no longer the device it was" % file
        left = [n for n in os.listdir(tmp) if n.startswith(("st", "tmp-"))]
        return "left behind: %s" % ", ".join(sorted(left)) if left else None

    return Case("kofr, " + name, ["sh", "-c", LIMIT + 'PATH="{bin}":$PATH; ' + command],
                status=status, stdout=stdout, stderr=stderr, setup=setup, check=check,
                timeout=20)


for row in KOFR_ROWS:
    if any(a[0] == "device" for a in row[5]) and not ROOT:
        skipped.append("kofr, %s (making a device node needs root)" % row[0])
        continue
    if SETPRIV_NOBODY in row[1] and not (ROOT and SETPRIV):
        skipped.append("kofr, %s (needs root and setpriv)" % row[0])
        continue
    cases.append(kofr_case(*row))


# tallyx names each annotation after its source: never over a file the run
# reads (the source itself, a data file), while the sum may be a data file
# it adds up, read whole first.  (row, command, status, stderr, the files
# whose bytes must stay)
T_ANN = "tallyx -A -y tg.exe g1"
TALLYX_READS = [
    ("the source by a link as its annotation", "ln -s t.s t.s-ann && " + T_ANN, 1,
     "tallyx: t.s-ann: cannot write over input file {tmp}/t.s\n", ["t.s"]),
    ("the source by a hard link as its annotation", "ln t.s t.s-ann && " + T_ANN, 1,
     "tallyx: t.s-ann: cannot write over input file {tmp}/t.s\n", ["t.s"]),
    ("a data file by a link as an annotation", "ln -s g1 t.s-ann && " + T_ANN, 1,
     "tallyx: t.s-ann: cannot write over input file g1\n", ["g1", "tg.exe"]),
    ("the executable by a hard link as an annotation", "ln tg.exe t.s-ann && " + T_ANN, 1,
     "tallyx: t.s-ann: cannot write over input file tg.exe\n", ["g1", "tg.exe"]),
    ("the sum a link to a data file", "ln -s g1 gmon.sum && tallyx -s tg.exe g1", 1,
     "tallyx: gmon.sum: cannot write over input file g1\n", ["g1", "tg.exe"]),
    ("the sum a second name of a data file", "ln g1 gmon.sum && tallyx -s tg.exe g1", 1,
     "tallyx: gmon.sum: cannot write over input file g1\n", ["g1", "tg.exe"]),
    ("the sum over a data file it adds up",
     "cp g1 gmon.sum && tallyx -s tg.exe g1 gmon.sum && mkdir two && cd two && "
     "tallyx -s ../tg.exe ../g1 ../g1 && cmp gmon.sum ../gmon.sum", 0, "", ["g1", "tg.exe"]),
]


def tallyx_reads_case(name, command, status, stderr, kept):
    def setup(tmp):
        annotated(tmp)
        case.kept = {f: read(os.path.join(tmp, f)) for f in kept + ["t.s"]}

    def check(tmp):
        for f, data in case.kept.items():
            if read(os.path.join(tmp, f)) != data:
                return "%s: its bytes changed" % f
        return None

    case = Case("tallyx, " + name, ["sh", "-c", LIMIT + 'PATH="{bin}":$PATH; ' + command],
                status=status, stderr=stderr, stdout=None, setup=setup, check=check)
    return case


cases += [tallyx_reads_case(*row) for row in TALLYX_READS]


# A failed run removes the output it named, but a link named as output is
# the user's: it stays, and so does the file it points to.  (row, command)
BAD_S = "bad.S:1: error: #error no\n    #error no\n1 error in preprocessor.\n"
FAILED_RUNS = [
    ("tcprep -o", "tcprep " + TCB + "-E bad.S -o l.out"),
    ("tcprep -MF", "tcprep " + TCB + "-E bad.S -o a.i -MD -MF l.out"),
    ("tcprep, the second plain word", "tcprep " + TCB + "-E bad.S l.out"),
]


def failed_run_case(name, command):
    def setup(tmp):
        with open(os.path.join(tmp, "bad.S"), "w") as f:
            f.write("#error no\n")
        with open(os.path.join(tmp, "target"), "w") as f:
            f.write("old\n")
        os.symlink("target", os.path.join(tmp, "l.out"))

    def check(tmp):
        if not os.path.islink(os.path.join(tmp, "l.out")):
            return "the link l.out was removed"
        if read(os.path.join(tmp, "target")) != b"old\n":
            return "target: its bytes changed"
        return None

    return Case("a failed run: %s through a link" % name,
                ["sh", "-c", LIMIT + 'PATH="{bin}":$PATH; ' + command],
                status=1, stderr=BAD_S, stdout=None, setup=setup, check=check)


cases += [failed_run_case(*row) for row in FAILED_RUNS]

if __name__ == "__main__":
    for note in skipped:
        print("skipped %s" % note)
    run_table(cases, table_argv())
