"""size: Berkeley and System V listings, radixes, archives, cores, errors."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "xof"))
from core_fixtures import fx_netbsd  # noqa: E402
from kite2e import Case, run_table  # noqa: E402
from objfix import sized_archive, sized_object, write  # noqa: E402

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C", "TZ": "UTC"}
HEAD = "   text\t   data\t    bss\t    dec\t    hex\tfilename\n"
T_LINE = "      8\t      4\t     16\t     28\t     1c\t%s\n"


def two(d):
    write(d, "t.o", sized_object())
    write(d, "u.o", sized_object())


def usage_after(prefix):
    def check(d):
        text = open(os.path.join(d, "err.txt")).read()
        if not text.startswith(prefix + "Usage: size [option(s)] [file(s)]\n"):
            return "stderr is %r" % text
        if "size: supported targets:" not in text:
            return "no targets line in %r" % text
        return None
    return check


def err_case(name, argv, prefix):
    return Case(name, ["sh", "-c", '"$@" 2>err.txt', "sh"] + argv, env=ENV, status=1,
                check=usage_after(prefix))


cases = [
    Case("Berkeley: one header, a line per file", ["size", "t.o", "u.o"], env=ENV, setup=two,
         stdout=HEAD + T_LINE % "t.o" + T_LINE % "u.o"),
    Case("-t adds the totals line", ["size", "-t", "t.o", "u.o"], env=ENV, setup=two,
         stdout=HEAD + T_LINE % "t.o" + T_LINE % "u.o"
         + "     16\t      8\t     32\t     56\t     38\t(TOTALS)\n"),
    Case("-x: hex sums, decimal total", ["size", "-x", "t.o"], env=ENV, setup=two,
         stdout=HEAD + "    0x8\t    0x4\t   0x10\t     28\t     1c\tt.o\n"),
    Case("-o: octal sums and an oct column", ["size", "-o", "t.o"], env=ENV, setup=two,
         stdout=HEAD.replace("dec", "oct") + "    010\t     04\t    020\t     34\t     1c\tt.o\n"),
    Case("System V table", ["size", "-A", "t.o"], env=ENV, setup=two,
         stdout="t.o  :\nsection   size   addr\n.text      8      0\n.data      4      0\n"
         ".bss      16      0\nTotal     28\n\n\n"),
    Case("-t -A prints no totals", ["size", "-t", "--format=sysv", "t.o"], env=ENV, setup=two,
         stdout="t.o  :\nsection   size   addr\n.text      8      0\n.data      4      0\n"
         ".bss      16      0\nTotal     28\n\n\n"),
    Case("archive members name their archive", ["size", "lib.a"], env=ENV, setup=sized_archive,
         stdout=HEAD + T_LINE % "a.o (ex lib.a)" + "      4\t      0\t      0\t      4\t      4\t"
         "b.o (ex lib.a)\n"),
    Case("a text member is reported by its name", ["sh", "-c",
         "printf 'hello\\n' > d1.txt && kofr rc mix.a d1.txt t.o && size mix.a"], env=ENV,
         setup=two, stdout=HEAD + T_LINE % "t.o (ex mix.a)",
         stderr="size: d1.txt: File format not recognized\n", status=3),
    Case("core file names the command", ["size", "core"], env=ENV,
         setup=lambda d: write(d, "core", fx_netbsd()),
         stdout=HEAD + "      0\t      0\t      0\t      0\t      0\tcore (core file invoked as prog)\n\n"),
    err_case("--radix=2: message, empty line, usage", ["size", "--radix=2", "t.o"],
             "size: Invalid radix: 2\n\n"),
    err_case("--format=x: message and usage", ["size", "--format=x", "t.o"],
             "size: invalid argument to --format: x\n"),
    err_case("-h gives the usage on stderr", ["size", "-h"], ""),
    Case("--help on stdout, status 0", ["sh", "-c", "size --help | head -1"], env=ENV,
         stdout="Usage: size [option(s)] [file(s)]\n"),
    Case("missing file fails", ["size", "missing.o", "t.o"], env=ENV, setup=two,
         stdout=HEAD + T_LINE % "t.o", stderr="size: 'missing.o': No such file\n", status=1),
    Case("directory fails", ["size", "/tmp"], env=ENV,
         stderr="size: Warning: '/tmp' is not an ordinary file\n", status=1),
    Case("empty file between two objects is skipped silently", ["size", "t.o", "e.o", "u.o"],
         env=ENV, setup=lambda d: (two(d), write(d, "e.o", b"")),
         stdout=HEAD + T_LINE % "t.o" + T_LINE % "u.o", stderr="", status=0),
    Case("no file reads a.out", ["size"], env=ENV,
         stderr="size: 'a.out': No such file\n", status=1),
]

if __name__ == "__main__":
    sys.exit(run_table(cases))
