"""A program that fails removes the output it wrote, but only when that output
is a file of its own: "-o /dev/null" writes through a device, and removing it
deleted the device (every later write to it made a plain file).  Each row
names its output through a link to a null device of the case's own (making
one needs root), which must survive; the plain-file rows show the removal
itself still happens."""
import os
import stat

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


def removed(name):
    def check(tmp):
        return "%s was left" % name if os.path.exists(os.path.join(tmp, name)) else None
    return check


def sh(script):
    return ["sh", "-c", 'PATH="{bin}":$PATH; ' + script]


BAD = "bad.s: Assembler messages:\nbad.s:2: Error: unrecognised instruction bogus\n"
FATAL = "fatal.s: Assembler messages:\nfatal.s:2: Fatal error: .abort detected.  Abandoning ship.\n"
UNDEF = "call.o(.text+0x0): In function `_start':\n: undefined reference to `undef'\n"

cases = []
OUTPUTS = [("old", removed("old"))]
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
