"""kymat: runs that write an object, read back with elfread."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
import elfread  # noqa: E402

K = "{bin}/kymat"
SHN_ABS = 0xfff1


def files(texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return setup


def obj(name, test):
    """check: read the object and run test(elf) -> problem text or None."""
    def check(d):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return "%s not written" % name
        try:
            return test(elfread.read(path))
        except Exception as err:  # a malformed object is a failure too
            return "%s: %s" % (name, err)
    return check


def empty_object(e):
    problems = []
    if e.ident[4] != 1 or e.ident[5] != 1 or e.ident[7] != 255:
        problems.append("ident %r" % e.ident)
    if e.type != 1 or e.machine != 113:
        problems.append("type %d machine %d" % (e.type, e.machine))
    for name in (".text", ".data", ".bss"):
        s = e.section(name)
        if s is None or s.size != 0:
            problems.append("section %s: %r" % (name, s and s.size))
    return "; ".join(problems) or None


def labels(keep_l1):
    def test(e):
        problems = []
        x = e.symbol("X")
        if not x or x.bind != 0 or x.shndx != SHN_ABS or x.value != 0x10:
            problems.append("X: %r" % (x and (x.bind, x.shndx, x.value)))
        for name in ("start", "foo"):
            s = e.symbol(name)
            if not s or e.section_name(s.shndx) != ".text" or s.value != 0:
                problems.append("%s: %r" % (name, s and (s.shndx, s.value)))
        if any("\x02" in s.name or "\x01" in s.name for s in e.symbols):
            problems.append("a generated local label name reached the object")
        if (e.symbol(".L1") is not None) != keep_l1:
            problems.append(".L1 presence")
        return "; ".join(problems) or None
    return test


def has_section(name):
    return lambda e: None if e.section(name) else "no section %s" % name


def exists(name):
    return lambda d: None if os.path.exists(os.path.join(d, name)) else "%s missing" % name


LABELS = "start:\n1:\n1:\n.L1:\nfoo:\n"

# Long runs of one pattern are written straight into the object; the same
# bytes made of short runs go through the section's contents.  Both objects
# must be the same, byte for byte.
LONG_RUNS = """ .data
a: .byte 1
 .space 70000
 .fill 30000, 3, 0x0a0b0c
 .space 100000, 0x55
b: .word ext, a
 .text
 nop
 .space 65536, 0x3a
 ret
 .section .other,"aw"
 .fill 20000, 8, 0x11223344
 .space 65536
"""
SHORT_RUNS = """ .data
a: .byte 1
 .rept 7
 .space 10000
 .endr
 .rept 3
 .fill 10000, 3, 0x0a0b0c
 .endr
 .rept 10
 .space 10000, 0x55
 .endr
b: .word ext, a
 .text
 nop
 .rept 2
 .space 32768, 0x3a
 .endr
 ret
 .section .other,"aw"
 .rept 4
 .fill 5000, 8, 0x11223344
 .endr
 .rept 2
 .space 32768
 .endr
"""
LONG_ORG = " .data\n .byte 4\n .space 70000, 6\n .org 10\n .byte 5\n"
SHORT_ORG = " .data\n .byte 4\n .rept 7\n .space 10000, 6\n .endr\n .org 10\n .byte 5\n"


def same_objects(options=""):
    return ["sh", "-c", "%s %s -o long.o long/t.s >discard.out 2>&1; %s %s -o short.o short/t.s "
            ">discard.out 2>&1; cmp long.o short.o && echo same" % (K, options, K, options)]


def runs(long_text, short_text):
    def setup(d):
        for sub, text in (("long", long_text), ("short", short_text)):
            os.mkdir(os.path.join(d, sub))
            with open(os.path.join(d, sub, "t.s"), "w") as f:
                f.write(text)
    return setup


def long_runs_bytes(e):
    data = e.section(".data").data
    want = (b"\1" + bytes(70000) + b"\x0c\x0b\x0a" * 30000 + b"\x55" * 100000 +
            bytes(8) + bytes(3))  # two words with relocations, then rounding to 4
    other = e.section(".other").data
    if data != want:
        return ".data differs from the runs written"
    if other != b"\x44\x33\x22\x11\0\0\0\0" * 20000 + bytes(65536):
        return ".other differs from the runs written"
    b = e.symbol("b")
    if not b or b.value != 260001:
        return "b: %r" % (b and b.value)
    return None


def huge_space(path):
    """A .space of 1.5 GB between two bytes: the object is only looked at
    where it matters (reading it whole would take gigabytes).  The gap is
    left a hole: writing it out would cost time growing with it."""
    import struct

    def check(d):
        with open(os.path.join(d, path), "rb") as f:
            head = f.read(52)
            shoff, = struct.unpack_from("<I", head, 32)
            shentsize, shnum, shstrndx = struct.unpack_from("<HHH", head, 46)
            f.seek(shoff)
            raw = [struct.unpack("<IIIIIIIIII", f.read(shentsize)) for _ in range(shnum)]
            f.seek(raw[shstrndx][4])
            names = f.read(raw[shstrndx][5])
            for h in raw:
                if names[h[0]:names.index(b"\0", h[0])] == b".data":
                    offset, size = h[4], h[5]
                    break
            else:
                return "no .data"
            if size != 1500000002:
                return ".data size %d" % size
            for at, want in ((0, b"\7\0\0"), (750000000, bytes(16)), (size - 3, b"\0\0\x09")):
                f.seek(offset + at)
                got = f.read(len(want))
                if got != want:
                    return ".data at %d: %r" % (at, got)
            on_disk = os.fstat(f.fileno()).st_blocks * 512
            if on_disk > 1 << 20:
                return "%d bytes of the object written to disk" % on_disk
        return None
    return check


run_table([
    Case("empty source", [K, "-o", "e.o", "empty.s"], setup=files({"empty.s": ""}),
         check=obj("e.o", empty_object)),
    Case("default output name", [K, "empty.s"], setup=files({"empty.s": ""}),
         check=obj("a.out", empty_object)),
    Case("standard input when no file is named", [K], stdin="\n",
         check=obj("a.out", empty_object)),
    Case("--version: banner and the kit's notice", [K, "--version"],
         stdout="ORVEL assembler 2.15\nCopyright 2004 the ORVEL kit developers.\n"
                "This is free software without any warranty; see the kit's README for its terms.\n"),
    Case("version line once", [K, "-v", "-v", "-o", "e.o", "empty.s"],
         setup=files({"empty.s": ""}),
         stderr="ORVEL assembler version 2.15 (nios2-linux-uclibc) using XOF version 2.15\n",
         check=obj("e.o", empty_object)),
    Case("-Z keeps the object after errors", [K, "-Z", "t.s", "-o", "t.o"], status=1,
         setup=files({"t.s": ".bogus\n,\n"}),
         stderr="t.s: Assembler messages:\nt.s:1: Error: unknown pseudo-op: `.bogus'\n"
                "t.s:2: Error: junk at end of line, first unrecognized character is `,'\n"
                "t.s:2: Warning: 2 errors, 0 warnings, generating bad object file\n",
         check=obj("t.o", empty_object)),
    Case("-f drops a partial last line", [K, "-f", "p.s", "-o", "p.o"],
         setup=files({"p.s": "x:\n,"}),
         stderr="p.s: Assembler messages:\np.s:1: Warning: partial line at end of file ignored\n",
         check=exists("p.o")),
    Case("--warn after --fatal-warnings", [K, "-f", "--fatal-warnings", "--warn", "p.s", "-o", "p.o"],
         setup=files({"p.s": "x:\n,"}),
         stderr="p.s: Assembler messages:\np.s:1: Warning: partial line at end of file ignored\n",
         check=exists("p.o")),
    Case("-W suppresses warnings", [K, "-f", "-W", "p.s", "-o", "p.o"],
         setup=files({"p.s": "x:\n,"}), check=exists("p.o")),
    Case("defsym, labels and local labels", [K, "--defsym", "X=0x10", "t.s", "-o", "t.o"],
         setup=files({"t.s": LABELS}), check=obj("t.o", labels(False))),
    Case("-L keeps .L labels", [K, "-L", "--defsym", "X=0x10", "t.s", "-o", "t.o"],
         setup=files({"t.s": LABELS}), check=obj("t.o", labels(True))),
    Case("noexecstack note section", [K, "--noexecstack", "e.s", "-o", "e.o"],
         setup=files({"e.s": ""}), check=obj("e.o", has_section(".note.GNU-stack"))),
    # A dollar label stays defined until an ordinary label: defining it again is fatal.
    Case("dollar labels defined twice", [K, "d.s", "-o", "d.o"], status=1,
         stderr='d.s: Assembler messages:\nd.s:2: Fatal error: label "1$" redefined\n',
         setup=files({"d.s": "1$:\n1$:\n"}), check=lambda d: "d.o written" if os.path.exists(os.path.join(d, "d.o")) else None),
    Case("statistics at exit", ["sh", "-c", K + " --statistics e.s 2> err.txt && "
                                "grep -c -e ': total time in assembly: ' -e ': data size ' "
                                "-e '^frag chains:' -e '^fixups: 0' -e 'mini local symbols created' "
                                "err.txt"],
         setup=files({"e.s": ""}), stdout="5\n"),
    Case("two input files", [K, "a.s", "b.s", "-o", "ab.o"],
         setup=files({"a.s": "a_label:\n", "b.s": "b_label:\n"}),
         check=obj("ab.o", lambda e: None if e.symbol("a_label") and e.symbol("b_label")
                   else "labels of both files")),
    Case("long fill runs give the object short ones give", same_objects(), stdout="same\n",
         setup=runs(LONG_RUNS, SHORT_RUNS)),
    Case("long fill runs: their bytes", [K, "-o", "t.o", "long/t.s"], setup=runs(LONG_RUNS, SHORT_RUNS),
         check=obj("t.o", long_runs_bytes)),
    Case("long fill runs under -Z after .org backwards", same_objects("-Z"), stdout="same\n",
         setup=runs(LONG_ORG, SHORT_ORG)),
    # Neither memory nor the bytes written grow with the gap.
    Case("a .space of 1.5 GB", [K, "-o", "t.o", "t.s"], max_rss_mib=256,
         setup=files({"t.s": " .data\n .byte 7\n .space 1500000000\n .byte 9\n"}),
         check=huge_space("t.o")),
])
