"""A failed write never costs the user's old file, a file of another user in
a sticky folder is written, and a signal leaves no temporary behind.

Every program of the named-output table (tests/e2e/named_outputs.py), with
its output as a new file, an old file, a file with a second name and a link
to a file:
- on a full disk: the output's folder is a small tmpfs the row mounts (root
  only), filled up to a given room.  With no room at all the run fails with
  the program's message for a full disk; with some room it either succeeds
  (every name holds the new bytes) or fails with that message (every name
  holds the old bytes, byte for byte).  Nothing is left behind either way;
- with a temporary folder that is full (TMPDIR a full tmpfs): the outputs of
  a folder the program may write are made there and the run succeeds; a
  writable file in a folder the user cannot write (run as uid 65534) needs
  the temporary folder, and the run fails with the old file whole.
- a file of another user that the user may write, in a folder of mode 1777,
  run as uid 65534: the file gets the new bytes, keeps its owner and mode.
- every signal that ends a program and may be caught, while the output
  waits in its temporary (its FIFO has no reader yet): the program dies of
  the signal, the temporary is gone; SIGPIPE also through a closed pipe,
  the old output left as it was."""
import atexit
import os
import re
import resource
import shlex
import shutil
import signal
import stat
import subprocess
import sys
import time

import named_outputs as no
from kite2e import Case, run_table

ROOT = no.ROOT
AS_NOBODY = ROOT and no.SETPRIV
PAGE = 4096
DISK = "disk"  # the output's folder
# What the commands write besides the output of the row.
OTHER_OUTPUTS = ["a.o", "a.out", "a.i", "fx"]
KINDS = ["a new file", "an old file", "a file with a second name", "a link to a file"]

BIG_S = no.A_S + " .data\n .space 40000, 7\n"


def big_objects(tmp):
    no.objects(tmp)
    with open(os.path.join(tmp, "b.s"), "w") as f:
        f.write(BIG_S)
    no.need(tmp, "kymat -o big.o b.s && kofr rc big.a big.o && vork -q -o hbig.elf big.o && "
                 "flatgen -o big.bflt hbig.elf")


# Outputs larger than a page: a full disk can stop them half-way, and a
# second name needs room for the temporary and then for the file.
BIG = [
    no.Program("kymat -o, a large object", "kymat -o {out} b.s", prepare=big_objects,
               full="{out}: No space left on device\n"
                    "FATAL: Can't write {out}: No space left on device\n"),
    no.Program("vork -o, a large program", "vork -o {out} big.o", prepare=big_objects,
               mode=0o777, full="vork: final link failed: No space left on device\n"),
    no.Program("transel, a large object", "transel big.o {out}", prepare=big_objects,
               full="transel: {out}: No space left on device\n"),
    no.Program("strip -o, a large object", "strip -o {out} big.o", prepare=big_objects,
               full="strip: {out}: No space left on device\n"),
    no.Program("kofr r, a large member", "kofr rc {out} big.o", prepare=big_objects,
               old="archive", normalise=no.archive_stamps, fifo=no.KOFR_FIFO,
               full="kofr: {out}: No space left on device\n"),
    no.Program("kofr -M save, a large member",
               "printf 'create {out}\\naddmod big.o\\nsave\\nend\\n' | kofr -M",
               prepare=big_objects, normalise=no.archive_stamps,
               full="kofr: unable to copy file '{out}' reason: No space left on device\n"),
    no.Program("flatgen -o, a large program", "flatgen -o {out} hbig.elf", prepare=big_objects,
               mode=0o777, full="Can't write output file {out}: No space left on device\n",
               full_status=4, normalise=no.flat_dated),
    no.Program("flatedit -o, a large program", "flatedit -s 8192 -o {out} big.bflt",
               prepare=big_objects, mode=0o777, full="Failed to write to  {out}\n"),
]


# A full disk where its message differs from a full device's.  {tmp} is
# the case's folder, {rand} the six letters of a temporary's name.  A
# member is named in the archive the user named, not by its temporary.
ARCHIVE_MEMBER = "{prog}: {out}(s.o): No space left on device\n" \
                 "{prog}: {out}: No space left on device\n"
# flatedit's copy of the rest of the file names no file when a write fails.
FLATEDIT_COPY = "Write failed :-(\n"
KOFR_FULL = ["kofr: {out}: No space left on device\n",
             "kofr: unable to copy file '{out}' reason: No space left on device\n"]
ON_A_FULL_DISK = {
    "vork --force-exe-suffix, the copy": "vork: final link failed: No space left on device\n",
    "transel, an archive": ARCHIVE_MEMBER.replace("{prog}", "transel"),
    "strip -o, an archive": ARCHIVE_MEMBER.replace("{prog}", "strip"),
    "kofr r": KOFR_FULL, "kofr q": KOFR_FULL, "kofr dc": KOFR_FULL,
    "kofr -M save": KOFR_FULL,
    "kofr r, a large member": KOFR_FULL, "kofr -M save, a large member": KOFR_FULL,
    "flatedit -o, a large program": FLATEDIT_COPY,
}
# tcbody's own temporaries are in the temporary folder: it fails there.
TCBODY_TEMP = "tcbody: {tmp}/tmpdir/cc{rand}.c: No space left on device\n"
IN_A_FULL_TMPDIR = dict(ON_A_FULL_DISK, **{
    "tcprep -o": TCBODY_TEMP, "tcprep, the second plain word": TCBODY_TEMP,
    "tcbody -o": TCBODY_TEMP, "tcbody -MD": TCBODY_TEMP, "tcprep -MF": TCBODY_TEMP,
})


def messages(table, prog):
    """The messages a run may end with, by where the disk filled up: the
    program's own for a full device, and the table's."""
    more = table.get(prog.name, [])
    return [prog.full] + (more if isinstance(more, list) else [more])


def message_matches(want, got, tmp, out):
    pattern = re.escape(want)
    for key, value in (("{out}", re.escape(out)), ("{tmp}", re.escape(tmp)),
                       ("{dir}", re.escape(os.path.dirname(out) or ".")),
                       ("{rand}", "[A-Za-z0-9]{6}")):
        pattern = pattern.replace(re.escape(key), value)
    return re.fullmatch(pattern, got, re.S) is not None


# transel writes every format of its own at the close.
for fmt in ("srec", "ihex", "symbolsrec", "tekhex", "binary"):
    BIG.append(no.Program("transel -O %s, a large object" % fmt,
                          "transel -O %s big.o {out}" % fmt, prepare=big_objects,
                          normalise=no.srec_named if "srec" in fmt else None,
                          full="transel: {out}: No space left on device\n"))


def read(path):
    with open(path, "rb") as f:
        return f.read()


MOUNTED = []


@atexit.register
def unmount_left():
    """A row that stopped before its check leaves no tmpfs behind."""
    for path in MOUNTED:
        if os.path.ismount(path):
            subprocess.run(["umount", "-l", path], capture_output=True)


def mount_tmpfs(path, pages, mode):
    os.makedirs(path, exist_ok=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=%dk,mode=%o" % (pages * 4, mode),
                    "tmpfs", path], check=True, capture_output=True)
    MOUNTED.append(path)


def unmount_all(tmp):
    for name in (DISK, "tmpdir"):
        path = os.path.join(tmp, name)
        if os.path.ismount(path):
            subprocess.run(["umount", path], capture_output=True)


def fill(folder, room):
    """Fills the tmpfs at folder but for `room` bytes (whole pages)."""
    path = os.path.join(folder, ".filler")
    chunk = b"\xa5" * PAGE
    with open(path, "wb", buffering=0) as f:
        try:
            while True:
                f.write(chunk)
        except OSError:
            pass
        size = f.seek(0, os.SEEK_END)
        f.truncate(max(0, size - (size % PAGE) - room))


def kind_setup(row, kind, folder):
    """Makes the output name of kind in folder (relative to the case); the
    names that must hold the same bytes afterwards."""
    tmp_out = os.path.join(folder, row.prog.fixed or "out")
    row.out = tmp_out
    if kind == "a new file":
        return [], tmp_out
    if kind == "a link to a file":
        row.place_at(os.path.join(folder, "target"))
        os.symlink("target", os.path.join(row.tmp, tmp_out))
        return [os.path.join(folder, "target")], os.path.join(folder, "target")
    row.place_at(tmp_out)
    names = [tmp_out]
    if kind == "a file with a second name":
        os.link(os.path.join(row.tmp, tmp_out), os.path.join(row.tmp, folder, "other.name"))
        names.append(os.path.join(folder, "other.name"))
    return names, tmp_out


class Row(no.Row):
    """A named-output row whose output lives in a folder of its own."""

    def place_at(self, name):
        path = os.path.join(self.tmp, name)
        with open(path, "wb") as f:
            f.write(self.old)
        os.chmod(path, 0o640)

    def prepare(self, tmp, below=True):
        """The inputs, the bytes a new output gets and the old bytes; below:
        the output is in a folder of the case's folder."""
        self.tmp = tmp
        self.kind_now = self.kind
        self.kind = "a new file"  # the reference run of the base row
        no.Row.setup(self, tmp)
        self.kind = self.kind_now
        if below and self.prog.fixed:
            # A fixed name is written where the program runs, which it names.
            ref = os.path.join(tmp, "ref")
            os.mkdir(ref)
            no.need(tmp, self.prog.script(os.path.join("ref", self.prog.fixed)))
            self.expected = self.expected_old = read(os.path.join(ref, self.prog.fixed))
            shutil.rmtree(ref)
        os.chmod(tmp, 0o755)


def leftovers(tmp, folder, known):
    names = set(os.listdir(os.path.join(tmp, folder))) - set(known) - {".filler"}
    return "left behind in %s: %s" % (folder, ", ".join(sorted(names))) if names else None


def outcome_check(row, names, target, kind, room_zero, full):
    """Either the new bytes under every name and status 0, or the program's
    full-disk failure with the old bytes under every name."""
    def check(tmp):
        p = row.prog
        status = int(read(os.path.join(tmp, "run.status")))
        err = read(os.path.join(tmp, "run.err")).decode("utf-8", "replace")
        for n in names:
            if not os.path.exists(os.path.join(tmp, n)):
                return "%s is gone (status %d):\n%s" % (n, status, err)
        if status == 0 and not room_zero:
            if err:
                return "status 0 with messages:\n" + err
            want = row.expected if kind == "a new file" or p.old is None else row.expected_old
            if kind == "a new file":
                if not os.path.exists(os.path.join(tmp, row.out)):
                    return "status 0 and no output"
                got = [read(os.path.join(tmp, row.out))]
            else:
                got = [read(os.path.join(tmp, n)) for n in names]
            if any(p.normalise(g) != p.normalise(want) for g in got):
                return "status 0 and a name without the new bytes"
        else:
            if status != p.full_status or \
                    not any(message_matches(m, err, tmp, row.out) for m in full):
                return "expected status %d and one of\n%s\ngot status %d and\n%s" % (
                    p.full_status, "\n".join(full), status, err)
            if kind == "a new file" and os.path.lexists(os.path.join(tmp, row.out)):
                return "a failed run left %s" % row.out
            for n in names:
                if read(os.path.join(tmp, n)) != row.old:
                    return "%s lost its old bytes (%d bytes now)" % (n, len(read(os.path.join(tmp, n))))
        if kind == "a file with a second name":
            a, b = (os.lstat(os.path.join(tmp, n)) for n in names)
            if a.st_ino != b.st_ino:
                return "the two names are no longer one file"
        if kind == "a link to a file" and not os.path.islink(os.path.join(tmp, row.out)):
            return "the link is no longer a link"
        known = row.before + [os.path.basename(n) for n in names] + [os.path.basename(row.out)] + \
            OTHER_OUTPUTS
        return leftovers(tmp, os.path.dirname(row.out) or ".", known) or \
            (leftovers(tmp, "tmpdir", []) if os.path.isdir(os.path.join(tmp, "tmpdir")) else None)
    return check


def note_listing(row, tmp):
    """What the output's folder holds before the run."""
    row.before = os.listdir(os.path.join(tmp, os.path.dirname(row.out) or "."))


def recorded(script, user=None):
    """The command with its status and messages kept in the case's folder."""
    body = '%sPATH=%s:$PATH; (%s) 2>"{tmp}/run.err"; echo $? >"{tmp}/run.status"' % (
        no.LIMIT, shlex.quote(no.BIN), script)
    argv = ["sh", "-c", body]
    if user is not None:
        argv = [no.SETPRIV, "--reuid=%d" % user, "--regid=%d" % user, "--clear-groups"] + argv
    return argv


def full_disk_case(prog, kind, room):
    row = Row(prog, kind)
    state = {}

    def setup(tmp):
        row.prepare(tmp)
        mount_tmpfs(os.path.join(tmp, DISK), 64, 0o755)
        names, target = kind_setup(row, kind, DISK)
        state["names"], state["target"] = names, target
        fill(os.path.join(tmp, DISK), room * PAGE)
        note_listing(row, tmp)
        case.argv = recorded(prog.script(row.out))

    def check(tmp):
        try:
            return outcome_check(row, state["names"], state["target"], kind, room == 0,
                                 messages(ON_A_FULL_DISK, prog))(tmp)
        finally:
            unmount_all(tmp)

    case = Case("%s: %s, a full disk with room for %d pages" % (prog.name, kind, room),
                ["true"], stdout=None, stderr=None, status=0, setup=setup, check=check)
    return case


# In place the input is named, never the temporary that holds its new
# bytes (an archive's members as members of the input).
COPY_FAILED = "{prog}: unable to copy file '{out}' reason: No space left on device\n"
IN_PLACE_OBJECT = ["{prog}: {out}: No space left on device\n", COPY_FAILED]
IN_PLACE_FULL = {
    "transel in place": [m.replace("{prog}", "transel") for m in IN_PLACE_OBJECT],
    "strip in place": [m.replace("{prog}", "strip") for m in IN_PLACE_OBJECT],
    "strip in place, an archive": [
        "strip: {out}(s.o): No space left on device\n"
        "strip: {out}: No space left on device\n",
        "strip: {out}(s.o): No space left on device\n",
        "strip: {out}: No space left on device\n",
        COPY_FAILED.replace("{prog}", "strip")],
    "flatedit in place": ["Failed to write to  {out}\n"],
}
# A large object: the temporary fills up while the sections are written.
IN_PLACE_BIG = [
    no.Program("transel in place, a large object", "transel {out}", input="big.o",
               prepare=big_objects),
    no.Program("strip in place, a large object", "strip {out}", input="big.o",
               prepare=big_objects),
    no.Program("transel -g in place, a large object", "transel -g {out}", input="big.o",
               prepare=big_objects),
    no.Program("flatedit in place, a large program", "flatedit -s 8192 {out}", input="big.bflt",
               prepare=big_objects),
    no.Program("strip in place, a large member", "strip {out}", input="big.a",
               prepare=big_objects, normalise=no.archive_stamps),
]
for prog in IN_PLACE_BIG[:3]:
    IN_PLACE_FULL[prog.name] = [m.replace("{prog}", prog.command.split()[0])
                                for m in IN_PLACE_OBJECT]
IN_PLACE_FULL["flatedit in place, a large program"] = ["Failed to write to  {out}\n",
                                                       FLATEDIT_COPY]
IN_PLACE_FULL["strip in place, a large member"] = [
    m.replace("s.o", "big.o") for m in IN_PLACE_FULL["strip in place, an archive"]]


def in_place_full_case(prog, kind, room):
    """The input rewritten in place on a full disk."""
    row = Row(prog, kind)
    state = {}

    def setup(tmp):
        row.tmp = tmp
        prog.prepare(tmp)
        shutil.copy(os.path.join(tmp, prog.input), os.path.join(tmp, "edited"))
        no.need(tmp, prog.script("edited"))
        row.expected = row.expected_old = read(os.path.join(tmp, "edited"))
        os.unlink(os.path.join(tmp, "edited"))
        row.old = read(os.path.join(tmp, prog.input))
        mount_tmpfs(os.path.join(tmp, DISK), 64, 0o755)
        row.out = os.path.join(DISK, prog.input)
        names = [row.out]
        if kind == "a link to a file":
            shutil.copy(os.path.join(tmp, prog.input), os.path.join(tmp, DISK, "target"))
            os.symlink("target", os.path.join(tmp, row.out))
            names = [os.path.join(DISK, "target")]
        else:
            shutil.copy(os.path.join(tmp, prog.input), os.path.join(tmp, row.out))
            if kind == "a file with a second name":
                os.link(os.path.join(tmp, row.out), os.path.join(tmp, DISK, "other.name"))
                names.append(os.path.join(DISK, "other.name"))
        state["names"] = names
        fill(os.path.join(tmp, DISK), room * PAGE)
        note_listing(row, tmp)
        case.argv = recorded(prog.script(row.out))

    def check(tmp):
        try:
            return outcome_check(row, state["names"], None, kind, room == 0,
                                 IN_PLACE_FULL[prog.name])(tmp)
        finally:
            unmount_all(tmp)

    case = Case("%s: %s, a full disk with room for %d pages" % (prog.name, kind, room),
                ["true"], stdout=None, stderr=None, status=0, setup=setup, check=check)
    return case


def tmpdir_case(prog, kind, nobody):
    """TMPDIR a full tmpfs; as uid 65534 the output is a writable file in a
    folder the user cannot write."""
    row = Row(prog, kind)
    state = {}
    folder = "ro" if nobody else "."

    def setup(tmp):
        row.prepare(tmp, nobody)
        mount_tmpfs(os.path.join(tmp, "tmpdir"), 16, 0o1777)
        fill(os.path.join(tmp, "tmpdir"), 0)
        if nobody:
            os.chmod(tmp, 0o777)
            os.mkdir(os.path.join(tmp, folder))
        names, target = kind_setup(row, kind, folder)
        if nobody:
            for n in names:
                os.chmod(os.path.join(tmp, n), 0o666)
            os.chmod(os.path.join(tmp, folder), 0o555)
        state["names"], state["target"] = names, target
        note_listing(row, tmp)
        row.before += ["run.err", "run.status"]
        case.argv = recorded('TMPDIR="{tmp}/tmpdir"; export TMPDIR; ' + prog.script(row.out),
                             no.NOBODY if nobody else None)

    def check(tmp):
        try:
            return outcome_check(row, state["names"], state["target"], kind, nobody,
                                 messages(IN_A_FULL_TMPDIR, prog))(tmp)
        finally:
            unmount_all(tmp)

    who = ", as another user in a folder it cannot write" if nobody else ""
    case = Case("%s: %s, a full temporary folder%s" % (prog.name, kind, who), ["true"],
                stdout=None, stderr=None, status=0, setup=setup, check=check)
    return case


def sticky_case(prog, in_place=False):
    """Folder mode 1777, the output root's, mode 0666; run as uid 65534."""
    row = Row(prog, "an old file")

    def setup(tmp):
        if in_place:
            prog.prepare(tmp)
            shutil.copy(os.path.join(tmp, prog.input), os.path.join(tmp, "edited"))
            no.need(tmp, prog.script("edited"))
            row.expected_old = read(os.path.join(tmp, "edited"))
            os.unlink(os.path.join(tmp, "edited"))
        else:
            row.prepare(tmp)
        os.chmod(tmp, 0o777)
        folder = os.path.join(tmp, "sticky")
        os.mkdir(folder)
        os.chmod(folder, 0o1777)
        name = os.path.join("sticky", prog.input if in_place else prog.fixed or "out")
        if in_place:
            os.rename(os.path.join(tmp, prog.input), os.path.join(tmp, name))
        else:
            row.place_at(name)
        os.chmod(os.path.join(tmp, name), 0o666)
        row.out = name
        case.argv = [no.SETPRIV, "--reuid=%d" % no.NOBODY, "--regid=%d" % no.NOBODY,
                     "--clear-groups", "sh", "-c",
                     no.LIMIT + "PATH=%s:$PATH; " % shlex.quote(no.BIN) + prog.script(name)]

    def check(tmp):
        path = os.path.join(tmp, row.out)
        st = os.lstat(path)
        if not stat.S_ISREG(st.st_mode) or stat.S_IMODE(st.st_mode) != 0o666 or st.st_uid != 0:
            return "%s: mode %o owner %d, expected a file of mode 666 owned by root" % (
                row.out, st.st_mode, st.st_uid)
        if prog.normalise(read(path)) != prog.normalise(row.expected_old):
            return "%s does not hold the new bytes" % row.out
        return leftovers(tmp, "sticky", [os.path.basename(row.out)] + OTHER_OUTPUTS)

    case = Case("%s: a file of another user in a sticky folder" % prog.name, ["true"],
                stdout=None, setup=setup, check=check)
    return case


# Every signal that ends a program by default and may be caught (the ones
# that dump core included, their core files turned off).
SIGNALS = [signal.SIGINT, signal.SIGTERM, signal.SIGHUP, signal.SIGPIPE, signal.SIGQUIT,
           signal.SIGXFSZ, signal.SIGXCPU, signal.SIGALRM, signal.SIGUSR1, signal.SIGUSR2,
           signal.SIGVTALRM, signal.SIGPROF, signal.SIGRTMIN + 2]


def no_core():
    resource.setrlimit(resource.RLIMIT_CORE, (0, 0))


def sig_name(sig):
    return "SIGRTMIN+%d" % (sig - signal.SIGRTMIN) if sig >= signal.SIGRTMIN else \
        signal.Signals(sig).name


COMMONS = {"c1.s": " .comm x,4\n .globl _start\n .text\n_start: nop\n", "c2.s": " .comm x,8\n",
           "big.s": " .text\n" + " nop\n" * 20000}
OLD = b"the old output\n"


def closed_pipe_case(name, argv, out, messages_too=False):
    """A program whose standard output (or messages) go to a pipe closed
    before it writes: SIGPIPE ends it while its output waits in its
    temporary.  The old output stays as it was, nothing is left beside it.
    The pipe's reading end is closed before the program starts, so its
    first write meets the closed pipe however slowly a reader would go."""
    result = {}

    def setup(tmp):
        for path, text in COMMONS.items():
            with open(os.path.join(tmp, path), "w") as f:
                f.write(text)
        no.need(tmp, "kymat -o c1.o c1.s && kymat -o c2.o c2.s")
        os.mkdir(os.path.join(tmp, "w"))
        with open(os.path.join(tmp, "w", out), "wb") as f:
            f.write(OLD)
        reader, writer = os.pipe()
        os.close(reader)
        try:
            proc = subprocess.run([os.path.join(no.BIN, argv[0])] + argv[1:], cwd=tmp,
                                  stdin=subprocess.DEVNULL, stdout=writer,
                                  stderr=writer if messages_too else subprocess.PIPE,
                                  preexec_fn=no_core, timeout=60)
        finally:
            os.close(writer)
        result.update(status=proc.returncode, err=(proc.stderr or b"").decode("utf-8", "replace"))

    def check(tmp):
        if result["status"] != -signal.SIGPIPE or result["err"]:
            return "expected the end by SIGPIPE and no messages, got status %d and\n%s" % (
                result["status"], result["err"])
        if read(os.path.join(tmp, "w", out)) != OLD:
            return "the old %s was changed" % out
        return leftovers(tmp, "w", [out])

    return Case("%s: SIGPIPE through a closed pipe" % name, ["true"], stdout="",
                setup=setup, check=check)


CLOSED_PIPE = [
    closed_pipe_case("vork --warn-common", ["vork", "-o", "w/y", "c1.o", "c2.o", "--warn-common"],
                     "y", messages_too=True),
    closed_pipe_case("vork -M", ["vork", "-o", "w/z", "c1.o", "c2.o", "-M"], "z"),
    closed_pipe_case("kymat -a", ["kymat", "-a", "-o", "w/x.o", "big.s"], "x.o"),
]


# A signal a program handles itself: flatgen and flatedit ignore SIGPIPE
# (a gzip that goes is a failed write).  hdrtrace's SIGINT is its own (no row).
OWN_SIGNALS = {"flatgen": signal.SIGPIPE, "flatedit": signal.SIGPIPE}


def signal_case(prog, sig):
    """The output a FIFO without a reader: the program writes its temporary
    and waits to open the FIFO; the signal ends it there.  A program that
    ignores the signal finishes once the FIFO is read."""
    row = Row(prog, "a new file")
    survives = OWN_SIGNALS.get(prog.name.split()[0]) == sig
    result = {}

    def setup(tmp):
        row.prepare(tmp)
        os.mkdir(os.path.join(tmp, "w"))
        os.mkdir(os.path.join(tmp, "tmpdir"))
        name = os.path.join("w", prog.fixed or "out")
        os.mkfifo(os.path.join(tmp, name), 0o600)
        row.out = name
        env = dict(os.environ, PATH=no.BIN + ":" + os.environ["PATH"],
                   TMPDIR=os.path.join(tmp, "tmpdir"))
        proc = subprocess.Popen(["sh", "-c", prog.script(name)], cwd=tmp, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, start_new_session=True,
                                preexec_fn=no_core)
        deadline = time.time() + 20
        seen = False
        while time.time() < deadline and proc.poll() is None:
            made = set(os.listdir(os.path.join(tmp, "w"))) - {os.path.basename(name)}
            if made or os.listdir(os.path.join(tmp, "tmpdir")):
                seen = True
                time.sleep(0.3)  # the rest of the bytes, then the wait for a reader
                break
            time.sleep(0.02)
        if proc.poll() is None:
            os.killpg(proc.pid, sig)
        if survives:
            # The program goes on (the shell around it is gone): its bytes
            # reach the FIFO's reader and its temporary goes.
            time.sleep(0.3)
            with open(os.path.join(tmp, name), "rb") as fifo:
                result["read"] = fifo.read()
            deadline = time.time() + 20
            while time.time() < deadline and leftovers(tmp, "w", [os.path.basename(name)]):
                time.sleep(0.05)
        try:
            _, err = proc.communicate(timeout=20)
        except subprocess.TimeoutExpired:
            os.killpg(proc.pid, signal.SIGKILL)
            _, err = proc.communicate()
        result.update(seen=seen, status=proc.returncode, err=err.decode("utf-8", "replace"))

    def check(tmp):
        if not result["seen"]:
            return "no temporary was made (status %d): %s" % (result["status"], result["err"])
        if survives:
            if not result["read"].startswith(b"bFLT") or result["err"]:
                return "expected a flat file through the FIFO and no messages, got\n%s" % (
                    result["err"])
        elif result["status"] != -sig or result["err"]:
            return "expected the end by signal %d and no messages, got status %d and\n%s" % (
                sig, result["status"], result["err"])
        return leftovers(tmp, "w", [os.path.basename(row.out)] + OTHER_OUTPUTS) or \
            leftovers(tmp, "tmpdir", [])

    return Case("%s: %s while the output waits" % (prog.name, sig_name(sig)),
                ["true"], stdout=None, setup=setup, check=check)


def kymat_fifo_source_case(sig):
    """kymat's object temporary beside a regular output, the source still
    coming through a FIFO."""
    result = {}

    def setup(tmp):
        os.mkfifo(os.path.join(tmp, "src.s"), 0o600)
        proc = subprocess.Popen([os.path.join(no.BIN, "kymat"), "-o", "p.o", "src.s"], cwd=tmp,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                stderr=subprocess.PIPE, preexec_fn=no_core)
        fd = os.open(os.path.join(tmp, "src.s"), os.O_WRONLY)
        os.write(fd, b" .text\n nop\n")
        deadline = time.time() + 20
        while time.time() < deadline and not any(n.startswith("p.o.") for n in os.listdir(tmp)):
            time.sleep(0.02)
        result["seen"] = any(n.startswith("p.o.") for n in os.listdir(tmp))
        proc.send_signal(sig)
        _, err = proc.communicate(timeout=20)
        os.close(fd)
        result.update(status=proc.returncode, err=err.decode("utf-8", "replace"))

    def check(tmp):
        if not result["seen"]:
            return "kymat made no temporary beside p.o"
        if result["status"] != -sig or result["err"]:
            return "expected the end by signal %d, got status %d and\n%s" % (
                sig, result["status"], result["err"])
        return leftovers(tmp, ".", ["src.s"])

    return Case("kymat -o, a source from a FIFO: %s" % sig_name(sig), ["true"],
                stdout=None, setup=setup, check=check)


def wanted(prog, kind):
    return not prog.only or kind in prog.only


skipped = []
cases = []
for prog in no.PROGRAMS + BIG:
    for kind in KINDS:
        if not wanted(prog, kind):
            continue
        if ROOT:
            rooms = [0, 1, 6] if prog in BIG else [0, 1]
            cases += [full_disk_case(prog, kind, room) for room in rooms]
            cases.append(tmpdir_case(prog, kind, False))
            if AS_NOBODY and kind != "a new file" and wanted(prog, no.READONLY):
                cases.append(tmpdir_case(prog, kind, True))
if ROOT:
    for prog in no.IN_PLACE + IN_PLACE_BIG:
        for kind in KINDS[1:]:
            rooms = [0, 1, 6] if prog in IN_PLACE_BIG else [0, 1]
            cases += [in_place_full_case(prog, kind, room) for room in rooms]
if not ROOT:
    skipped.append("the full-disk and full-temporary-folder rows (mounting a tmpfs needs root)")
if AS_NOBODY:
    cases += [sticky_case(prog) for prog in no.PROGRAMS + BIG]
    cases += [sticky_case(prog, in_place=True) for prog in no.IN_PLACE]
else:
    skipped.append("the sticky-folder rows (they need root and setpriv)")
# Each program meets three of the signals, in turn, so every signal meets
# several programs; the library's own test takes every signal.
at = 0
for prog in no.PROGRAMS + BIG:
    if prog.fifo or not wanted(prog, "a FIFO with a reader"):
        continue
    sigs = [SIGNALS[(at + k) % len(SIGNALS)] for k in range(3)]
    at += 3
    own = OWN_SIGNALS.get(prog.name.split()[0])
    if own and own not in sigs:
        sigs.append(own)  # the signal it handles itself
    cases += [signal_case(prog, sig) for sig in sigs
              if not (prog.name == "hdrtrace" and sig == signal.SIGINT)]
cases += [kymat_fifo_source_case(sig) for sig in SIGNALS]
cases += CLOSED_PIPE

if __name__ == "__main__":
    for note in skipped:
        print("skipped %s" % note)
    run_table(cases, no.table_argv())
