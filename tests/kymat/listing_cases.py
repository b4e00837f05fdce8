"""kymat -a: listings with addresses, bytes, continuation lines, page
headers, messages and the symbol table."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402

K = "{bin}/kymat"


def files(texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return setup


HEAD = "KYMAT LISTING t.s \t\t\tpage %d\n\n\n"
NO_SYMBOLS = "NO DEFINED SYMBOLS\n\nNO UNDEFINED SYMBOLS\n"
SYMBOL_PAGE = "\f" + HEAD % 2 + NO_SYMBOLS
NOP = "\tnop\n"
FLOATS = "\t.float 1.0, 2.0, 3.0\n"
FLOAT_LINES = ("   1 0000 0000803F \t\t.float 1.0, 2.0, 3.0\n"
               "   1      00000040\n"
               "   1      00004040\n")
MACROS = "\t.macro n\n\tnop\n\t.endm\n\t.macro m a\n\tnop\n\t.word \\a\n\tn\n\t.endm\n"
MACRO_LINES = "".join("%4d              \t%s\n" % (i + 1, line)
                      for i, line in enumerate(MACROS.splitlines()))


def file_text(name, expected):
    def check(d):
        try:
            with open(os.path.join(d, name)) as f:
                got = f.read()
        except OSError as err:
            return str(err)
        return None if got == expected else "%s holds %r" % (name, got)
    return check


def width_refused(option, value):
    return Case("%s %s is refused" % (option, value), [K, option, value, "-a", "-o", "t.o", "t.s"],
                setup=files({"t.s": NOP}),
                stderr="Assembler messages:\nFatal error: invalid value `%s' for %s\n"
                       % (value, option), status=1)


def written_message(name, text, listing, stderr, status=1):
    """A row whose message comes while the object is written; the source's
    first line is a section directive."""
    return Case("-al: " + name, [K, "-al", "-o", "t.o", "t.s"], setup=files({"t.s": text}),
                stdout=HEAD % 1 + "   1              \t" + text.splitlines(True)[0] + listing,
                stderr="t.s: Assembler messages:\n" + stderr, status=status)


def listed(*rows):
    """The first page of a listing: rows of (line, "address bytes" or None, text)."""
    out = HEAD % 1
    for line, data, text in rows:
        if data:
            address, hexdigits = data.split(" ", 1)
            out += "%4d %s %-9s\t%s\n" % (line, address, hexdigits, text)
        else:
            out += "%4d              \t%s\n" % (line, text)
    return out


cases = [
    Case("-a: header, address, bytes and symbol table", [K, "-a", "-o", "t.o", "t.s"],
         setup=files({"t.s": NOP + "\t.float 1.0\n"}),
         stdout=HEAD % 1 + "   1 0000 3A880100 \t\tnop\n   2 0004 0000803F \t\t.float 1.0\n"
         + SYMBOL_PAGE),
    Case("-a on a data word", [K, "-a", "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.data\n\t.word 0x12345678\n"}),
         stdout=HEAD % 1 + "   1              \t\t.data\n   2 0000 78563412 \t\t.word 0x12345678\n"
         + SYMBOL_PAGE),
    Case("nine bytes: two continuation lines", [K, "-al", "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.byte 1,2,3,4,5,6,7,8,9\n"}),
         stdout=HEAD % 1 + "   1 0000 01020304 \t\t.byte 1,2,3,4,5,6,7,8,9\n"
                           "   1      05060708\n   1      09\n"),
    Case("continuation lines", [K, "-a", "-o", "t.o", "t.s"], setup=files({"t.s": FLOATS}),
         stdout=HEAD % 1 + FLOAT_LINES + SYMBOL_PAGE),
    Case("--listing-cont-lines 1", [K, "-a", "--listing-cont-lines", "1", "-o", "t.o", "t.s"],
         setup=files({"t.s": FLOATS}),
         stdout=HEAD % 1 + "".join(FLOAT_LINES.splitlines(True)[:2]) + SYMBOL_PAGE),
    Case("--listing-lhs-width 2", [K, "-al", "--listing-lhs-width", "2", "-o", "t.o", "t.s"],
         setup=files({"t.s": FLOATS}),
         stdout=HEAD % 1 + "   1 0000 0000803F 00000040 \t\t.float 1.0, 2.0, 3.0\n"
                           "   1      00004040 \n"),
    Case(".nolist hides lines up to .list, which shows", [K, "-al", "-o", "t.o", "t.s"],
         setup=files({"t.s": NOP + "\t.nolist\n" + NOP + NOP + "\t.list\n" + NOP}),
         stdout=HEAD % 1 + "   1 0000 3A880100 \t\tnop\n"
                           "   5              \t\t.list\n"
                           "   6 000c 3A880100 \t\tnop\n"),
    Case("-ac hides a false conditional block", [K, "-alc", "-o", "t.o", "t.s"],
         setup=files({"t.s": NOP + "\t.if 0\n" + NOP + NOP + "\t.endif\n" + NOP}),
         stdout=HEAD % 1 + "   1 0000 3A880100 \t\tnop\n"
                           "   2              \t\t.if 0\n"
                           "   5              \t\t.endif\n"
                           "   6 0004 3A880100 \t\tnop\n"),
] + [
    # Only the frame that starts ignoring stops the listing: a true one before it, or the
    # true branch before a false .else, does not keep it going.
    Case("-ac hides the false part after a true " + opener, [K, "-alc", "-o", "t.o", "t.s"],
         setup=files({"t.s": "d:\t.data\n\t%s\n\t.byte 1\n\t.else\n\t.byte 5\n\t.endif\n\t.byte 7\n" % opener}),
         stdout=listed((1, None, "d:\t.data"), (2, None, "\t" + opener), (3, "0000 01", "\t.byte 1"),
                       (4, None, "\t.else"), (6, None, "\t.endif"), (7, "0001 07", "\t.byte 7")))
    for opener in [".if 1", ".ifdef d", ".ifndef u", ".ifc a,a", '.ifeqs "a","a"']
] + [
    Case("-ac hides a false .if after a true one", [K, "-alc", "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.data\n\t.if 1\n\t.byte 1\n\t.endif\n\t.if 0\n\t.byte 5\n\t.endif\n\t.byte 7\n"}),
         stdout=listed((1, None, "\t.data"), (2, None, "\t.if 1"), (3, "0000 01", "\t.byte 1"),
                       (4, None, "\t.endif"), (5, None, "\t.if 0"), (7, None, "\t.endif"),
                       (8, "0001 07", "\t.byte 7"))),
    Case("-am lists each expanded line, marked with its depth", [K, "-alm", "-o", "t.o", "t.s"],
         setup=files({"t.s": MACROS + "\tm 5\n" + NOP}),
         stdout=HEAD % 1 + MACRO_LINES
         + "   9              \t\tm 5\n"
           "   9 0000 3A880100 \t> nop\n"
           "   9 0004 05000000 \t> .word 5\n"
           "   9              \t> n\n"
           "   9 0008 3A880100 \t>> nop\n"
           "  10 000c 3A880100 \t\tnop\n"),
    Case("-am lists each copy of .rept and .irp as its body", [K, "-alm", "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.data\n\t.rept 2\n\t.byte 2\n\t.endr\n\t.irp x,3,4\n\t.byte \\x\n\t.endr\n\t.byte 9\n"}),
         stdout=listed((1, None, "\t.data"), (2, None, "\t.rept 2"), (2, "0000 02", "> .byte 2"),
                       (2, "0001 02", "> .byte 2"), (3, None, "\t.byte 2"), (4, None, "\t.endr"),
                       (5, None, "\t.irp x,3,4"), (5, "0002 03", "> .byte 3"), (5, "0003 04", "> .byte 4"),
                       (6, None, "\t.byte \\x"), (7, None, "\t.endr"), (8, "0004 09", "\t.byte 9"))),
    Case("without -am an expansion stays on its calling line", [K, "-al", "-o", "t.o", "t.s"],
         setup=files({"t.s": MACROS + "\tm 5\n" + NOP}),
         stdout=HEAD % 1 + MACRO_LINES
         + "   9 0000 3A880100 \t\tm 5\n"
           "   9      05000000\n"
           "   9      3A880100\n"
           "  10 000c 3A880100 \t\tnop\n"),
    Case("-aln: no header and no form feed", [K, "-aln", "-o", "t.o", "t.s"],
         setup=files({"t.s": NOP}), stdout="   1 0000 3A880100 \t\tnop\n"),
    Case("-an alone lists nothing", [K, "-an", "-o", "t.o", "t.s"], setup=files({"t.s": NOP})),
    Case(".title and .sbttl in the page header", [K, "-al", "-o", "t.o", "t.s"],
         setup=files({"t.s": '\t.title "Main"\n\t.sbttl "Part one"\n' + NOP}),
         stdout="KYMAT LISTING t.s \t\t\tpage 1\nMain\nPart one\n"
                "   1              \t\t.title \"Main\"\n"
                "   2              \t\t.sbttl \"Part one\"\n"
                "   3 0000 3A880100 \t\tnop\n"),
    Case(".psize 2000 and an error line", [K, "-al", "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.psize 2000\n" + NOP + ",\n"}),
         stdout="   1              \t\t.psize 2000\n"
                "****  Warning:strange paper height, set to no form\n"
                "   2 ???? 3A880100 \t\tnop\n"
                "   3              \t,\n"
                "****  Error:junk at end of line, first unrecognized character is `,'\n",
         stderr="t.s: Assembler messages:\n"
                "t.s:1: Warning: strange paper height, set to no form\n"
                "t.s:3: Error: junk at end of line, first unrecognized character is `,'\n",
         status=1),
    # A message is its record's: the lines a record catches up before its own (a macro
    # definition, a repeated block, a false conditional, an included file's start) carry none.
    Case("-al: messages after lines read without records", [K, "-al", "-o", "t.o", "t.s"],
         setup=files({"t.s": ".data\n.macro m a\n.byte \\a\n.endm\nm b=1\n.rept 1\n.byte 1\n.endr\n"
                             ".bogus\n.irp x, 2\n.byte \\x\n.endr\n.space -1\n.if 0\n.byte 1\n.endif\n"
                             ".bogus\n.include \"i.s\"\n.byte 3\n",
                      "i.s": ".macro n\n.endm\n.bogus\n"}),
         stdout=HEAD % 1 + "   1              \t.data\n   2              \t.macro m a\n"
                "   3              \t.byte \\a\n   4              \t.endm\n   5              \tm b=1\n"
                "****  Error:macro formal argument does not exist\n"
                "   6              \t.rept 1\n   7              \t.byte 1\n   8 ???? 01       \t.endr\n"
                "   9              \t.bogus\n****  Error:unknown pseudo-op: `.bogus'\n"
                "  10              \t.irp x, 2\n  11              \t.byte \\x\n  12 ???? 02       \t.endr\n"
                "  13              \t.space -1\n****  Warning:.space repeat count is zero, ignored\n"
                "  14              \t.if 0\n  15              \t.byte 1\n  16              \t.endif\n"
                "  17              \t.bogus\n****  Error:unknown pseudo-op: `.bogus'\n"
                "  18              \t.include \"i.s\"\n   1              \t.macro n\n"
                "   2              \t.endm\n   3              \t.bogus\n"
                "****  Error:unknown pseudo-op: `.bogus'\n  19 ???? 03       \t.byte 3\n",
         stderr="t.s: Assembler messages:\nt.s:5: Error: macro formal argument does not exist\n"
                "t.s:9: Error: unknown pseudo-op: `.bogus'\n"
                "t.s:13: Warning: .space repeat count is zero, ignored\n"
                "t.s:17: Error: unknown pseudo-op: `.bogus'\ni.s:3: Error: unknown pseudo-op: `.bogus'\n",
         status=1),
    # Messages of the object writer come after the last line was read: they
    # go on the last record, before its continuation lines.
    written_message("fixup out of range",
                    "\t.text\n" + NOP + "\taddi r2,r2,70000\n\t.long 0x1\n",
                    "   2 ???? 3A880100 \t\tnop\n"
                    "   3 ???? 045C8410 \t\taddi r2,r2,70000\n"
                    "   4 ???? 01000000 \t\t.long 0x1\n"
                    "****  Error:immediate value 70000 out of range -32768 to 32767\n",
                    "t.s:3: Error: immediate value 70000 out of range -32768 to 32767\n"),
    written_message(".space with a negative value",
                    "\t.data\n\t.byte 1\n\t.space n\n\t.long 2\nn = -4\n",
                    "   2 0000 01       \t\t.byte 1\n"
                    "   3              \t\t.space n\n"
                    "   4 0001 00000002 \t\t.long 2\n"
                    "   4      000000\n"
                    "   5              \tn = -4\n"
                    "****  Warning:.space or .fill with negative value, ignored\n",
                    "t.s:3: Warning: .space or .fill with negative value, ignored\n", status=0),
    written_message("alignment padding", "\t.data\n\t.byte 1\n\t.balignw 4, 0x1234\n\t.long 2\n",
                    "   2 ???? 01       \t\t.byte 1\n"
                    "   3 ???? 3412     \t\t.balignw 4, 0x1234\n"
                    "   4 ???? 00020000 \t\t.long 2\n"
                    "****  Error:alignment padding (3 bytes) not a multiple of 2\n"
                    "   4      00\n",
                    "t.s:3: Error: alignment padding (3 bytes) not a multiple of 2\n" * 2),
    # The branch grows to a jump while the section is relaxed.
    written_message(".org moved backwards by relaxation",
                    "\t.text\n\tbeq r2,r3,far\n\t.org 4\n\t.skip 40000\nfar:\n",
                    listing="   2 ???? 1E03C010 \t\tbeq r2,r3,far\n"
                            "   2      34004000\n   2      14004008\n   2      3A680008\n"
                            "   3              \t\t.org 4\n"
                            "   4 ???? 00000000 \t\t.skip 40000\n"
                            + "   4      00000000\n" * 4
                            + "   5              \tfar:\n"
                            "****  Error:attempt to move .org backwards\n",
                    stderr="t.s:3: Error: attempt to move .org backwards\n"),
    Case("symbols with their lines", [K, "-as", "-o", "t.o", "t.s"],
         setup=files({"t.s": "main:\tnop\n\tcall ext\n"}),
         stdout=HEAD % 1 + "DEFINED SYMBOLS\n"
                           "                 t.s:1      .text:00000000 main\n\n"
                           "UNDEFINED SYMBOLS\next\n"),
    Case("-alh: high-level source before the .loc line", [K, "-alh", "-o", "t.o", "t.s"],
         setup=files({"t.s": '\t.file 1 "h.c"\n\t.loc 1 2\n' + NOP, "h.c": "int a;\nint b;\n"}),
         stdout=HEAD % 1 + "   1              \t\t.file 1 \"h.c\"\n"
                           "   1:h.c           **** int a;\n"
                           "   2:h.c           **** int b;\n"
                           "   2              \t\t.loc 1 2\n"
                           "   3 0000 3A880100 \t\tnop\n"),
    # A stabs line record names only the line: the file of the last N_SO/N_SOL record stays current.
    Case("-alh: high-level source from a stabs line record", [K, "-alh", "-o", "t.o", "t.s"],
         setup=files({"t.s": '\t.stabs "h.c",100,0,0,0\n\t.stabn 68,0,2,0\n' + NOP,
                      "h.c": "int a;\nint b;\nint c;\n"}),
         stdout=HEAD % 1 + "   1              \t\t.stabs \"h.c\",100,0,0,0\n"
                           "   1:h.c           **** int a;\n"
                           "   2:h.c           **** int b;\n"
                           "   2              \t\t.stabn 68,0,2,0\n"
                           "   3 0000 3A880100 \t\tnop\n"),
    Case("-a=FILE writes the listing there", [K, "-aln=out.lst", "-o", "t.o", "t.s"],
         setup=files({"t.s": NOP}), check=file_text("out.lst", "   1 0000 3A880100 \t\tnop\n")),
    Case("an unwritable list file falls back to standard output",
         ["sh", "-c", K + " -aln=nodir/out.lst -o t.o t.s 2>discard.err"],
         setup=files({"t.s": NOP}), stdout="   1 0000 3A880100 \t\tnop\n"),
    # A list file that is one of the files the run reads is not opened: it
    # is kept, and the listing goes to standard output as for any list file
    # that cannot be opened.
    Case("a list file the source includes falls back to standard output",
         [K, "-aln=inc.s", "-o", "m.o", "m.s"],
         setup=files({"m.s": '\t.data\n\t.include "inc.s"\n\t.byte 2\n', "inc.s": "\t.byte 0x11\n"}),
         stdout="   1              \t\t.data\n"
                '   2              \t\t.include "inc.s"\n'
                "   1 0000 11       \t\t.byte 0x11\n"
                "   3 0001 02       \t\t.byte 2\n",
         stderr="m.s: Assembler messages:\n"
                "m.s:3: can't open list file: inc.s: Device or resource busy\n",
         check=lambda d: file_text("inc.s", "\t.byte 0x11\n")(d) or
         (None if os.path.getsize(os.path.join(d, "m.o")) else "m.o is empty")),
    Case("a list file the source reads with .incbin falls back to standard output",
         [K, "-aln=b.dat", "-o", "m.o", "m.s"],
         setup=files({"m.s": '\t.data\n\t.incbin "b.dat"\n', "b.dat": "AB"}),
         stdout="   1              \t\t.data\n"
                '   2 0000 4142     \t\t.incbin "b.dat"\n',
         stderr="m.s: Assembler messages:\n"
                "m.s:2: can't open list file: b.dat: Device or resource busy\n",
         check=lambda d: file_text("b.dat", "AB")(d)),
    Case("standard input lines are kept", ["sh", "-c", "printf '\\tnop\\n' | " + K + " -aln -o t.o"],
         stdout="   1 0000 3A880100 \tnop\n"),
    # Control characters of the text (a tab in a string) are left out.
    Case("standard input lines without control characters", [K, "-aln", "-o", "t.o"],
         stdin='\t.data\n\t.ascii "a\tb\x7f"\n',
         stdout="   1              \t.data\n"
                '   2 0000 6109627F \t.ascii "ab"\n'),
    # A symbol .set, .equ or .equiv makes is listed with its line; one made by "=" is not.
    Case("symbols set by directives with their lines", [K, "-as", "-o", "t.o", "setl.s"],
         setup=files({"setl.s": ".data\n.set s1, 5\n.equ s2, 6\n.equiv s3, 7\ns4 = 8\n"}),
         stdout="KYMAT LISTING setl.s \t\t\tpage 1\n\n\nDEFINED SYMBOLS\n"
                "              setl.s:2      *ABS*:00000005 s1\n"
                "              setl.s:3      *ABS*:00000006 s2\n"
                "              setl.s:4      *ABS*:00000007 s3\n"
                "                            *ABS*:00000008 s4\n\nNO UNDEFINED SYMBOLS\n"),
    # Set to an expression of labels, by any of the three: listed with the line too.
    Case("symbols set to expressions with their lines", [K, "-as", "-o", "t.o", "setx.s"],
         setup=files({"setx.s": ".text\nlab: nop\nlab2: nop\n.set a, lab+2\n.equ b, lab2 - lab\n"
                                ".equiv c, lab + 1\n"}),
         stdout="KYMAT LISTING setx.s \t\t\tpage 1\n\n\nDEFINED SYMBOLS\n"
                "              setx.s:2      .text:00000000 lab\n"
                "              setx.s:3      .text:00000004 lab2\n"
                "              setx.s:4      .text:00000002 a\n"
                "              setx.s:5      *ABS*:00000004 b\n"
                "              setx.s:6      .text:00000001 c\n\nNO UNDEFINED SYMBOLS\n"),
    # A pipe or a FIFO named as the input cannot be read again: its lines are
    # kept as read, and the listing never waits on the FIFO for a writer.
    Case("a pipe named as the input keeps its lines",
         ["sh", "-c", "printf '\\tnop\\n\\t.byte 1\\n' | " + K + " -aln -o t.o /dev/stdin"],
         stdout="   1 0000 3A880100 \tnop\n   2 0004 01000000 \t.byte 1\n"),
    Case("a FIFO named as the input keeps its lines",
         ["sh", "-c", "mkfifo p.fifo && { printf '\\tnop\\n' > p.fifo & } && " + K +
          " -aln -o t.o p.fifo"], stdout="   1 0000 3A880100 \tnop\n", timeout=20),
    # A line marker naming a file that cannot be read again (gone, or a FIFO):
    # its lines print empty, each with its bytes.
] + [Case("a line marker naming %s: empty lines with their bytes" % what,
          ["sh", "-c", make + K + " -aln -o t.o t.s"],
          setup=files({"t.s": '# 1 "%s"\n\t.data\n\t.byte 1\n\t.byte 2, 3\n' % name}),
          stdout="   1              \t# 1 \"%s\"\n   2              \t\t.data\n"
                 "   1              \t\n   2 0000 01       \t\n   3 0001 0203     \t\n" % name,
          timeout=20)
     for what, name, make in (("a file that is not there", "gone.s", ""),
                              ("a FIFO", "m.fifo", "mkfifo m.fifo && "))] + [
    width_refused("--listing-rhs-width", "0"),
    width_refused("--listing-lhs-width", "-1"),
    width_refused("--listing-cont-lines", "-1"),
    width_refused("--listing-lhs-width2", "x"),
]

run_table(cases)
