"""pcwhere: source lines of a program linked by vork, answers for addresses
without line information, the pipe protocol and the refused inputs."""
import os
import sys

from arbuild import Archive
from kite2e import Case, run_table
from objfix import write

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C", "TZ": "UTC"}
ASM = "printf '.globl _start\\n_start:\\nnop\\nnop\\n' > u.s && kymat --gdwarf2 -o u.o u.s && vork -o u.exe u.o && "

# g at line 42, then 43 four bytes on; the unit ends past the function.
Q_STABS = """\t.text
.Lt: .stabs "q.c",100,0,0,.Lt
.stabs "g:F1",36,0,0,g
.globl g
g: .stabn 68,0,42,0
nop
.stabn 68,0,43,4
nop
nop
.stabs "",36,0,0,12
"""
# Two units: the second's line program and unit are relocated against .text
# at an offset.
Q_DWARF = {"d1.s": ".text\nnop\n.globl f\nf:\nnop\nnop\n",
           "d2.s": ".text\nnop\nnop\n.globl g\ng:\nnop\nnop\n"}


def sources(files):
    def setup(d):
        for name, text in files.items():
            write(d, name, text.encode())
    return setup


# Writes one address, waits for its answer, and only then asks the next:
# the answer must come before the input ends.
PIPE = r"""
import subprocess, sys
p = subprocess.Popen(["pcwhere", "-s", "-e", "u.exe"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
answers = []
for address in (b"0x0\n", b"0x4\n"):
    p.stdin.write(address)
    p.stdin.flush()
    answers.append(p.stdout.readline())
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
    sh("-C demangles the function", "printf '.globl _Z3fooi\\n_Z3fooi:\\nnop\\n' > c.s"
       " && kymat --gdwarf2 -o c.o c.s && vork -e _Z3fooi -o c.exe c.o && pcwhere -C -f -s -e c.exe 0",
       stdout="foo(int)\nc.s:3\n"),
    sh("--demangle=STYLE demangles in that style; none leaves the name as it is",
       "printf '.globl _ZN3foo3barEv\\n_ZN3foo3barEv:\\nnop\\n' > c.s && kymat --gdwarf2 -o c.o c.s"
       " && vork -e _ZN3foo3barEv -o c.exe c.o"
       " && for s in java arm orvel-v3 none; do pcwhere -f -s --demangle=$s -e c.exe 0; done",
       stdout="foo.bar()\nc.s:3\n_ZN3foo3barEv\nc.s:3\nfoo::bar()\nc.s:3\n_ZN3foo3barEv\nc.s:3\n"),
    sh("an address past .text", ASM + "pcwhere -e u.o 0x99999", stdout="??:0\n"),
    sh("with -f the function is unknown too", ASM + "pcwhere -f -e u.o 0x99999",
       stdout="??\n??:0\n"),
    sh("an address in .text gives its line", ASM + "pcwhere -s -e u.exe 0x4", stdout="u.s:4\n"),
    sh("with -f the function comes first; zz reads as 0", ASM + "pcwhere -s -f -e u.exe 0x4 zz",
       stdout="_start\nu.s:4\n_start\nu.s:3\n"),
    # Read as the low 32 bits, 0x100000004 would be 0x4.
    sh("an address wider than 32 bits names no line",
       ASM + "pcwhere -s -f -e u.exe 0x100000004 0x4 fffffffffffffffffffff0"
       " && printf '100000000\\n-4\\n' | pcwhere -s -e u.exe",
       stdout="??\n??:0\n_start\nu.s:4\n??\n??:0\n??:0\n??:0\n"),
    sh("without -s the name is the one the assembler recorded", ASM + "pcwhere -e u.exe 0",
       stdout="{tmp}/u.s:3\n"),
    sh("through a pipe, one answer at a time", ASM + "python3 -c '%s'" % PIPE.replace("'", "'\\''"),
       stdout="u.s:3\nu.s:4\n"),
    sh("a long input line is read in pieces", ASM + "printf '%0120d\\n' 9 | pcwhere -s -e u.exe",
       stdout="u.s:3\n??:0\n"),
    # A link that keeps its relocations (-q) holds the debugging sections'
    # final words: relocating them again would move every address.
    sh("stabs of a link keeping its relocations answer as without -q",
       "kymat -o q.o q.s && for q in '' -q; do"
       " vork $q -e g -Ttext 0x100 -o q.x q.o && pcwhere -f -e q.x 100 104 108; done",
       stdout="g\nq.c:42\ng\nq.c:43\ng\nq.c:43\n" * 2, setup=sources({"q.s": Q_STABS})),
    sh("DWARF 2 lines of a link keeping its relocations answer as without -q",
       "kymat --gdwarf2 -o d1.o d1.s && kymat --gdwarf2 -o d2.o d2.s && for q in '' -q; do"
       " vork $q -e f -Ttext 0x100 -o d.x d1.o d2.o && pcwhere -s -f -e d.x 100 104 10c 110 114;"
       " done", stdout="??\nd1.s:2\nf\nd1.s:5\nf\nd2.s:2\nf\nd2.s:3\ng\nd2.s:6\n" * 2,
       setup=sources(Q_DWARF)),
    sh("an archive is refused", "pcwhere -e lib.a 0", setup=archive,
       stderr="pcwhere: lib.a: can not get addresses from archive\n", status=1),
    sh("a missing file fails", "pcwhere -e missing 0",
       stderr="pcwhere: 'missing': No such file\n", status=1),
    sh("a text file is not recognised", "pcwhere -e notes.txt 0",
       setup=lambda d: write(d, "notes.txt", b"just some notes\n"),
       stderr="pcwhere: notes.txt: File format not recognized\n", status=1),
    sh("an empty file ends the run quietly", "pcwhere -e e 0 4", setup=lambda d: write(d, "e", b"")),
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
