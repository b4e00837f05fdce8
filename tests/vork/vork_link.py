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


# The default script after its first line, less the whole-line comments.
DEFAULT_SCRIPT_BODY = (
    'OUTPUT_FORMAT("elf32-littlenios2", "elf32-littlenios2",\n'
    '\t      "elf32-littlenios2")\n'
    "OUTPUT_ARCH(nios2)\n"
    "ENTRY(_start)\n"
    'SEARCH_DIR("/opt/nios2/nios2-linux-uclibc/lib");\n'
    "SECTIONS\n"
    "{\n"
    "  PROVIDE (__executable_start = 0x0); . = 0x0;\n"
    "  .interp         : { *(.interp) }\n"
    "  .hash           : { *(.hash) }\n"
    "  .dynsym         : { *(.dynsym) }\n"
    "  .dynstr         : { *(.dynstr) }\n"
    "  .gnu.version    : { *(.gnu.version) }\n"
    "  .gnu.version_d  : { *(.gnu.version_d) }\n"
    "  .gnu.version_r  : { *(.gnu.version_r) }\n"
    "  .rel.init       : { *(.rel.init) }\n"
    "  .rela.init      : { *(.rela.init) }\n"
    "  .rel.text       : { *(.rel.text .rel.text.* .rel.gnu.linkonce.t.*) }\n"
    "  .rela.text      : { *(.rela.text .rela.text.* .rela.gnu.linkonce.t.*) }\n"
    "  .rel.fini       : { *(.rel.fini) }\n"
    "  .rela.fini      : { *(.rela.fini) }\n"
    "  .rel.rodata     : { *(.rel.rodata .rel.rodata.* .rel.gnu.linkonce.r.*) }\n"
    "  .rela.rodata    : { *(.rela.rodata .rela.rodata.* .rela.gnu.linkonce.r.*) }\n"
    "  .rel.data       : { *(.rel.data .rel.data.* .rel.gnu.linkonce.d.*) }\n"
    "  .rela.data      : { *(.rela.data .rela.data.* .rela.gnu.linkonce.d.*) }\n"
    "  .rel.tdata\t  : { *(.rel.tdata .rel.tdata.* .rel.gnu.linkonce.td.*) }\n"
    "  .rela.tdata\t  : { *(.rela.tdata .rela.tdata.* .rela.gnu.linkonce.td.*) }\n"
    "  .rel.tbss\t  : { *(.rel.tbss .rel.tbss.* .rel.gnu.linkonce.tb.*) }\n"
    "  .rela.tbss\t  : { *(.rela.tbss .rela.tbss.* .rela.gnu.linkonce.tb.*) }\n"
    "  .rel.ctors      : { *(.rel.ctors) }\n"
    "  .rela.ctors     : { *(.rela.ctors) }\n"
    "  .rel.dtors      : { *(.rel.dtors) }\n"
    "  .rela.dtors     : { *(.rela.dtors) }\n"
    "  .rel.got        : { *(.rel.got) }\n"
    "  .rela.got       : { *(.rela.got) }\n"
    "  .rel.sdata      : { *(.rel.sdata .rel.sdata.* .rel.gnu.linkonce.s.*) }\n"
    "  .rela.sdata     : { *(.rela.sdata .rela.sdata.* .rela.gnu.linkonce.s.*) }\n"
    "  .rel.sbss       : { *(.rel.sbss .rel.sbss.* .rel.gnu.linkonce.sb.*) }\n"
    "  .rela.sbss      : { *(.rela.sbss .rela.sbss.* .rela.gnu.linkonce.sb.*) }\n"
    "  .rel.sdata2     : { *(.rel.sdata2 .rel.sdata2.* .rel.gnu.linkonce.s2.*) }\n"
    "  .rela.sdata2    : { *(.rela.sdata2 .rela.sdata2.* .rela.gnu.linkonce.s2.*) }\n"
    "  .rel.sbss2      : { *(.rel.sbss2 .rel.sbss2.* .rel.gnu.linkonce.sb2.*) }\n"
    "  .rela.sbss2     : { *(.rela.sbss2 .rela.sbss2.* .rela.gnu.linkonce.sb2.*) }\n"
    "  .rel.bss        : { *(.rel.bss .rel.bss.* .rel.gnu.linkonce.b.*) }\n"
    "  .rela.bss       : { *(.rela.bss .rela.bss.* .rela.gnu.linkonce.b.*) }\n"
    "  .rel.plt        : { *(.rel.plt) }\n"
    "  .rela.plt       : { *(.rela.plt) }\n"
    "  .init           :\n"
    "  {\n"
    "    KEEP (*(.init))\n"
    "  } =0x0001883a\n"
    "  .plt            : { *(.plt) }\n"
    "  .text           :\n"
    "  {\n"
    "    *(.text .stub .text.* .gnu.linkonce.t.*)\n"
    "    *(.gnu.warning)\n"
    "  } =0x0001883a\n"
    "  .fini           :\n"
    "  {\n"
    "    KEEP (*(.fini))\n"
    "  } =0x0001883a\n"
    "  PROVIDE (__etext = .);\n"
    "  PROVIDE (_etext = .);\n"
    "  PROVIDE (etext = .);\n"
    "  .rodata         : { *(.rodata .rodata.* .gnu.linkonce.r.*) }\n"
    "  .rodata1        : { *(.rodata1) }\n"
    "  .sdata2         : { *(.sdata2 .sdata2.* .gnu.linkonce.s2.*) }\n"
    "  .sbss2          : { *(.sbss2 .sbss2.* .gnu.linkonce.sb2.*) }\n"
    "  .eh_frame_hdr : { *(.eh_frame_hdr) }\n"
    "  . = .;\n"
    "  . = ALIGN(32 / 8);\n"
    "  PROVIDE (__preinit_array_start = .);\n"
    "  .preinit_array     : { *(.preinit_array) }\n"
    "  PROVIDE (__preinit_array_end = .);\n"
    "  PROVIDE (__init_array_start = .);\n"
    "  .init_array     : { *(.init_array) }\n"
    "  PROVIDE (__init_array_end = .);\n"
    "  PROVIDE (__fini_array_start = .);\n"
    "  .fini_array     : { *(.fini_array) }\n"
    "  PROVIDE (__fini_array_end = .);\n"
    "  .data           :\n"
    "  {\n"
    "    *(.data .data.* .gnu.linkonce.d.*)\n"
    "    SORT(CONSTRUCTORS)\n"
    "  }\n"
    "  .data1          : { *(.data1) }\n"
    "  .tdata\t  : { *(.tdata .tdata.* .gnu.linkonce.td.*) }\n"
    "  .tbss\t\t  : { *(.tbss .tbss.* .gnu.linkonce.tb.*) *(.tcommon) }\n"
    "  .eh_frame       : { KEEP (*(.eh_frame)) }\n"
    "  .gcc_except_table   : { *(.gcc_except_table) }\n"
    "  .dynamic        : { *(.dynamic) }\n"
    "  .ctors          :\n"
    "  {\n"
    "    KEEP (*crtbegin*.o(.ctors))\n"
    "    KEEP (*(EXCLUDE_FILE (*crtend*.o ) .ctors))\n"
    "    KEEP (*(SORT(.ctors.*)))\n"
    "    KEEP (*(.ctors))\n"
    "  }\n"
    "  .dtors          :\n"
    "  {\n"
    "    KEEP (*crtbegin*.o(.dtors))\n"
    "    KEEP (*(EXCLUDE_FILE (*crtend*.o ) .dtors))\n"
    "    KEEP (*(SORT(.dtors.*)))\n"
    "    KEEP (*(.dtors))\n"
    "  }\n"
    "  .jcr            : { KEEP (*(.jcr)) }\n"
    "  _gp = ALIGN(16) + 0x7ff0;\n"
    "  PROVIDE(gp = _gp);\n"
    "  .got            : { *(.got.plt) *(.got) }\n"
    "  .sdata          :\n"
    "  {\n"
    "    *(.sdata .sdata.* .gnu.linkonce.s.*)\n"
    "  }\n"
    "  _edata = .;\n"
    "  PROVIDE (edata = .);\n"
    "  __bss_start = .;\n"
    "  .sbss           :\n"
    "  {\n"
    "    PROVIDE (__sbss_start = .);\n"
    "    PROVIDE (___sbss_start = .);\n"
    "    *(.dynsbss)\n"
    "    *(.sbss .sbss.* .gnu.linkonce.sb.*)\n"
    "    *(.scommon)\n"
    "    PROVIDE (__sbss_end = .);\n"
    "    PROVIDE (___sbss_end = .);\n"
    "  }\n"
    "  .bss            :\n"
    "  {\n"
    "   *(.dynbss)\n"
    "   *(.bss .bss.* .gnu.linkonce.b.*)\n"
    "   *(COMMON)\n"
    "   . = ALIGN(32 / 8);\n"
    "  }\n"
    "  . = ALIGN(32 / 8);\n"
    "  _end = .;\n"
    "  PROVIDE (end = .);\n"
    "  .stab          0 : { *(.stab) }\n"
    "  .stabstr       0 : { *(.stabstr) }\n"
    "  .stab.excl     0 : { *(.stab.excl) }\n"
    "  .stab.exclstr  0 : { *(.stab.exclstr) }\n"
    "  .stab.index    0 : { *(.stab.index) }\n"
    "  .stab.indexstr 0 : { *(.stab.indexstr) }\n"
    "  .comment       0 : { *(.comment) }\n"
    "  .debug          0 : { *(.debug) }\n"
    "  .line           0 : { *(.line) }\n"
    "  .debug_srcinfo  0 : { *(.debug_srcinfo) }\n"
    "  .debug_sfnames  0 : { *(.debug_sfnames) }\n"
    "  .debug_aranges  0 : { *(.debug_aranges) }\n"
    "  .debug_pubnames 0 : { *(.debug_pubnames) }\n"
    "  .debug_info     0 : { *(.debug_info .gnu.linkonce.wi.*) }\n"
    "  .debug_abbrev   0 : { *(.debug_abbrev) }\n"
    "  .debug_line     0 : { *(.debug_line) }\n"
    "  .debug_frame    0 : { *(.debug_frame) }\n"
    "  .debug_str      0 : { *(.debug_str) }\n"
    "  .debug_loc      0 : { *(.debug_loc) }\n"
    "  .debug_macinfo  0 : { *(.debug_macinfo) }\n"
    "  .debug_weaknames 0 : { *(.debug_weaknames) }\n"
    "  .debug_funcnames 0 : { *(.debug_funcnames) }\n"
    "  .debug_typenames 0 : { *(.debug_typenames) }\n"
    "  .debug_varnames  0 : { *(.debug_varnames) }\n"
    "  /DISCARD/ : { *(.note.GNU-stack) }\n"
    "}\n"
)


def without_comments(text):
    return "".join(l for l in text.splitlines(True) if not l.strip().startswith("/*"))


def exact_script_case(options, first_line):
    def check(tmp):
        text = open(os.path.join(tmp, "out.txt")).read()
        want = VERBOSE_HEAD + first_line + "\n" + DEFAULT_SCRIPT_BODY + "\n" + SEPARATOR + "\n"
        head = VERBOSE_HEAD.count("\n") + 1
        got = text.split("\n", head)
        got = "\n".join(got[:head]) + "\n" + without_comments(got[head])
        if got != want:
            diff = [(a, b) for a, b in zip(got.splitlines(), want.splitlines()) if a != b]
            return "differs: %r" % (diff[:3] or (len(got), len(want)))
        return None
    name = "--verbose %s prints its script blank for blank" % (" ".join(options) or "alone")
    return Case(name, ["sh", "-c", "vork --verbose %s > out.txt" % " ".join(options)],
                env=ENV, check=check)


def r_lines_case(options):
    lines = ["  .interp         0 : { *(.interp) }\n",
             "  .rel.tdata\t  0 : { *(.rel.tdata) }\n",
             "  .rela.tbss\t  0 : { *(.rela.tbss) }\n",
             "  .tdata\t  0 : { *(.tdata) }\n",
             "  .tbss\t\t  0 : { *(.tbss) }\n",
             "  .eh_frame_hdr : { *(.eh_frame_hdr) }\n",
             "  .preinit_array     0 : { *(.preinit_array) }\n",
             "  .bss            0 :\n  {\n   *(.dynbss)\n   *(.bss)\n   *(COMMON)\n  }\n",
             "  .stab          0 : { *(.stab) }\n",
             "  .debug_varnames  0 : { *(.debug_varnames) }\n"]

    def check(tmp):
        text = open(os.path.join(tmp, "out.txt")).read()
        missing = [l for l in lines if l not in text]
        return "lines missing: %r" % missing if missing else None
    return Case("--verbose %s lays its sections out as the default script does" % options[0],
                ["sh", "-c", "vork --verbose %s > out.txt" % " ".join(options)], env=ENV,
                check=check)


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
        if relocatable and "  .text           0 :" not in body:
            return ".text not at 0 in the -r script"
        if relocatable and "  .eh_frame_hdr : {" not in body:
            return ".eh_frame_hdr placed in the -r script"
        constructors = "SORT(CONSTRUCTORS)" in body
        if constructors == (options[:1] == ["-r"]):
            return "SORT(CONSTRUCTORS) %s" % ("present" if constructors else "missing")
        return None
    name = "--verbose %s prints its built-in script" % (" ".join(options) or "alone")
    return Case(name, ["sh", "-c", "vork --verbose %s > out.txt" % " ".join(options)],
                env=ENV, check=check)


cases = [script_case(options, line) for options, line in SCRIPT_FIRST_LINES]
cases += [exact_script_case(options, line) for options, line in SCRIPT_FIRST_LINES
          if options[:1] not in (["-r"], ["-Ur"])]
cases += [r_lines_case(["-r"]), r_lines_case(["-Ur"])]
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
