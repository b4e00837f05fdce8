"""vork's built-in scripts and links, end to end."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
SEPARATOR = "=" * 50
VERBOSE_HEAD = ("ORVEL vork version 2.15\n  Supported emulations:\n   nios2elf\n"
                "using internal linker script:\n" + SEPARATOR + "\n")

SCRIPT_FIRST_LINES = [
    ([], "/* Default linker script, for normal executables */"),
    (["-r"], "/* Script for vork -r: link without relocation */"),
    (["-Ur"], "/* Script for vork -Ur: link w/out relocation, do create constructors */"),
    (["-n"], "/* Script for -n: mix text and data on same page */"),
    (["-N"], "/* Script for -N: mix text and data on same page; don't align data */"),
    (["-r", "-N"], "/* Script for vork -r: link without relocation */"),
]


def script_case(options, first_line):
    def check(tmp):
        text = open(os.path.join(tmp, "out.txt")).read()
        if not text.startswith(VERBOSE_HEAD + first_line + "\n"):
            return "wrong head: %r" % text[:400]
        if not text.endswith("}\n\n" + SEPARATOR + "\n"):
            return "wrong tail: %r" % text[-200:]
        body = text[len(VERBOSE_HEAD):]
        relocatable = options[:1] in (["-r"], ["-Ur"])
        # The -r scripts set no symbols, search no directory, take plain
        # section names and place everything but .eh_frame_hdr at 0.
        for marker in ["PROVIDE", "SEARCH_DIR", "_gp", ".gnu.linkonce.t.", "/DISCARD/",
                       "\n  .ctors ", "EXCLUDE_FILE"]:
            if (marker in body) == relocatable:
                return "%s %s" % (marker, "present" if relocatable else "missing")
        if relocatable and "  .text            0 :" not in body:
            return ".text not at 0 in the -r script"
        if relocatable and ".eh_frame_hdr    :" not in body:
            return ".eh_frame_hdr placed in the -r script"
        constructors = "SORT(CONSTRUCTORS)" in body
        if constructors == (options[:1] == ["-r"]):
            return "SORT(CONSTRUCTORS) %s" % ("present" if constructors else "missing")
        return None
    name = "--verbose %s prints its built-in script" % (" ".join(options) or "alone")
    return Case(name, ["sh", "-c", "vork --verbose %s > out.txt" % " ".join(options)],
                env=ENV, check=check)


cases = [script_case(options, line) for options, line in SCRIPT_FIRST_LINES]
cases += [
    Case("-v: the banner only", ["vork", "-v"], env=ENV, stdout="ORVEL vork version 2.15\n"),
    Case("no inputs with the built-in script", ["vork"], env=ENV,
         stderr="vork: no input files\n", status=1),
]


def files(**texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name.replace("_", ".")), "w") as fh:
                fh.write(text)
    return setup


def nothing_written(tmp):
    made = sorted(set(os.listdir(tmp)) - {"junk.txt", "x.ld"})
    return "files made: %s" % made if made else None


# Inputs that are not found or not objects; no output is left behind.
cases += [
    Case(name, ["vork"] + argv, env=ENV, setup=setup, stderr=stderr, status=1,
         check=nothing_written)
    for name, argv, setup, stderr in [
        ("a missing library", ["-lnothere"], None, "vork: cannot find -lnothere\n"),
        ("a missing input", ["missing.o"], None,
         "vork: missing.o: No such file: No such file or directory\n"),
        ("a text file is read as a script", ["junk.txt"], files(junk_txt="hello world\n"),
         "vork:junk.txt: file format not recognized; treating as linker script\n"
         "vork:junk.txt:1: parse error\n"),
        ("a script that names itself as an input stops", ["x.ld"],
         files(x_ld="INPUT(x.ld)\n"), "vork: x.ld: the script names itself as an input\n"),
    ]
]


def library_scripts(d):
    os.mkdir(os.path.join(d, "a"))
    os.mkdir(os.path.join(d, "b"))
    with open(os.path.join(d, "a", "libfoo.a"), "w") as fh:
        fh.write('OUTPUT_FORMAT("elf32-little")\n')
    with open(os.path.join(d, "b", "libfoo.a"), "w") as fh:
        fh.write('OUTPUT_FORMAT("elf32-big", "elf32-littlenios2", "elf32-littlenios2")\n')


# A library that is a script for another output format is skipped; with
# three names the byte order picks the one that counts.
cases += [
    Case("library scripts for other formats are skipped", ["vork", "-L", "a", "-L", "b", "-lfoo"],
         env=ENV, setup=library_scripts, status=1,
         stderr="vork: skipping incompatible a/libfoo.a when searching for -lfoo\n"
                "vork: skipping incompatible b/libfoo.a when searching for -lfoo\n"
                "vork: cannot find -lfoo\n"),
    Case("-EL takes the little-endian name of a library script",
         ["sh", "-c", "vork -EL --verbose -o p -L a -L b -lfoo 2>&1 | grep -a libfoo"],
         env=ENV, setup=library_scripts,
         stdout="attempt to open a/libfoo.a succeeded\n"
                "opened script file a/libfoo.a\n"
                "vork: skipping incompatible a/libfoo.a when searching for -lfoo\n"
                "attempt to open b/libfoo.a succeeded\n"
                "opened script file b/libfoo.a\n"
                "opened script file b/libfoo.a\n"),
]

# A script that names only .text: the debugging sections become orphans, and
# they sit at 0 so that their section-relative offsets stay offsets and the
# line tables still answer.
ORPHAN_SOURCE = (".text\n.global _start\n_start: call a\nbr _start\n"
                 ".global a\na: ret\nnop\n")
cases += [
    Case("unallocated orphan sections sit at 0",
         ["sh", "-c", "kymat --gdwarf2 -o t.o t.s && vork -T t.ld -o t.exe t.o && "
                      "peekel -h t.exe | awk '/ .debug_/ {print $2, $4}' && "
                      "pcwhere -f -e t.exe 0x1008 | sed 's,.*/,,'"],
         env=ENV, setup=files(t_s=ORPHAN_SOURCE, t_ld="SECTIONS { .text 0x1000 : { *(.text) } }\n"),
         stdout=".debug_line 00000000\n.debug_info 00000000\n.debug_abbrev 00000000\n"
                ".debug_aranges 00000000\na\nt.s:6\n"),
]

if __name__ == "__main__":
    run_table(cases)
