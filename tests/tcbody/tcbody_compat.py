"""tcprep and tcbody as a user of a C preprocessor expects them: NUL bytes,
_Pragma and the lines after it, "-" as standard output, line markers read
back, #ident and #sccs, extra text after #include, UTF-8 text."""
import os
import random
import re

from kite2e import Case, all_of, run_table, write_files

T = "{build}/tcbody/tcbody"
DRIVER = ["{bin}/tcprep", "-B", "{build}/tcbody/"]

FILES = {
    "f9.c": b"int a = __LINE__;\0 int b = __LINE__;\nint c = __LINE__;\n",
    # A NUL in a comment, in a directive, in a string and in a group not taken.
    "nulc.c": b"/* a \0 */ int d = __LINE__;\n#define X 1\0 + 2\nint x = X;\n"
              b"char *s = \"p\0q\";\n#if 0\n/* \0 */ skipped\n#else\nkept __LINE__\n#endif\n",
    "nul.S": b"\tnop\0 # c\n\tmovi r2, __LINE__\n",
    "f3.c": "_Pragma(\"x\") L1 __LINE__\nL2 __LINE__\nL3 __LINE__\n",
    # _Pragma from a macro, alone on a line, twice on a line, and a macro
    # call over two lines after one.
    "prm.c": 'a\n#define P _Pragma("y") mid\nb P c __LINE__\nd __LINE__\n_Pragma("z")\n'
             'e __LINE__\nf _Pragma("w") g _Pragma("v") h __LINE__\ni __LINE__\n'
             "#define F(x) [x]\n_Pragma(\"u\") F(\n2) j __LINE__\nk __LINE__\n"
             "#pragma dir\nl __LINE__\n",
    "pc.c": '_Pragma("x") /* c */ L1 __LINE__ // t\nL2 __LINE__\n',
    # A comment before a _Pragma: at the start, after a line, after text.
    "pb.c": '/* c */ _Pragma("x") L1 __LINE__\nL2 __LINE__\n',
    "pb2.c": 'a\n/* c */ _Pragma("x") L2 __LINE__\nL3 __LINE__\n',
    "pb3.c": 'a /* c */ _Pragma("x") L1 __LINE__\n/* d */\n_Pragma("y") L3\n',
    "f6.c": "int a;\n",
    "f5.i": '# 1 "orig.c"\nint x;\n',
    # Markers with flags as a preprocessor's own output has them.
    "mk.i": '# 1 "m.c"\n# 1 "h.h" 1 3 4\nint h = __LINE__;\n# 7 "m.c" 2\n'
            "int m = __LINE__;\n#   40\nint n = __LINE__;\n#error late\n",
    "mkbad.i": '# 1 "m.c" 5\nint x;\n',
    "mk.S": '# 20 "m.S"\n\tmovi r2, __LINE__\n# 5 apples\n',
    "f7.c": '#line 100 "other.c"\n#error boom\n',
    "er.c": '#error\n#include "er.h"\nx\n',
    "er.h": '#error in "hdr"\n',
    "inc7.c": '#include "h7.h"\n#line 50 "top.c"\n#include "h7.h"\n',
    "h7.h": '#line 9 "hdr.h"\n#warning_not\n',
    "id.c": '#ident "v1"\n#sccs "x"\nint i = __LINE__;\n  #  ident "v2"\n',
    "ij.c": '#include "f6.c" junk\n#include "f6.c" 1 2 /* c */\n#include "f6.c" // c\n'
            "int z = __LINE__;\n",
    "wa.c": '#define FOO bar\n#warning FOO is "old" here\n#if 0\n#warning not\n#endif\nx __LINE__\n',
    "wal.c": '#line 30 "named.c"\n#warning late\n',
    "utf.c": 'int \u00e9t\u00e9 = 1; "\u20ac"\n',
    "bad8.c": b'char *s = "\xe2\x82";\n',
}

files = write_files(FILES)


def absent(name):
    def check(tmp):
        return "%s was left behind" % name if os.path.exists(os.path.join(tmp, name)) else None
    return check


def prep(name, words, **kw):
    return Case(name, DRIVER + words, setup=files, **kw)


NUL_WARNING = "warning: NUL bytes in the line are left out"

cases = [
    prep("a NUL byte on a line is left out and the rest of the line kept, with a warning",
         ["f9.c"], stdout='# 1 "f9.c"\nint a =  1 ; int b =  1 ;\nint c =  2 ;\n',
         stderr="f9.c:1: " + NUL_WARNING + "\n"),
    prep("-w silences the NUL warning", ["-w", "f9.c"],
         stdout='# 1 "f9.c"\nint a =  1 ; int b =  1 ;\nint c =  2 ;\n'),
    prep("-Werror fails on the NUL warning", ["-Werror", "f9.c", "-o", "out.i"], status=1,
         stderr="f9.c:1: " + NUL_WARNING + "\n", check=absent("out.i")),
    prep("a NUL in a comment, a directive, a string and a group not taken",
         ["nulc.c"],
         stdout='# 1 "nulc.c"\n int d =  1 ;\n\nint x =  1 + 2 ;\nchar *s = "p\\000q";\n\n\n\nkept  8\n',
         stderr="nulc.c:2: " + NUL_WARNING + "\nnulc.c:4: warning: NUL bytes in a"
                " string or character constant are written \\000\n"),
    prep("a NUL in assembler source", ["nul.S"],
         stdout='# 1 "nul.S"\n\tnop # c\n\tmovi r2, 2\n',
         stderr="nul.S:1: " + NUL_WARNING + "\n"),
    Case("a NUL on standard input", [T, "-E"], stdin=FILES["f9.c"],
         stdout='# 1 "<stdin>"\nint a =  1 ; int b =  1 ;\nint c =  2 ;\n',
         stderr="<stdin>:1: " + NUL_WARNING + "\n"),

    prep("after a _Pragma the lines are back on their source lines", ["-std=c99", "f3.c"],
         stdout='# 1 "f3.c"\n#pragma x\n# 1 "f3.c"\n L1 1\nL2  2\nL3  3\n'),
    prep("_Pragma from a macro, alone, twice on a line, before a call over two lines",
         ["-std=c99", "prm.c"],
         stdout='# 1 "prm.c"\na\n\nb\n# 3 "prm.c"\n#pragma y\n# 3 "prm.c"\n mid c 3\nd  4\n'
                '# 5 "prm.c"\n#pragma z\ne  6\nf\n# 7 "prm.c"\n#pragma w\n'
                '# 7 "prm.c"\n g\n# 7 "prm.c"\n#pragma v\n# 7 "prm.c"\n h 7\ni  8\n\n'
                '# 10 "prm.c"\n#pragma u\n  [2]  j\n# 11 "prm.c"\n 11\nk  12\n'
                '# 13 "prm.c"\n#pragma dir\nl  14\n'),
    prep("-C keeps the comments of a _Pragma's line, its text back on that line",
         ["-C", "-std=c99", "pc.c"],
         stdout='# 1 "pc.c"\n/* c */#pragma x // t\n# 1 "pc.c"\n L1 1\nL2  2\n\n'),
    prep("-C keeps a comment before a _Pragma on the pragma's line",
         ["-C", "-std=c99", "pb.c"],
         stdout='# 1 "pb.c"\n/* c */#pragma x\n# 1 "pb.c"\n L1 1\nL2  2\n\n'),
    prep("-C keeps a comment before a _Pragma of a later line on the pragma's line",
         ["-C", "-std=c99", "pb2.c"],
         stdout='# 1 "pb2.c"\na\n/* c */#pragma x\n# 2 "pb2.c"\n L2 2\nL3  3\n\n'),
    prep("-C: a comment after text before a _Pragma, and one on a line of its own before one",
         ["-C", "-std=c99", "pb3.c"],
         stdout='# 1 "pb3.c"\n/* c */a\n# 1 "pb3.c"\n#pragma x\n# 1 "pb3.c"\n L1 1\n/* d */\n'
                '\n# 3 "pb3.c"\n#pragma y\n# 3 "pb3.c"\n L3\n\n'),
    prep("-P joins the text after a _Pragma onto one line", ["-std=c99", "-P", "f3.c"],
         stdout="#pragma x\n L1 1\nL2  2\nL3  3\n"),

    prep("-o - writes to standard output", ["f6.c", "-o", "-"],
         stdout='# 1 "f6.c"\nint a;\n', check=absent("-")),
    prep("-MF - writes the rule to standard output", ["-M", "f6.c", "-MF", "-"],
         stdout="f6.o: {tmp}/f6.c\n\n", check=absent("-")),
    prep("-MD with -MF - writes the output, then the rule, to standard output",
         ["-MD", "-MF", "-", "f6.c"],
         stdout='# 1 "f6.c"\nint a;\nf6.o: {tmp}/f6.c\n\n', check=absent("-")),

    prep("a line marker is read as #line", ["f5.i"],
         stdout='# 1 "f5.i"\n# 1 "orig.c"\nint x;\n'),
    prep("line markers with flags, and one without a name", ["mk.i"], status=1,
         stdout='# 1 "mk.i"\n# 1 "h.h"\nint h =  1 ;\n# 7 "m.c"\nint m =  7 ;\n'
                '# 40 "m.c"\nint n =  40 ;\n',
         stderr="m.c:41: error: #error late\n    #error late\n1 error in preprocessor.\n"),
    prep("a line marker flag other than 1 to 4 is refused", ["mkbad.i"], status=1,
         stdout='# 1 "mkbad.i"\n# 1 "m.c"\nint x;\n',
         stderr="mkbad.i:1: error: `5' is not a line marker flag (1, 2, 3 or 4)\n"),
    prep("a line marker in assembler source, and a comment that begins with a number",
         ["mk.S"], stdout='# 1 "mk.S"\n# 20 "m.S"\n\tmovi r2, 20\n'),
    prep("after #line with a name, a message names that file with its line", ["f7.c"],
         status=1, stdout='# 1 "f7.c"\n# 100 "other.c"\n',
         stderr="other.c:100: error: #error boom\n    #error boom\n1 error in preprocessor.\n"),
    prep("#error, alone and in a header, is the message, its source line and the chain",
         ["er.c"], status=1, stdout='# 1 "er.c"\n# 2 "er.c"\n# 1 "er.h"\n# 3 "er.c"\nx\n',
         stderr="er.c:1: error: #error\n    #error\ner.h:1: error: #error in \"hdr\"\n"
                "    #error in \"hdr\"\n    from er.c: 2:    #include \"er.h\"\n"
                "2 errors in preprocessor.\n"),
    prep("a header's #line name is its own; the includer's is back after it", ["inc7.c"],
         status=1,
         stdout='# 1 "inc7.c"\n# 1 "h7.h"\n# 9 "hdr.h"\n# 2 "inc7.c"\n# 50 "top.c"\n'
                '# 1 "h7.h"\n# 9 "hdr.h"\n# 51 "top.c"\n',
         stderr='hdr.h:9: error: Unknown #directive "warning_not"\n    #warning_not\n'
                "    from inc7.c: 1:    #include \"h7.h\"\n"
                'hdr.h:9: error: Unknown #directive "warning_not"\n    #warning_not\n'
                "    from top.c: 50:    #include \"h7.h\"\n2 errors in preprocessor.\n"),

    prep("#ident and #sccs are passed on", ["id.c"],
         stdout='# 1 "id.c"\n#ident "v1"\n#ident "x"\nint i =  3 ;\n# 4 "id.c"\n#ident "v2"\n'),
    prep("extra text after an #include file name is a warning, and the file is read",
         ["ij.c"],
         stdout='# 1 "ij.c"\n# 1 "f6.c"\nint a;\n# 2 "ij.c"\n# 1 "f6.c"\nint a;\n# 3 "ij.c"\n'
                '# 1 "f6.c"\nint a;\n# 4 "ij.c"\nint z =  4 ;\n',
         stderr="ij.c:1: warning: extra text after the #include file name is ignored\n"
                "ij.c:2: warning: extra text after the #include file name is ignored\n"),

    prep("#warning warns with its text as written, but in a group not taken",
         ["wa.c"], stdout='# 1 "wa.c"\n# 2 "wa.c"\n\n# 6 "wa.c"\nx  6\n',
         stderr='wa.c:2: warning: #warning FOO is "old" here\n'),
    prep("-Werror fails on a #warning", ["-Werror", "wa.c", "-o", "out.i"], status=1,
         stderr='wa.c:2: warning: #warning FOO is "old" here\n', check=absent("out.i")),
    prep("-w silences #warning", ["-w", "-P", "wa.c"], stdout="\nx  6\n"),
    prep("#warning after #line names the file #line gives", ["wal.c"],
         stdout='# 1 "wal.c"\n# 30 "named.c"\n\n', stderr="named.c:30: warning: #warning late\n"),
    prep("valid UTF-8 in names and strings passes silently", ["utf.c"],
         stdout='# 1 "utf.c"\nint \u00e9t\u00e9 = 1; "\u20ac"\n'),
    Case("a sequence that is not UTF-8 still warns",
         ["sh", "-c", '"$0" -E -P bad8.c > out 2> err; echo $?; grep -c "bad8.c:1: warning: Illegal'
          ' multi-byte character sequence" err', T], setup=files, stdout="0\n1\n"),
]


def line_map_cases(count, seed):
    """Random sources of lines holding _Pragma (also from a macro), #pragma,
    #line and line markers (with flags; some in a group not taken), blank
    lines and words: each word of source line K lands on the file and line a
    model of #line gives line K."""
    rng = random.Random(seed)
    out = []
    for n in range(count):
        lines = ['#define P _Pragma("m") mid']
        name, presumed = "g.c", 2  # the presumed place of the next line
        where = {}
        for k in range(2, rng.randint(8, 30)):
            kind = rng.random()
            if kind < 0.45:
                parts = ["w%d_" % k]
                for _ in range(rng.randint(0, 3)):
                    parts.insert(rng.randint(0, len(parts)),
                                 rng.choice(['_Pragma("p%d")' % k, "P", "x", "__LINE__"]))
                if "w%d_" % k not in parts[-1:] and rng.random() < 0.5:
                    parts.append("w%d_" % k)
                lines.append(" ".join(parts))
                where[k] = (name, presumed)
            elif kind < 0.55:
                lines.append("")
            elif kind < 0.62:
                lines.append("#pragma d%d" % k)
            elif kind < 0.9:
                number = rng.randint(1, 200)
                new = rng.choice([None, "n%d.c" % rng.randint(0, 3)])
                form = rng.choice(["#line %d" % number, "# %d" % number])
                if new:
                    form += ' "%s"' % new
                    if form.startswith("# ") and rng.random() < 0.5:
                        form += " " + rng.choice(["1", "2", "1 3", "2 3 4", "3"])
                lines.append(form)
                name, presumed = new or name, number
                continue
            else:
                lines += ["#if 0", '#line %d "skip.c"' % rng.randint(1, 200), "w%d_" % k, "#endif"]
                presumed += 4
                continue
            presumed += 1
        text = "\n".join(lines) + "\n"

        def check(tmp, where=where, text=text):
            got = {}
            with open(os.path.join(tmp, "g.i")) as f:
                at, line = "g.c", 1
                for row in f.read().split("\n")[:-1]:
                    m = re.match(r'# (\d+) "(.*)"$', row)
                    if m:
                        at, line = m.group(2), int(m.group(1))
                        continue
                    for word in re.findall(r"\bw(\d+)_", row):
                        got.setdefault(int(word), set()).add((at, line))
                    line += 1
            want = {k: {v} for k, v in where.items()}
            if got != want:
                bad = sorted(k for k in set(got) | set(want) if got.get(k) != want.get(k))
                return "source %r: line %d is at %s, expected %s" % (
                    text, bad[0], got.get(bad[0]), want.get(bad[0]))
            return None
        out.append(Case("generated line map %d" % n, [T, "-E", "-std=c99", "g.c", "-o", "g.i"],
                        setup=write_files({"g.c": text}), check=check,
                        stderr=None))
    return out


cases += line_map_cases(60, 1226)

run_table(cases)
