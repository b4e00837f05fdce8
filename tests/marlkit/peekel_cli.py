"""peekel's command line: usage variants, option checks, version, files."""
import os

from kite2e import Case, run_table
from objfix import sized_object, write
from peekel_usage import USAGE_HEAD, USAGE_OPTIONAL, usage_for_error

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
GARBAGE = lambda d: open(d + "/t.o", "w").write("not an object\n")


def expect_usage_after(prefix):
    """A check of stderr: the message lines, then the status-1 usage."""
    def check(text):
        if not text.startswith(prefix):
            return "stderr does not begin with %r:\n%s" % (prefix, text)
        if not usage_for_error(text[len(prefix):]):
            return "stderr does not continue with the usage text:\n%s" % text
        return None
    return check


def StderrCase(name, argv, judge, status):
    """Runs argv with stderr in a file, judged by a function."""
    return Case(name, ["sh", "-c", '"$@" 2>stderr.txt', "sh"] + argv, env=ENV, status=status,
                check=lambda tmp: judge(open(os.path.join(tmp, "stderr.txt")).read()))


cases = [
    Case("no arguments: short usage, status 2", ["peekel"], env=ENV, stderr=USAGE_HEAD, status=2),
    Case("no action among the options: short usage", ["peekel", "-w", "t.o"], env=ENV,
         stderr=USAGE_HEAD, status=2),
    StderrCase("unknown option: whole usage without the bug line", ["peekel", "--bogus", "t.o"],
               expect_usage_after("peekel: unrecognized option '--bogus'\n"), status=1),
    StderrCase("-E takes only B or L", ["peekel", "-E", "X", "t.o"],
               expect_usage_after("peekel: unrecognized -E option\n"), status=1),
    StderrCase("--endian with an unknown word", ["peekel", "--endian=x", "-f", "t.o"],
               expect_usage_after("peekel: unrecognized --endian type `x'\n"), status=1),
    StderrCase("--endian longer than big", ["peekel", "--endian=bigger", "-f", "t.o"],
               expect_usage_after("peekel: unrecognized --endian type `bigger'\n"), status=1),
    Case("bad start address is fatal", ["peekel", "--start-address=12ab", "-d", "t.o"], env=ENV,
         stderr="peekel: --start-address: bad number: 12ab\n", status=1),
    Case("bad adjustment is fatal", ["peekel", "--adjust-vma=0x", "-d", "t.o"], env=ENV,
         stderr="peekel: --adjust-vma: bad number: 0x\n", status=1),
] + [
    # Addresses are 32 bits: a number past them is refused, never cut.
    Case("%s past 32 bits is fatal" % option, ["peekel", "%s=%s" % (option, text), "-d", "t.o"], env=ENV,
         stderr="peekel: %s: number `%s' does not fit in 32 bits\n" % (option, text), status=1)
    for option, text in [("--start-address", "0x100000000"), ("--stop-address", "4294967296"),
                         ("--adjust-vma", "-0x100000001")]
] + [
    Case("unknown demangling style is fatal", ["peekel", "--demangle=klingon", "-t", "t.o"],
         env=ENV, stderr="peekel: unknown demangling style `klingon'\n", status=1),
    Case("version wins over other actions", ["peekel", "-v", "-d", "t.o"], env=ENV,
         stdout="ORVEL peekel 2.15\n" + "".join(
             l + "\n" for l in [
                 "Copyright 2004 the ORVEL kit developers.",
                 "This is free software without any warranty; see the kit's README for its terms."]),
         status=0),
    Case("missing file: message, status 1", ["peekel", "-f", "nosuch.o"], env=ENV,
         stderr="peekel: 'nosuch.o': No such file\n", status=1),
    Case("directory: warning, status 1", ["peekel", "-f", "/tmp"], env=ENV,
         stderr="peekel: Warning: '/tmp' is not an ordinary file\n", status=1),
    # An empty file is passed over without a word; the files around it are dumped.
    Case("empty file between two objects is skipped silently", ["peekel", "-f", "t.o", "e.o", "u.o"],
         env=ENV, setup=lambda d: [write(d, n, b) for n, b in
                                   (("t.o", sized_object()), ("e.o", b""), ("u.o", sized_object()))],
         stdout="".join("\n%s:     file format elf32-littlenios2\narchitecture: nios2, flags 0x00000000:\n"
                        "\nstart address 0x00000000\n\n" % n for n in ("t.o", "u.o")),
         stderr="", status=0),
    Case("-d without a file reads a.out", ["peekel", "-d"], env=ENV,
         stderr="peekel: 'a.out': No such file\n", status=1),
    Case("unrecognised file: message, status 1", ["peekel", "-f", "t.o"], env=ENV,
         setup=GARBAGE, stdout="", stderr="peekel: t.o: File format not recognized\n", status=1),
    Case("options after file names apply to every file", ["peekel", "nosuch.o", "-f"], env=ENV,
         stderr="peekel: 'nosuch.o': No such file\n", status=1),
]

# --endian compares over min(length, 4 or 7) bytes: every prefix of "big"
# and "little", the empty text included, is accepted.
for word in ["", "b", "big", "l", "lit", "little"]:
    cases.append(Case("--endian=%s is accepted" % word, ["peekel", "--endian=" + word, "-f", "x.o"],
                      env=ENV, stderr="peekel: 'x.o': No such file\n", status=1))


HELP_HEAD = USAGE_HEAD + USAGE_OPTIONAL


def help_case():
    def check(tmp):
        text = open(os.path.join(tmp, "out.txt")).read()
        if not text.startswith(HELP_HEAD):
            return "help text differs:\n" + text
        rest = text[len(HELP_HEAD):].splitlines()
        if len(rest) != 2 or not rest[0].startswith("peekel: supported architectures:"):
            return "architecture and bug lines differ:\n" + "\n".join(rest)
        if not (rest[1].startswith("Report bugs to ") and rest[1].endswith(".")):
            return "last line is not the bug-report line: %r" % rest[1]
        return None
    return Case("-H: whole usage on stdout, status 0", ["sh", "-c", "peekel -H >out.txt"],
                env=ENV, check=check, status=0)


cases.append(help_case())


def info_case(name, env, check):
    return Case(name, ["sh", "-c", "peekel -i t.o >out.txt"], env=dict(ENV, **env),
                check=lambda tmp: check(open(os.path.join(tmp, "out.txt")).read()), status=0)


def info_starts(text):
    want = ["XOF header file version 2.15", "elf32-littlenios2",
            " (header little endian, data little endian)"]
    got = text.splitlines()[:3]
    return None if got == want else "info begins %r" % got


def matrix_blocks(text):
    return sum(1 for line in text.splitlines() if line.startswith(" " * 15) and line.strip())


cases.append(info_case("-i lists targets and ignores files", {}, info_starts))


def narrow_case():
    def check(tmp):
        wide = open(os.path.join(tmp, "wide.txt")).read()
        narrow = open(os.path.join(tmp, "narrow.txt")).read()
        if matrix_blocks(narrow) <= matrix_blocks(wide):
            return "COLUMNS=40 gives %d blocks, 80 columns %d" % (matrix_blocks(narrow),
                                                                  matrix_blocks(wide))
        return None
    return Case("COLUMNS=40 cuts the matrix into more blocks",
                ["sh", "-c", "env -u COLUMNS peekel -i >wide.txt && COLUMNS=40 peekel -i >narrow.txt"],
                env=ENV, check=check, status=0)


cases.append(narrow_case())

run_table(cases)
