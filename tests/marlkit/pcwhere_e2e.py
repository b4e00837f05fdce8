"""pcwhere: answers for addresses without line information, the pipe
protocol and the refused inputs."""
import os
import sys

from arbuild import Archive
from kite2e import Case, run_table
from objfix import write

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C", "TZ": "UTC"}
ASM = "printf '.globl _start\\n_start:\\nnop\\nnop\\n' > u.s && kymat --gdwarf2 -o u.o u.s && "

# Writes one address, waits for its answer, and only then asks the next:
# the answer must come before the input ends.
PIPE = r"""
import subprocess, sys
p = subprocess.Popen(["pcwhere", "-f", "-e", "u.o"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
answers = []
for address in (b"0x99999\n", b"0x99998\n"):
    p.stdin.write(address)
    p.stdin.flush()
    answers.append(p.stdout.readline() + p.stdout.readline())
p.stdin.close()
sys.stdout.write(b"".join(answers).decode())
sys.exit(p.wait())
"""


def sh(name, script, stdout="", stderr="", status=0, setup=None):
    return Case(name, ["sh", "-c", script], env=ENV, stdout=stdout, stderr=stderr, status=status,
                setup=setup)


def archive(d):
    a = Archive()
    a.add("a.o", b"x")
    a.write(os.path.join(d, "lib.a"))


cases = [
    sh("an address past .text", ASM + "pcwhere -e u.o 0x99999", stdout="??:0\n"),
    sh("with -f the function is unknown too", ASM + "pcwhere -f -e u.o 0x99999",
       stdout="??\n??:0\n"),
    sh("an address in .text names its function", ASM + "pcwhere -f -e u.o 0 zz",
       stdout="_start\n??:0\n_start\n??:0\n"),
    sh("through a pipe, one answer at a time", ASM + "python3 -c '%s'" % PIPE.replace("'", "'\\''"),
       stdout="??\n??:0\n??\n??:0\n"),
    sh("a long input line is read in pieces", ASM + "printf '%0120d\\n' 9 | pcwhere -e u.o",
       stdout="??:0\n??:0\n"),
    sh("an archive is refused", "pcwhere -e lib.a 0", setup=archive,
       stderr="pcwhere: lib.a: can not get addresses from archive\n", status=1),
    sh("a missing file fails", "pcwhere -e missing 0",
       stderr="pcwhere: 'missing': No such file\n", status=1),
    sh("a text file is not recognised", "pcwhere -e notes.txt 0",
       setup=lambda d: write(d, "notes.txt", b"just some notes\n"),
       stderr="pcwhere: notes.txt: File format not recognized\n", status=1),
    sh("an empty file is not recognised", "pcwhere -e e 0", setup=lambda d: write(d, "e", b""),
       stderr="pcwhere: e: File format not recognized\n", status=1),
    sh("a directory fails", "pcwhere -e /tmp 0",
       stderr="pcwhere: Warning: '/tmp' is not an ordinary file\n", status=1),
    sh("unknown demangling style", "pcwhere --demangle=klingon 0",
       stderr="pcwhere: unknown demangling style `klingon'\n", status=1),
    sh("--version", "pcwhere --version",
       stdout="ORVEL pcwhere 2.15\nCopyright 2004 the ORVEL kit developers.\n"
              "This is free software without any warranty; see the kit's README for its terms.\n"),
]

if __name__ == "__main__":
    sys.exit(run_table(cases))
