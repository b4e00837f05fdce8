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

run_table([
    Case("empty source", [K, "-o", "e.o", "empty.s"], setup=files({"empty.s": ""}),
         check=obj("e.o", empty_object)),
    Case("default output name", [K, "empty.s"], setup=files({"empty.s": ""}),
         check=obj("a.out", empty_object)),
    Case("standard input when no file is named", [K], stdin="\n",
         check=obj("a.out", empty_object)),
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
])
