"""Every program with its standard output on each kind of place a shell
gives it: a full-like and a null-like device of the row's own, a regular
file, and a pipe that nobody reads, with SIGPIPE as it comes and ignored.

Output that could not be written is never a success: on a full device or
a pipe whose SIGPIPE is ignored the run ends with
"PROG: error writing standard output: TEXT" after whatever else it says,
and status 1 (a failing status of the program's own stays).  A program
that writes nothing there is not failed.  A regular file gets the bytes a
pipe gets, status 0; a pipe nobody reads still kills the program by
SIGPIPE, without a message, as it always did."""
import os
import re
import shlex
import signal
import stat
import subprocess
import sys

from kite2e import Case, make_device, run_table, write_files

ARGS = dict(zip(sys.argv[1::2], sys.argv[2::2]))
sys.path.insert(0, os.path.join(ARGS.get("--src", "."), "tests", "profiler"))

A_S = " .text\n .globl _start\n_start: movia r2, v\n ret\n .data\nv: .word v\n"
A_CPP = "#define X 1\n nop X\n"
TCBODY = "{build}/tcbody/tcbody"
TCB = "-B{build}/tcbody/"
TARGETS = "%s: supported targets: elf32-littlenios2 elf32-little elf32-big srec symbolsrec " \
          "tekhex binary ihex\n"

# The run of one row: the program with its standard output on the row's
# kind, its status passed on (a signal that killed it kills the runner).
RUNNER = r"""
import os, signal, subprocess, sys
kind, argv = sys.argv[1], sys.argv[2:]
if kind == "file":
    fd = os.open("out", os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o644)
elif kind in ("full", "null"):
    fd = os.open(kind, os.O_WRONLY)
else:
    r, fd = os.pipe()
    os.close(r)
# Python ignores SIGPIPE; the program gets it as it comes unless asked.
rc = subprocess.run(argv, stdout=fd, restore_signals=kind != "pipe-ignored").returncode
if rc < 0:
    signal.signal(-rc, signal.SIG_DFL)
    os.kill(os.getpid(), -rc)
sys.exit(rc)
"""


def run(tmp, argv, stdin=None):
    env = dict(os.environ, PATH=BIN + os.pathsep + os.environ["PATH"])
    return subprocess.run(argv, cwd=tmp, env=env, input=stdin, capture_output=True)


def need(tmp, command):
    done = run(tmp, shlex.split(command))
    if done.returncode != 0:
        raise RuntimeError("%s: %s" % (command, done.stderr.decode()))


def objects(tmp):
    write_files({"a.s": A_S, "a.S": A_CPP})(tmp)
    for command in ("kymat -o s.o a.s", "kofr rc lib.a s.o", "vork -q -o h.elf s.o",
                    "flatgen -o x.bflt h.elf"):
        need(tmp, command)


def big_member(tmp):
    write_files({"b.bin": bytes(range(256)) * 64})(tmp)
    need(tmp, "kofr rc big.a b.bin")


def profile(tmp):
    import tallyx_fixtures as fx
    os.environ["TALLYX_BIN"] = BIN
    fx.link(tmp, "t.exe", {"t.s": fx.T_S})
    fx.write(tmp, "g1", fx.g1())


def panel(tmp):
    write_files({"usbbench.uir": ""})(tmp)


def headers(tmp):
    write_files({"m.c": '#include "m.h"\n', "m.h": "int m;\n"})(tmp)


class Program:
    """`command` (with {build} for the build tree) writes to standard
    output; `name` is how the program names itself in its messages (the
    command's first word by default).  `stderr` and `status` are what the
    run gives besides a failed standard output; `writes` is False for a run
    that writes nothing there.  `pipe_stderr` is what a pipe nobody reads
    leaves on standard error when it differs (the program dies before it
    says the rest); `pipe_status` the status it then ends with, None for a
    program that ignores SIGPIPE itself (a pipe nobody reads is then like
    any other write that fails).  `normalise`
    turns the bytes of a run into those another run gives as well."""

    def __init__(self, label, command, prepare=objects, name=None, stdin=None, stderr="",
                 status=0, writes=True, pipe_stderr=None, pipe_status=-signal.SIGPIPE,
                 normalise=None):
        self.label = label
        self.argv = shlex.split(command)
        self.prepare = prepare
        self.name = name or self.argv[0]
        self.stdin = stdin
        self.stderr = stderr
        self.status = status
        self.writes = writes
        self.pipe_stderr = stderr if pipe_stderr is None else pipe_stderr
        self.pipe_status = pipe_status
        self.normalise = normalise or (lambda data: data)


PROGRAMS = [
    Program("kymat --help", "kymat --help"),
    Program("kymat -a, the listing", "kymat -a -o a.o a.s"),
    Program("vork --help", "vork --help"),
    Program("vork --version", "vork --version"),
    Program("vork -M, the map", "vork -M -o a.out s.o"),
    Program("peekel -d", "peekel -d s.o"),
    Program("peekel -H", "peekel -H"),
    # The message about the second file flushes the first one's listing.
    Program("peekel -d, then a file that is missing", "peekel -d s.o nothere.o",
            stderr="peekel: 'nothere.o': No such file\n", status=1, pipe_stderr=""),
    Program("symdex", "symdex s.o"),
    Program("size", "size s.o"),
    Program("strings -a", "strings -a s.o"),
    Program("pcwhere, addresses as arguments", "pcwhere -e h.elf 0 4"),
    # Each answer is flushed as it is given.
    Program("pcwhere, addresses on standard input", "pcwhere -e h.elf", stdin="0\n4\n"),
    Program("unmangle, names as arguments", "unmangle _Z3foov"),
    Program("unmangle, the filter", "unmangle", stdin="f _Z3foov g\n"),
    Program("kofr t", "kofr t lib.a"),
    Program("kofr tv", "kofr tv lib.a"),
    Program("kofr p", "kofr p lib.a"),
    Program("kofr pv", "kofr pv lib.a"),
    # Whole blocks that pass the stream's buffer by: nothing is left to
    # flush at the end, and yet the message says what went wrong.
    Program("kofr p, a member of two whole blocks", "kofr p big.a", prepare=big_member),
    Program("kofr --help", "kofr --help", stderr=TARGETS % "kofr"),
    Program("kofr --version", "kofr --version"),
    Program("kofrx --help", "kofrx --help", stderr=TARGETS % "kofrx"),
    Program("kofrx -V", "kofrx -V"),
    Program("transel --help", "transel --help"),
    Program("transel -V", "transel -V"),
    Program("strip --help", "strip --help"),
    Program("strip -V", "strip -V"),
    Program("imgscope -a", "imgscope -a s.o"),
    Program("imgscope -H", "imgscope -H"),
    Program("tallyx, the reports", "tallyx t.exe g1", prepare=profile),
    Program("tallyx --help", "tallyx --help"),
    # The verbose lines show where the sections sit in memory.
    # flatgen and flatedit ignore SIGPIPE for their gzip pipes.
    Program("flatgen -v", "flatgen -v -o y.bflt h.elf", pipe_status=None,
            normalise=lambda data: re.sub(rb"\[0x[0-9a-f]+\]", b"[]", data)),
    Program("flatedit -p", "flatedit -p x.bflt", pipe_status=None),
    Program("tcprep --help", "tcprep --help"),
    Program("tcprep -dumpspecs", "tcprep -dumpspecs"),
    Program("tcprep -dumpversion", "tcprep -dumpversion"),
    Program("tcprep -print-search-dirs", "tcprep -print-search-dirs"),
    Program("tcprep -print-prog-name", "tcprep -print-prog-name=tcbody"),
    # tcbody writes the text; tcprep fails with it, and ends with status 2
    # when tcbody dies of SIGPIPE, as for any signal.
    Program("tcprep -E, tcbody's output", "tcprep %s -E a.S" % TCB, name="tcbody",
            pipe_status=2),
    Program("tcbody -E", "%s -E a.S" % TCBODY, name="tcbody"),
    Program("hdrtrace, the file only", "hdrtrace m.c", prepare=headers, writes=False),
    Program("linefold", "linefold a.s"),
    # A failing status of the program's own is kept.
    Program("linefold, then a file that is missing", "linefold a.s nothere",
            stderr="Can't open nothere\n", status=3, pipe_stderr=""),
    Program("usbbench's stand-in log", "usbbench", prepare=panel, name="usbbench stand-in",
            stdin="commit quit\n"),
]

MESSAGE = "%s: error writing standard output: %s\n"
KINDS = ["a full device", "a null device", "a regular file", "a pipe nobody reads",
         "a pipe nobody reads, SIGPIPE ignored"]
RUNNER_KIND = {"a full device": "full", "a null device": "null", "a regular file": "file",
               "a pipe nobody reads": "pipe", "a pipe nobody reads, SIGPIPE ignored": "pipe-ignored"}


def expected(prog, kind):
    """(stderr, status) of the row's run."""
    if kind == "a pipe nobody reads" and prog.pipe_status is None:
        kind = "a pipe nobody reads, SIGPIPE ignored"
    if kind in ("a full device", "a pipe nobody reads, SIGPIPE ignored") and prog.writes:
        text = "No space left on device" if kind == "a full device" else "Broken pipe"
        return ((prog.stderr or "") + MESSAGE % (prog.name, text),
                prog.status if prog.status else 1)
    if kind == "a pipe nobody reads" and prog.writes:
        return prog.pipe_stderr, prog.pipe_status
    return prog.stderr, prog.status


def places(text):
    return text.replace("{build}", BUILD)


def make_case(prog, kind):
    stderr, status = expected(prog, kind)
    argv = [sys.executable, "-c", RUNNER, RUNNER_KIND[kind]] + prog.argv
    state = {}

    def setup(tmp):
        prog.prepare(tmp)
        if kind == "a full device":
            make_device(tmp, "full", 7)
        elif kind == "a null device":
            make_device(tmp, "null", 3)
        elif kind == "a regular file":
            # What a pipe gets is what the file must hold.
            ref = run(tmp, prog.argv, stdin=prog.stdin.encode() if prog.stdin else None)
            if ref.returncode != prog.status:
                raise RuntimeError("%s into a pipe: status %d: %s" % (
                    prog.label, ref.returncode, ref.stderr.decode()))
            state["want"] = ref.stdout

    def check(tmp):
        if kind == "a full device" or kind == "a null device":
            st = os.lstat(os.path.join(tmp, RUNNER_KIND[kind]))
            if not stat.S_ISCHR(st.st_mode):
                return "the device is not a device any more"
        if kind != "a regular file":
            return None
        with open(os.path.join(tmp, "out"), "rb") as f:
            got = f.read()
        if prog.writes and not state["want"]:
            return "the command wrote nothing to a pipe: the row proves nothing"
        if prog.normalise(got) != prog.normalise(state["want"]):
            return "the file holds %d bytes, not the %d a pipe gets" % (len(got), len(state["want"]))
        return None

    return Case("%s: %s" % (prog.label, kind), argv, stdout="", stderr=stderr, status=status,
                stdin=prog.stdin, env={"PATH": "{bin}" + os.pathsep + os.environ["PATH"]},
                setup=setup, check=check, needs_root=kind in ("a full device", "a null device"))


BIN = os.path.abspath(ARGS.get("--bin", "."))
BUILD = os.path.abspath(ARGS.get("--build", "."))
for p in PROGRAMS:
    p.argv = [places(a) for a in p.argv]

if __name__ == "__main__":
    run_table([make_case(p, k) for p in PROGRAMS for k in KINDS])
