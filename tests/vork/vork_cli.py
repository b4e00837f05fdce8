"""vork's command line, banners, option errors and script errors, end to end."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
BANNER_V = "ORVEL vork version 2.15\n  Supported emulations:\n   nios2elf\n"
SEPARATOR = "=" * 50


def files(**texts):
    """A setup writing each name=text pair into the case directory."""
    def setup(d):
        open(os.path.join(d, "e.ld"), "w").close()
        for name, text in texts.items():
            with open(os.path.join(d, name.replace("_", ".")), "w") as fh:
                fh.write(text)
    return setup


def no_file_made(tmp):
    extra = sorted(set(os.listdir(tmp)) - {"e.ld", "t.ld", "m.mri", "v.map", "bad.ld"})
    return "files made: %s" % extra if extra else None


NOTICE = ("Copyright 2004 the ORVEL kit developers.\n"
          "This is free software without any warranty; see the kit's README for its terms.\n")


def fails(name, argv, message, setup=None):
    return Case(name, ["vork"] + argv, env=ENV, setup=setup or files(),
                stderr="vork: " + message + "\n", status=1, check=no_file_made)


def help_case():
    def check(tmp):
        text = open(os.path.join(tmp, "out.txt")).read()
        wanted_rows = [
            "  -a KEYWORD" + " " * 18 + "Shared library control for HP/UX compatibility\n",
            "  -EB" + " " * 25 + "Link big-endian objects\n",
            "  --defsym SYMBOL=EXPRESSION  Define a symbol\n",
            "  --unique [=SECTION]" + " " * 9 + "Don't merge input [SECTION | orphan] sections\n",
            "  -A ARCH, --architecture ARCH\n" + " " * 30 + "Set architecture\n",
            "  --unresolved-symbols=<method>\n" + " " * 30 + "How to handle unresolved symbols.",
        ]
        if not text.startswith("Usage: vork [options] file...\nOptions:\n"):
            return "bad head:\n" + text[:200]
        for row in wanted_rows:
            if row not in text:
                return "missing row %r" % row
        for hidden in ["noinhibit_exec", "sort_common", "dll-verbose"]:
            if hidden in text:
                return "%s is shown" % hidden
        tail = ("vork: supported targets: elf32-littlenios2 elf32-little elf32-big srec "
                "symbolsrec tekhex binary ihex\nvork: supported emulations: nios2elf\n"
                "vork: emulation specific options:\n  no emulation specific options.\n\n"
                "Report bugs to ")
        if tail not in text or not text.endswith("\n") or text.count("Report bugs to") != 1:
            return "bad tail:\n" + text[-400:]
        return None
    return Case("--help: table rows, columns and the tail", ["sh", "-c", "vork --help > out.txt"],
                env=ENV, status=0, check=check)


cases = [
    # Banners and help: status 0.
    Case("--version: banner and the kit's notice", ["vork", "--version"], env=ENV,
         stdout="ORVEL vork version 2.15\n" + NOTICE),
    Case("-V with an empty script: banner with emulations, status 0",
         ["vork", "-V", "-T", "e.ld"], env=ENV, setup=files(), stdout=BANNER_V),
    Case("-m ovorknios2elf selects nios2elf", ["vork", "-m", "ovorknios2elf", "-V", "-T", "e.ld"],
         env=ENV, setup=files(), stdout=BANNER_V),
    Case("-mips3 is ignored", ["vork", "-mips3", "-V", "-T", "e.ld"], env=ENV, setup=files(),
         stdout=BANNER_V),
    Case("-v alone: banner, status 0", ["vork", "-v"], env=ENV,
         stdout="ORVEL vork version 2.15\n"),
    Case("--target-help", ["vork", "--target-help"], env=ENV,
         stdout="  no emulation specific options.\n"),
    help_case(),
    Case("--verbose prints the external script between separators",
         ["vork", "-T", "t.ld", "--verbose"], env=ENV, setup=files(t_ld="SECTIONS { }\n"),
         stdout=BANNER_V + "using external linker script:\n" + SEPARATOR +
         "\nSECTIONS { }\n\n" + SEPARATOR + "\n"),
    Case("--defsym with blanks warns twice and is accepted",
         ["vork", "--defsym", "a = 1", "-V", "-T", "e.ld"], env=ENV, setup=files(),
         stdout=BANNER_V,
         stderr="vork:--defsym a = 1: ignoring invalid character ` ' in expression\n" * 2),
    Case("an invalid character in a script is a warning",
         ["vork", "-v", "-T", "t.ld"], env=ENV, setup=files(t_ld="SECTIONS { .text : { @ } }\n"),
         stdout="ORVEL vork version 2.15\n",
         stderr="vork:t.ld:1: ignoring invalid character `@' in script\n"),

    # Option errors: the message, status 1, nothing made.
    Case("alone: no input files", ["vork"], env=ENV, stderr="vork: no input files\n", status=1),
    Case("-m foo lists the emulations", ["vork", "-m", "foo", "a.o"], env=ENV,
         stderr="vork: unrecognised emulation mode: foo\nSupported emulations: nios2elf\n",
         status=1),
    fails("-m without an argument", ["-m"], "missing argument to -m"),
    fails("-shared", ["-shared"], "-shared not supported"),
    fails("-G before a file name means --shared", ["-G", "x.o"], "-shared not supported"),
    fails("-pie", ["-pie"], "-pie not supported"),
    fails("glued -rpath,dir", ["-rpath,dir"], "bad -rpath option"),
    fails("--section-start without =", ["--section-start=.text"],
          'invalid argument to option "--section-start"'),
    fails("--section-start without address", ["--section-start=.text="],
          'missing argument(s) to option "--section-start"'),
    fails("--section-start without section", ["--section-start==1000"],
          'missing argument(s) to option "--section-start"'),
    fails("-Ttext with a bad hex number", ["-Ttext", "10g"], "invalid hex number `10g'"),
    fails("-a with an unknown keyword", ["-a", "foo"], "unrecognized -a option `foo'"),
    fails("-assert with an unknown keyword", ["-assert", "x"], "unrecognized -assert option `x'"),
    fails("-G with garbage after the number", ["-G", "8x", "-T", "e.ld"], "invalid number `8x'"),
    fails("--unresolved-symbols=bogus", ["--unresolved-symbols=bogus"],
          "bad --unresolved-symbols option: bogus"),
    fails("-) before -(", ["-)"], "group ended before it began (--help for usage)"),
    fails("-( -( nests", ["-(", "-("], "may not nest groups (--help for usage)"),
    fails("-r with --gc-sections", ["-r", "--gc-sections", "-T", "e.ld"],
          "--gc-sections and -r may not be used together"),
    fails("-r with --relax", ["-r", "--relax", "-T", "e.ld"],
          "--relax and -r may not be used together"),
    fails("-F without -shared", ["-F", "x", "-T", "e.ld"], "-F may not be used without -shared"),
    fails("-f without -shared", ["-f", "x", "-T", "e.ld"], "-f may not be used without -shared"),
    fails("unknown option", ["--frobnicate"],
          "unrecognized option '--frobnicate'\nvork: use the --help option for usage information"),
    fails("-l as the last argument", ["-l"],
          "unrecognized option '-l'\nvork: use the --help option for usage information"),
    fails("missing -T script", ["-T", "nosuch.ld"],
          "cannot open linker script file nosuch.ld: No such file or directory"),
    Case("unknown demangling style", ["vork", "--demangle=klingon"], env=ENV,
         stderr="vork: unknown demangling style `klingon'", status=1),

    # Scripts: the exact position of each error.
    fails("-T with an empty SECTIONS and no input", ["-T", "t.ld"], "no input files",
          setup=files(t_ld="SECTIONS { }\n")),
    Case("a parse error names file and line", ["vork", "-T", "bad.ld"], env=ENV,
         setup=files(bad_ld="SECTIONS\n{\n  .text : { *(.text) } )\n}\n"),
         stderr="vork:bad.ld:3: parse error\n", status=1),
    Case("a file including itself", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="INCLUDE t.ld\n"), stderr=":includes nested too deeply\n", status=1),
    fails("an unterminated comment", ["-T", "t.ld"], "EOF in comment", setup=files(t_ld="/* x")),
    Case("MRI: the line after an empty line is counted",
         ["vork", "-c", "m.mri"], env=ENV, setup=files(m_mri="\nSECT .text 0x1000 0x2000\n"),
         stderr="vork:m.mri:2: parse error in MRI style script\n", status=1),
    Case("MRI: a comment line is counted as well",
         ["vork", "-c", "m.mri"], env=ENV, setup=files(m_mri="# c\n\nSECT .text 1 2\n"),
         stderr="vork:m.mri:3: parse error in MRI style script\n", status=1),
    fails("MRI: an unknown keyword", ["-c", "m.mri"],
          "unrecognised keyword in MRI style script 'FOO'", setup=files(m_mri="FOO\n")),
    fails("MRI: FORMAT is case-sensitive", ["-c", "m.mri"], "unknown format type s",
          setup=files(m_mri="FORMAT s\n")),
    Case("version script syntax error", ["vork", "--version-script", "v.map"], env=ENV,
         setup=files(v_map="{ global foo; };"),
         stderr="vork:v.map:1: parse error in VERSION script\n", status=1),
    Case("--defsym: a star is skipped, then two numbers in a row",
         ["vork", "--defsym", "a=1+2*3", "-T", "e.ld"], env=ENV, setup=files(),
         stderr="vork:--defsym a=1+2*3: ignoring invalid character `*' in expression\n"
                "vork:--defsym a=1+2*3: parse error\n", status=1),
    Case("division by zero while parsing", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="x = 7 / 0;\n"), stderr="t.ld:1 / by zero\n", status=1),
    Case("remainder by zero while parsing", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="x = 7 % 0;\n"), stderr="t.ld:1 % by zero\n", status=1),
    Case("the most negative number divided by -1 does not trap", ["vork", "-v", "-T", "t.ld"],
         env=ENV, setup=files(t_ld="x = 0x80000000 / -1;\ny = 0x80000000 % -1;\n"),
         stdout="ORVEL vork version 2.15\n"),
    Case("100000 nested parentheses overflow the parser", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="x = " + "(" * 100000 + "1" + ")" * 100000 + ";\n"),
         stderr="vork:t.ld:1: parser stack overflow\n", status=1),
    Case("2000 nested parentheses parse", ["vork", "-v", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="x = " + "(" * 2000 + "1" + ")" * 2000 + ";\n"),
         stdout="ORVEL vork version 2.15\n"),
    Case("top-level ASSERT(x, msg) is a parse error", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="ASSERT(x, msg)\n"), stderr="vork:t.ld:1: parse error\n", status=1),
    Case(".text: is one name", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="SECTIONS { .text: { } }\n"), stderr="vork:t.ld:1: parse error\n",
         status=1),
    Case("PHDRS errors go on parsing and fail the link", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="PHDRS\n{\n x PT_FOO ;\n y 1 FLAGS ;\n}\n"),
         stderr="vork:t.ld:3: unknown phdr type `PT_FOO' (try integer literal)\n"
                "vork:t.ld:4: PHDRS syntax error at `FLAGS'\nvork: no input files\n", status=1),
    Case("a non-constant MEMORY origin is fatal", ["vork", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="MEMORY { rom : ORIGIN = x, LENGTH = 1 }\n"),
         stderr="t.ld:1 nonconstant expression for origin\n", status=1),
    Case("a full script parses", ["vork", "-v", "-T", "t.ld"], env=ENV,
         setup=files(t_ld="""/* everything at once */
MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 4K ram (!x) : o = 0x1000, l = 1M }
OUTPUT_FORMAT("elf32-littlenios2", "elf32-littlenios2", "elf32-littlenios2")
OUTPUT_ARCH(nios2)
ENTRY(_start)
SEARCH_DIR(/lib)
SECTIONS
{
  PROVIDE (__executable_start = 0x0); . = 0x0;
  .text 0x100 : AT(0x200) { KEEP(*(.init)) *(.text .text.*) SORT(*)(.x) [ .a .b ] *.o(.y)
     . = ALIGN(4); LONG(1) FILL(0x90) } >rom =0x90
  .data : { *(.data) CONSTRUCTORS } >ram AT>rom :text
  GROUP : { .g1 : { *(.g1) } }
  /DISCARD/ : { *(.comment) }
  _end = DEFINED(_end) ? _end : . ;
}
VERSION { V1 { global: foo; local: *; }; }
NOCROSSREFS(.text .data)
"""), stdout="ORVEL vork version 2.15\n"),
]

if __name__ == "__main__":
    run_table(cases)
