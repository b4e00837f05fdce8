"""peekel on the simple formats (S-records, Intel hex, Tektronix hex, raw
binary) and on ELF core files."""
import os

from kite2e import Case, run_table
from elfbuild import Elf, note

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "TZ": "UTC"}
SECTIONS = "\nSections:\nIdx Name          Size      VMA       LMA       File off  Algn\n"
INDENT = " " * 18


def files(**contents):
    def setup(d):
        for name, data in contents.items():
            with open(os.path.join(d, name.replace("_", ".")), "wb") as f:
                f.write(data)
    return setup


def core():
    e = Elf(type=4)
    e.no_section_headers()
    e.add_phdr(4, data=note("CORE", 2, b"\1" * 0x44) + note("CORE", 6, b"\2" * 8))
    e.add_phdr(1, vaddr=0x8000, memsz=0x2000, data=bytes(0x1000))
    return e.build()


SREC = (b"S00600004844521B\r\nS1130100000102030405060708090A0B0C0D0E0F73\r\n"
        b"S9031234B6\r\n")
SYMBOLSREC = b"$$ t\r\n  foo $100\r\n$$ \r\n" + SREC
IHEX = b":020100000102FA\r\n:020102000304F4\r\n:00040001FB\r\n"
TEKHEX = (b"%4A62341000" + b"0" * 62 + b"55\n%163235.text14100041020\n"
          b"%143E25.text34main240\n%0781010\n")


def info_check(tmp):
    lines = open(os.path.join(tmp, "out.txt")).read().splitlines()
    for target in ("srec", "symbolsrec", "tekhex", "binary", "ihex"):
        if target not in lines:
            return "no entry for " + target
        at = lines.index(target)
        if lines[at + 2:at + 3] != ["  nios2"]:
            return "%s lists %r" % (target, lines[at + 1:at + 3])
    return None


cases = [
    Case("core file sections", ["peekel", "-h", "core"], env=ENV, setup=files(core=core()),
         stdout="\ncore:     file format elf32-littlenios2\n" + SECTIONS +
         "  0 note0         00000074  00000000  00000000  00000074  2**0\n"
         + INDENT + "CONTENTS, READONLY\n"
         "  1 .reg2/0       00000044  00000000  00000000  00000088  2**2\n"
         + INDENT + "CONTENTS\n"
         "  2 .reg2         00000044  00000000  00000000  00000088  2**2\n"
         + INDENT + "CONTENTS\n"
         "  3 .auxv         00000008  00000000  00000000  000000e0  2**2\n"
         + INDENT + "CONTENTS\n"
         "  4 load1a        00001000  00008000  00008000  000000e8  2**0\n"
         + INDENT + "CONTENTS, ALLOC, LOAD, READONLY\n"
         "  5 load1b        00001000  00009000  00009000  00000000  2**0\n"
         + INDENT + "ALLOC, READONLY\n"),
    Case("S-record sections and contents", ["peekel", "-h", "-s", "t.srec"], env=ENV,
         setup=files(t_srec=SREC),
         stdout="\nt.srec:     file format srec\n" + SECTIONS +
         "  0 .sec1         00000010  00000100  00000100  00000012  2**0\n"
         + INDENT + "CONTENTS, ALLOC, LOAD\n"
         "Contents of section .sec1:\n"
         " 0100 00010203 04050607 08090a0b 0c0d0e0f  ................\n"),
    Case("S-record symbols and start address", ["peekel", "-f", "-t", "s.srec"], env=ENV,
         setup=files(s_srec=SYMBOLSREC),
         stdout="\ns.srec:     file format symbolsrec\n"
         "architecture: UNKNOWN!, flags 0x00000010:\nHAS_SYMS\nstart address 0x00001234\n\n"
         "SYMBOL TABLE:\n00000100 g       *ABS* foo\n\n\n"),
    Case("Intel hex contents", ["peekel", "-s", "t.hex"], env=ENV, setup=files(t_hex=IHEX),
         stdout="\nt.hex:     file format ihex\n\nContents of section .sec1:\n"
         " 0100 01020304                             ....            \n"),
    Case("Tektronix hex symbols", ["peekel", "-t", "t.tek"], env=ENV, setup=files(t_tek=TEKHEX),
         stdout="\nt.tek:     file format tekhex\n\nSYMBOL TABLE:\n"
         "00000040 g       .text main\n\n\n"),
    Case("a file named as binary", ["peekel", "-b", "binary", "-s", "x.bin"], env=ENV,
         setup=files(x_bin=b"abc"),
         stdout="\nx.bin:     file format binary\n\nContents of section .data:\n"
         " 0000 616263                               abc             \n"),
    Case("a short file is no simple format", ["peekel", "-h", "x.bin"], env=ENV,
         setup=files(x_bin=b"S1"), stderr="peekel: x.bin: File format not recognized\n",
         status=1),
    Case("a bad S-record is reported with its line", ["peekel", "-h", "t.srec"], env=ENV,
         setup=files(t_srec=SREC[:18] + b"s1\r\n"),
         stderr="XOF: t.srec:2: Unexpected character `s' in S-record file\n\n"
         "peekel: t.srec: Bad value\n", status=1),
    Case("-i lists nios2 for the simple formats", ["sh", "-c", "peekel -i >out.txt"], env=ENV,
         check=info_check),
]

run_table(cases)
