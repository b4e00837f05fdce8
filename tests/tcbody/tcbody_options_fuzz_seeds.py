"""Seeds of the tcbody option fuzz target (tests/fuzz/fuzzrun.py): command
lines, one word a line."""

SEEDS = [
    ["-E", "-lang-asm", "-P", "-C", "-o", "out.i", "in.S"],
    ["-E", "-DX=1", "-U", "Y", "-I", "inc", "-isystem", "sys", "-idirafter", "late", "a.c"],
    ["-E", "-iprefix", "pre/", "-iwithprefix", "w", "-iwithprefixbefore", "b", "-include", "h.h",
     "-imacros", "m.h", "a.c"],
    ["-E", "-MD", "a.d", "-MF", "b.d", "-MT", "t", "-MQ", "q$", "-MP", "-MM", "a.c"],
    ["-E", "-std=c99", "-ansi", "-trigraphs", "-traditional-cpp", "-undef", "-w", "-Werror", "a.c"],
    ["-E", "-fpic", "-fPIC", "-funsigned-char", "-fpreprocessed", "a.c"],
    ["-E", "-v", "--help", "--target-help", "-quiet", "-nostdinc", "a.c", "b.c"],
    ["-E", "-o"],
]

OPTIONS = ["-max_len=1024"]


def seeds(tmp, args):
    return {"s%d" % i: "\n".join(words).encode() for i, words in enumerate(SEEDS)}
