"""symdex: formats, orders, filters, archives and exit statuses; and the
version notice of every object tool."""
import os
import sys

from arbuild import Archive
from elfbuild import Elf
from kite2e import Case, run_table
from objfix import defining, sized_object, symbols_object, write
from symbols import add_symbols

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C", "TZ": "UTC"}
T = "00000000 T main\n         U puts\n00000010 d tmp\n"


def t_o(d):
    write(d, "t.o", symbols_object())


def ab(d):
    write(d, "a.o", defining("foo"))
    write(d, "b.o", defining("bar"))


def lib(d):
    ab(d)
    a = Archive()
    a.add("a.o", defining("foo"))
    a.add("b.o", defining("bar"))
    a.write(os.path.join(d, "plain.a"))


def sym(name, args, stdout="", stderr="", status=0, setup=t_o):
    return Case(name, ["symdex"] + args, env=ENV, stdout=stdout, stderr=stderr, status=status,
                setup=setup)


def sh(name, script, stdout="", stderr="", status=0, setup=lib):
    return Case(name, ["sh", "-c", script], env=ENV, stdout=stdout, stderr=stderr, status=status,
                setup=setup)


# Names that share their first eight bytes or more, repeats (listed in the
# table's order, reversed or not), and bytes past 0x7f.
ORDER_NAMES = ["abcdefghij", "abcdefgh", "abcdefghi", "dup", "abcdefghij", "b\u00e9",
               "bz", "abcdefgg", "dup", "a", "abcdefghij"]


def order_o(d):
    e = Elf()
    text = e.add_section(".text", flags=6, align=4, data=bytes(16))
    add_symbols(e, ORDER_NAMES, range(len(ORDER_NAMES)), 0, 1, 0, text)
    with open(os.path.join(d, "o.o"), "wb") as f:
        f.write(e.build())


def by_name(reverse):
    keyed = sorted(enumerate(ORDER_NAMES), key=lambda p: p[1].encode())
    if reverse:
        # Reversed names; repeats keep the table's order.
        keyed = sorted(enumerate(ORDER_NAMES), key=lambda p: (p[1].encode(), -p[0]))[::-1]
    return "".join("%08x T %s\n" % (i, n) for i, n in keyed)


SYSV_HEAD = ("\n\nSymbols from t.o:\n\n"
             "Name                  Value   Class        Type         Size     Line  Section\n\n")
TWO = "\na.o:\n00000000 T foo\n\nb.o:\n00000000 T bar\n"
VERSION = ("Copyright 2004 the ORVEL kit developers.\n"
           "This is free software without any warranty; see the kit's README for its terms.\n")

# An object defining a V3-mangled and an old-style mangled function.
CPP = ("printf '.globl foo__3Bar\\nfoo__3Bar:\\nnop\\n.globl _ZN3foo3barEv\\n_ZN3foo3barEv:\\nnop\\n'"
       " > c.s && kymat -o c.o c.s")

cases = [
    sh("-C demangles names", "printf '.globl _Z3fooi\\n_Z3fooi:\\nnop\\n' > c.s"
       " && kymat -o c.o c.s && symdex -C c.o && symdex c.o",
       stdout="00000000 T foo(int)\n00000000 T _Z3fooi\n", setup=None),
    sh("--demangle=STYLE demangles in that style; none leaves the names as they are",
       CPP + " && for s in auto arm orvel-v3 java none; do echo $s; symdex --demangle=$s c.o; done",
       stdout="auto\n00000004 T foo::bar()\n00000000 T Bar::foo(void)\n"
              "arm\n00000004 T _ZN3foo3barEv\n00000000 T Bar::foo\n"
              "orvel-v3\n00000004 T foo::bar()\n00000000 T foo__3Bar\n"
              "java\n00000004 T foo.bar()\n00000000 T Bar.foo\n"
              "none\n00000004 T _ZN3foo3barEv\n00000000 T foo__3Bar\n", setup=None),
    sh("-s: the index lines are demangled in the style asked for",
       CPP + " && kofr rcs lib.a c.o && symdex -s --demangle=java lib.a | sed -n 3,4p"
       " && symdex -s --demangle=none lib.a | sed -n 3,4p",
       stdout="Bar.foo in c.o\nfoo.bar() in c.o\nfoo__3Bar in c.o\n_ZN3foo3barEv in c.o\n",
       setup=None),
    sym("bsd by name", ["t.o"], stdout=T),
    sym("by name: long shared prefixes, repeats, bytes past 0x7f", ["o.o"], setup=order_o,
        stdout=by_name(False)),
    sym("-r: reversed, repeats in table order", ["-r", "o.o"], setup=order_o,
        stdout=by_name(True)),
    sh("--size-sort: sizes run to the next symbol of the same section, sections interleaved",
       "printf '.text\\na: .space 3\\nb: .space 5\\n.data\\nc: .space 2\\nd: .space 7\\n' > m.s"
       " && kymat -o m.o m.s && transel -O tekhex m.o m.tek && symdex -S --size-sort m.tek",
       stdout="00000000 00000002 d c\n00000000 00000003 t a\n00000003 00000005 t b\n"
       "00000002 00000007 d d\n", setup=None),
    sh("-l gives the source line of a program linked by vork",
       "printf '.globl _start\\n_start:\\nnop\\nnop\\n' > u.s && kymat --gdwarf2 -o u.o u.s"
       " && vork -o u.exe u.o && symdex -l u.exe | grep ' _start'",
       stdout="00000000 T _start\t{tmp}/u.s:3\n", setup=None),
    sym("-n by address, undefined first", ["-n", "t.o"],
        stdout="         U puts\n00000000 T main\n00000010 d tmp\n"),
    sym("-n -r reversed", ["-n", "-r", "t.o"],
        stdout="00000010 d tmp\n00000000 T main\n         U puts\n"),
    sym("-u", ["-u", "t.o"], stdout="         U puts\n"),
    sym("-g", ["-g", "t.o"], stdout="00000000 T main\n         U puts\n"),
    sym("--defined-only", ["--defined-only", "t.o"], stdout="00000000 T main\n00000010 d tmp\n"),
    sym("-p keeps table order", ["-p", "t.o"],
        stdout="00000010 d tmp\n00000000 T main\n         U puts\n"),
    sym("-t d decimal values", ["-t", "d", "--defined-only", "t.o"],
        stdout="00000000 T main\n00000016 d tmp\n"),
    sym("-t o octal values", ["-t", "o", "--defined-only", "t.o"],
        stdout="00000000 T main\n00000020 d tmp\n"),
    sym("sysv format", ["-f", "sysv", "t.o"],
        stdout=SYSV_HEAD + "main                |00000000|   T  |            NOTYPE|        |     |.text\n"
        "puts                |        |   U  |            NOTYPE|        |     |*UND*\n"
        "tmp                 |00000010|   d  |            NOTYPE|        |     |.data\n"),
    sym("posix format", ["-P", "t.o"],
        stdout="main T 00000000 \nputs U         \ntmp d 00000010 \n"),
    sym("-A prefixes the file name", ["-A", "t.o"],
        stdout="".join("t.o:" + l + "\n" for l in T.splitlines())),
    sym("two files get headings", ["a.o", "b.o"], setup=ab, stdout=TWO),
    sym("an archive lists its members", ["plain.a"], setup=lib, stdout=TWO),
    sym("-A on an archive", ["-A", "plain.a"], setup=lib,
        stdout="plain.a:a.o:00000000 T foo\nplain.a:b.o:00000000 T bar\n"),
    sh("-s prints the archive index", "kofr rc lib.a a.o b.o && symdex -s lib.a",
       stdout="\nArchive index:\nfoo in a.o\nbar in b.o\n" + TWO),
    # Under the sanitizers a member left open at the fatal stop shows as a leak.
    sh("-s on an archive cut inside its second member: fatal, every file closed",
       "printf '.globl foo\\nfoo:\\nnop\\n' > a.s && printf '.globl bar\\nbar:\\nret\\n' > b.s"
       " && kymat -o a.o a.s && kymat -o b.o b.s && kofr rcs lib.a a.o b.o && python3 -c \""
       "d = open('lib.a', 'rb').read(); open('cut.a', 'wb').write(d[:d.index(b'b.o/') + 20])\""
       " && symdex -s cut.a",
       stdout="\nArchive index:\nfoo in a.o\n",
       stderr="symdex: xof_get_elt_at_index: No more archived files\n", status=1, setup=None),
    # A member cut short is a broken archive, not a member of another kind.
    sh("an archive cut inside its second member: the member is reported and the file fails",
       "printf '.globl foo\\nfoo:\\nnop\\n' > a.s && printf '.globl bar\\nbar:\\nret\\n' > b.s"
       " && kymat -o a.o a.s && kymat -o b.o b.s && kofr rc lib.a a.o b.o && python3 -c \""
       "d = open('lib.a', 'rb').read(); open('cut.a', 'wb').write(d[:d.index(b'b.o/') + 160])\""
       " && symdex cut.a",
       stdout="\na.o:\n00000000 T foo\n", stderr="symdex: b.o: File truncated\n", status=1,
       setup=None),
    # A member of another kind is named by its member name alone.
    sh("a text member is reported by its name and skipped",
       "printf 'hello\\n' > d1.txt && kofr rc mix.a d1.txt a.o && symdex mix.a",
       stdout="\na.o:\n00000000 T foo\n",
       stderr="symdex: d1.txt: File format not recognized\n"),
    sh("no index after deleting it", "kofr rc lib.a a.o b.o && kofr d lib.a __.SYMDEF "
       "&& symdex -s lib.a", stdout=TWO),
    # Errors and statuses.
    sym("-f x", ["-f", "x", "t.o"], stderr="symdex: x: invalid output format\n", status=1),
    sym("-t q", ["-t", "q", "t.o"], stderr="symdex: q: invalid radix\n", status=1),
    sym("-X 64", ["-X", "64", "t.o"], stderr="symdex: Only -X 32_64 is supported\n", status=1),
    sym("-X 32_64 and -e are ignored", ["-X", "32_64", "-e", "t.o"], stdout=T),
    sym("--size-sort -u warns and lists nothing", ["--size-sort", "-u", "t.o"],
        stderr="symdex: Using the --size-sort and --undefined-only options together\n"
        "symdex: will produce no output, since undefined symbols have no size.\n"),
    sym("an object without symbols", ["e.o"], setup=lambda d: write(d, "e.o", sized_object()),
        stderr="symdex: e.o: no symbols\n"),
    sym("-D on an object without dynamic symbols", ["-D", "t.o"],
        stderr="symdex: t.o: No symbols\n", status=1),
    sym("one missing file among three", ["a.o", "missing.o", "b.o"], setup=ab,
        stdout=TWO, stderr="symdex: 'missing.o': No such file\n", status=1),
    sh("two missing files: status 2", "symdex m1 m2 2>discard.err", status=2),
    sh("256 missing files: status 255", "symdex $(seq -f m%g 256) 2>discard.err", status=255),
    sym("a directory fails", ["/tmp"], setup=None,
        stderr="symdex: Warning: '/tmp' is not an ordinary file\n", status=1),
    # An empty file fails without a word, as the size check finds it.
    sym("an empty file fails silently", ["e"], setup=lambda d: write(d, "e", b""), status=1),
    sym("an empty file among two objects counts as one failure", ["a.o", "e", "b.o"],
        setup=lambda d: (ab(d), write(d, "e", b"")), stdout=TWO, status=1),
    sym("no file reads a.out", [], setup=None, stderr="symdex: 'a.out': No such file\n", status=1),
]

for tool in ["peekel", "imgscope", "transel", "strip", "symdex", "size", "strings", "kofr", "kofrx",
             "unmangle"]:
    cases.append(Case("%s --version" % tool, [tool, "--version"], env=ENV,
                      stdout="ORVEL %s 2.15\n" % tool + VERSION))

if __name__ == "__main__":
    sys.exit(run_table(cases))
