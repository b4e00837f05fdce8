"""transel and strip end to end: copying, in-place outputs, option errors,
section and symbol editing, list files, archives and strip's file loop."""
import calendar
import os
import struct
import subprocess

from arbuild import Archive
from elfbuild import Elf
from kite2e import Case, run_table
from transel_util import (BIN, ENV, assemble, contents, members, read, reloc_symbols, s_object,
                          sections, symbols, write)


def sh(name, script, setup=None, check=None, stdout="", stderr="", status=0):
    return Case(name, ["sh", "-c", script], env=ENV, setup=setup, check=check, stdout=stdout,
                stderr=stderr, status=status)


def with_t(d):
    assemble(d, "t.s")


def with_s(d):
    write(d, "s.o", s_object())


def expect(judge):
    """A check from a predicate over the case directory: a failing one
    reports what it saw."""
    def check(d):
        problem = judge(d)
        return problem or None
    return check


def files_are(*names):
    def judge(d):
        got = sorted(os.listdir(d))
        return None if got == sorted(names) else "files in the directory: %r" % got
    return judge


cases = []

# --- copying and converting ------------------------------------------------
cases += [
    sh("copy keeps headers, relocations, contents and symbols",
       "transel t.o u.o && peekel -h -r -s -t t.o | tail -n +3 > a && "
       "peekel -h -r -s -t u.o | tail -n +3 > b && cmp a b && grep -c main b",
       setup=with_t, stdout="1\n"),
    sh("text file: not recognised, no output",
       "transel notes.txt n.o", setup=lambda d: write(d, "notes.txt", "hello\n"),
       stderr="transel: notes.txt: File format not recognized\n", status=1,
       check=expect(files_are("notes.txt"))),
    sh("-B without -I binary warns and copies",
       "transel -B nios2 t.o u.o && test -s u.o", setup=with_t,
       stderr="transel: Warning: input target 'binary' required for binary architecture "
              "parameter.\ntransel:  Argument nios2 ignored\n"),
    sh("-I binary with an unknown architecture",
       "transel -I binary -B bogus t.o u.o", setup=with_t,
       stderr="transel: architecture bogus unknown\n", status=1,
       check=expect(files_are("t.o", "t.s"))),
    sh("another byte order is refused and nothing is written",
       "transel -O elf32-big t.o u.o", setup=with_t,
       stderr="transel: Unable to change endianness of input file(s)\n", status=1,
       check=expect(files_are("t.o", "t.s"))),
    sh("missing input", "transel nosuch.o u.o", stderr="transel: 'nosuch.o': No such file\n",
       status=1, check=expect(files_are())),
]


def help_judge(d):
    out = read(d, "h1", "r")
    lines = out.splitlines()
    if lines[:3] != ["Usage: transel [option(s)] in-file [out-file]",
                     " Copies a binary file, possibly transforming it in the process",
                     " The options are:"]:
        return "help begins %r" % lines[:3]
    if "  -I --input-target <xofname>      Assume input file is in format <xofname>" \
            not in lines:
        return "no padded -I line"
    if lines[-1] != ("transel: supported targets: elf32-littlenios2 elf32-little elf32-big "
                     "srec symbolsrec tekhex binary ihex"):
        return "help ends %r" % lines[-1]
    for i in range(3, len(lines) - 1):
        line = lines[i]
        if line.startswith(" " * 35) and line[35] != " ":
            continue
        if len(line) > 35 and line[34] == " " and line[35] != " ":
            continue
        if not lines[i + 1].startswith(" " * 35):
            return "misaligned help line %r" % line
    if read(d, "h2", "r") != out or read(d, "rc", "r") != "1\n":
        return "usage error does not give the help on stderr with status 1"
    return None


cases += [
    sh("--help on stdout; no operand gives it on stderr with status 1",
       "transel --help > h1; transel 2> h2; echo $? > rc", check=expect(help_judge)),
    sh("strip's usage for -o with two files",
       "strip -o out a.o b.o 2> e; echo $?; head -1 e", stdout="1\nUsage: strip <option(s)> in-file(s)\n"),
]

# --- in place and the safe rename -------------------------------------------
STAMP = calendar.timegm((2001, 2, 3, 4, 5, 6))
cases += [
    sh("in place: the bytes of a copy, mode kept, nothing left over",
       "cp t.o m.o && chmod 640 m.o && transel t.o u.o && transel m.o && cmp m.o u.o && "
       "stat -c %a m.o", setup=with_t, stdout="640\n",
       check=expect(files_are("m.o", "t.o", "t.s", "u.o"))),
    sh("-p keeps access and modification times",
       "touch -d @%d t.o && transel -p t.o && stat -c '%%X %%Y' t.o" % STAMP, setup=with_t,
       stdout="%d %d\n" % (STAMP, STAMP)),
    sh("-p with a separate output", "touch -d @%d t.o && transel -p t.o u.o && "
       "stat -c '%%Y' u.o" % STAMP, setup=with_t, stdout="%d\n" % STAMP),
    sh("strip through a symbolic link keeps the link",
       "ln -s t.o l.o && strip l.o && readlink l.o && peekel -t t.o | grep -c 'no symbols'",
       setup=with_t, stdout="t.o\n1\n"),
    sh("strip of a file with a second hard link",
       "ln t.o h.o && strip t.o && peekel -t h.o | grep -c 'no symbols' && stat -c %h t.o",
       setup=with_t, stdout="1\n2\n"),
    sh("./t.o names the input: the in-place road",
       "transel t.o u.o && transel t.o ./t.o && cmp t.o u.o", setup=with_t,
       check=expect(files_are("t.o", "t.s", "u.o"))),
]


# A failing in-place copy is written under a temporary name: the library's
# messages still name the user's file, or the member of the user's archive.
def with_needed(d):
    write(d, "h.s", ".text\n.word total\n")
    subprocess.run([os.path.join(BIN, "kymat"), "-o", "h1.o", "h.s"], cwd=d, check=True)
    subprocess.run([os.path.join(BIN, "kofr"), "rc", "lib.a", "h1.o"], cwd=d, check=True)
    subprocess.run(["cp", "h1.o", "h1.orig"], cwd=d, check=True)
    subprocess.run(["cp", "lib.a", "lib.orig"], cwd=d, check=True)


for program in ["transel", "strip"]:
    for target, shown in [("h1.o", "h1.o"), ("lib.a", "lib.a(h1.o)")]:
        cases.append(sh("%s -N in place of %s: the message names %s" % (program, target, shown),
                        "%s -N total %s; echo $?; cmp h1.o h1.orig && cmp lib.a lib.orig"
                        % (program, target), setup=with_needed, stdout="1\n",
                        stderr="XOF: %s: symbol `total' required but not present\n"
                               "%s: %s: No symbols\n" % (shown, program, shown),
                        check=expect(files_are("h.s", "h1.o", "h1.orig", "lib.a", "lib.orig"))))
        cases.append(sh("%s -v in place of %s: the copy is shown as made to %s"
                        % (program, target, shown), "%s -v %s" % (program, target),
                        setup=with_needed,
                        stdout="copy from %s(elf32-littlenios2) to %s(elf32-littlenios2)\n"
                               % ("h1.o", shown),
                        check=expect(files_are("h.s", "h1.o", "h1.orig", "lib.a", "lib.orig"))))

def lib12(d):
    assemble(d, "a.s", "a2.s", "b.s")
    a = Archive(long_names="gnu")
    for i in range(12):
        a.add("m%02d_with_a_long_name.o" % i if i % 3 == 0 else "m%02d.o" % i,
              read(d, ["a.o", "a2.o", "b.o"][i % 3]))
    a.write(os.path.join(d, "lib.a"))


def lib12_judge(d):
    got = members(read(d, "lib.a"))
    want = members(read(d, "ref.a"))
    if [n for n, _ in got] != [n for n, _ in want] or len(got) != 12:
        return "members %r" % [n for n, _ in got]
    for (name, data), (_, ref) in zip(got, want):
        if data != ref:
            return "member %s differs from a copy of it" % name
    return None


cases += [
    sh("lib.a over ./lib.a keeps all 12 members",
       "transel lib.a ref.a && transel lib.a ./lib.a", setup=lib12,
       check=expect(lambda d: lib12_judge(d) or files_are("a.o", "a.s", "a2.o", "a2.s", "b.o",
                                                           "b.s", "lib.a", "ref.a")(d))),
]

# --- option errors -----------------------------------------------------------
for args, message in [
    ("-j .text -R .text", ".text both copied and removed"),
    ("-R .text -j .text", ".text both copied and removed"),
    ("-b 4", "byte number must be less than interleave"),
    ("-i 0", "interleave must be positive"),
    ("-b -1", "byte number must be non-negative"),
    ("--alt-machine-code 0", "alternate machine code index must be positive"),
    ("--gap-fill 12ab", "--gap-fill: bad number: 12ab"),
    # Addresses are 32 bits: a number past them is refused, never cut or saturated.
    ("--adjust-vma 0x123456789", "--change-addresses: number `0x123456789' does not fit in 32 bits"),
    ("--change-addresses -0x100000000",
     "--change-addresses: number `-0x100000000' does not fit in 32 bits"),
    ("--change-start 99999999999999999999999",
     "--change-start: number `99999999999999999999999' does not fit in 32 bits"),
    ("--adjust-start 4294967296", "--change-start: number `4294967296' does not fit in 32 bits"),
    ("--set-start 0x100000000", "--set-start: number `0x100000000' does not fit in 32 bits"),
    ("--pad-to 040000000000", "--pad-to: number `040000000000' does not fit in 32 bits"),
    ("--gap-fill 0x1ffffffff", "--gap-fill: number `0x1ffffffff' does not fit in 32 bits"),
    ("--srec-len 0x100000010", "--srec-len: number `0x100000010' does not fit in 32 bits"),
    ("--change-section-address .text+0x100000000",
     "--change-section-address: number `0x100000000' does not fit in 32 bits"),
    ("--adjust-section-vma .text=0x100000000",
     "--change-section-address: number `0x100000000' does not fit in 32 bits"),
    ("--change-section-lma .text-0x123456789",
     "--change-section-lma: number `0x123456789' does not fit in 32 bits"),
    ("--change-section-vma .text=-4294967297",
     "--change-section-vma: number `-4294967297' does not fit in 32 bits"),
    # The decimal counts are signed 32-bit numbers.
    ("-i 5000000000 -b 1", "--interleave: number `5000000000' does not fit in 32 bits"),
    ("--byte 2147483648 -i 4", "--byte: number `2147483648' does not fit in 32 bits"),
    ("-b -2147483649", "--byte: number `-2147483649' does not fit in 32 bits"),
    ("--alt-machine-code 99999999999999999999",
     "--alt-machine-code: number `99999999999999999999' does not fit in 32 bits"),
    ("--change-section-vma .text", "bad format for --change-section-vma"),
    ("--add-section .x", "bad format for --add-section"),
    ("--rename-section =.y", "bad format for --rename-section"),
    ("--rename-section .x=", "bad format for --rename-section"),
    ("--redefine-sym a", "bad format for --redefine-sym"),
    ("--set-section-flags .data", "bad format for --set-section-flags"),
    ("--rename-section .data=.a --rename-section .data=.b", "Multiple renames of section .data"),
    ("--set-section-flags .data=alloc,bogus",
     "unrecognized section flag `bogus'\ntransel: supported flags: alloc, load, noload, "
     "readonly, debug, code, data, rom, share, contents"),
    ("--redefine-sym a=b --redefine-sym a=c",
     "--redefine-sym: Multiple redefinition of symbol \"a\""),
    ("--redefine-sym a=b --redefine-sym c=b",
     "--redefine-sym: Symbol \"b\" is target of more than one redefinition"),
]:
    cases.append(sh("option error: " + args, "transel %s t.o u.o" % args, setup=with_t,
                    stderr="transel: %s\n" % message, status=1,
                    check=expect(files_are("t.o", "t.s"))))

cases.append(sh("the same rename twice is accepted",
                "transel --rename-section .data=.a --rename-section .data=.a t.o u.o && "
                "peekel -h u.o | grep -c ' \\.a '", setup=with_t, stdout="1\n"))

# --- sections ----------------------------------------------------------------


def dump_case(name, args, judge, setup=with_t, stderr="", status=0, input_name="t.o"):
    """transel ARGS on the input, then peekel -h, -s, -t and -r dumps of u.o
    for the judge(d, sections, contents text, symbols, reloc symbols)."""
    def check(d):
        h = read(d, "h", "r")
        s = read(d, "s", "r")
        return judge(d, sections(h), s, symbols(read(d, "t", "r")),
                     reloc_symbols(read(d, "r", "r")))
    return sh(name, "transel %s %s u.o && peekel -h u.o > h && peekel -s u.o > s && "
              "peekel -t u.o > t && peekel -r u.o > r" % (args, input_name),
              setup=setup, check=check, stderr=stderr, status=status)


def want(cond, text):
    return None if cond else text


cases += [
    dump_case("rename with flags", "--rename-section .data=.mydata,alloc,load,readonly,data,"
              "contents",
              lambda d, h, s, t, r: want(h.get(".mydata", (0, 0, 0, ""))[3] ==
                                         "CONTENTS, ALLOC, LOAD, READONLY, DATA" and
                                         ".data" not in h, "sections %r" % h)),
    dump_case(".bss given contents is zero-filled", "--set-section-flags .bss=contents",
              lambda d, h, s, t, r: want(h[".bss"][0] == 16 and
                                         contents(s, ".bss") == bytes(16), "bss %r %r" %
                                         (h[".bss"], contents(s, ".bss")))),
    dump_case("-R .data", "-R .data",
              lambda d, h, s, t, r: want(".data" not in h and ".text" in h, "sections %r" % h)),
    dump_case("-j .text keeps only .text and its symbols", "-j .text",
              lambda d, h, s, t, r: want(list(h) == [".text"] and "main" in t and
                                         "puts" in t, "sections %r symbols %r" % (h, t))),
    dump_case("--change-section-address sets VMA and LMA",
              "--change-section-address .text=0x1000",
              lambda d, h, s, t, r: want(h[".text"][1:3] == (0x1000, 0x1000), "%r" % h)),
    dump_case("--change-section-vma adds to the VMA", "--change-section-vma .data+0x10",
              lambda d, h, s, t, r: want(h[".data"][1] == 0x10 and h[".text"][1] == 0,
                                         "%r" % h)),
    dump_case("--add-section takes the file's bytes", "--add-section .note=blob.bin",
              lambda d, h, s, t, r: want(contents(s, ".note") == b"\x10\x20\x30\x40\x50",
                                         "note %r" % contents(s, ".note")),
              setup=lambda d: (with_t(d), write(d, "blob.bin", b"\x10\x20\x30\x40\x50"))),
    dump_case("--add-section of an empty file adds nothing", "--add-section .note=blob.bin",
              lambda d, h, s, t, r: want(".note" not in h, "%r" % h),
              setup=lambda d: (with_t(d), write(d, "blob.bin", b""))),
    sh("--add-section of a missing file fails", "transel --add-section .n=nope.bin t.o u.o",
       setup=with_t, stderr="transel: 'nope.bin': No such file\n", status=1,
       check=expect(files_are("t.o", "t.s"))),
    dump_case("--gap-fill above a byte warns", "--gap-fill 0x1ff",
              lambda d, h, s, t, r: None,
              stderr="transel: Warning: truncating gap-fill from 0x000001ff to 0xff\n"),
    dump_case("--prefix-alloc-sections", "--prefix-alloc-sections .p",
              lambda d, h, s, t, r: want(sorted(h) == [".p.bss", ".p.data", ".p.rodata",
                                                       ".p.text"], "%r" % h)),
]
for args, message in [
    ("--change-section-vma .foo+0x10", "--change-section-vma .foo+0x00000010 never used\n"),
    ("--change-section-vma .foo-0x10", "--change-section-vma .foo+0xfffffff0 never used\n"),
    ("--change-section-lma .foo=4", "--change-section-lma .foo=0x00000004 never used\n"),
    ("--no-change-warnings --change-section-vma .foo+0x10", ""),
]:
    cases.append(sh("never used: " + args, "transel %s t.o u.o" % args, setup=with_t,
                    stderr=message and "transel: " + message))

# --- symbols -----------------------------------------------------------------
ALL = {"lused", "lunused", ".L1", "foo1", "foo2", "bar1", "main", "w", "puts"}


def names_are(expected, relocs=None):
    def judge(d, h, s, t, r):
        if set(t) != set(expected):
            return "symbols %r" % sorted(t)
        if relocs is not None and r != relocs:
            return "relocations against %r" % r
        return None
    return judge


def binding(name, letter, weak=" ", others=None):
    def judge(d, h, s, t, r):
        if name not in t or t[name][:2] != (letter, weak):
            return "%s is %r" % (name, t.get(name))
        for other, want_letter in (others or {}).items():
            if t[other][0] != want_letter:
                return "%s is %r" % (other, t[other])
        return None
    return judge


def s_case(name, args, judge, relocs=True):
    return dump_case(name, args, judge, input_name="s.o",
                     setup=lambda d: write(d, "s.o", s_object(relocs)))


cases += [
    s_case("-N drops a symbol", "-N foo1", names_are(ALL - {"foo1"})),
    s_case("-K wins over -N", "-N foo1 -K foo1", names_are(ALL)),
    s_case("-S -K main keeps main and its relocation", "-S -K main",
           names_are({"main"}, ["main"])),
    s_case("-w with a negative pattern", "-w -N 'foo*' -N '!bar*'", names_are({"bar1"}),
           relocs=False),
    s_case("patterns without -w are names", "-N 'foo*' -N '!bar*'", names_are(ALL),
           relocs=False),
    s_case("-L makes local", "-L foo1", binding("foo1", "l")),
    s_case("-W makes weak", "-W foo1", binding("foo1", " ", "w")),
    s_case("-G keeps one global", "-G main",
           binding("main", "g", others={"foo1": "l", "foo2": "l", "bar1": "l", "w": "l",
                                        "puts": " "})),
    s_case("--weaken", "--weaken", binding("foo2", " ", "w", others={"puts": " "})),
    s_case("-x keeps what relocations use", "-x", names_are(ALL - {"lunused", ".L1"})),
    s_case("-X drops local labels", "-X", names_are(ALL - {".L1"})),
    s_case("--strip-unneeded", "--strip-unneeded", names_are(ALL - {"lunused", ".L1"})),
    s_case("--prefix-symbols renames all",
           "--prefix-symbols p_", names_are({"p_" + n for n in ALL})),
    s_case("--redefine-sym", "--redefine-sym foo1=qux", names_are(ALL - {"foo1"} | {"qux"})),
]

# --- list and redefinition files --------------------------------------------


def s_and(name, data):
    def setup(d):
        write(d, "s.o", s_object())
        write(d, name, data)
    return setup


cases += [
    dump_case("--strip-symbols reads names, comments and rubbish",
              "--strip-symbols list.txt", names_are(ALL - {"foo1", "foo2"}), input_name="s.o",
              setup=s_and("list.txt", "foo1\n# c\n\nfoo2 extra\r"),
              stderr="transel: Ignoring rubbish found on line 4 of list.txt\n"),
    dump_case("--keep-global-symbols with CR LF lines",
              "--keep-global-symbols list.txt", binding("main", "g", others={"foo1": "l"}),
              input_name="s.o", setup=s_and("list.txt", "main\r\nbar1 # x\r\n")),
    sh("a missing list file fails", "transel --strip-symbols none.txt s.o u.o",
       setup=with_s, stderr="transel: 'none.txt': No such file\n", status=1,
       check=expect(files_are("s.o"))),
    dump_case("--redefine-syms with a comment", "--redefine-syms r.txt",
              names_are(ALL - {"foo1", "foo2"} | {"qux", "zz"}), input_name="s.o",
              setup=s_and("r.txt", "foo1 qux # c\n  ignored\n# whole line\nfoo2\tzz\r\n")),
]
for text, message in [
    ("foo1\n", "r.txt: missing new symbol name at line 1"),
    ("foo1 qux", "r.txt: premature end of file at line 1"),
    ("foo1 qux zz\n", "r.txt: garbage at end of line 1"),
    ("a b\n\n", "r.txt: missing new symbol name at line 2"),
    ("a b\r\nc", "r.txt: premature end of file at line 2"),
    ("a b\rc d\n", "r.txt: garbage at end of line 1"),
    ("  x y\n", "r.txt: garbage at end of line 1"),
    ("a b\nc b\n", "r.txt: Symbol \"b\" is target of more than one redefinition"),
]:
    cases.append(sh("redefinition file %r" % text, "transel --redefine-syms r.txt s.o u.o",
                    setup=s_and("r.txt", text), stderr="transel: %s\n" % message, status=1,
                    check=expect(files_are("s.o", "r.txt"))))

# --- archives ----------------------------------------------------------------


def lib3(d):
    assemble(d, "a.s", "a2.s", "b.s")
    a = Archive()
    a.add("a.o", read(d, "a.o"))
    a.add("a.o", read(d, "a2.o"))
    a.add("b.o", read(d, "b.o"))
    a.write(os.path.join(d, "lib.a"))


def lib3_judge(d):
    got = members(read(d, "out.a"))
    if [n for n, _ in got] != ["a.o", "a.o", "b.o"]:
        return "members %r" % [n for n, _ in got]
    for (name, data), ref in zip(got, ["ra.o", "ra2.o", "rb.o"]):
        if data != read(d, ref):
            return "member %s is not a copy of its input" % name
    return None


def bad_lib(d):
    assemble(d, "a.s")
    a = Archive()
    a.add("a.o", read(d, "a.o"))
    a.add("notes.txt", b"hello\n")
    a.write(os.path.join(d, "lib.a"))
    write(d, "orig.a", read(d, "lib.a"))


def evil(d):
    assemble(d, "a.s")
    a = Archive(long_names="gnu")
    a.add("../evil.o", read(d, "a.o"), bsd_name=True)
    a.write(os.path.join(d, "evil.a"))
    b = Archive(long_names="gnu")
    b.add("sub/x.o", read(d, "a.o"), long=True)
    b.write(os.path.join(d, "evil2.a"))
    # Beside the outputs, where "../evil.o" would land from the temporary
    # directory.
    write(d, "evil.o", b"sentinel")


def evil_judge(d):
    if read(d, "evil.o") != b"sentinel":
        return "the file beside the output was changed"
    return files_are("a.o", "a.s", "evil.a", "evil2.a", "evil.o", "out.a", "out2.a", "e1",
                     "e2")(d)


cases += [
    sh("archive copy: duplicate names, members copied, nothing left over",
       "transel a.o ra.o && transel a2.o ra2.o && transel b.o rb.o && transel lib.a out.a",
       setup=lib3, check=expect(lambda d: lib3_judge(d) or files_are(
           "a.o", "a.s", "a2.o", "a2.s", "b.o", "b.s", "lib.a", "out.a", "ra.o", "ra2.o",
           "rb.o")(d))),
    sh("a member that is no object: status 1, in-place input unchanged",
       "transel lib.a; echo $?; cmp lib.a orig.a", setup=bad_lib, stdout="1\n",
       stderr="transel: lib.a(notes.txt): File format not recognized\n",
       check=expect(files_are("a.o", "a.s", "lib.a", "orig.a"))),
    # A format that holds no archive: the output named, nothing half-written.
    sh("-O srec of an archive: the output named, no file left",
       "transel -O srec lib.a out.a", setup=lib3, stderr="transel: out.a: Invalid operation\n",
       status=1, check=expect(files_are("a.o", "a.s", "a2.o", "a2.s", "b.o", "b.s", "lib.a"))),
    sh("-O ihex of an archive over an existing file leaves it as it was",
       "echo old > out.a && transel -O ihex lib.a out.a; echo $?; cat out.a", setup=lib3,
       stdout="1\nold\n", stderr="transel: out.a: Invalid operation\n",
       check=expect(files_are("a.o", "a.s", "a2.o", "a2.s", "b.o", "b.s", "lib.a", "out.a"))),
    sh("a copied archive gets a new file's mode",
       "umask 027 && transel lib.a out.a && stat -c %a out.a", setup=lib3, stdout="640\n"),
    sh("strip -O ihex of an archive: the archive named, the input unchanged",
       "cp lib.a orig.a && strip -O ihex lib.a 2> e; echo $?; cmp lib.a orig.a && cat e",
       setup=lib3, stdout="1\nstrip: lib.a: Invalid operation\n",
       check=expect(files_are("a.o", "a.s", "a2.o", "a2.s", "b.o", "b.s", "lib.a", "orig.a",
                              "e"))),
    sh("member names that leave the directory are refused",
       "transel evil.a out.a 2> e1; echo $?; transel evil2.a out2.a 2> e2; echo $?; cat e1 e2",
       setup=evil,
       stdout="1\n1\ntransel: evil.a: member name '../evil.o' is not a plain file name; "
              "not copied\ntransel: evil2.a: member name 'sub/x.o' is not a plain file "
              "name; not copied\n",
       check=expect(evil_judge)),
]

# --- strip -------------------------------------------------------------------
cases += [
    sh("strip removes every symbol", "strip t.o && peekel -t t.o | grep -c 'no symbols'",
       setup=with_t, stdout="1\n"),
    sh("strip -o leaves the input", "cp t.o orig.o && strip -o out.o t.o && cmp t.o orig.o && "
       "peekel -t out.o | grep -c 'no symbols'", setup=with_t, stdout="1\n"),
    sh("strip goes on after a missing file",
       "cp t.o a.o && cp t.o b.o && strip a.o missing.o b.o; echo $?; "
       "peekel -t a.o b.o | grep -c 'no symbols'", setup=with_t,
       stdout="1\n2\n", stderr="strip: 'missing.o': No such file\n"),
    sh("strip passes over an empty file silently",
       "cp t.o a.o && cp t.o b.o && : > e.o && strip a.o e.o b.o; echo $?; test ! -s e.o && "
       "peekel -t a.o b.o | grep -c 'no symbols'", setup=with_t, stdout="0\n2\n"),
    sh("strip -N keeps other symbols", "strip -N main t.o && peekel -t t.o | grep -c puts",
       setup=with_t, stdout="1\n"),
]

# --- groups -----------------------------------------------------------------


def group_object():
    e = Elf()
    e.add_section(".text.f", type=1, flags=6 | 0x200, align=4, data=b"\0\0\0\0")
    # .symtab is the fourth section: after .text.f and .group, before
    # .strtab and .shstrtab.
    e.add_section(".group", type=17, link=3, info=2, align=4, entsize=4,
                  data=struct.pack("<II", 1, 1))
    e.add_symbol("l", bind=0, section=".text.f")
    e.add_symbol("f", bind=1, type=2, section=".text.f")
    return e.build()


def group_lines(text, hexdump):
    """The GROUP header without its name, the AXG member line, the symbol
    lines of f, and the group's words."""
    out = []
    for line in text.splitlines():
        if " GROUP " in line:
            out.append(line.split("GROUP", 1)[1])
        elif " AXG " in line or line.endswith(" f"):
            out.append(line)
    out += [l for l in hexdump.splitlines() if l.startswith("  0x")]
    return out


def group_facts(text, hexdump):
    """(GROUP header without name, link and info; the symbol index its info
    names; the index of f; the member line; the group's words)."""
    lines = text.splitlines()
    header = [l for l in lines if " GROUP " in l][0].split("GROUP", 1)[1].split()
    f_index = [l.split()[0].rstrip(":") for l in lines if l.endswith(" f")][0]
    member = [l for l in lines if " AXG " in l]
    words = [l for l in hexdump.splitlines() if l.startswith("  0x")]
    return header[:4] + header[6:], header[5], f_index, member, words


def kymat_group(d):
    write(d, "grp.s", '.section .text.f,"axG",@progbits,f,comdat\n.globl f\nf:\nret\n')


def signed_by_f(d):
    a = group_facts(read(d, "a", "r"), read(d, "ax", "r"))
    b = group_facts(read(d, "b", "r"), read(d, "bx", "r"))
    if a[1] != a[2] or b[1] != b[2]:
        return "group info %s/%s, f is %s/%s" % (a[1], b[1], a[2], b[2])
    if (a[0], a[3], a[4]) != (b[0], b[3], b[4]) or len(a[3]) != 1 or len(a[4]) != 1:
        return "group before %r, after %r" % (a, b)
    return None


cases += [
    sh("a COMDAT group keeps flags word, member and signature",
       "transel g.o h.o && imgscope -S -s g.o > a && imgscope -S -s h.o > b && "
       "imgscope -x 2 g.o > ax && imgscope -x 2 h.o > bx",
       setup=lambda d: write(d, "g.o", group_object()), check=expect(signed_by_f)),
    sh("kymat signs a G section with its symbol, and the copy keeps it",
       "kymat -o g.o grp.s 2>discard.err && transel g.o h.o && imgscope -S -s g.o > a && "
       "imgscope -S -s h.o > b && imgscope -x 5 g.o > ax && imgscope -x 5 h.o > bx",
       setup=kymat_group, check=expect(signed_by_f)),
]

run_table(cases)
