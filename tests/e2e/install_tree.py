"""The install tree: `cmake --install` into a temporary prefix, the whole tree
moved elsewhere, and the moved programs still finding each other there: the
driver's search directories and the linker's library directory follow the
tree, and the installed assembler and linker build a program that runs under
qemu-nios2."""

import argparse
import atexit
import os
import shutil
import subprocess
import sys
import tempfile

from kite2e import Case, run_table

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

PROGRAMS = ["flatedit", "flatgen", "hdrtrace", "imgscope", "kofr", "kofrx", "kymat",
            "linefold", "pcwhere", "peekel", "size", "strings", "strip", "symdex",
            "tallyx", "tcprep", "transel", "unmangle", "vork"]


def objects(tmp):
    for name in ("hello", "start"):
        subprocess.run([M + "/bin/kymat", "-o", os.path.join(tmp, name + ".o"),
                        os.path.join(EXAMPLES, name + ".s")], check=True)


def library_in_tree(tmp):
    objects(tmp)
    lib = TOOL + "/lib/libhello.a"
    if os.path.exists(lib):
        os.unlink(lib)
    subprocess.run([M + "/bin/kofr", "rc", lib, os.path.join(tmp, "hello.o")], check=True)


LINK = "-N -Ttext 0x10054 -o prog start.o"
cases = [
    Case("every program is installed in bin, the assembler and linker in the tool directory",
         ["sh", "-c", "ls %s/bin && ls %s/bin && test -d %s/lib/vorkscripts" % (M, TOOL, TOOL)],
         stdout="\n".join(PROGRAMS) + "\nkymat\nvork\n"),
    Case("the moved driver finds the installed assembler",
         [M + "/bin/tcprep", "-print-prog-name=kymat"],
         stdout=TOOLS_FROM_DRIVER + "bin/kymat\n"),
    Case("the moved driver searches the moved tree",
         [M + "/bin/tcprep", "-print-search-dirs"], stdout=SEARCH_DIRS),
    Case("vork in bin finds libraries in the moved tool directory",
         ["sh", "-c", "%s/bin/vork --verbose %s -lhello >v.txt && grep '^attempt' v.txt"
          % (M, LINK)], setup=library_in_tree,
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
]

run_table(cases)
