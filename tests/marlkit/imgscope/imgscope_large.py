"""imgscope on files far larger than the memory it may use: each display
reads only what it shows, so the header of a 40 GiB (sparse) program prints
under a 4 GB address-space limit as it does for the small program, and a
section too big to hold gives the out-of-memory message while the display
goes on with the next section.  The big files are sparse, made in the case's
own temporary directory, which the runner removes."""
import os

from elfbuild import Elf
from kite2e import Case, run_table
from transel_util import ENV

BIG = 40 << 30


def program(d):
    """A small program (kymat and vork) and its copy grown to 40 GiB."""
    with open(os.path.join(d, "p.s"), "w") as f:
        f.write(".text\n.global _start\n_start: movi r4, 7\nmovi r2, 93\ntrap\n"
                ".data\n.long 1\n")


def huge_section(d):
    """.big claims 3 GiB of the (sparse) file, .small holds four bytes."""
    e = Elf()
    big = e.add_section(".big", data=b"\0" * 16)
    e.add_section(".small", data=b"abcd")
    e.shdr_patch(big, sh_size=0xC0000000)
    path = os.path.join(d, "h.elf")
    e.write(path)
    os.truncate(path, 0xC0000000 + (1 << 20))


def limited(name, kb, script, setup, stdout="", stderr="", status=0):
    return Case(name, ["bash", "-c", "ulimit -v %d && %s" % (kb, script)], env=ENV, setup=setup,
                stdout=stdout, stderr=stderr, status=status, timeout=20)


cases = [
    limited("-h and -a of a 40 GiB program print what they print for the small one", 4000000,
            "kymat -o p.o p.s && vork -o p p.o && cp p big && truncate -s %d big && "
            "imgscope -h p > want.h && imgscope -h big > got.h && cmp want.h got.h && "
            "imgscope -a p > want.a && imgscope -a big > got.a && cmp want.a got.a && "
            "grep -c 'ELF Header' got.h" % BIG, program, stdout="1\n"),
    limited("a section too big for memory: the message, then the next section", 1000000,
            "imgscope -x 1 -x 2 h.elf", huge_section,
            stdout="\nHex dump of section '.big':\n\nHex dump of section '.small':\n"
                   "  0x00000000                            64636261 abcd\n",
            stderr="imgscope: Error: Out of memory allocating 0xc0000000 bytes for section data\n"),
]

run_table(cases)
