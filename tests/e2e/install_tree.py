"""The install tree: `cmake --install` into a temporary prefix, the whole tree
moved elsewhere, and the moved programs still finding each other there: the
driver's search directories and the linker's library directory follow the
tree, the driver runs the installed compiler proper, and the installed programs
take a preprocessed .S through the assembler and the linker to a program that
runs under qemu-nios2."""

import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

import re

from kite2e import BUG_REPORTERS, Case, bug_report_address, bug_report_case, run_table, write_files

parser = argparse.ArgumentParser(add_help=False)
parser.add_argument("--build", required=True)
parser.add_argument("--src", required=True)
places, _ = parser.parse_known_args()

top = tempfile.mkdtemp(prefix="kit-install-")
atexit.register(shutil.rmtree, top, True)
installed = subprocess.run(["cmake", "--install", places.build, "--prefix", top + "/inst"],
                           stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
if installed.returncode != 0:
    print("cmake --install failed:\n" + installed.stdout)
    sys.exit(1)
# Moved after installing: nothing may still point at the prefix it was installed to.
os.rename(top + "/inst", top + "/moved")
M = top + "/moved"
TOOL = M + "/nios2-linux-uclibc"
T = M + "/bin/nios2-linux-uclibc-"
LIBEXEC = M + "/bin/../libexec/tcdrive/nios2-linux-uclibc/3.4.6/"
EXAMPLES = places.src + "/examples"

# The driver reaches the tool directory through its own library directory.
DRIVER_LIB = M + "/bin/../lib/tcdrive/nios2-linux-uclibc/3.4.6/"
TOOLS_FROM_DRIVER = DRIVER_LIB + "../../../../nios2-linux-uclibc/"
SEARCH_DIRS = (
    "install: /opt/nios2/lib/tcdrive/nios2-linux-uclibc/3.4.6/\n"
    "programs: =" + ":".join([
        M + "/bin/../libexec/tcdrive/nios2-linux-uclibc/3.4.6/",
        M + "/bin/../libexec/tcdrive/",
        "/opt/nios2/libexec/tcdrive/nios2-linux-uclibc/3.4.6/",
        "/opt/nios2/libexec/tcdrive/nios2-linux-uclibc/3.4.6/",
        "/opt/nios2/libexec/tcdrive/nios2-linux-uclibc/",
        "/opt/nios2/lib/tcdrive/nios2-linux-uclibc/3.4.6/",
        "/opt/nios2/lib/tcdrive/nios2-linux-uclibc/",
        "/usr/libexec/tcdrive/nios2-linux-uclibc/3.4.6/",
        "/usr/libexec/tcdrive/nios2-linux-uclibc/",
        "/usr/lib/tcdrive/nios2-linux-uclibc/3.4.6/",
        "/usr/lib/tcdrive/nios2-linux-uclibc/",
        TOOLS_FROM_DRIVER + "bin/nios2-linux-uclibc/3.4.6/",
        TOOLS_FROM_DRIVER + "bin/",
        "/opt/nios2/nios2-linux-uclibc/bin/nios2-linux-uclibc/3.4.6/",
        "/opt/nios2/nios2-linux-uclibc/bin/"]) + "\n"
    "libraries: =" + ":".join([
        DRIVER_LIB,
        M + "/bin/../lib/tcdrive/",
        "/opt/nios2/lib/tcdrive/nios2-linux-uclibc/3.4.6/",
        "/usr/lib/tcdrive/nios2-linux-uclibc/3.4.6/",
        TOOLS_FROM_DRIVER + "lib/nios2-linux-uclibc/3.4.6/",
        TOOLS_FROM_DRIVER + "lib/",
        "/opt/nios2/nios2-linux-uclibc/lib/nios2-linux-uclibc/3.4.6/",
        "/opt/nios2/nios2-linux-uclibc/lib/"]) + "\n")

# The Nios II programs carry the target's prefix, so that none hides a host
# program of the same name; the build helpers have names of their own.
PROGRAMS = ["hdrtrace", "linefold"] + [
    "nios2-linux-uclibc-" + p for p in
    ["flatedit", "flatgen", "imgscope", "kofr", "kofrx", "kymat", "pcwhere", "peekel",
     "size", "strings", "strip", "symdex", "tallyx", "tcprep", "transel", "unmangle", "vork"]]


def objects(tmp):
    for name in ("hello", "start"):
        subprocess.run([T + "kymat", "-o", os.path.join(tmp, name + ".o"),
                        os.path.join(EXAMPLES, name + ".s")], check=True)


def library_in_tree(tmp):
    objects(tmp)
    lib = TOOL + "/lib/libhello.a"
    if os.path.exists(lib):
        os.unlink(lib)
    subprocess.run([T + "kofr", "rc", lib, os.path.join(tmp, "hello.o")], check=True)


LINK = "-N -Ttext 0x10054 -o prog start.o"

# The bug-report address names a section of the README of the tree the
# program runs from: the moved one, whatever prefix it was installed under.
BUGS = bug_report_address(tree=M)
BUGS_AT = re.fullmatch(r"<file://(.*)#(.*)>", BUGS)
BUGS_FILE = BUGS_AT.group(1) if BUGS_AT else "(no file in the address)"
BUGS_HEADING = "## " + BUGS_AT.group(2).replace("-", " ") if BUGS_AT else "(no section)"
SHARE = M + "/share/doc/nios2kit"


# The commands the README's "Running programs" shows, as it shows them.
with open(os.path.join(places.src, "README.md")) as f:
    _section = re.search(r"^## Running programs\n(.*?)(?=^## )", f.read(), re.M | re.S).group(1)
README_COMMANDS = "".join(re.sub(r"^    ", "", block, flags=re.M)
                          for block in re.findall(r"(?:^    .*\n)+", _section, re.M))


# What they print: the program's line, then flatedit's account of the road.
README_OUTPUT = re.compile(r"""road: 62 from road.S
road.flt
    Magic:        bFLT
    Rev:          4
    Build Date:   .*
    Entry:        0x40
    Data Start:   0x110
    Data End:     0x140
    BSS End:      0x188
    Stack Size:   0x1000
    Reloc Start:  0x140
    Reloc Count:  0x7
    Flags:        0x1 \( Load-to-Ram \)
""")


def readme_output(tmp):
    with open(os.path.join(tmp, "out.txt")) as f:
        out = f.read()
    return None if README_OUTPUT.fullmatch(out) else "the README's commands printed:\n" + out


# A program through the whole installed road: its header comes through -I, its
# macros through -D and the preprocessor, and it exits with the status it sums.
PROGRAM_S = {
    "inc/calls.h": "#define SYSCALL(n) movi r2, n; trap\n#define EXIT 93\n",
    "prog.S": """#include "calls.h"
#define ADD(a, b) addi r4, r4, a + b
\t.text
\t.global _start
_start:\tmovi r4, 0
\tADD(BASE, 2)
#ifdef EXIT
\tSYSCALL(EXIT)
#else
\t.error "no exit"
#endif
""",
    "bad.S": "#define REG r2\n\t.text\n\tmovi REG, 1\n\tbogus REG\n",
}
cases = [
    Case("every program is installed in bin, the assembler and linker in the tool directory, "
         "the compiler proper in the driver's libexec directory",
         ["sh", "-c", "ls %s/bin && ls %s/bin && test -d %s/lib/vorkscripts && ls %s"
          % (M, TOOL, TOOL, LIBEXEC)],
         stdout="\n".join(PROGRAMS) + "\nkymat\nvork\ntcbody\n"),
    Case("the bug-report address names a section of the moved README",
         ["grep", "-i", "-x", BUGS_HEADING, BUGS_FILE], stdout="## Reporting problems\n"),
    # Run in the case's empty directory with only the moved tree's bin on PATH.
    Case("the README's Running programs commands run as written",
         ["sh", "-ec", "exec >out.txt\n" + README_COMMANDS],
         env={"PATH": M + "/bin:" + os.environ["PATH"]}, check=readme_output),
    Case("the README's examples and the qemu-nios2 script are installed beside it",
         ["ls", SHARE, SHARE + "/examples"],
         stdout="%s:\nREADME.md\nexamples\n\n%s/examples:\nhello.expected\nhello.s\n"
                "qemu-nios2.ld\nroad.S\nroad.h\nrun\nstart.s\n" % (SHARE, SHARE)),
] + [
    bug_report_case("the moved %s prints the moved README's address" % where, [path, opt],
                    BUGS, line)
    for prog, opt, line in BUG_REPORTERS
    for where, path in [(prog, T + prog)] + ([("tool directory's " + prog, TOOL + "/bin/" + prog)]
                                            if prog in ("kymat", "vork") else [])
] + [
    Case("the moved driver finds the installed assembler",
         [T + "tcprep", "-print-prog-name=kymat"],
         stdout=TOOLS_FROM_DRIVER + "bin/kymat\n"),
    Case("the moved driver, run through PATH, finds the installed compiler proper",
         ["nios2-linux-uclibc-tcprep", "-print-prog-name=tcbody"],
         env={"PATH": M + "/bin:" + os.environ["PATH"]}, stdout=LIBEXEC + "tcbody\n"),
    Case("the moved driver searches the moved tree",
         [T + "tcprep", "-print-search-dirs"], stdout=SEARCH_DIRS),
    Case("vork in bin finds libraries in the moved tool directory",
         ["sh", "-c", "%svork --verbose %s -lhello >v.txt && grep '^attempt' v.txt"
          % (T, LINK)], setup=library_in_tree,
         stdout="attempt to open start.o succeeded\n"
                "attempt to open %s/bin/../nios2-linux-uclibc/lib/libhello.a succeeded\n" % M),
    Case("vork in the tool directory finds libraries beside it",
         ["sh", "-c", "%s/bin/vork --verbose %s -lhello >v.txt && grep '^attempt' v.txt"
          % (TOOL, LINK)], setup=library_in_tree,
         stdout="attempt to open start.o succeeded\n"
                "attempt to open %s/bin/../lib/libhello.a succeeded\n" % TOOL),
    Case("the installed assembler and linker build a program that runs",
         ["sh", "-c", "%s/bin/vork %s hello.o && qemu-nios2 ./prog" % (TOOL, LINK)],
         setup=objects, stdout="sum of 1..10 = 55\n"),
    Case("a .S goes through the installed driver, assembler and linker and runs",
         ["sh", "-c", "{t}tcprep -Iinc -DBASE=40 prog.S -o prog.s && {t}kymat -o prog.o prog.s"
          " && {t}vork -T {ex}/qemu-nios2.ld -o prog prog.o && qemu-nios2 ./prog; echo $?"
          .format(t=T, ex=SHARE + "/examples")],
         setup=write_files(PROGRAM_S), stdout="42\n"),
    Case("the assembler names the .S file and line of an error in preprocessed text",
         ["sh", "-c", "{t}tcprep bad.S -o bad.s && {t}kymat -o bad.o bad.s".format(t=T)],
         setup=write_files(PROGRAM_S), status=1,
         stderr="bad.S: Assembler messages:\nbad.S:4: Error: unrecognised instruction bogus\n"),
]

run_table(cases)
