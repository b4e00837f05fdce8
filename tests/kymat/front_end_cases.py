"""kymat: command line, messages, preprocessor and input failures (runs that
end before an object is written)."""
import os

from kite2e import Case, blank_free, make_device, run_table
import elfread

K = "{bin}/kymat"

TARGET_HELP = ("\tNIOS2 options:\n"
               "  -relax-all\t\treplace all branch and call instructions with jmp and callr sequences\n"
               "  -relax-section\treplace identified out of range branches with jmp sequences (default)\n"
               "  -no-relax\t\t\tdo not replace any branches or calls\n")


def files(texts):
    def setup(d):
        for name, text in texts.items():
            mode = "wb" if isinstance(text, bytes) else "w"
            with open(os.path.join(d, name), mode) as f:
                f.write(text)
    return setup


def with_full(setup):
    """The setup, and a full device node of the case's own named "full"."""
    def both(d):
        setup(d)
        make_device(d, "full", 7)
    return both


def absent(*names):
    def check(d):
        for name in names:
            if os.path.exists(os.path.join(d, name)):
                return "%s exists" % name
        return None
    return check


def data_is(obj, want):
    def check(d):
        path = os.path.join(d, obj)
        if not os.path.exists(path):
            return "%s not written" % obj
        s = elfread.read(path).section(".data")
        got = s.data.hex() if s else None
        return None if got == want else ".data: expected %s, got %s" % (want, got)
    return check


def symbol_at(obj, name, section, value):
    def check(d):
        e = elfread.read(os.path.join(d, obj))
        sym = e.symbol(name)
        if sym is None:
            return "no symbol %s" % name
        got = (e.section_name(sym.shndx), sym.value)
        return None if got == (section, value) else "%s: %r, expected %r" % (name, got, (section, value))
    return check


def untouched(texts):
    def check(d):
        for name, text in texts.items():
            path = os.path.join(d, name)
            if not os.path.exists(path) or open(path).read() != text:
                return "%s was changed or removed" % path
        return None
    return check


def help_text(d):
    text = open(os.path.join(d, "help.txt")).read()
    problems = []
    if not text.startswith("Usage: {0} [option...] [asmfile...]\nOptions:\n"
                           "  -a[sub-option...]\t  turn on listings\n".format(K.replace("{bin}", blank_free(BIN)))):
        problems.append("usage head: %r" % text[:120])
    for row in ["  --defsym SYM=VAL        define symbol SYM to given value\n",
                "  --itbl INSTTBL          extend instruction set to include instructions\n"
                + " " * 26 + "matching the specifications defined in file INSTTBL\n",
                " " * 22 + "\t  c      omit false conditionals\n",
                "  -W  --no-warn           suppress warnings\n"]:
        if row not in text:
            problems.append("missing row %r" % row)
    tail = TARGET_HELP + "\nReport bugs to "
    if tail not in text or not text.endswith("\n") or text.index(tail) + len(tail) < len(text) - 200:
        problems.append("tail: %r" % text[-300:])
    return "; ".join(problems) or None


BIN = ""
for i, arg in enumerate(os.sys.argv):
    if arg == "--bin":
        BIN = os.sys.argv[i + 1]

HEAD = "Assembler messages:\n"

run_table([
    # Texts.
    Case("target help", [K, "--target-help"], stdout=TARGET_HELP),
    Case("target help with one dash", [K, "-target-help"], stdout=TARGET_HELP),
    Case("configuration dump", [K, "--dump-config"],
         stderr="alias = nios2-linux-uclibc\ncanonical = nios2-unknown-linux-uclibc\n"
                "cpu-type = nios2\nxof-target = elf32-littlenios2\n"),
    Case("usage text", ["sh", "-c", K + " --help > help.txt"], check=help_text),

    # Messages under one heading.
    Case("unknown directive and junk", [K, "t.s", "-o", "t.o"],
         setup=files({"t.s": ".bogus\n,\n"}), status=1,
         stderr="t.s: Assembler messages:\nt.s:1: Error: unknown pseudo-op: `.bogus'\n"
                "t.s:2: Error: junk at end of line, first unrecognized character is `,'\n",
         check=absent("t.o")),
    Case("standard input is named in messages", [K, "-o", "s.o"], stdin=",\n", status=1,
         stderr="{standard input}: Assembler messages:\n"
                "{standard input}:1: Error: junk at end of line, first unrecognized character is `,'\n",
         check=absent("s.o")),
    Case("a lone dash is standard input", [K, "-o", "s.o", "-"], stdin="\n,\n", status=1,
         stderr="{standard input}: Assembler messages:\n"
                "{standard input}:2: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("directive names are lower-cased; ignored directives are silent",
         [K, "c.s", "-o", "c.o"], status=1,
         setup=files({"c.s": ".CFI_STARTPROC\n.this_tcdrive_requires_the_orvel_assembler\n.EXTERN x\n"}),
         stderr="c.s: Assembler messages:\nc.s:1: Error: unknown pseudo-op: `.cfi_startproc'\n"),
    Case("junk character that is not printable", [K, "j.s"], status=1,
         setup=files({"j.s": b"\x01\n"}),
         stderr="j.s: Assembler messages:\n"
                "j.s:1: Error: junk at end of line, first unrecognized character valued 0x1\n"),
    Case("label keeps its case, the next statement is read", [K, "l.s"], status=1,
         setup=files({"l.s": "Lab: ,\n"}),
         stderr="l.s: Assembler messages:\n"
                "l.s:1: Error: junk at end of line, first unrecognized character is `,'\n"),

    # Preprocessor, end to end.
    Case("C comment keeps line numbers", [K, "m.s", "-o", "m.o"], status=1,
         setup=files({"m.s": "/* a\nb */\n,\n"}),
         stderr="m.s: Assembler messages:\n"
                "m.s:3: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("a line longer than the input block", [K, "long.s", "-o", "l.o"], status=1,
         setup=files({"long.s": "x" * 70000 + ":\n,\n"}),
         stderr="long.s: Assembler messages:\n"
                "long.s:2: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("a long line without the preprocessor", [K, "-f", "long.s", "-o", "l.o"], status=1,
         setup=files({"long.s": "y" * 100000 + ":\n\n,\n"}),
         stderr="long.s: Assembler messages:\n"
                "long.s:3: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("line marker with a file name on the first line", [K, "h.s"], status=1,
         setup=files({"h.s": "#25 \"f.s\"\n,\n"}),
         stderr="f.s: Assembler messages:\n"
                "f.s:25: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("line marker on the first line of a file that is not preprocessed",
         [K, "-f", "h.s"], status=1, setup=files({"h.s": "#x\n,\n"}),
         stderr="h.s: Assembler messages:\n"
                "h.s:2: Error: unrecognised instruction x\n"
                "h.s:3: Error: junk at end of line, first unrecognized character is `,'\n"),

    # The first line decides about preprocessing.
    Case("#NO_APP turns the preprocessor off", [K, "n.s"], status=1,
         setup=files({"n.s": "#NO_APP\n/* c */\n"}),
         stderr="n.s: Assembler messages:\n"
                "n.s:2: Error: junk at end of line, first unrecognized character is `/'\n"),
    Case("#NO_APP followed by a tab", [K, "n.s"], status=1,
         setup=files({"n.s": "#NO_APP\t\n/* c */\n"}),
         stderr="n.s: Assembler messages:\n"
                "n.s:2: Error: junk at end of line, first unrecognized character is `/'\n"),
    Case("#NO_APP followed by a letter is a comment", [K, "n.s"], status=1,
         setup=files({"n.s": "#NO_APPx\n/* c */\n,\n"}),
         stderr="n.s: Assembler messages:\n"
                "n.s:3: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("#APP turns the preprocessor on under -f", [K, "-f", "a.s"], status=1,
         setup=files({"a.s": "#APP\n/* c */\n,\n"}),
         stderr="a.s: Assembler messages:\n"
                "a.s:3: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("an #APP block is preprocessed", [K, "app.s"], status=1,
         setup=files({"app.s": "#NO_APP\nlab:\n#APP\n  # comment\n  ,  \n#NO_APP\n,\n"}),
         stderr="app.s: Assembler messages:\n"
                "app.s:4: Error: junk at end of line, first unrecognized character is `,'\n"
                "app.s:5: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case("separators make empty statements", [K, "sc.s"], status=1,
         setup=files({"sc.s": " ;;\n,\n"}),
         stderr="sc.s: Assembler messages:\n"
                "sc.s:2: Error: junk at end of line, first unrecognized character is `,'\n"),
    Case(".end stops reading the file", [K, "end.s"],
         setup=files({"end.s": "a: .end\n,\n"})),
    # What the preprocessor has read of the file beyond .end is not part of the next file: the
    # rest of the block (line markers make more text than they take), or the end of the input
    # met as the output block filled.
    Case(".end before text the preprocessor has read", [K, "a.s", "b.s", "-o", "t.o"],
         setup=files({"a.s": ".data\n.byte 1\n.end\n" + "#25\n" * 5000 + ".byte 2\n", "b.s": ".byte 3,\n"}),
         stderr="b.s: Assembler messages:\nb.s:1: Warning: zero assumed for missing expression\n",
         check=data_is("t.o", "010300")),
    Case(".end before the end of a full block", [K, "a.s", "b.s", "-o", "t.o"],
         setup=files({"a.s": ".data\n.byte 1\n.end\n" + "\n" * 32740 + " .byte 'a", "b.s": ".byte 3,\n"}),
         stderr="b.s: Assembler messages:\nb.s:1: Warning: zero assumed for missing expression\n",
         check=data_is("t.o", "010300")),

    # .end in an expansion or an included file ends the file given on the
    # command line: the rest of the expansion and of the including file are
    # not read, and the next file is, at its own lines.
    Case(".end in a macro expansion stops its file", [K, "-o", "t.o", "m.s", "e2.s"],
         setup=files({"m.s": ".data\n.macro m\n.byte 7\n.end\n.byte 8\n.endm\nm\n.byte 9\n",
                      "e2.s": ".data\n.byte 5,\n"}),
         stderr="e2.s: Assembler messages:\ne2.s:2: Warning: zero assumed for missing expression\n",
         check=data_is("t.o", "070500")),
    Case(".end in a repetition stops its file", [K, "-o", "t.o", "r.s", "e2.s"],
         setup=files({"r.s": ".data\n.rept 3\n.byte 6\n.end\n.endr\n.byte 9\n",
                      "e2.s": ".data\n.byte 5,\n"}),
         stderr="e2.s: Assembler messages:\ne2.s:2: Warning: zero assumed for missing expression\n",
         check=data_is("t.o", "060500")),
    Case(".end in an included file stops the including file", [K, "-o", "t.o", "em.s", "e2.s"],
         setup=files({"em.s": '.data\n.byte 1\n.include "e.s"\n.byte 4\n',
                      "e.s": ".byte 2\n.end\n.byte 3\n", "e2.s": ".data\n.byte 5,\n"}),
         stderr="e2.s: Assembler messages:\ne2.s:2: Warning: zero assumed for missing expression\n",
         check=data_is("t.o", "01020500")),
    Case(".end in a macro expanded in an included file", [K, "-o", "t.o", "em.s", "e2.s"],
         setup=files({"em.s": '.data\n.macro m\n.byte 7\n.end\n.endm\n.byte 1\n.include "e.s"\n.byte 4\n',
                      "e.s": ".byte 2\nm\n.byte 3\n", "e2.s": ".data\n.byte 5,\n"}),
         stderr="e2.s: Assembler messages:\ne2.s:2: Warning: zero assumed for missing expression\n",
         check=data_is("t.o", "0102070500")),

    # Partial last line and warning switches.
    Case("partial line is completed by the preprocessor", [K, "p.s", "-o", "p.o"], status=1,
         setup=files({"p.s": "x:\n,"}),
         stderr="p.s: Assembler messages:\n"
                "p.s:0: Warning: end of file not at end of a line; newline inserted\n"
                "p.s:2: Error: junk at end of line, first unrecognized character is `,'\n",
         check=absent("p.o")),
    # The same when the file's last byte ends the preprocessor's output block
    # (32 KiB of output): the line is still completed, not dropped.
    Case("partial line that ends a full block", [K, "p.s", "-o", "p.o"], status=1,
         setup=files({"p.s": "nop\n" * 8191 + "nopx"}),
         stderr="p.s: Assembler messages:\n"
                "p.s:8191: Warning: end of file not at end of a line; newline inserted\n"
                "p.s:8192: Error: unrecognised instruction nopx\n",
         check=absent("p.o")),
    # The same inside a construct, the line read after all the file's other
    # lines (input_end_cases.py ends every construct at the boundaries).
    Case("character constant that ends a full block", [K, "x.s", "-o", "x.o"],
         setup=files({"x.s": "\n" * 32752 + " .data\n .byte 'a"}),
         stderr="x.s: Assembler messages:\n"
                "x.s:32753: Warning: end of file not at end of a line; newline inserted\n",
         check=data_is("x.o", "61")),
    Case("character constant one byte before a full block", [K, "x.s", "-o", "x.o"],
         setup=files({"x.s": "\n" * 32751 + " .data\n .byte 'a"}),
         stderr="x.s: Assembler messages:\n"
                "x.s:0: Warning: end of file not at end of a line; newline inserted\n",
         check=data_is("x.o", "61")),
    Case("backslash in a string one byte before a full block", [K, "x.s", "-o", "x.o"],
         setup=files({"x.s": "\n" * 32748 + ' .data\n .ascii "ab\\'}),
         stderr="x.s: Assembler messages:\n"
                "x.s:0: Warning: end of file in string; '\"' inserted\n"
                "x.s:32749: Warning: end of file in string; inserted '\"'\n",
         check=data_is("x.o", "616222")),
    Case("fatal warnings", [K, "-f", "--fatal-warnings", "p.s", "-o", "p.o"], status=1,
         setup=files({"p.s": "x:\n,"}),
         stderr="p.s: Assembler messages:\np.s:1: Warning: partial line at end of file ignored\n"
                "p.s:1: Error: 1 warnings, treating warnings as errors\n",
         check=absent("p.o")),

    # Symbols.
    Case("defsym then a label of the same name", [K, "--defsym", "X=1", "d.s", "-o", "d.o"],
         status=1, setup=files({"d.s": "X:\n"}),
         stderr="d.s: Assembler messages:\nd.s:1: Error: symbol `X' is already defined\n"),

    # An equate to an undefined symbol has the value 0: a label of its name
    # defines it here, whatever the equate's expression.
    Case("an equate to an undefined symbol then a label of its name",
         [K, "q.s", "-o", "q.o"], setup=files({"q.s": ".text\nq = ext\nq: nop\n"}),
         check=symbol_at("q.o", "q", ".text", 0)),
    Case("an equate to an undefined symbol plus 4 then a label of its name",
         [K, "q.s", "-o", "q.o"], setup=files({"q.s": ".text\nnop\nq = ext + 4\nq: nop\n"}),
         check=symbol_at("q.o", "q", ".text", 4)),
] + [
    # A missing string is reported and the conditional still opens: its
    # block is skipped and its .endif closes it.
    Case(".ifeqs with the %s string missing" % which, [K, "-Z", "s.s", "-o", "s.o"], status=1,
         setup=files({"s.s": ".data\n%s\n.byte 1\n.byte 2\n.endif\n.byte 3\n" % line}),
         stderr="s.s: Assembler messages:\ns.s:2: Error: missing string\n"
                "s.s:6: Warning: 1 error, 0 warnings, generating bad object file\n",
         check=data_is("s.o", "03"))
    for which, line in [("second", '.ifeqs "a", b'), ("first", '.ifeqs , "b"'),
                        ("only", ".ifeqs")]
] + [
    # Option errors and the output file.
    Case("standard output as object", [K, "-o", "-", "e.s"], status=1,
         setup=files({"e.s": "", "-": "keep\n"}),
         stderr=HEAD + "Fatal error: can't open a xof on stdout -\n", check=untouched({"-": "keep\n"})),
    Case("emulation", [K, "--emulation", "x"], status=1, setup=files({"a.out": "old\n"}),
         stderr=HEAD + "Fatal error: emulations not handled in this configuration\n",
         check=untouched({"a.out": "old\n"})),
    Case("defsym without a value", [K, "--defsym", "X"], status=1, setup=files({"a.out": "old\n"}),
         stderr=HEAD + "Fatal error: bad defsym; format is --defsym name=value\n",
         check=untouched({"a.out": "old\n"})),
] + [
    # A value past the target's 32 bits is refused, not cut; negative ones fit.
    Case("defsym of " + value, [K, "--defsym", "a=" + value, "-o", "d.o", "d.s"], status=1,
         setup=files({"d.s": ".data\n.word a\n", "d.o": "old\n"}),
         stderr=HEAD + "Fatal error: --defsym a=%s: value does not fit in 32 bits\n" % value,
         check=untouched({"d.o": "old\n"}))
    for value in ["0x123456789", "4294967296", "-2147483649", "99999999999999999999999"]
] + [
    Case("defsym of the widest values", [K, "--defsym", "a=4294967295", "--defsym", "b=-2147483648",
                                         "-o", "d.o", "d.s"],
         setup=files({"d.s": ".data\n.word a, b\n"}), check=data_is("d.o", "ffffffff00000080")),
    Case("bad listing letter", [K, "-aq"], status=1, setup=files({"a.out": "old\n"}),
         stderr=HEAD + "Fatal error: invalid listing option `q'\n", check=untouched({"a.out": "old\n"})),
    Case("instruction table", [K, "--itbl", "t.tbl"], status=1,
         stderr=HEAD + "Fatal error: failed to read instruction table t.tbl\n\n"),
    Case("unknown option", [K, "--bogus-option"], status=1,
         stderr=K + ": unrecognized option '--bogus-option'\n"),
    # There is no -g: with one dash it abbreviates three long options.
    Case("-g is ambiguous", [K, "-g", "e.s"], status=1, setup=files({"e.s": ""}),
         stderr=K + ": option '-g' is ambiguous; possibilities: '-gstabs' '-gstabs+' '-gdwarf2'\n",
         check=absent("a.out")),
    Case("one-dash debugging option", [K, "-gdwarf2", "e.s", "-o", "e.o"], setup=files({"e.s": ""})),
    Case("output in a missing directory", [K, "-o", "nodir/t.o", "e.s"], status=1,
         setup=files({"e.s": ""}),
         stderr=HEAD + "FATAL: can't create nodir/t.o: No such file or directory\n"),
    # A failed close names the file, then the reason on a line of its own; a failed write of
    # section bytes gives the system's reason.
    Case("output that cannot be closed", [K, "-o", "full", "e.s"], status=1,
         setup=with_full(files({"e.s": ""})), needs_root=True,
         stderr="full: No space left on device\ne.s: Assembler messages:\n"
                "e.s:0: FATAL: can't close full\n: No space left on device\n"),
    Case("output that cannot be written", [K, "-o", "full", "n.s"], status=1,
         setup=with_full(files({"n.s": "nop\n"})), needs_root=True,
         stderr="full: No space left on device\nFATAL: Can't write full: No space left on device\n"),

    # Inputs that cannot be read are errors.
    Case("missing input", [K, "-o", "t.o", "missing.s"], status=1,
         stderr=HEAD + "Can't open missing.s for reading: No such file or directory\n",
         check=absent("t.o")),
    Case("directory as input", ["sh", "-c", "mkdir d.s && " + K + " -o t.o d.s"], status=1,
         stderr=HEAD + "Can't open d.s for reading: Is a directory\n", check=absent("t.o")),
])
