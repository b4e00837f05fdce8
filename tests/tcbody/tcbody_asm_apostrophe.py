"""An apostrophe in assembler source is the assembler's character value:
the character (or escape) after it, and a closing apostrophe if one
follows; macros after it on the line are still expanded. The shapes beside
it (at the line's end, escapes, two on a line, in '#' comments, in strings,
in a #define), a program through kymat and qemu-nios2 whose status is the
value, and random lines against a model of the expansion."""
import random

from kite2e import Case, run_table, write_files

T = "{build}/tcbody/tcbody"
DRIVER = ["{bin}/tcprep", "-B", "{build}/tcbody/"]

SHAPES = [
    ("\tmovi r4, 'a + M", "\tmovi r4, 'a + 5"),
    ("\tmovi r4, 'a' + M", "\tmovi r4, 'a' + 5"),
    ("\tmovi r4, 'A + 'b + M", "\tmovi r4, 'A + 'b + 5"),
    ("\tmovi r4, '\\'' + M", "\tmovi r4, '\\'' + 5"),
    ("\tmovi r4, '\\' + M", "\tmovi r4, '\\' + 5"),
    ("\tmovi r4, '\\n + M", "\tmovi r4, '\\n + 5"),
    ("\tmovi r4, ''' + M", "\tmovi r4, ''' + 5"),
    ("\tmovi r4, '' + M", "\tmovi r4, '' + 5"),
    ("\tmovi r4, '\" + M", "\tmovi r4, '\" + 5"),
    ("\tmovi r4, '# + M", "\tmovi r4, '# + 5"),
    ("\tmovi r4, M + '", "\tmovi r4, 5 + '"),
    ("\tmovi r4, M # don't use M", "\tmovi r4, 5 # don't use 5"),
    ("# it's M", "# it's M"),
    ("\t.ascii \"it's M\", M", "\t.ascii \"it's M\", 5"),
    ("\tmovi r4, Q", "\tmovi r4, 'x + 5"),
    ("\tmovi r4, 'M + M", "\tmovi r4, 'M + 5"),
]
HEAD = "#define M 5\n#define Q 'x + M\n"
SRC = HEAD + "".join(s + "\n" for s, _ in SHAPES)
OUT = "".join(w + "\n" for _, w in SHAPES)

RUN = ('"{bin}/tcprep" -B "{build}/tcbody/" -Werror s.S -o s.s && "{bin}/kymat" -o s.o s.s'
       ' && "{bin}/vork" -T "{src}/examples/qemu-nios2.ld" -o s s.o'
       ' && { qemu-nios2 ./s; echo "exit $?"; }')
PROGRAM = ("#define M 5\n\t.text\n\t.global _start\n_start:\tmovi r4, 'a + M\n"
           "\tmovi r2, 93\n\ttrap\n")

cases = [
    Case("apostrophes in assembler source, and the macros after them",
         ["sh", "-c", '"$0" -E -P -lang-asm a.S | grep .', T],
         setup=write_files({"a.S": SRC}), stdout=OUT),
    Case("through tcprep, kymat and qemu-nios2, 'a + M is 102",
         ["sh", "-c", RUN], setup=write_files({"s.S": PROGRAM}), stdout="exit 102\n"),
    # C keeps its character constants.
    Case("in C an apostrophe opens a character constant",
         ["sh", "-c", '"$0" -E -P c.c | grep .', T],
         setup=write_files({"c.c": "#define M 5\nint c = 'a' + M;\n"}),
         stdout="int c = 'a' +  5 ;\n"),
]

MACROS = {"M": "5", "N": "77", "a": "9"}


def item(rng):
    """A piece of a line and what the preprocessor makes of it."""
    k = rng.random()
    if k < 0.3:
        name = rng.choice(["M", "N", "a", "x", "r4"])
        return name, MACROS.get(name, name)
    if k < 0.4:
        return rng.choice([("+", "+"), ("-", "-"), (",", ","), ("12", "12"), ("#", "#")])
    if k < 0.8:
        ch = rng.choice(list("aMNx#\" '+,") + ["\\'", "\\\\", "\\n", '\\"'])
        close = "'" if rng.random() < 0.4 else ""
        return "'" + ch + close, "'" + ch + close
    body = "".join(rng.choice(list("aMN '#,") + ["\\\""]) for _ in range(rng.randint(0, 6)))
    return '"%s"' % body, '"%s"' % body


def generated(count, seed):
    rng = random.Random(seed)
    out = []
    for n in range(count):
        src, want = "#define M 5\n#define N 77\n#define a 9\n", ""
        for _ in range(30):
            pieces = [item(rng) for _ in range(rng.randint(1, 8))]
            src += "\tmovi r4, " + " ".join(p[0] for p in pieces) + "\n"
            want += "\tmovi r4, " + " ".join(p[1] for p in pieces) + "\n"
        out.append(Case("generated apostrophe lines %d" % n,
                        ["sh", "-c", '"$0" -E -P -lang-asm g.S | grep .', T],
                        setup=write_files({"g.S": src}), stdout=want))
    return out


cases += generated(20, 2612)

run_table(cases)
