"""kymat directives: data, strings, LEB128, layout, symbols, sections and
control, include and repetition, conditionals, macros, the dependency file
and the ELF directives.  Objects are read back with elfread (sections and
symbols) and peekel -r (relocations)."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
import elfread  # noqa: E402
from nios2_objects import bin_dir, peekel, relocations  # noqa: E402

K = "{bin}/kymat"
SHN_COMMON = 0xfff2
SHN_ABS = 0xfff1


def files(texts):
    def setup(d):
        for name, text in texts.items():
            mode = "wb" if isinstance(text, bytes) else "w"
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, mode) as f:
                f.write(text)
    return setup


def hx(spaced):
    return bytes.fromhex(spaced.replace(" ", ""))


def check_object(obj="t.o", sections=None, relocs=None, test=None, absent=False):
    """sections: name -> expected bytes (hex text); relocs: the exact
    (offset, type, symbol) rows; test(elf) -> problem text or None."""
    def check(d):
        path = os.path.join(d, obj)
        if absent:
            return "%s written" % obj if os.path.exists(path) else None
        if not os.path.exists(path):
            return "%s not written" % obj
        e = elfread.read(path)
        problems = []
        for name, want in (sections or {}).items():
            s = e.section(name)
            got = s.data if s else None
            if got != hx(want):
                problems.append("%s: expected %s, got %s" % (name, want, got.hex() if got is not None else None))
        if relocs is not None:
            got = relocations(d, obj)
            if got != relocs:
                problems.append("relocations: expected %r, got %r" % (relocs, got))
        if test:
            more = test(e)
            if more:
                problems.append(more)
        return "; ".join(problems) or None
    return check


def ok(name, source, argv=(), extra=None, stdout="", **expect):
    """Assembles t.s silently, status 0, and checks t.o."""
    return Case(name, [K] + list(argv) + ["-o", "t.o", "t.s"],
                setup=files(dict({"t.s": source}, **(extra or {}))), stdout=stdout,
                check=check_object(**expect))


def msgs(name, source, stderr, status=1, argv=(), extra=None, stdout="", heading="t.s", **expect):
    """Assembles t.s with the given messages and status; an object is checked
    when expectations are given, and must be absent after errors."""
    if not expect and status == 1:
        expect = {"absent": True}
    return Case(name, [K] + list(argv) + ["-o", "t.o", "t.s"],
                setup=files(dict({"t.s": source}, **(extra or {}))), status=status, stdout=stdout,
                stderr=heading + ": Assembler messages:\n" + stderr,
                check=check_object(**expect) if expect else None)


def symbol_is(name, **fields):
    def test(e):
        s = e.symbol(name)
        if s is None:
            return "no symbol %s" % name
        for key, want in fields.items():
            if key == "section":
                got = e.section_name(s.shndx)
            else:
                got = getattr(s, key)
            if got != want:
                return "symbol %s: %s is %r, expected %r" % (name, key, got, want)
        return None
    return test


def all_of(*tests):
    def test(e):
        return "; ".join(filter(None, (t(e) for t in tests))) or None
    return test


def no_symbol(name):
    return lambda e: ("symbol %s present" % name) if e.symbol(name) else None


def section_is(name, **fields):
    def test(e):
        s = e.section(name)
        if s is None:
            return "no section %s" % name
        for key, want in fields.items():
            got = getattr(s, key)
            if got != want:
                return "section %s: %s is %r, expected %r" % (name, key, got, want)
        return None
    return test


cases = []

# --- integer data -----------------------------------------------------------------
cases += [
    msgs("byte, short and word with truncation", ".data\n.byte 1, 256, -1\n.short 0x8000\n.word 0x12345678\n",
         "t.s:2: Warning: value 0x100 truncated to 0x0\n", status=0,
         sections={".data": "01 00 ff 00 00 80 00 00 78 56 34 12"}),
    msgs("byte -129 warns with the 32-bit value", ".data\n.byte -129\n",
         "t.s:2: Warning: value 0xffffff7f truncated to 0x7f\n", status=0, sections={".data": "7f"}),
    ok("short -0x8000 is silent; quad of -1 and of 0x80000000",
       ".data\n.short -0x8000\n.quad -1\n.quad 0x80000000\n",
       sections={".data": "00 80 00 00 00 00 00 00 ff ff ff ff ff ff ff ff 00 00 00 80 00 00 00 00"}),
    ok(".2byte does not align, .half does", ".data\n.byte 1\n.2byte 1\n.byte 1\n.half 1\n",
       sections={".data": "01 01 00 01 01 00"}),
    ok(".half aligns after a byte", ".data\n.byte 1\n.half 1\n", sections={".data": "01 00 01 00"}),
    ok(".word of a symbol is a 32-bit relocation", ".data\n.word sym\n",
       sections={".data": "00 00 00 00"}, relocs=[(0, "R_NIOS2_VOD_RELOC32", "sym")]),
    ok("an empty .word emits nothing; .octa of a big number", ".data\n.word\n.octa 0x100000000\n",
       sections={".data": "00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00"}),
    msgs("a big number in a byte is truncated", ".data\n.byte 0x100000001\n",
         "t.s:2: Warning: bignum truncated to 1 bytes\n", status=0, sections={".data": "01"}),
]

# --- strings and LEB128 -----------------------------------------------------------
cases += [
    ok("ascii, asciz, <nn> and escapes",
       '.data\n.ascii "a", "b"\n.asciz "a"\n.ascii <65>, "B"\n.ascii "\\x41\\101\\n"\n.string\n',
       sections={".data": "61 62 61 00 41 42 41 41 0a"}),
    ok("uleb128 and sleb128", ".data\n.uleb128 0, 127, 128\n.sleb128 -1, 64, -65\n",
       sections={".data": "00 7f 80 01 7f c0 00 bf 7f"}),
    ok("LEB128 of a big number", ".data\n.uleb128 0x100000000\n.sleb128 0x100000000\n",
       sections={".data": "80 80 80 80 10 80 80 80 80 10"}),
    ok("uleb128 of a difference sized by the writer", ".data\n.uleb128 L2-L1\nL1:\n.space 200\nL2:\n",
       sections={".data": "c8 01" + " 00" * 200}),
    msgs("strings outside a section", '.offset 0\n.ascii "x"\n',
         "t.s:2: Error: strings must be placed into a section\n"),
]

# --- layout -------------------------------------------------------------------------
cases += [
    ok("balignw pattern", ".data\n.byte 1, 2\n.balignw 4, 0x1234\n", sections={".data": "01 02 34 12"}),
    msgs("balign not a power of 2", ".data\n.byte 1\n.balign 6\n",
         "t.s:3: Error: alignment not a power of 2\n"),
    msgs("p2align too large", ".data\n.p2align 20\n",
         "t.s:2: Warning: alignment too large: 15 assumed\n", status=0,
         test=section_is(".data", size=0)),
    msgs("space with fills", ".data\n.space 3, 0x41\n.space 2, 300\n.space 0\n",
         "t.s:3: Warning: value 0x12c truncated to 0x2c\n"
         "t.s:3: Warning: value 0x12c truncated to 0x2c\n"
         "t.s:4: Warning: .space repeat count is zero, ignored\n", status=0,
         sections={".data": "41 41 41 2c 2c"}),
    ok("fill patterns and dcb", ".data\n.fill 2, 3, 0x010203\n.fill 1, 8, -1\n.dcb.w 2, 5\n.ds.l 1\n",
       sections={".data": "03 02 01 03 02 01 ff ff ff ff 00 00 00 00 05 00 05 00 00 00 00 00"}),
    ok("org pads forward", ".data\n.word 1\n.org 0x10\n.byte 5\n",
       sections={".data": "01 00 00 00" + " 00" * 12 + " 05 00 00 00"}),
    msgs("org backwards", ".data\n.word 1\n.org 0\n", "t.s:3: Error: attempt to move .org backwards\n"),
    msgs("values in the absolute section", ".offset 8\n.word 0\n.word 1\n",
         "t.s:3: Error: attempt to store value in absolute section\n"),
    ok("offset symbols count from the offset", ".offset 8\nf1: .word 0\nf2:\n.data\n.word f2\n",
       sections={".data": "0c 00 00 00"}),
]

# A count times an element size past what a 32-bit section holds is refused
# when the object is written, as .fill's is, in a section with contents or
# without: never wrapped to a small size.
HUGE_SPACES = [".fill 0x40000001, 4, 0", ".ds.l 0x40000001", ".dcb.l 0x40000001", ".ds.s 0x40000001",
               ".ds.d 0x20000001", ".ds.x 0x15555556", ".ds.p 0x15555556",
               ".dcb.l 0x40000001, 5", ".dcb.d 0x20000001, 1.0"]
cases += [Case("%s in %s is refused, not wrapped" % (space, section), [K, "-o", "t.o", "t.s"],
               setup=files({"t.s": "%s\n.byte 9\n%s\n.byte 8\n" % (section, space)}), status=1,
               stderr="t.o: Bad value\nFATAL: Can't write t.o: Bad value\n",
               check=check_object(absent=True), max_rss_mib=200)
          for section in (".data", ".section .bss") for space in HUGE_SPACES]
# Two-byte elements past 2^31 bytes in all are reserved whole.
cases += [ok("%s reserves 2^31 + 2 bytes" % space, ".section .bss\n.ds.b 1\n%s\n" % space,
             test=section_is(".bss", size=0x80000003))
          for space in (".ds.w 0x40000001", ".dcb.w 0x40000001", ".ds 0x40000001", ".dcb 0x40000001")]
cases.append(ok("ds and dcb elements under the limit", ".data\n.byte 9\n.ds.x 2\n.dcb.b 3, 7\n"
                ".ds.p 1\n.ds.d 1\n.ds 1\n.byte 8\n",
                sections={".data": "09" + " 00" * 24 + " 07 07 07" + " 00" * 22 + " 08"}))

# --- symbols ---------------------------------------------------------------------------
cases += [
    msgs("equiv of a defined symbol", "x = 3\nx = 4\n.equiv x, 5\n",
         "t.s:3: Error: symbol `x' is already defined\n"),
    ok("set before the value is known", ".data\n.set y, x+4\nx = 3\n.word y\n", sections={".data": "07 00 00 00"}),
    ok("set of a difference in one frag", ".data\na: .word 0, 0\nb:\n.set r, b - a\n.byte r\n",
       sections={".data": "00 00 00 00 00 00 00 00 08 00 00 00"}),
    msgs("common sizes", ".comm buf, 16\n.comm buf, 16\n.comm buf, 32\n.comm neg, -1\n",
         "t.s:3: Warning: size of \"buf\" is already 16; not changing to 32\n"
         "t.s:4: Warning: size (-1) out of range, ignored\n", status=0,
         test=all_of(symbol_is("buf", size=16, shndx=SHN_COMMON), no_symbol("neg"))),
    ok("lsym and globl with a trailing comma", ".lsym k, 7\n.globl a, b,\n",
       test=all_of(symbol_is("k", value=7, shndx=SHN_ABS), symbol_is("a", bind=1), symbol_is("b", bind=1))),
    msgs("lsym of a symbol", ".lsym k, sym\n", "t.s:1: Error: bad expression\n"),
    ok("lcomm places a local in .bss", ".lcomm lbuf, 12\n",
       test=symbol_is("lbuf", bind=0, section=".bss", size=12)),
]
cases.append(Case("definition loop", [K, "-o", "t.o", "t.s"], status=1,
                  setup=files({"t.s": "a = b\nb = a\n.data\n.word a\n"}), stderr=None,
                  check=lambda d: None if not os.path.exists(os.path.join(d, "t.o")) else "t.o written"))


def peekel_shows(args, expected):
    """check(): peekel's output on the case's files, with its status."""
    def check(d):
        proc = subprocess.run([os.path.join(bin_dir(), "peekel")] + list(args), cwd=d,
                              capture_output=True, text=True)
        if proc.returncode != 0 or proc.stderr:
            return "peekel %s: status %d, %s" % (" ".join(args), proc.returncode, proc.stderr)
        return None if proc.stdout == expected else "peekel %s shows %r" % (" ".join(args),
                                                                          proc.stdout)
    return check


# A loop used in data: its relocation is against no symbol (the loop left the
# value undefined), and -Z still writes the object.
LOOP = ".data\na = b\nb = a\n.long a\n"
LOOP_MESSAGES = "t.s: Assembler messages:\nt.s:4: Error: symbol definition loop encountered at `a'\n"
cases += [
    Case("definition loop in data", [K, "-o", "t.o", "t.s"], setup=files({"t.s": LOOP}),
         stderr=LOOP_MESSAGES, status=1, check=check_object(absent=True)),
    Case("definition loop in data, -Z", [K, "-Z", "-o", "t.o", "t.s"], setup=files({"t.s": LOOP}),
         stderr=LOOP_MESSAGES, status=1,
         check=peekel_shows(["-r", "-s", "t.o"],
                            "\nt.o:     file format elf32-littlenios2\n\n"
                            "RELOCATION RECORDS FOR [.data]:\n"
                            "OFFSET   TYPE              VALUE \n"
                            "00000000 R_NIOS2_VOD_RELOC32  *ABS*\n\n\n"
                            "Contents of section .data:\n"
                            " 0000 00000000                             ....            \n")),
]

# Equate chains to a symbol the object only names (undefined, weak, common):
# relocations are against that symbol with the addends summed, however deep.
EXT_USES = ("q0 = ext\nq1 = q0 + 4\nmovia r5, q1\nbr q1\nbeq r2, r3, q1\ncall q1\n.long q1\n"
            "movhi r2, %hiadj(q1)\naddi r2, r2, %lo(q1)\n")
EXT4 = "ext+0x00000004"


def chain(levels, target, reverse=False, last="q1"):
    """c0 = target - (levels - 5), then each next one adds 1: the last is target + 4.
    Reversed, each equate names one not yet defined, so resolving it recurses."""
    names = ["c%d" % i for i in range(levels - 1)] + [last]
    lines = ["%s = %s + 1\n" % (names[i], names[i - 1]) for i in range(1, levels)]
    if reverse:
        lines.reverse()
    first = "c0 = %s - %d\n" % (target, levels - 5)
    return "".join(([] if reverse else [first]) + lines + ([first] if reverse else []))


cases += [
    ok("call through two .set levels to an undefined symbol",
       ".text\n.set my_copy, memcpy\n.set fast_copy, my_copy\ncall fast_copy\n",
       relocs=[(0, "R_NIOS2_CALL26", "memcpy")], test=symbol_is("memcpy", shndx=0)),
    ok("operands, branches, call and data through a chain to an undefined symbol", ".text\n" + EXT_USES,
       relocs=[(0, "R_NIOS2_HIADJ16", EXT4), (4, "R_NIOS2_LO16", EXT4), (0x10, "R_NIOS2_CALL26", EXT4),
               (0x14, "R_NIOS2_VOD_RELOC32", EXT4), (0x18, "R_NIOS2_HIADJ16", EXT4),
               (0x1c, "R_NIOS2_LO16", EXT4), (8, "R_NIOS2_PCREL16", EXT4), (0xc, "R_NIOS2_PCREL16", EXT4)]),
    ok("a chain to an undefined symbol, -no-relax", ".text\n" + EXT_USES, argv=["-no-relax"],
       relocs=[(0, "R_NIOS2_HIADJ16", EXT4), (4, "R_NIOS2_LO16", EXT4), (8, "R_NIOS2_PCREL16", EXT4),
               (0xc, "R_NIOS2_PCREL16", EXT4), (0x10, "R_NIOS2_CALL26", EXT4),
               (0x14, "R_NIOS2_VOD_RELOC32", EXT4), (0x18, "R_NIOS2_HIADJ16", EXT4),
               (0x1c, "R_NIOS2_LO16", EXT4)]),
    ok("a chain to an undefined symbol, -relax-all", ".text\n" + EXT_USES, argv=["-relax-all"],
       relocs=[(0, "R_NIOS2_HIADJ16", EXT4), (4, "R_NIOS2_LO16", EXT4), (0x24, "R_NIOS2_CALLR", EXT4),
               (0x30, "R_NIOS2_VOD_RELOC32", EXT4), (0x34, "R_NIOS2_HIADJ16", EXT4),
               (0x38, "R_NIOS2_LO16", EXT4), (8, "R_NIOS2_UJMP", EXT4), (0x18, "R_NIOS2_CJMP", EXT4),
               (0x30, "R_NIOS2_ALIGN", "*ABS*+0x00000002"), (0x3c, "R_NIOS2_ALIGN", "*ABS*+0x00000002")]),
    # One to a defined symbol is an offset into its section.
    ok("a chain to a defined global, 1500 levels", ".data\n.global g\n.long 0\ng: .long q1\n" + chain(1500, "g"),
       relocs=[(4, "R_NIOS2_VOD_RELOC32", ".data+0x00000008")]),
] + [ok("a chain to " + what, ".data\n" + source + ".long q1\n", relocs=[(0, "R_NIOS2_VOD_RELOC32", rel)],
        test=test)
     for what, source, rel, test in [
         ("a weak symbol", ".weak w\nq0 = w\nq1 = q0 + 4\n", "w+0x00000004", symbol_is("w", bind=2)),
         ("a symbol made weak later", "q0 = w\nq1 = q0 + 4\n.weak w\n", "w+0x00000004", symbol_is("w", bind=2)),
         # q0 is no second common block of its own.
         ("a common symbol", ".comm buf, 8, 4\nq0 = buf\nq1 = q0 + 4\n", "buf+0x00000004",
          all_of(symbol_is("buf", shndx=SHN_COMMON, size=8), no_symbol("q0"))),
         ("a common symbol, no addend", ".comm buf, 8, 4\nq1 = buf\n", "buf",
          all_of(symbol_is("buf", shndx=SHN_COMMON, size=8), no_symbol("q1"))),
         ("a symbol made common later", "q0 = buf\nq1 = q0 + 4\n.comm buf, 8, 4\n", "buf+0x00000004",
          no_symbol("q0")),
         # Sums folded only when the object is written, the symbol on either side.
         ("an undefined symbol on the right of a sum", "q1 = c + ext\nc = 4\n", EXT4, None),
         ("an undefined symbol less a constant", "q0 = ext - c\nq1 = q0 + 8\nc = 4\n", EXT4, None),
         ("an undefined symbol, 1500 levels", chain(1500, "ext"), EXT4, None),
         ("an undefined symbol, 1900 levels each naming the next", chain(1900, "ext", reverse=True), EXT4, None),
     ]] + [
    msgs("a chain to an undefined symbol too deep to resolve",
         ".data\n.long q1\n" + chain(2500, "ext", reverse=True),
         "t.s:2502: Error: symbol definition too deeply nested at `c499'\n"),
]

# A symbol set again to a value known only when the object is written is read
# as that value, not as what it was before (a constant, a label elsewhere).
cases += [
    ok("set to a constant, then to an undefined symbol plus an addend",
       ".text\ns = 5\nmovia r2, s\ns = ext + 4\nmovia r3, s\ncall s\n.long s\n",
       relocs=[(8, "R_NIOS2_HIADJ16", EXT4), (0xc, "R_NIOS2_LO16", EXT4), (0x10, "R_NIOS2_CALL26", EXT4),
               (0x14, "R_NIOS2_VOD_RELOC32", EXT4)], test=symbol_is("ext", shndx=0)),
    ok("set to a constant, then through a chain to a later label",
       ".data\n.set s, 1\n.byte s\n.set s, q\n.long s\nq = lab\nlab: .byte 9\n",
       sections={".data": "01 00 00 00 00 00 00 00 09 00 00 00"}, relocs=[(4, "R_NIOS2_VOD_RELOC32", ".data+0x00000008")]),
    ok("set to a constant, then to a difference of later labels",
       ".data\n.set s, 2\n.byte s\n.set s, l2 - l1\n.byte s\nl1: .balign 8\nl2:\n",
       sections={".data": "02 06 00 00 00 00 00 00"}),
    ok("a label set again to a label of another section plus an addend",
       ".data\ns: .long 0\n.text\ns = t2 + 4\nnop\nt2: nop\n.data\n.long s\n",
       relocs=[(4, "R_NIOS2_VOD_RELOC32", ".text+0x00000008")], test=symbol_is("s", section=".text", value=8)),
    msgs(".equiv of a symbol set to an expression", ".data\nlab: .byte 1\nq = lab + 4\n.equiv q, 5\n"
         "e = ext + 4\n.equiv e, 6\nk = 5\nk = ext + 4\n.equiv k, 7\nd = l2 - lab\n.equiv d, 8\nl2:\n",
         "t.s:4: Error: symbol `q' is already defined\nt.s:6: Error: symbol `e' is already defined\n"
         "t.s:9: Error: symbol `k' is already defined\nt.s:11: Error: symbol `d' is already defined\n"),
    msgs(".comm and .lcomm of a symbol set to an expression",
         ".data\nq = ext + 4\n.comm q, 8\n.long q\nr = lab + 4\n.lcomm r, 4\nlab:\n",
         "t.s:3: Error: symbol `q' is already defined\nt.s:6: Error: symbol `r' is already defined\n"),
    msgs("a count set to a constant, then to a later label",
         ".data\nn = 2\n.byte n\nn = lab\n.rept n\n.byte 7\n.endr\nlab:\n",
         "t.s:5: Error: bad or irreducible absolute expression\n"),
]

# A .space or .fill count known only while relaxing (a difference of labels in
# two fragments, directly or through equates) is laid out as that many bytes.
cases += [ok(".space and .fill counts through " + name, ".data\nl1: .byte 1\n.balign 4\nl2: .byte 2\n" + source,
             sections={".data": data})
          for name, source, data in [
              ("a difference of labels", ".space l2 - l1, 0x66\n.fill l2 - l1, 1, 0x55\n.skip l2 - l1\n",
               "01 00 00 00 02 66 66 66 66 55 55 55 55 00 00 00 00 00 00 00"),
              ("a chain", "q0 = l2 + 1\nq1 = q0\n.space q1 - l1, 0x77\n.fill q1 - l1, 1, 0x55\n",
               "01 00 00 00 02 77 77 77 77 77 55 55 55 55 55 00"),
              ("a chain defined after the count", ".space q1 - l1, 0x77\nq0 = l2 + 1\nq1 = q0\n",
               "01 00 00 00 02 77 77 77 77 77 00 00"),
          ]]

# A LEB128 value through a chain of equates to a label is sized while relaxing
# by where the chain ends: minimal, and the same value the writer puts there.
LAB = ".data\n.byte 1\nlab: .byte 2\n"
LAB_CHAIN = "q0 = lab + 200\nq1 = q0\n"
cases += [ok("LEB128 through a chain: " + name, LAB + source, sections={".data": data}, relocs=relocs)
          for name, source, data, relocs in [
              (".sleb128 lab - q1", LAB_CHAIN + ".sleb128 lab - q1\n.byte 0x55\n", "01 02 b8 7e 55", []),
              (".sleb128 q1 - lab", LAB_CHAIN + ".sleb128 q1 - lab\n", "01 02 c8 01", []),
              (".sleb128 -(q1 - lab)", LAB_CHAIN + ".sleb128 -(q1 - lab)\n", "01 02 b8 7e", []),
              (".uleb128 q1 - lab, a label after it", LAB_CHAIN + ".uleb128 q1 - lab\nafter: .byte 0x55\n.long after\n",
               "01 02 c8 01 55 00 00 00 00 00 00 00", [(8, "R_NIOS2_VOD_RELOC32", ".data+0x00000004")]),
              ("three levels through .set, a difference",
               "q0 = lab + 200\nq1 = q0 - 10\n.set q2, q1\n.uleb128 q2 - lab\n.sleb128 lab - q2\n",
               "01 02 be 01 c2 7e", []),
              ("the chain defined after the value", ".uleb128 q1 - lab\n.byte 0x55\nq0 = lab + 300\nq1 = q0\n",
               "01 02 ac 02 55", []),
          ]]

# A LEB128 value has no relocation: one that ends in a symbol the object only
# names (directly or through equates) cannot be written, and is not written as 0.
cases += [msgs("LEB128 of " + name, ".data\n" + source,
               "".join("t.s:%d: Error: undefined symbol `%s' in LEB128 value\n" % m for m in messages))
          for name, source, messages in [
              ("an undefined symbol", ".uleb128 ext\n.sleb128 ext\n", [(2, "ext"), (3, "ext")]),
              ("a chain to an undefined symbol", "q0 = ext\nq1 = q0 + 4\n.uleb128 q1\n.sleb128 q1 + 1\n",
               [(4, "ext"), (5, "ext")]),
              ("a chain to a common symbol, defined after the value", ".uleb128 q1\nq1 = q0\nq0 = buf\n.comm buf, 4\n",
               [(2, "buf")]),
              ("a weak symbol through a chain", ".weak w\nq0 = w + 2\n.uleb128 q0\n", [(4, "w")]),
          ]]

# A count that depends on its own size through a later label: the size where
# count and size agree is found; without one the line is reported (status 1)
# after a bounded number of passes.
SETTLE_HANG_GUARD = 20
cases += [
    ok(".skip that flips between sizes settles where its count is its size",
       ".text\nstart: nop\n.skip 64 - (end - start)\nend:\n",
       test=symbol_is("end", value=0x22)),
    ok(".fill that flips between sizes settles where its count is its size",
       ".text\nstart: nop\n.fill 64 - (end - start), 1, 0x90\nend:\n",
       sections={".text": "3a 88 01 00" + " 90" * 30 + " 00 00"}),
    ok("two sections whose counts use each other's labels settle together",
       ".text\nt0: .skip 30 - (d1 - d0)\nt1:\n.data\nd0: .skip (t1 - t0) / 2\nd1:\n",
       test=all_of(symbol_is("t1", value=20), symbol_is("d1", value=10))),
    ok("two sections whose counts flip together settle where both agree",
       ".text\nt0: .skip (d1 - d0)\nt1:\n.data\nd0: .skip 20 - (t1 - t0)\nd1:\n",
       test=all_of(symbol_is("t1", value=10), symbol_is("d1", value=10))),
    ok(".org that flips between targets settles where its target is its end",
       ".text\nstart: nop\n.org start + 64 - (end - start)\nend:\n",
       test=symbol_is("end", value=0x20)),
    ok("two sections whose .org targets flip together settle where both agree",
       ".text\nt0: .balign 4\n.org t0 + (d1 - d0)\nt1:\n.data\nd0: .org d0 + 20 - (t1 - t0)\nd1:\n",
       test=all_of(symbol_is("t1", value=10), symbol_is("d1", value=10))),
    Case(".org whose target grows with its own size", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": ".data\na: .byte 1\n.org a + (lab - a) + 1\nlab:\n"}), status=1,
         stderr="t.s: Assembler messages:\nt.s:3: Error: .org target does not settle\n",
         check=check_object(absent=True), timeout=SETTLE_HANG_GUARD),
] + [Case(name, [K, "-o", "t.o", "t.s"], setup=files({"t.s": source}), status=1,
          stderr="t.s: Assembler messages:\nt.s:%d: Error: .space or .fill size does not settle\n" % line,
          check=check_object(absent=True), timeout=SETTLE_HANG_GUARD)
     for name, source, line in [
         (".skip that grows with its own size", ".data\na: .skip lab - a\n.byte 1\nlab:\n", 2),
         (".skip with no whole size that fits", ".text\nstart: nop\n.skip 64 - 2*(end - start)\nend:\n", 3),
         ("two sections whose counts grow with each other",
          ".text\nt0: .skip (d1 - d0)+1\nt1:\n.data\nd0: .skip (t1 - t0)\nd1:\n", 2),
         ("two sections whose counts have no common size",
          ".text\nt0: .skip 40 - (d1 - d0)\nt1:\n.data\nd0: .skip 50 - (t1 - t0)\nd1:\n", 2),
         # Sizes that agree only once the count wraps at 32 bits.
         (".skip whose count meets its size only past 32 bits",
          ".data\ns: .skip 4*(e - s)\n.byte 1\ne:\n", 2),
         (".fill of words whose count meets its size only past 32 bits",
          ".data\ns: .fill e - s, 4, 7\n.byte 1\ne:\n", 2),
     ]] + [
    Case(".org whose target meets its end only past 32 bits", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": ".data\ns: .byte 1\n.org s + 4*(e - s)\n.byte 1\ne:\n"}), status=1,
         stderr="t.s: Assembler messages:\nt.s:3: Error: .org target does not settle\n",
         check=check_object(absent=True), timeout=SETTLE_HANG_GUARD),
]

# A .size difference is taken once both ends are known: through chains to
# one section it is their distance; ends that are not in one section have none.
cases += [
    ok(".size through a chain defined after it", ".text\nf: nop\nnop\n.size f, e1 - f\ne1 = e0 + 4\ne0 = f + 4\n",
       test=symbol_is("f", size=8)),
    msgs(".size through a chain to an undefined symbol", ".text\nf: nop\n.size f, q1 - f\nq0 = ext\nq1 = q0 + 4\n",
         "t.s:5: Error: .size of `f': `q1' and `f' are not in one section\n"),
    msgs(".size through a chain to another section", ".text\nf: nop\n.size f, e1 - f\ne1 = e0\n.data\ne0: .long 0\n",
         "t.s:6: Error: .size of `f': `e1' and `f' are not in one section\n"),
]

# An .org target equated to a label defined before it is a place in the
# section, at any depth: neither undefined nor zero.
cases += [
    ok(".org through equates of a label", ".data\nlab: .byte 1\nq0 = lab + 8\nq1 = q0\n.org q1\n.byte 2\n"
       ".org q0 + 2\n.byte 3\n.set q2, q1 + 4\n.org q2, 0xee\n.byte 4\n",
       sections={".data": "01 00 00 00 00 00 00 00 02 00 03 ee 04"}),
    ok(".ifdef and .ifndef of equates of a label and of an undefined symbol",
       ".data\nlab: .byte 1\nq0 = lab + 8\nq1 = q0\ne0 = ext + 4\n.ifdef q1\n.byte 2\n.endif\n"
       ".ifndef q0\n.byte 3\n.endif\n.ifdef e0\n.byte 4\n.endif\n.ifndef e0\n.byte 5\n.endif\n",
       sections={".data": "01 02 05"}),
    msgs(".org through an equate of an undefined symbol", ".data\nq0 = ext + 8\n.org q0\n",
         "t.s:3: Warning: symbol \"q0\" undefined; zero assumed\n", status=0, sections={".data": ""}),
]

# A branch too far for 16 bits through a chain of equates is relaxed to a jump
# to the chain's end: linked and run, it lands past the first movia.
FAR_CHAINS = [
    ("two levels, the addend first", "t0 = okl + 8\nt1 = t0\n", "t1"),
    ("two levels, the addend last", "q0 = okl\nq1 = q0 + 8\n", "q1"),
    ("three levels through .set", "q0 = okl\nq1 = q0 + 8\n.set q2, q1\n", "q2"),
    ("three levels, no addend", "z0 = ok8\nz1 = z0\nz2 = z1\n", "z2"),
]
FAR_PROGRAM = """\t.text
\t.global _start
%s_start:\tmovi r3, 1
\t%s
\tmovia r5, msgbad
\tbr out
\t.skip 70000
okl:\tmovia r5, msgbad
ok8:\tmovia r5, msgok
out:\tmovi r6, 3
\tmovi r4, 1
\tmovi r2, 64
\ttrap
\tmovi r4, 0
\tmovi r2, 93
\ttrap
%s\t.data
msgok:\t.ascii "OK\\n"
msgbad:\t.ascii "NO\\n"
"""
for name, chain_text, target in FAR_CHAINS:
    for branch in ("br %s", "bne r3, r0, %s"):
        for mode in ([], ["-relax-section"]):
            for before in (True, False):
                source = FAR_PROGRAM % (chain_text if before else "", branch % target,
                                        "" if before else chain_text)
                cases.append(Case("far %s through a chain, %s%s%s" % (
                                      branch.split()[0], name, "" if before else ", defined after the use",
                                      " " + " ".join(mode) if mode else ""),
                                  ["sh", "-c", "{bin}/kymat %s -o t.o t.s && "
                                   "{bin}/vork -T {src}/examples/qemu-nios2.ld -o p t.o && qemu-nios2 ./p"
                                   % " ".join(mode)],
                                  setup=files({"t.s": source}), stdout="OK\n"))

# The proof: linked with the other object and run, the program prints what it
# read through each chain (the bytes 4 past ext, past w, and past buf where it
# stored them through a chain).
CHAIN_MAIN = """\t.global _start
\tq0 = ext
\tq1 = q0 + 4
\t.set my_print, print
\t.set fast_print, my_print
\t.weak w
\twq0 = w
\twq1 = wq0 + 4
\t.comm buf, 8, 4
\tbq0 = buf
\tbq1 = bq0 + 4
_start:\tmovia r5, q1
\tcall fast_print
\tmovia r5, deep
\tcall fast_print
\tmovia r5, wptr
\tldw r5, 0(r5)
\tcall fast_print
\tmovia r8, bq1
\tmovia r9, 0x0a4d4f43
\tstw r9, 0(r8)
\tmovia r5, buf + 4
\tcall fast_print
\tmovi r4, 0
\tmovi r2, 93
\ttrap
\t.data
wptr:\t.long wq1
""" + chain(1500, "ext", reverse=True, last="deep")
CHAIN_LIB = """\t.global print, ext, w
print:\tmovi r4, 1
\tmovi r6, 4
\tmovi r2, 64
\ttrap
\tret
\t.data
ext:\t.ascii "abcdEXT\\n"
w:\t.ascii "efghWK!\\n"
"""
cases.append(Case("equate chains in a linked program run under qemu-nios2",
                  ["sh", "-c", "{bin}/kymat -o main.o main.s && {bin}/kymat -o lib.o lib.s && "
                   "{bin}/vork -T {src}/examples/qemu-nios2.ld -o p main.o lib.o && qemu-nios2 ./p"],
                  setup=files({"main.s": CHAIN_MAIN, "lib.s": CHAIN_LIB}),
                  stdout="EXT\nEXT\nWK!\nCOM\n"))

# Linked and run: a symbol first set to a constant, then to ext + 4, reaches
# the bytes 4 past ext from an instruction and from data.
RESET_MAIN = """\t.global _start
\ts = 5
\tmovi r3, s
\ts = ext + 4
_start:\tmovia r5, s
\tcall print
\tmovia r5, sptr
\tldw r5, 0(r5)
\tcall print
\tmovi r4, 0
\tmovi r2, 93
\ttrap
\t.data
sptr:\t.long s
"""
cases.append(Case("a symbol set to a constant and then to an undefined symbol, run under qemu-nios2",
                  ["sh", "-c", "{bin}/kymat -o main.o main.s && {bin}/kymat -o lib.o lib.s && "
                   "{bin}/vork -T {src}/examples/qemu-nios2.ld -o p main.o lib.o && qemu-nios2 ./p"],
                  setup=files({"main.s": RESET_MAIN, "lib.s": CHAIN_LIB}), stdout="EXT\nEXT\n"))

# A definition loop is reported whichever use resolves it, in every relax mode,
# and the object is written only with -Z.
LOOP_USES = ["br a", "beq r2, r3, a", "call a", "movia r2, a", "movhi r2, %hiadj(a)\naddi r2, r2, %lo(a)",
             "addi r2, r2, a", "ldw r2, a(r3)", ".long a", ".byte a", ".uleb128 a", ".sleb128 a"]
for use in LOOP_USES:
    for mode in ([], ["-relax-all"], ["-relax-section"], ["-no-relax"]):
        cases.append(msgs("definition loop, %s %s" % (use.split("\n")[0], " ".join(mode)),
                          ".text\na = b + 1\nb = a\n" + use + "\n",
                          "t.s:%d: Error: symbol definition loop encountered at `a'\n" % (4 + use.count("\n")),
                          argv=mode))
cases += [
    msgs("definition loop behind a branch, -Z", ".text\na = b\nb = a\nbr a\n",
         "t.s:4: Error: symbol definition loop encountered at `a'\n", argv=["-Z"],
         relocs=[(0, "R_NIOS2_PCREL16", "*ABS*")]),
    msgs("a loop of three through a product, behind a branch", ".text\na = b + 1\nb = c\nc = a * 1\nbeq r2, r3, c\n",
         "t.s:5: Error: symbol definition loop encountered at `a'\n"
         "t.s:5: Error: undefined symbol `a' in operation setting `c'\n"),
    msgs("definition loop used by a branch and by data", ".text\na = b + 8\nb = a\nbr a\n.long a\n",
         "t.s:5: Error: symbol definition loop encountered at `a'\n"),
    # An addend folded while relaxing is not folded again by the next pass.
    ok("a sum with a constant defined later, behind a branch", ".text\nx = lbl + c\nbr x\n.long x\nlbl: nop\nc = 8\n",
       sections={".text": "06030000 00000000 3a880100"}, relocs=[(4, "R_NIOS2_VOD_RELOC32", ".text+0x00000010")]),
]

# --- sections and control ----------------------------------------------------------------
cases += [
    ok("text subsections", ".text 1\n.byte 1\n.text 0\n.byte 2\n.text 1\n.byte 3\n",
       sections={".text": "02 01 03"}),
    # Past a handful of subsections they are found through an index: new
    # ones go first, last and between, and revisits append.
    ok("many subsections in mixed order",
       "".join(".subsection %d\n.byte 0x%x\n" % (n, v) for n, v in
               [(n, n) for n in (12, 3, 7, 0, 15, 9, 1, 14, 4, 11, 6, 13, 2, 10, 8, 5)]
               + [(7, 0x47), (0, 0x40), (15, 0x4f), (3, 0x43), (20, 0x54), (-1, 0xee)]),
       sections={".text": "ee 00 40 01 02 03 43 04 05 06 07 47 08 09 0a 0b 0c 0d 0e 0f 4f 54"}),
    msgs("line markers name the file", '# 12 "f.s"\n,\n',
         "f.s:12: Error: junk at end of line, first unrecognized character is `,'\n", heading="f.s"),
    msgs("appline 0", ".appline 0\n",
         "t.s:1: Warning: line numbers must be positive; line number 0 rejected\n", status=0),
    msgs("appline sets the next line", '.appfile "t.s"\n.appline 12\n,\n',
         "t.s:12: Error: junk at end of line, first unrecognized character is `,'\n"),
    # The lowest 32-bit value (what a marker's 2147483648 reads as): one less
    # is computed without overflow.
    msgs("appline of the lowest line number", ".appline -2147483648\n,\n",
         "t.s:1: Warning: line numbers must be positive; line number -2147483648 rejected\n"
         "t.s:2: Error: junk at end of line, first unrecognized character is `,'\n"),
    msgs("line marker past the 32-bit line numbers", "# 2147483648\n,\n",
         "t.s:1: Warning: line numbers must be positive; line number -2147483648 rejected\n"
         "t.s:2: Error: junk at end of line, first unrecognized character is `,'\n"),
    ok("print writes to standard output", '.print "hi"\n', stdout="hi\n"),
    msgs("err and fail", ".err\n.fail 499\n.fail 500\n",
         "t.s:1: Error: .err encountered\n"
         "t.s:2: Error: .fail 499 encountered\n"
         "t.s:3: Warning: .fail 500 encountered\n"),
    msgs("abort", ".abort\n", "t.s:1: Fatal error: .abort detected.  Abandoning ship.\n"),
    Case("end stops the file, the next file is read", [K, "-o", "t.o", "a.s", "b.s"],
         setup=files({"a.s": ".byte 1\n.end\n.byte 2\n", "b.s": ".byte 3\n"}),
         check=check_object(sections={".text": "01 03"})),
    msgs("func without endfunc", ".func f\n.func g\n",
         "t.s:2: Error: .endfunc missing for previous .func\n"),
    Case("func and endfunc write stabs function records", [K, "--gstabs", "-o", "t.o", "t.s"],
         setup=files({"t.s": ".func f\nf: nop\n.endfunc\n"}),
         check=lambda d: None if [l.split()[1] for l in peekel(d, "-G", "t.o").splitlines()
                                  if len(l.split()) > 1 and l.split()[1] == "FUN"] == ["FUN", "FUN"]
         else "no FUN records: " + peekel(d, "-G", "t.o")),
    msgs("endfunc without func", ".endfunc\n", "t.s:1: Error: missing .func\n"),
    Case("-R moves data and its relocations into .text", [K, "-R", "-o", "t.o", "t.s"],
         setup=files({"t.s": "nop\n.section .data\n.word ext\n"}),
         check=check_object(sections={".text": "3a 88 01 00 00 00 00 00", ".data": ""},
                            relocs=[(4, "R_NIOS2_VOD_RELOC32", "ext")])),
]

# --- include and repetition -------------------------------------------------------------------
cases += [
    ok("include prefers the working directory under -I", '.data\n.include "x.s"\n', argv=["-I", "inc"],
       extra={"x.s": ".byte 1\n", "inc/x.s": ".byte 2\n"}, sections={".data": "01"}),
    ok("include searches -I directories", '.data\n.include "x.s"\n', argv=["-I", "inc"],
       extra={"inc/x.s": ".byte 2\n"}, sections={".data": "02"}),
    msgs("messages name the included file", '.include "b.s"\n,\n',
         "b.s:1: Error: junk at end of line, first unrecognized character is `,'\n"
         "t.s:2: Error: junk at end of line, first unrecognized character is `,'\n",
         extra={"b.s": ",\n"}, heading="b.s"),
    ok("incbin skip and count", '.data\n.incbin "f", 2, 3\n', extra={"f": hx("00 01 02 03 04 05")},
       sections={".data": "02 03 04"}),
    # Without a count (as with a count of 0) the count is the file's length,
    # so any skip without a count passes the end.
    msgs("incbin skip without count", '.data\n.incbin "f", 2\n',
         "t.s:2: Error: skip (2) + count (6) larger than file size (6)\n",
         extra={"f": hx("00 01 02 03 04 05")}),
    msgs("incbin skip without count near the end", '.data\n.incbin "bin.dat", 6\n',
         "t.s:2: Error: skip (6) + count (8) larger than file size (8)\n", extra={"bin.dat": "ABCDEFGH"}),
    msgs("incbin skip and a zero count", '.data\n.incbin "f", 1, 0\n',
         "t.s:2: Warning: .incbin count zero, ignoring `f'\n"
         "t.s:2: Error: skip (1) + count (2) larger than file size (2)\n", extra={"f": hx("07 08")}),
    ok("incbin skip 0 without count", '.data\n.incbin "f", 0\n', extra={"f": hx("07 08")},
       sections={".data": "07 08"}),
    msgs("incbin beyond the file", '.data\n.incbin "f", 2, 5\n',
         "t.s:2: Error: skip (2) + count (5) larger than file size (6)\n",
         extra={"f": hx("00 01 02 03 04 05")}),
    msgs("incbin skip past the end names the file's length", '.data\n.incbin "f4", 5\n',
         "t.s:2: Error: skip (5) + count (4) larger than file size (4)\n",
         extra={"f4": hx("01 02 03 04")}),
    msgs("incbin negative count", '.data\n.incbin "f", 0, -1\n',
         "t.s:2: Error: .incbin count (-1) is negative\n", extra={"f": hx("00 01 02 03 04 05")}),
    msgs("incbin of a missing file", '.incbin "nofile"\n', "t.s:1: Error: file not found: nofile\n"),
    msgs("incbin count zero", '.data\n.incbin "f", 0, 0\n', "t.s:2: Warning: .incbin count zero, ignoring `f'\n",
         status=0, extra={"f": hx("07 08")}, sections={".data": "07 08"}),
    ok("rept, nested rept, irp and irpc",
       ".data\n.rept 3\n.byte 7\n.endr\n.rept 2\n.rept 2\n.byte 1\n.endr\n.endr\n"
       ".irp r, 1, 2\n.byte \\r\n.endr\n.irpc c, 123\n.byte \\c\n.endr\n.rept 0\n.byte 9\n.endr\n",
       sections={".data": "07 07 07 01 01 01 01 01 02 01 02 03"}),
    msgs("rept without endr", ".rept 3\n.byte 7\n", "t.s:3: Error: REPT without ENDR\n"),
    msgs("stray endr", ".endr\n", "t.s:1: Warning: .endr encountered without preceeding .rept, .irc, or .irp\n",
         status=0),
    Case("include of a missing file fails", [K, "-o", "t.o", "t.s"], status=1,
         setup=files({"t.s": '.include "missing.s"\n'}),
         stderr="t.s: Assembler messages:\nt.s:1: Can't open missing.s for reading: No such file or directory\n",
         check=check_object(absent=True)),
    msgs("a file that includes itself", '.include "t.s"\n',
         "t.s:1: Error: includes nested too deeply (100) at `t.s'\n"),
]

# --- conditionals ---------------------------------------------------------------------------------
cases += [
    ok("if, elseif and else", ".data\n.if 0\n.byte 1\n.elseif 1\n.byte 2\n.else\n.byte 3\n.endif\n",
       sections={".data": "02"}),
    ok("skipped operands are not read", ".data\n.if 0\n.if undefined_sym\n.byte 1\n.endif\n,,,\n.endif\n",
       sections={".data": ""}),
    msgs("unterminated if", ".byte 0\n.if 1\n.byte 1\n",
         "t.s:3: Error: end of file inside conditional\n"
         "t.s:2: Error: here is the start of the unterminated conditional\n"),
    msgs("duplicate else", ".if 1\n.else\n.else\n.endif\n",
         "t.s:3: Error: duplicate \"else\"\n"
         "t.s:2: Error: here is the previous \"else\"\n"
         "t.s:1: Error: here is the previous \"if\"\n"),
    msgs("endif without if", ".endif\n", "t.s:1: Error: \".endif\" without \".if\"\n"),
    ok("ifdef of a referenced symbol; ifeqs and ifc",
       ".data\n.word r\n.ifdef r\n.byte 1\n.endif\n.ifndef r\n.byte 2\n.endif\n"
       '.ifeqs "a","b"\n.byte 3\n.endif\n.ifc a,a\n.byte 4\n.endif\n.ifnc a,b\n.byte 5\n.endif\n',
       sections={".data": "00 00 00 00 02 04 05 00"}, relocs=[(0, "R_NIOS2_VOD_RELOC32", "r")]),
]

# --- macros -------------------------------------------------------------------------------------------
SUM = ".data\n.macro sum a, b=2\n.word \\a+\\b\n.endm\n"
BAD_OBJECT = "t.s:%d: Warning: 1 error, 0 warnings, generating bad object file\n"
cases += [
    ok("macro arguments: defaults, positions and keywords", SUM + "sum 1\nsum 1, 5\nsum b=7, a=1\nsum 1, b=3\n",
       sections={".data": "03 00 00 00 06 00 00 00 08 00 00 00 04 00 00 00"}),
    msgs("positional after keyword", SUM + "sum b=3, 1\n",
         "t.s:5: Error: can't mix positional and keyword arguments\n"),
    msgs("too many arguments", SUM + "sum 1,2,3\n", "t.s:5: Error: too many positional arguments\n"),
    ok("the expansion counter", ".data\n.macro m\n.byte \\@\n.endm\nm\nm\n", sections={".data": "00 01"}),
    # Only a completed expansion moves the counter: a call stopped by its arguments or its body
    # leaves it, and .rept and .irp read it without moving it.
    *[msgs("the expansion counter after " + why, ".data\n.macro m a, b\n.byte \\@\n.endm\n"
           ".macro p\n.byte \\@\\(\n.endm\nm\n" + call + "\nm\n",
           "t.s:9: Error: %s\n" % why + BAD_OBJECT % 10, argv=["-Z"], sections={".data": "00 " + middle + "01"})
      for call, why, middle in [
          ("m 1, 2, 3", "too many positional arguments", ""),
          ("m c=1", "macro formal argument does not exist", ""),
          ("m a=1, 2", "can't mix positional and keyword arguments", ""),
          ("m a.b=1", "confusion in formal parameters", ""),
          ("p", "missplaced )", "01 "),
      ]],
    msgs("the expansion counter after a failed call in MRI mode",
         ".data\n.macro m a\n.byte \\@\n.endm\nm\nm c=1\nm\n",
         "t.s:6: Error: macro formal argument does not exist\n" + BAD_OBJECT % 7, argv=["-M", "-Z"],
         sections={".data": "00 01"}),
    msgs("the expansion counter through .irp, .rept and a failed .irp",
         ".data\n.macro m\n.byte \\@\n.endm\nm\n.irp x, 1, 2\n.byte \\@\n.endr\n"
         ".rept 2\nm\n.endr\n.irp\n.byte \\@\n.endr\nm\n",
         "t.s:12: Error: missing model parameter\n" + BAD_OBJECT % 15, argv=["-Z"],
         sections={".data": "00 01 01 01 02 03"}),
    ok("a macro replaces an instruction until purged",
       ".macro nop\n.byte 5\n.endm\nnop\n.purgem NOP\nnop\n.purgem nop\n.align 2\nnop\n",
       sections={".text": "05 05 00 00 3a 88 01 00"}),
    ok("exitm inside if", ".data\n.macro m\n.if 1\n.byte 1\n.exitm\n.endif\n.byte 2\n.endm\nm\n.byte 3\n",
       sections={".data": "01 03"}),
    msgs("a conditional left open by a macro", ".macro m\n.if 1\n.byte 1\n.endm\nm\n.endif\n",
         "t.s:5: Error: end of macro inside conditional\n"
         "t.s:5: Error: here is the start of the unterminated conditional\n"),
    msgs("exitm outside a macro drops nothing", ".data\n.exitm\n.byte 1\n",
         "t.s:2: Error: .exitm not in a macro\n"),
    msgs("a macro that calls itself", ".macro m\nm\n.endm\nm\n",
         "t.s:4: Fatal error: macros nested too deeply\n"),
    msgs("macro without endm", ".macro m\n.byte 1\n",
         "t.s:1: Error: unexpected end of file in macro definition\n"),
    # The name is the first name in the operand: what follows it is read as the formals, and a
    # parenthesis is not one.
    ok("a macro name ends before a parenthesis", ".macro m(a,b)\n.byte 1\n.endm\n.data\nm\n",
       sections={".data": "01"}),
    msgs("a parenthesis after the name holds no formals", ".macro m(a,b)\n.byte 1\n.endm\n.data\nm 2\n",
         "t.s:5: Error: too many positional arguments\n"),
    ok("a name of letters, digits, _ and $ with formals after a comma",
       ".macro $m_2,a\n.byte \\a\n.endm\n.data\n$m_2 7\n", sections={".data": "07"}),
    msgs(".macro without a name", ".macro\n.byte 1\n.endm\n.data\n.byte 2\n",
         "t.s:1: Error: missing macro name\n"),
    msgs(".macro with a comma for a name", ".macro ,a\n.endm\n", "t.s:1: Error: missing macro name\n"),
    ok("a nested macro is defined when the outer one runs",
       ".data\n.macro outer\n.macro inner\n.byte 6\n.endm\n.endm\nouter\ninner\n", sections={".data": "06"}),
    # A call's name is its name characters, as a definition's is: m.x calls m with ".x" first.
    ok("a dotted call passes the rest of its name as the first argument",
       ".data\n.macro m a, b\n.byte \\b\n.ifc \\a,.x\n.byte 0x11\n.endif\n.endm\nm.x 5\n",
       sections={".data": "05 11"}),
    msgs("a dotted macro name called as written", ".data\n.macro a.b\n.byte 1\n.endm\na.b\n",
         "t.s:5: Error: too many positional arguments\n"),
]

# --- dependency file ----------------------------------------------------------------------------------------


def file_is(name, want):
    def check(d):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return "%s not written" % name
        got = open(path).read()
        return None if got == want else "%s: expected %r, got %r" % (name, want, got)
    return check


LONG = "a" * 70 + ".s"
cases += [
    Case("dependency file", [K, "-I", "inc", "--MD", "t.d", "-o", "t.o", "t.s"],
         setup=files({"t.s": '.include "b.s"\n', "inc/b.s": ".byte 1\n"}),
         check=file_is("t.d", "t.o: inc/b.s t.s\n")),
    Case("dependency quoting and wrapping", [K, "--MD", "t.d", "-o", "t.o", "t.s"],
         setup=files({"t.s": '.include "a b.s"\n.include "x$y.s"\n.include "h#.s"\n.include "%s"\n' % LONG,
                      "a b.s": "", "x$y.s": "", "h#.s": "", LONG: ""}),
         check=file_is("t.d", "t.o: \\\n %s \\\n h\\#.s x$$y.s a\\ b.s t.s\n" % LONG)),
    Case("no dependency file after an error", [K, "--MD", "t.d", "-o", "t.o", "t.s"], status=1,
         setup=files({"t.s": ",\n"}), stderr=None,
         check=lambda d: "t.d written" if os.path.exists(os.path.join(d, "t.d")) else None),
    # A dependency file that cannot be written fails the run before the
    # object is put in place: the old object stays as it was.
    Case("an unwritable dependency file keeps the old object",
         [K, "--MD", "nodir/t.d", "-o", "t.o", "t.s"], status=1,
         setup=files({"t.s": ".byte 1\n", "t.o": "old object\n"}),
         stderr="t.s: Assembler messages:\nt.s:1: Warning: can't open `nodir/t.d' for writing\n",
         check=file_is("t.o", "old object\n")),
    Case("a file name with a newline is left out", [K, "--MD", "t.d", "-o", "t.o", "t.s"],
         setup=files({"t.s": '.appfile "x\\ny.s"\n'}),
         stderr="t.s: Assembler messages:\nt.s:1: Warning: file name `x\ny.s' left out of the dependency file\n",
         check=file_is("t.d", "t.o: t.s\n")),
]

# --- ELF directives ----------------------------------------------------------------------------------------
SHF_W, SHF_A, SHF_X = 1, 2, 4
cases += [
    ok("code section with flags and type", '.section .text.hot,"ax",@progbits\nnop\n',
       test=section_is(".text.hot", type=1, flags=SHF_A | SHF_X)),
    ok("mergeable strings", '.section .rodata.str1.1,"aMS",@progbits,1\n.asciz "x"\n',
       test=section_is(".rodata.str1.1", flags=0x32, entsize=1)),
    msgs("merge without entity size", '.section .rodata.m,"aM",@progbits\n',
         "t.s:1: Warning: entity size for SHF_MERGE not specified\n", status=0,
         test=section_is(".rodata.m", flags=SHF_A)),
    msgs("changed attributes of .data", '.section .data,"a"\n',
         "t.s:1: Warning: ignoring changed section attributes for .data\n", status=0,
         test=section_is(".data", flags=SHF_A | SHF_W)),
    ok("Solaris attribute form", "#NO_APP\n.section .foo,#alloc,#write\n.byte 1\n",
       test=section_is(".foo", flags=SHF_A | SHF_W)),
    ok("small data letter", '.section .s1,"aws"\n.byte 1\n', test=section_is(".s1", flags=0x10000003)),
    ok("previous returns to .text", ".section .x\n.previous\n.byte 1\n", sections={".text": "01"}),
    ok("pushsection and popsection", ".data\n.pushsection .bar\n.byte 1\n.popsection\n.byte 2\n",
       sections={".bar": "01", ".data": "02"}),
    msgs("popsection on an empty stack", ".popsection\n",
         "t.s:1: Warning: .popsection without corresponding .pushsection; ignored\n", status=0),
    ok("function type and size", ".type f, @function\nf: nop\nnop\n.size f, .-f\n",
       test=symbol_is("f", type=2, size=8)),
    msgs("unknown symbol type", ".type f, bogus\n", "t.s:1: Error: unrecognized symbol type \"bogus\"\n"),
    ok("common with alignment", ".comm buf, 64, 8\n",
       test=symbol_is("buf", bind=1, shndx=SHN_COMMON, size=64, value=8, type=1)),
    ok("a local common goes to .bss", ".local b\n.comm b, 16, 4\n",
       test=all_of(symbol_is("b", bind=0, section=".bss", size=16), section_is(".bss", size=16))),
    ok("an unused weak symbol is dropped", ".weak x\n", test=no_symbol("x")),
    ok("a used weak symbol stays weak", ".weak x\n.data\n.word x\n", test=symbol_is("x", bind=2)),
    ok("hidden visibility", ".globl h\n.hidden h\nh: nop\n", test=symbol_is("h", other=2)),
    msgs("section group", '.section .text.g,"axG",@progbits,grp,comdat\nnop\nnop\n',
         "t.s:1: Warning: setting incorrect section attributes for .text.g\n", status=0,
         test=all_of(section_is("grp", type=17, size=8), section_is(".text.g", size=8))),
    ok("versioned alias", "f: nop\n.symver f, f@VER_1\n", test=all_of(symbol_is("f"), symbol_is("f@VER_1"))),
    ok("version note and ident", '.version "1.0"\n.ident "x"\n',
       sections={".note": "04 00 00 00 00 00 00 00 01 00 00 00 31 2e 30 00", ".comment": "00 78 00"}),
]

# --- mended faults ---------------------------------------------------------------------------------------
cases += [
    # The alias is made while the symbols are finished: one made for the last
    # symbol was left out of that walk and kept the value 0.
    ok("a versioned alias of the last symbol has its value", "nop\n.globl f\nf: nop\n.symver f, f@VER_1\n",
       test=all_of(symbol_is("f", value=4, bind=1), symbol_is("f@VER_1", value=4, bind=1))),
    ok("a versioned alias named before its symbol is defined", "nop\n.symver f, f@VER_1\nf: nop\n",
       test=all_of(symbol_is("f", value=4), symbol_is("f@VER_1", value=4))),
    ok("LEB128 and org depending on each other settle", ".data\ns: .uleb128 L2-L1\nL1: .org s+129\nL2:\n",
       sections={".data": "ff 00" + " 00" * 127}),
    msgs("quad of a symbol", ".data\n.quad sym\n", "t.s:2: Error: relocation is not supported\n"),
    msgs("8byte of a symbol", ".data\n.8byte sym\n", "t.s:2: Error: relocation is not supported\n"),
    msgs("rva of a symbol", ".data\n.rva sym\n", "t.s:2: Error: relocation is not supported\n"),
    ok("a 16-bit difference is never expanded", ".data\na:\n.space 40000\nb:\n.short b-a\nc:\n",
       sections={".data": " 00" * 40000 + " 40 9c"}),
    Case("a 16-bit difference out of range", [K, "-o", "t.o", "t.s"], status=1, stderr=None,
         setup=files({"t.s": ".data\na:\n.space 70000\nb:\n.short b-a\n"}), check=check_object(absent=True)),
]

# --- MRI mode ----------------------------------------------------------------------------------------------
MRI_MACROS = (" .macro m a,b\n .byte a, NARG, ==a, ==b\n .endm\n"
              " .macro t a\n .byte a, NARG, \\2\n endm\n"
              " .macro q x\n LOCAL l1, l2\nl1: .byte \\0, &&x\nl2: .byte l2-l1\n endm\n"
              " .macro br a\n .ascii \"a\"\n .endm\n"
              " .data\n m 5\n t 5,7 the rest is a comment\n q.4 9\n q.6 8\n br <x,!>y>\n")
cases += [
    # Bare formals, NARG, == tests, \2 of an appended argument, the qualifier as \0, LOCAL labels
    # numbered per expansion, <> quoting with !, and an endm without its dot.
    ok("MRI macros", MRI_MACROS, argv=["-M"],
       sections={".data": "05 01 ff 00 05 02 07 04 09 02 06 08 02 00 78 2c 3e 79"},
       test=all_of(symbol_is("LL0001", value=7), symbol_is("LL0003", value=10))),
    ok(".mri switches the macro syntax", ".data\n.mri 1\n.macro m a\n.byte a\n.endm\nm 3\n.mri 0\n"
       ".macro n a\n.byte \\a\n.endm\nn 4\n", sections={".data": "03 00 04 00"}),
    # A formal right after a digit is substituted: the digit is no name.
    ok("an MRI formal after a digit", ".data\n.mri 1\n.macro mm x\n.byte 2x\n.endm\nmm 5\n.mri 0\n",
       sections={".data": "19 00"}),
    msgs("too many arguments outside MRI mode", ".macro t a\n.byte \\a\n.endm\nt 1,2\n",
         "t.s:4: Error: too many positional arguments\n"),
]

cases += [
    # Labels in a block are offsets into it: references relocate against the block; the block
    # becomes a common symbol of the laid-out size with the given alignment; a label on the
    # .common line stands for the block; a numbered block takes its number as the name.
    ok("MRI common block", " .common blk, 4\nx1: .space 4\nx2: .space 6\n .data\n.word x2\n.word x1\n"
       "lab: .common c2\n .space 2\n .data\n.word lab\n .common 12\n .space 8\n",
       argv=["-M"], sections={".data": "00 00 00 00 00 00 00 00 00 00 00 00"},
       relocs=[(0, "R_NIOS2_VOD_RELOC32", "blk+0x00000004"), (4, "R_NIOS2_VOD_RELOC32", "blk"),
               (8, "R_NIOS2_VOD_RELOC32", "c2")],
       test=all_of(symbol_is("blk", shndx=SHN_COMMON, size=10, value=4),
                   symbol_is("c2", shndx=SHN_COMMON, size=2), symbol_is("12", shndx=SHN_COMMON, size=8),
                   no_symbol("x1"), no_symbol("x2"), no_symbol("lab"))),
    msgs("MRI common block errors", ".data\nd: .word 0\n.mri 1\n .common d\n .common blk\n .space n\n"
         " .common c2\n .byte 1\n", "t.s:4: Error: symbol `d' is already defined\n"
         "t.s:6: Error: space allocation too complex in common section\n"
         "t.s:8: Error: attempt to allocate data in common section\n"),
    msgs("a global label in an MRI common block", " .globl x1\n .common blk\nx1: .space 2\n",
         "t.s:3: Error: x1: global symbols not supported in common sections\n", argv=["-M"]),
]

cases += [
    # Odd MRI data aligns the next statement to 2 bytes (its label moves along); more bytes,
    # .space, conditionals and .globl do not.  The section's size follows the alignment.
    ok("MRI odd data aligns what follows", " .data\n .byte 1\nl: .ascii \"b\"\n .byte 1\n .byte 2\n"
       " .half 4\n .space 1\n .if 1\n .endif\n .globl g\n .byte 7\n .byte 8\n", argv=["-M"],
       sections={".data": "01 00 62 01 02 00 04 00 00 07 08 00"}, test=symbol_is("l", value=2)),
    ok("odd data outside MRI mode", ".data\n.byte 1\nl: .ascii \"b\"\n", sections={".data": "01 62"},
       test=symbol_is("l", value=1)),
]



def no_undefined(*names):
    def test(e):
        bad = [s.name for s in e.symbols if s.name in names and s.shndx == 0]
        return ("undefined symbols %r" % bad) if bad else None
    return test


# --- start-up sections and symbol rules ---------------------------------------------------------------------
cases += [
    # The start-up sections are referred to through their local section symbols, as .section ones are.
    ok("references to .text, .data and .bss use their section symbols",
       ".data\nx: .word .data, .bss\n.text\nmovia r2, .data+8\n.word .text\n",
       relocs=[(0, "R_NIOS2_HIADJ16", ".data+0x00000008"), (4, "R_NIOS2_LO16", ".data+0x00000008"),
               (8, "R_NIOS2_VOD_RELOC32", ".text"),
               (0, "R_NIOS2_VOD_RELOC32", ".data"), (4, "R_NIOS2_VOD_RELOC32", ".bss")],
       test=no_undefined(".text", ".data", ".bss")),
    # An #APP block without #NO_APP runs to the end of its file and is assembled; in an included
    # file the rest of the including file follows it.
    ok("#APP block to the end of the file", "#NO_APP\n.data\n#APP\n .byte 1\n", sections={".data": "01"}),
    ok("#APP block to the end of an included file",
       "#NO_APP\n.data\n.include \"i.s\"\n.byte 3\n", extra={"i.s": "#NO_APP\n#APP\n .byte 7\n"},
       sections={".data": "07 03"}),
]


EH_FRAME = (".text\n.LFB0: nop\n nop\n.LCFI0: nop\n.LFE0:\n"
            '.section .eh_frame,"a"\n.Lframe1:\n .4byte .LECIE1-.LSCIE1\n.LSCIE1:\n ZERO\n .byte 1\n'
            ' .string ""\n .uleb128 0x4\n .sleb128 -4\n .byte 0x1f\n .byte 0xc\n .uleb128 27\n'
            " .uleb128 0\n .align 2\n.LECIE1:\n.LSFDE1:\n .4byte .LEFDE1-.LASFDE1\n.LASFDE1:\n"
            " .4byte .LASFDE1-.Lframe1\n .4byte .LFB0\n .4byte .LFE0-.LFB0\n .byte 0x4\n"
            " .4byte .LCFI0-.LFB0\n .byte 0xe\n .uleb128 8\n .align 2\n.LEFDE1:\n")


def sparse_file(path, size):
    with open(path, "wb") as f:
        f.truncate(size)


def listing_has(name, *texts):
    def check(d):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return "%s not written" % name
        got = open(path).read()
        missing = [t for t in texts if t not in got]
        return ("%s lacks %r" % (name, missing)) if missing else None
    return check


def all_checks(*checks):
    def check(d):
        return "; ".join(filter(None, (c(d) for c in checks))) or None
    return check


cases += [
    # Errors of the finishing passes are counted before the object is kept: no object, the listing
    # is still written and the status is 1.
    Case("unassigned file numbers found at the end", [K, "-a=l.txt", "-o", "t.o", "t.s"], status=1,
         setup=files({"t.s": '.file 3 "x.c"\n.loc 3 1\nnop\n'}),
         stderr="t.s: Assembler messages:\nt.s:3: Error: unassigned file number 1\n"
                "t.s:3: Error: unassigned file number 2\n",
         check=all_checks(check_object(absent=True), listing_has("l.txt", "   3 ???? 3A880100 \tnop\n"))),
    # Assignments: a section name on the right gives that section and value; a section symbol
    # itself is never assigned.
    ok("a symbol set to a section name", '.section .foo,"aw"\n.word 1\nx = .foo\n.data\n.word x\n',
       relocs=[(0, "R_NIOS2_VOD_RELOC32", ".foo")], test=symbol_is("x", section=".foo", value=0)),
    msgs("a section symbol is not set", '.section .foo\nbar = 1\n.equ .foo, bar\n.section foo,"a"\nfoo = 3\n',
         "t.s:3: Error: attempt to set value of section symbol\n"
         "t.s:5: Error: attempt to set value of section symbol\n"),
    # Dollar labels stay defined across other local labels and are referred to while defined.
    ok("a dollar label referred to while defined", ".data\n1$: .byte 3\n.word 1$\n2: .byte 4\n3$: .word 1$\n",
       sections={".data": "03 00 00 00 00 00 00 00 04 00 00 00 00 00 00 00"},
       relocs=[(4, "R_NIOS2_VOD_RELOC32", ".data"), (12, "R_NIOS2_VOD_RELOC32", ".data")]),
    msgs("a dollar label defined twice", ".data\n1$: .byte 3\n.L1: .byte 3\n1$: .byte 4\n",
         't.s:4: Fatal error: label "1$" redefined\n'),
    # Outside MRI mode a dot name is a directive or nothing; -M still calls such a macro.
    msgs("a macro named .foo outside MRI mode", ".macro .foo\n.byte 1\n.endm\n.data\n.foo\n",
         "t.s:5: Error: unknown pseudo-op: `.foo'\n"),
    ok("a macro named .foo in MRI mode", ".macro .foo\n.byte 1\n.endm\n.data\n.foo\n", argv=["-M"],
       sections={".data": "01"}),
    # A label on a .macro line names the macro and is undefined again: a following instruction does
    # not move it (this was an internal assertion).
    ok("an instruction after a labelled .macro", "lab: .macro m\n.byte 3\n.endm\nadd r2, r3, r4\n",
       sections={".text": "3a 88 05 19"}),
    msgs(".org backwards", ".data\n.org 4\n.org 2\n", "t.s:3: Error: attempt to .org/.space backwards? (-2)\n"),
    # .incbin of a directory or of a file too big for a section is an error naming the file.
    Case(".incbin of a directory", [K, "-o", "t.o", "t.s"], status=1,
         setup=lambda d: (files({"t.s": '.data\n.incbin "dir"\n'})(d), os.mkdir(os.path.join(d, "dir"))),
         stderr="t.s: Assembler messages:\nt.s:2: Error: can't read .incbin file `dir': Is a directory\n",
         check=check_object(absent=True)),
    Case(".incbin of a file of 4 GiB", [K, "-o", "t.o", "t.s"], status=1,
         setup=lambda d: (files({"t.s": '.data\n.incbin "big"\n'})(d), sparse_file(os.path.join(d, "big"), 1 << 32)),
         stderr="t.s: Assembler messages:\nt.s:2: Error: can't read .incbin file `big': file too big\n",
         check=check_object(absent=True)),
    # Nesting is bounded well inside the stack: one error for the statement, no crash.
    msgs("60,000 nested parentheses", ".data\n.long " + "(" * 60000 + "1" + ")" * 60000 + "\n",
         "t.s:2: Error: expression too deeply nested\nt.s:2: Warning: zero assumed for missing expression\n"),
    msgs("100,000 unary operators", ".data\n.long " + "~" * 100000 + "x\n",
         "t.s:2: Error: expression too deeply nested\nt.s:2: Warning: zero assumed for missing expression\n"),
    ok("a chain of 1999 equates", "".join("a%d = a%d + 1\n" % (i, i + 1) for i in range(1999))
       + "a1999 = 1\n.data\n.long a0\n", sections={".data": "d0 07 00 00"}),
    msgs("a chain of 200,000 equates", "".join("a%d = a%d + 1\n" % (i, i + 1) for i in range(200000))
         + "a200000 = 1\n.data\n.long a0\n",
         "t.s:200003: Error: symbol definition too deeply nested at `a2000'\n"),
    ok("999 nested parentheses", ".data\n.long " + "(" * 999 + "1" + ")" * 999 + "\n",
       sections={".data": "01 00 00 00"}),
    # A compiler-style .eh_frame: the CIE is read once it is complete (its code alignment factor
    # from .uleb128), and its id from .long 0 reads as the zeros it is; the FDE's advance of 8
    # bytes then shortens to the one byte 0x42.
] + [ok(".eh_frame advance shortened, CIE id from " + zero, EH_FRAME.replace("ZERO", zero),
        sections={".eh_frame": "0c000000 00000000 0100047c 1f0c1b00 10000000 14000000 00000000 0c000000"
                               " 420e0800"})
     for zero in (".4byte 0", ".long 0")] + [
    # Found by fuzzing: both ended in an internal abort or a crash.
    msgs("--gdwarf2 with file 1 unassigned", '.file 2 "a.c"\nnop\n',
         "t.s:2: Error: unassigned file number 1\n", argv=["--gdwarf2"]),
    msgs("--gdwarf2 and a statement in the absolute section", ".offset 3\nproc\n",
         "t.s:2: Error: unrecognised instruction proc\n", argv=["--gdwarf2"]),
]


def space_count_cases(seed, count):
    """Random .skip counts a*(e - s) + b over their own size and k bytes
    after, against exact arithmetic: the count is c = a*(size + k) + b, so
    with a > 1 a size that equals it exists only when c starts at 0; a count
    that starts negative is ignored; any other grows past every size, and
    large multipliers wrap at 32 bits long before the passes end."""
    import random
    rng = random.Random(seed)
    made = []
    for i in range(count):
        a = rng.choice([2, 3, 4, 5, 16, 0x10000, 0x40000000])
        k = rng.randint(0, 5)
        b = rng.choice([-a * k, rng.randint(-60, 60)])
        if b < -2**31:  # the source's constants are 32-bit
            b = rng.randint(-60, 60)
        source = ".data\ns: .skip %d*(e - s) + (%d)\n%se:\n" % (
            a, b, ".byte %s\n" % ", ".join(["1"] * k) if k else "")
        start = a * k + b
        name = "random .skip count %d: %d*(size + %d) + (%d)" % (i, a, k, b)
        argv = [K, "-o", "t.o", "t.s"]
        if start < 0:
            made.append(Case(name, argv, setup=files({"t.s": source}),
                             stderr="t.s: Assembler messages:\nt.s:2: Warning: .space or .fill "
                                    "with negative value, ignored\n",
                             check=check_object(test=symbol_is("e", value=k)),
                             timeout=SETTLE_HANG_GUARD))
        elif start == 0:
            made.append(Case(name, argv, setup=files({"t.s": source}),
                             check=check_object(test=symbol_is("e", value=k)),
                             timeout=SETTLE_HANG_GUARD))
        else:
            made.append(Case(name, argv, setup=files({"t.s": source}), status=1,
                             stderr="t.s: Assembler messages:\nt.s:2: Error: .space or .fill "
                                    "size does not settle\n",
                             check=check_object(absent=True), timeout=SETTLE_HANG_GUARD))
    return made


cases += space_count_cases(69, 60)

run_table(cases)
