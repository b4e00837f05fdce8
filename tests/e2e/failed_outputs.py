"""A program that fails removes only what it wrote: "-o /dev/null" writes
through a device, and removing it deleted the device (every later write to
it made a plain file), and an old file it never replaced is the user's.
Each row names its output through a link to a null device of the case's own
(making one needs root), which must survive, or an old file, which keeps its
bytes."""
import atexit
import os
import stat
import subprocess

from kite2e import Case, run_table

SOURCES = {
    "bad.s": " .text\n bogus\n",
    "fatal.s": " .text\n .abort\n",
    "call.s": " .text\n .globl _start\n_start: call undef\n",
    "start.s": " .text\n .globl _start\n_start: nop\n",
    "stabs.s": ' .stabs "t.c",100,0,0,0\n',
}


def setup(tmp):
    for name, text in SOURCES.items():
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    if os.geteuid() == 0:
        os.mknod(os.path.join(tmp, "null"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        os.symlink("null", os.path.join(tmp, "sink"))
    with open(os.path.join(tmp, "old"), "w") as f:
        f.write("old\n")


def kept_link(tmp):
    return None if os.path.islink(os.path.join(tmp, "sink")) else "sink was removed"


def unchanged(name):
    def check(tmp):
        path = os.path.join(tmp, name)
        if not os.path.exists(path):
            return "%s was removed" % name
        with open(path) as f:
            return None if f.read() == "old\n" else "%s was changed" % name
    return check


def sh(script):
    return ["sh", "-c", 'PATH="{bin}":$PATH; ' + script]


BAD = "bad.s: Assembler messages:\nbad.s:2: Error: unrecognised instruction bogus\n"
FATAL = "fatal.s: Assembler messages:\nfatal.s:2: Fatal error: .abort detected.  Abandoning ship.\n"
UNDEF = "call.o(.text+0x0): In function `_start':\n: undefined reference to `undef'\n"

cases = []
OUTPUTS = [("old", unchanged("old"))]
if os.geteuid() == 0:
    OUTPUTS.insert(0, ("sink", kept_link))
else:
    print("skipped the rows through a link to a device: making one needs root")
for out, check in OUTPUTS:
    cases += [
        Case("kymat with an error, output %s" % out, sh("kymat -o %s bad.s" % out),
             setup=setup, status=1, stderr=BAD, check=check),
        Case("kymat with a fatal error, output %s" % out, sh("kymat -o %s fatal.s" % out),
             setup=setup, status=1, stderr=FATAL, check=check),
        Case("vork with an undefined symbol, output %s" % out,
             sh("kymat -o call.o call.s && vork -o %s call.o" % out),
             setup=setup, status=1, stderr=UNDEF, check=check),
        Case("transel that cannot write the output's debugging information, output %s" % out,
             sh("kymat -o stabs.o stabs.s && transel --debugging -O srec stabs.o %s" % out),
             setup=setup, status=1,
             stderr="transel: %s: don't know how to write debugging information for srec\n" % out,
             check=check),
    ]


# A run that fails before its output is in place leaves an old output as it
# was, under both its names, and nothing beside it.
def old_with_two_names(tmp):
    setup(tmp)
    os.link(os.path.join(tmp, "old"), os.path.join(tmp, "old.2"))
    with open(os.path.join(tmp, "a.s"), "w") as f:
        f.write(" .text\n bogus\n")


def kept_old(*also):
    def check(tmp):
        for name in ("old", "old.2"):
            path = os.path.join(tmp, name)
            if not os.path.exists(path):
                return "%s was removed" % name
            with open(path) as f:
                if f.read() != "old\n":
                    return "%s was changed" % name
        left = sorted(set(os.listdir(tmp)) - set(SOURCES) - {"old", "old.2", "a.s", "null",
                                                             "sink"} - set(also))
        return "left behind: %s" % " ".join(left) if left else None
    return check


# A link that goes on past its errors writes its whole map (through both
# names of the old file), and no program.
def map_written(tmp):
    for name in ("old", "old.2"):
        with open(os.path.join(tmp, name)) as f:
            text = f.read()
        if "Memory Configuration" not in text or "call.o" not in text:
            return "%s holds no map of the link: %r" % (name, text[:40])
    if os.path.exists(os.path.join(tmp, "x")):
        return "the program x was written"
    left = sorted(set(os.listdir(tmp)) - set(SOURCES) - {"old", "old.2", "a.s", "null",
                                                         "sink", "call.o"})
    return "left behind: %s" % " ".join(left) if left else None


START = "kymat -o start.o start.s && "
cases += [
    Case("vork -Map with a missing input", sh("vork -o x -Map old missing.o"),
         setup=old_with_two_names, status=1,
         stderr="vork: missing.o: No such file: No such file or directory\n",
         check=kept_old()),
    Case("vork -Map with a script that does not parse", sh("vork -o x -Map old a.s"),
         setup=old_with_two_names, status=1,
         stderr="vork:a.s: file format not recognized; treating as linker script\n"
                "vork:a.s:2: parse error\n", check=kept_old()),
    Case("vork -Map with -o into a missing folder",
         sh(START + "vork -o nodir/x -Map old start.o"), setup=old_with_two_names, status=1,
         stderr="vork: cannot open output file nodir/x: No such file or directory\n",
         check=kept_old("start.o")),
    Case("vork -Map with an undefined symbol writes the map, not the program",
         sh("kymat -o call.o call.s && vork -o x -Map old call.o"),
         setup=old_with_two_names, status=1, stderr=UNDEF, check=map_written),
    Case("transel -o with no section left to copy",
         sh(START + "vork -o a.elf start.o && transel -j .nonexist -O binary a.elf old"),
         setup=old_with_two_names, status=1,
         stderr="transel: there are no sections to be copied!\n",
         check=kept_old("start.o", "a.elf")),
    Case("strip -o of a file that is no object", sh("strip -o old a.s"),
         setup=old_with_two_names, status=1,
         stderr="strip: a.s: File format not recognized\n", check=kept_old()),
]


# The same on a full disk (a small tmpfs of the row's own: mounting needs
# root): an old file an extraction would replace keeps its bytes.
MOUNTED = []


@atexit.register
def unmount_left():
    """A row that stopped before its check leaves no tmpfs behind."""
    for path in MOUNTED:
        if os.path.ismount(path):
            subprocess.run(["umount", "-l", path], capture_output=True)


def full_disk(tmp):
    setup(tmp)
    with open(os.path.join(tmp, "big.s"), "w") as f:
        f.write(" .data\n .space 40000, 7\n")
    disk = os.path.join(tmp, "d")
    os.mkdir(disk)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "size=256k", "tmpfs", disk], check=True)
    MOUNTED.append(disk)
    old_with_two_names(disk)
    for name in SOURCES:
        os.remove(os.path.join(disk, name))


def fill_then(script):
    return sh("kymat -o old big.s && kofr rc d/big.a old && rm old && cd d && "
              "{ yes > fill 2>&-; true; } && " + script)


def kept_on_disk(tmp):
    disk = os.path.join(tmp, "d")
    try:
        os.remove(os.path.join(disk, "fill"))
        return kept_old("big.a")(disk)
    finally:
        subprocess.run(["umount", disk], capture_output=True)


if os.geteuid() == 0:
    cases += [
        Case("kofr x on a full disk", fill_then("kofr x big.a old"), setup=full_disk,
             status=1, stderr="kofr: old: No space left on device\n", check=kept_on_disk,
             needs_root=True),
        Case("kofr -M extract on a full disk",
             fill_then("printf 'open big.a\\nextract old\\nend\\n' | kofr -M"),
             setup=full_disk, status=1, stderr="kofr: old: No space left on device\n",
             check=kept_on_disk, needs_root=True),
    ]


def null_device(tmp):
    setup(tmp)
    os.mknod(os.path.join(tmp, "dev"), 0o600 | stat.S_IFCHR, os.makedev(1, 3))


def mode_of_dev(tmp):
    mode = stat.S_IMODE(os.stat(os.path.join(tmp, "dev")).st_mode)
    return None if mode == 0o600 else "the device's mode became %o" % mode


# An executable written to a device does not change the device's mode (a
# null device of one's own: making one needs root).
if os.geteuid() == 0:
    cases.append(Case("vork writing a program to a device leaves its mode alone",
                      sh("kymat -o start.o start.s && vork -o dev start.o"),
                      setup=null_device, check=mode_of_dev))

run_table(cases)
