"""strings: runs in files and objects, minimum lengths, encodings, errors."""
import os
import sys

from elfbuild import Elf
from kite2e import Case, run_table
from objfix import write

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C", "TZ": "UTC"}
SRC = '.section .rodata\n.asciz "hello world"\n.section .comment\n.asciz "secret note"\n'


def f(d):
    write(d, "f", b"ab\0hello world\0")


def s_o(d):
    write(d, "s.s", SRC.encode())


def runs(d):
    write(d, "r", b"A" * 34 + b"\0" + b"B" * 35 + b"\0")


def usage_check(prefix):
    def check(d):
        text = open(os.path.join(d, "err.txt")).read()
        if not text.startswith(prefix + "Usage: strings [option(s)] [file(s)]\n"):
            return "stderr is %r" % text
        return None
    return check


def usage_case(name, argv, setup=None, prefix=""):
    return Case(name, ["sh", "-c", '"$@" 2>err.txt', "sh"] + argv, env=ENV, status=1,
                setup=setup, check=usage_check(prefix))


def huge_text(d):
    """.text claims 0xffffff00 bytes of a small file; .data is sound."""
    e = Elf()
    e.add_section(".text", flags=6, align=4, data=b"lost text\0")
    e.add_section(".data", flags=3, align=4, data=b"second text\0")
    e.shdr_patch(1, sh_size=0xFFFFFF00)
    write(d, "huge.o", e.build())


ASM = "kymat -o s.o s.s && "
# The output is cut short so that a scan that never ends cannot fill memory.
HEAD = " | head -c 4096"
cases = [
    Case("a plain file is scanned whole", ["strings", "f"], env=ENV, setup=f,
         stdout="hello world\n"),
    Case("-f -t x: name and hex offset", ["strings", "-f", "-t", "x", "f"], env=ENV, setup=f,
         stdout="f:       3 hello world\n"),
    Case("-t d and -o offsets", ["sh", "-c", "strings -t d f; strings -o f"], env=ENV, setup=f,
         stdout="      3 hello world\n      3 hello world\n"),
    Case("object: only loaded sections", ["sh", "-c", ASM + "strings s.o"], env=ENV, setup=s_o,
         stdout="hello world\n"),
    Case("object with -a: the whole file", ["sh", "-c", ASM + "strings -a s.o | grep -e hello -e secret"],
         env=ENV, setup=s_o, stdout="hello world\nsecret note\n"),
    Case("object after -: the whole file", ["sh", "-c", ASM + "strings - s.o | grep -e hello -e secret"],
         env=ENV, setup=s_o, stdout="hello world\nsecret note\n"),
    Case("-n 3 -5 is a minimum of 35", ["strings", "-n", "3", "-5", "r"], env=ENV, setup=runs,
         stdout="B" * 35 + "\n"),
    Case("--bytes in hex, octal and 512-byte blocks",
         ["sh", "-c", "strings --bytes=0x10 r | wc -l; strings --bytes=010 f; strings --bytes=2b r | wc -l"],
         env=ENV, setup=lambda d: (runs(d), f(d)), stdout="2\nhello world\n0\n"),
    Case("--bytes=2k is refused", ["strings", "--bytes=2k", "f"], env=ENV,
         stderr="strings: invalid integer argument 2k\n", status=1),
    Case("-n 0 is refused", ["strings", "-n", "0", "f"], env=ENV,
         stderr="strings: invalid number 0\n", status=1),
    Case("an overflowing --bytes is refused", ["strings", "--bytes=99999999999", "f"], env=ENV,
         stderr="strings: number 99999999999 is too large\n", status=1),
    Case("overflowing digit options are refused", ["strings", "-99999999999", "f"], env=ENV,
         stderr="strings: minimum string length is too large\n", status=1),
    Case("-e l: 16-bit little-endian text", ["strings", "-e", "l", "w"], env=ENV,
         setup=lambda d: write(d, "w", "hithere".encode("utf-16-le") + b"\0\0"),
         stdout="hithere\n"),
    Case("-e B: 32-bit big-endian text, byte offsets", ["strings", "-e", "B", "-t", "d", "w"],
         env=ENV, setup=lambda d: write(d, "w", b"\0\0\0\1" + "abcd".encode("utf-32-be")),
         stdout="      4 abcd\n"),
    Case("a partial final run is dropped", ["strings", "p"], env=ENV,
         setup=lambda d: write(d, "p", b"\0abc"), stdout=""),
    Case("a run at the end without a terminator is printed", ["strings", "p"], env=ENV,
         setup=lambda d: write(d, "p", b"\0abcdef"), stdout="abcdef\n"),
    Case("standard input", ["strings"], env=ENV, stdin=b"\1\1longer text\0", stdout="longer text\n"),
    usage_case("-e x is a usage error", ["strings", "-e", "x", "f"], setup=f),
    usage_case("- alone is a usage error", ["strings", "-"]),
    usage_case("-T is not accepted", ["strings", "-T", "elf32-littlenios2", "f"], setup=f,
               prefix="strings: invalid option -- 'T'\n"),
    Case("a missing file fails, the others are scanned", ["strings", "missing", "f"], env=ENV,
         setup=f, stdout="hello world\n", stderr="strings: 'missing': No such file\n", status=1),
    Case("a directory fails", ["strings", "/tmp"], env=ENV,
         stderr="strings: Warning: '/tmp' is not an ordinary file\n", status=1),
    # An empty file fails without a word, as the size check finds it; the
    # files around it are scanned.
    Case("an empty file fails silently", ["strings", "e"], env=ENV,
         setup=lambda d: write(d, "e", b""), status=1),
    Case("an empty file among others, also with -a", ["strings", "f", "e", "-", "e", "f"], env=ENV,
         setup=lambda d: (f(d), write(d, "e", b"")), stdout="hello world\n" * 2, status=1),
    Case("-0: every run, an empty one per further non-printable byte, then the end",
         ["sh", "-c", "strings -0 z" + HEAD + "; echo =; strings -0 y" + HEAD + "; echo =; "
          "strings -0 e" + HEAD + "; echo =; " + ASM + "strings -0 s.o" + HEAD],
         env=ENV, setup=lambda d: (write(d, "z", b"ab\0c"), write(d, "y", b"\1ab\0\0c\0"),
                                   write(d, "e", b""), s_o(d)),
         stdout="ab\nc\n=\n\nab\n\nc\n=\n=\nhello world\n"),
    Case("-0 -t d on standard input", ["sh", "-c", "printf 'x\\001yz' | strings -0 -t d" + HEAD],
         env=ENV, stdout="      0 x\n      2 yz\n"),
    Case("a section past the end of its file is refused, the others are scanned",
         ["strings", "-f", "huge.o"], env=ENV, setup=huge_text, timeout=20,
         stdout="huge.o: second text\n",
         stderr="strings: Reading .text section of huge.o failed: File truncated\n", status=1),
]

if __name__ == "__main__":
    sys.exit(run_table(cases))
