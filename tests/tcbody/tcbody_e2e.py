"""tcbody, the compiler proper, run as tcprep runs it and through tcprep:
include directories, macros, conditionals, line markers, pre-included files,
dependency output, the target's macros, and the failures it reports."""
import os
import random
import re

from kite2e import Case, all_of, run_table, write_files

T = "{build}/tcbody/tcbody"
DRIVER = ["{bin}/tcprep", "-B", "{build}/tcbody/"]

FILES = {
    "main.c": '#include "q.h"\n#include <s.h>\nend\n',
    "inc/q.h": "q_from_inc\n",
    "sys/q.h": "q_from_sys\n",
    "sys/s.h": "s_from_sys\n",
    "macros.c": "#define CAT(a, b) a##b\n#define STR(x) #x\n#define TWICE(x) (x + x)\n"
                "CAT(na, me) STR(a  b) TWICE(V)\n#if V == 1\none\n#elif V == 2\ntwo\n#else\n"
                "other\n#endif\nA B\n",
    "where.c": '__FILE__ __LINE__\n#include "inc/where.h"\n__LINE__\n',
    "inc/where.h": "__FILE__ __LINE__\n",
    "names.c": "__nios2__ __NIOS2__ __linux__ __unix__ __ELF__ __ASSEMBLER__ __x86_64__"
               " __STDC_VERSION__ __STRICT_ANSI__\n",
    "pre.c": '#include "pre.h"\nPRE MAC\n',
    "pre.h": "#define PRE pre\npre_text\n",
    "mac.h": "#define MAC mac\nmacros_text\n",
    "missing.c": "one\n#include <none.h>\ntwo\n",
    "host.c": "#include <stdio.h>\n",
    "asm.S": "# a comment, not a directive\n#define REG r2\n\t.text\n\tmovi REG, 1 # tail\n",
    "bad.S": "#define REG r2\n\t.text\n\tmovi REG, 1\n\tbogus REG\n",
    "redefined.c": "#define A 1\n#define A 2\nA\n",
    "comments.S": "# one\n# two\n\t.text\n\tbogus r2\n\n# three\n\tbogus r3\n",
    "du.c": "int x = X;\nint y = Y;\nint n = __nios2__;\n",
    "order.h": "#ifdef X\nx_is X\n#endif\n",
    "order.c": "main X Y\n",
    # A header found beside its includer, whose directory is not the current one.
    "src/main.S": '#include "macros.h"\n#include "sub/deep.h"\n\tnop\n',
    "src/macros.h": "\t.text\n\tbogus r2\n",
    "src/sub/deep.h": '#include "../more.h"\n',
    "src/more.h": "\tnop\n",
    # Ordinary assembler comments that a C preprocessor would complain about.
    "talk.S": "# it's a comment\n\tnop # don't\n# 3rd try\n# 5 apples\n\tnop\n",
    "talk.c": "# 3rd try\nint x;\n",
    "d.c": "#include \"inc/q.h\"\nint a;\n",
    # Files read first, themselves including headers the input reads too.
    "cfg.h": "#define CFG 1\n",
    "inc-dep.S": "\tmovi r2, CFG\n",
    "pi.h": '#include "inc/q.h"\n#define PI pi\n',
    "pim.h": '#include "sys/q.h"\n#define PIM pim\nmacros_text\n',
    "pin.c": '#include "sys/s.h"\n#include "inc/q.h"\nPI PIM\n',
    "far.c": "#line 40000\nint q = __LINE__;\n",
    "far.S": "#line 40000\n\tmovi r2, __LINE__\n",
    "guard.S": "#ifdef __ASSEMBLER__\n\tnop\n#endif\n",
    "sysnames.c": "__linux__ __unix__ unix __nios2__\n",
    "ownnames.c": "__MCPP unix __unix__\n",
    "redef.h": "#define A 2\n",
    "redef.c": "A\n",
    "lq.S": '#line 5 "q\\"x.S"\n bogus\n',
    "lb.S": '#line 5 "a\\\\b.S"\n bogus\n',
    "lh.S": '#include "lh.h"\n',
    "lh.h": 'nop\n#line 7 "q\\"x.h"\n bogus\n',
    "unix.S": ".global unix\nunix: nop\n",
    "std.c": "__STDC_VERSION__ __STRICT_ANSI__ ??=\n",
    "cmt.c": "/* a */ int a = __LINE__; // b\nint c = __LINE__; /* d */\n/* e\n f */ g = __LINE__;\n"
             "h = __LINE__;\n",
    "cmt.S": "/* one */ nop\n\tbogusa\n/* multi\n line */ bogusb\n\tbogusc\n",
    "s p#c$/h.h": "h\n",
    "sp.c": '#include "h.h"\n',
    "cm.S": '# first comment\n#include "cmh.h"\n# another: comment line\n\tnop\n',
    "cmh.h": "# header comment\n",
    "many.c": "".join('#include "%s"\n' % h for h in
                      ["q.h", "h.h", "hdr_with_a_long_name_1.h", "hdr_with_a_long_name_2.h",
                       "hdr_with_a_long_name_3.h", "q.h"]),
    "hdr_with_a_long_name_1.h": "",
    "hdr_with_a_long_name_2.h": "",
    "hdr_with_a_long_name_3.h": "",
    # A comment spanning lines, and CR LF line ends, in C.
    "span.c": "int a = __LINE__; /* two-line\n comment */ int b = __LINE__;\n"
              "#define C 3 /* a\n b */ + 1\nint c = C, d = __LINE__;\n",
    "crlf.c": "int a; \\\r\n int b;\r\n#define X 2\r\nint c = X, d = __LINE__;\r\n",
    "crlf.S": "# it's\r\n\tmovi r2, __LINE__ # \"\r\n",
    "many_macros.c": "M1 M150 M300 N1 N100 __x86_64__ __nios2__\n",
    "va.c": "#define V(f, ...) g(f, ##__VA_ARGS__)\n#define W(f, ...) g(f , ## __VA_ARGS__)\n"
            "#define OK(f, ...) g(f, __VA_ARGS__)\nOK(1, 2)\n",
    # A header reached through "sub//", which includes "../xh.h".
    "dbl/main.c": '#include "sub//y.h"\n',
    "dbl/twice.c": '#include "sub//y.h"\n#include "sub/y.h"\n',
    "dbl/byi.c": '#include "y.h"\n',
    "dbl/sys.c": "#include <y.h>\n",
    "dbl/xh.h": "top_xh\n",
    "dbl/sub/xh.h": "sub_xh\n",
    "dbl/sub/y.h": '#include "../xh.h"\n',
    "va_more.c": "#define C(f, ...) f /* , ##__VA_ARGS__ */\n"
                 "#define S(f, ...) f \", ##__VA_ARGS__\"\n#define L(f, ...) f // , ## __VA_ARGS__\n"
                 "C(1, 2) S(3, 4) L(5, 6)\n",
    "va_cmt.c": "#define P(f, ...) g(f, /**/ ## __VA_ARGS__)\n"
                "#define Q(f, ...) g(f /* a */ , /* b */ ## /* c */ __VA_ARGS__)\n",
    "va_skip.c": "#ifdef NONE\n#define P(f, ...) f, ##__VA_ARGS__\n#else\n#define P(...) __VA_ARGS__\n"
                 "#endif\nP(1)\n#if 1\n#define Q(f, ...) f, ##__VA_ARGS__\n#endif\n",
    "id1023.c": "int %s;\n" % ("a" * 1023),
    "id1024.S": "\tnop\n\tmovia r2, %s\n" % ("a" * 1024),
    "bs\\ dir/h2.h": "\tbogus\n",
    "bsa.S": '#include "bs\\ dir/h2.h"\n',
    # -MM and -MMD: headers of -isystem and -idirafter directories, of a
    # directory given with -I too, and headers system headers include.
    "ms/app.c": '#include "local.h"\n#include <lib.h>\n#include <post.h>\n#include <both.h>\n'
                "#include <u.h>\napp\n",
    "ms/local.h": "local\n",
    "ms/isys/lib.h": '#include "lib2.h"\n#include "sub/lib3.h"\n#include <cfg.h>\n',
    "ms/isys/lib2.h": "lib2\n",
    "ms/isys/sub/lib3.h": '#include "../lib4.h"\n',
    "ms/isys/lib4.h": "lib4\n",
    "ms/isys/self.c": '#include "lib2.h"\n#include <u.h>\n',
    "ms/after/post.h": '#include "post2.h"\n',
    "ms/after/post2.h": "post2\n",
    "ms/both/both.h": "both\n",
    "ms/inc/u.h": "u\n",
    "ms/inc/cfg.h": "cfg\n",
    "ms/lk.c": "#include <out.h>\n#include <lib2.h>\n",
    "ms/real/out.h": "out\n",
    # Where __FILE__ and the markers name a file: the input as given, a
    # header as the includer's folder or the search directory, as given,
    # and the name as written.
    "fi.c": "int a = __LINE__;\nchar *f = __FILE__;\n",
    "fh.c": '#include "fh.h"\n#include "sub/fs.h"\n__FILE__\n',
    "inc/fh.h": "__FILE__ __LINE__\n",
    "inc/sub/fs.h": '#include "fs2.h"\n#include "../up.h"\n',
    "inc/sub/fs2.h": "__FILE__\n",
    "inc/up.h": "__FILE__\n",
    "b\\q.c": "__FILE__ __LINE__\n",
    "inc/wi.h": "#define A 1\n#define A 2\n",
    'q"x.c': '#include "inc/q.h"\n__FILE__ __LINE__\n',
    'p"q.h': "#define QQ 5\nqq_text __FILE__\n",
    # Angle names holding quotes, which a quoted name cannot hold.
    'inc/a"q.h': "aq __FILE__ __LINE__\n",
    "inc/a'p.h": "ap __FILE__\n#include <a\"q.h>\n",
    "aq.c": "#include <a\"q.h>\n#include <a'p.h>\nend __LINE__\n",
    "aqm.c": "#include <a\"none.h>\n",
    # A quote in a folder's name, and newlines in names.
    'd"q/f.c': '__FILE__ __LINE__\n#include "h.h"\n#warning w\n',
    'd"q/h.h': "__FILE__\n",
    "n\nl/g.c": '__FILE__\n#include "h.h"\n#warning w\n',
    "n\nl/h.h": "__FILE__\n",
    "nm\nx.h": "#define NM 1\nnm __FILE__\n",
    # A search directory whose name holds a newline.
    "n\nd/nw.h": "__FILE__ __LINE__\n#warning w\n",
    "nwq.c": '#include "nw.h"\nend __LINE__\n',
    "nwa.c": "#include <nw.h>\nend __LINE__\n",
    "n\nd/bad.h": "\t.text\n\tbogus r2\n",
    "nwb.S": '#include "bad.h"\n',
    "tri.c": "a ??/\nb\nc __LINE__\n",
    "l1.c": '#line 1 "q\\"x.S"\n__FILE__ __LINE__\n',
    "l1.S": '#line 1 "q\\"x.S"\n bogus\n',
    # Octal, hex and letter escapes in #line names, and a name holding a tab.
    "le.c": '#line 7 "o\\101.c"\n__FILE__\n#line 9 "x\\x42y.c"\n__FILE__\n'
            '#line 11 "t\\tq.c"\n__FILE__\n#line 13 "a\\\\b.c"\n__FILE__\n',
    "l1n.c": "a\n#line 1\n__LINE__\n",
}


files = write_files(FILES)

# Past the 32,767 lines C90 promises a #line directive.
LONG = {"long.S": "\tnop\n" * 33000 + "\tbogus\n", "long.c": "int x;\n" * 33000 + "end\n",
        "line.c": "int x;\n" * 40000 + "__LINE__\n", "line.S": "\tnop\n" * 40000 + "__LINE__\n"}


# Around the line length MCPP allows.
LIMITS = {"fits.S": "\tnop # " + "a " * 32763 + "\n", "over.S": "\tnop # " + "a " * 32764 + "\n",
          "joined.S": "\tnop \\\n" * 13107 + "\n"}


def linked_inc(tmp):
    """The files, with inc reached through the link lnk too."""
    files(tmp)
    os.symlink("inc", os.path.join(tmp, "lnk"))


def fifo_files(tmp):
    """The files, and a FIFO named ff."""
    files(tmp)
    os.mkfifo(os.path.join(tmp, "ff"))


def trigraph_cases(count, seed):
    """Random sources whose lines are continued with `??/' under -trigraphs
    (or -ansi) give what the same sources continued with a backslash give:
    the same text and markers, and __LINE__ counting the spliced lines."""
    rng = random.Random(seed)
    pieces = ["a", "b __LINE__", "#define M(x) x __LINE__", "M(1)", '"s ', 't"', "/* c", "*/",
              "// d", "#if 1", "#endif", '#include "inc/q.h"', "??=define N 2", "N", ""]
    out = []
    for n in range(count):
        lines = []
        for _ in range(rng.randint(1, 12)):
            line = rng.choice(pieces)
            if rng.random() < 0.4:
                line += rng.choice([" ??/", "??/", " ??/\r"])
            lines.append(line)
        text = "\n".join(lines) + "\n"
        words = rng.choice([["-trigraphs"], ["-ansi"], ["-std=c89", "-C"], ["-trigraphs", "-P"]])
        tri = {"t/g.c": text, "t/inc/q.h": "q\n",
               "b/g.c": text.replace("??/", "\\"), "b/inc/q.h": "q\n"}
        script = ('cd t && "$0" -E %s g.c > ../t.out 2> ../t.err; echo $? >> ../t.out; '
                  'cd ../b && "$0" -E %s g.c > ../b.out 2> ../b.err; echo $? >> ../b.out; cd .. && '
                  "cmp t.out b.out && cmp t.err b.err" % (" ".join(words), " ".join(words)))
        out.append(Case("generated ??/ %d: %s %r" % (n, " ".join(words), text), ["sh", "-c", script, T],
                        setup=write_files(tri)))
    return out


def c_unescape(text):
    out, i = "", 0
    while i < len(text):
        if text[i] == "\\" and i + 1 < len(text):
            i += 1
            out += {"n": "\n"}.get(text[i], text[i])
        else:
            out += text[i]
        i += 1
    return out


def markers_agree(tmp):
    """Each `"FILE" LINE' line of out.i (__FILE__ __LINE__) names the file and
    line the markers before it put it at."""
    with open(os.path.join(tmp, "out.i")) as f:
        lines = f.read().split("\n")[:-1]
    where, number = None, 0
    for k, line in enumerate(lines):
        m = re.match(r'^# (\d+) "((?:[^"\\]|\\.)*)"$', line)
        if m:
            where, number = c_unescape(m.group(2)), int(m.group(1))
            continue
        m = re.match(r'^\s*"((?:[^"\\]|\\.)*)"\s+(\d+)\s*$', line)
        if m and (c_unescape(m.group(1)), int(m.group(2))) != (where, number):
            return "line %d of out.i, %r, is at %r:%d by the markers" % (k + 1, line, where, number)
        number += 1
    return None


def marker_cases(count, seed):
    """Random sources and headers of #line directives (escaped names, the
    number 1 among others), continued lines (with `??/' under trigraphs too),
    comments over lines and #include lines, read through -I directories, a
    link and '..': __FILE__ and __LINE__ always agree with the markers."""
    rng = random.Random(seed)
    out = []
    for n in range(count):
        tri = rng.random() < 0.5
        splice = "??/" if tri else "\\"

        def body(k):
            lines = []
            for _ in range(rng.randint(1, 8)):
                kind = rng.randrange(7)
                if kind == 0:
                    name = rng.choice(["a.c", 'q\\"x.S', "b\\\\s.h", "d/e.c", "x"])
                    lines.append('#line %d "%s"' % (rng.choice([1, 1, 2, 7, 300]), name))
                elif kind == 1:
                    lines.append("#line %d" % rng.choice([1, 5]))
                elif kind == 2:
                    lines.append("__FILE__ %s\n__LINE__" % splice)
                elif kind == 3:
                    lines.append("/* a\n b */ __FILE__ __LINE__")
                elif kind == 4 and k < 2:
                    # Each header includes only those after it.
                    lines.append(rng.choice(['#include "h%d.h"', '#include "../i/h%d.h"',
                                             "#include <h%d.h>", '#include "sub/../h%d.h"'])
                                 % rng.randrange(k + 1, 3))
                else:
                    lines.append("__FILE__ __LINE__")
            return "\n".join(lines) + "\n"
        texts = {"i/h%d.h" % k: body(k) for k in range(3)}
        texts.update({"i/sub/.keep": "", "src/m.c": body(-1)})
        for k in range(3):
            texts["src/h%d.h" % k] = texts["i/h%d.h" % k]
        words = rng.choice([["-I", "../lnk"], ["-I", "../i/"], ["-isystem", "./../i"]])
        words += (["-trigraphs"] if tri else []) + rng.choice([[], ["-lang-asm"]])

        def setup(tmp, texts=texts):
            write_files(texts)(tmp)
            os.symlink("i", os.path.join(tmp, "lnk"))
        out.append(Case("generated markers %d: %s %r" % (n, " ".join(words), texts["src/m.c"]),
                        ["sh", "-c", 'cd src && "$0" -E %s m.c -o ../out.i' % " ".join(words), T],
                        setup=setup, check=markers_agree))
    return out


def limit_files(tmp):
    files(tmp)
    write_files(LIMITS)(tmp)


def long_files(tmp):
    files(tmp)
    write_files(LONG)(tmp)


def linked_files(tmp):
    """The files, with the system directory ms/isys reached through a link too."""
    files(tmp)
    os.symlink("isys", os.path.join(tmp, "ms", "link"))
    os.symlink("../real/out.h", os.path.join(tmp, "ms", "isys", "out.h"))


def file_is(name, text):
    def check(tmp):
        with open(os.path.join(tmp, name)) as f:
            got = f.read()
        want = text.replace("{tmp}", tmp)
        return None if got == want else "%s holds %r, expected %r" % (name, got, want)
    return check


def make_quoted(name):
    """A file name as make reads it."""
    out, backslashes = "", 0
    for c in name:
        if c in " \t":
            out += "\\" * (backslashes + 1)
        elif c == "#":
            out += "\\"
        elif c == "$":
            out += "$"
        backslashes = backslashes + 1 if c == "\\" else 0
        out += c
    return out


def rule_is(name, text):
    """The file `name` holds the make rule `text` ({tmp} standing for the
    case's folder as make reads it), in lines of at most 77 characters where
    a line holds more than one name."""
    def check(tmp):
        with open(os.path.join(tmp, name)) as f:
            got = f.read()
        for line in got.split("\n"):
            if len(line) > 77 and len(line.rstrip(" \\").split()) > 1:
                return "%s: a line of %d characters: %r" % (name, len(line), line)
        joined = got.replace(" \\\n ", "")
        want = text.replace("{tmp}", make_quoted(tmp))
        return None if joined == want else "%s holds %r, expected %r" % (name, joined, want)
    return check


def to_file(argv, name="out.mk"):
    """argv with its standard output in the file `name`."""
    return ["sh", "-c", '"$0" "$@" > ' + name] + argv


def absent(name):
    def check(tmp):
        return "%s was left behind" % name if os.path.exists(os.path.join(tmp, name)) else None
    return check


def with_sink(tmp):
    files(tmp)
    os.symlink(os.devnull, os.path.join(tmp, "sink"))


def still_a_link(name):
    def check(tmp):
        return None if os.path.islink(os.path.join(tmp, name)) else "%s was removed" % name
    return check


def body(name, args, **kw):
    return Case(name, [T] + args, setup=files, **kw)


def through_kymat(name, words, stderr, setup=files):
    """tcprep WORDS -o out.s, then kymat on out.s, which fails with `stderr`."""
    return Case(name, ["sh", "-c", " ".join(DRIVER + words) + " -o out.s && {bin}/kymat -o"
                       " out.o out.s"], setup=setup, status=1, stderr=stderr)


# An option tcbody cannot follow ends it before it reads or writes anything.
REFUSED = [
    (["-E", "-CC", "main.c"], "`-CC' is not supported by this preprocessor"),
    (["-E", "-I-", "main.c"], "`-I-' is not supported by this preprocessor"),
    (["-E", "-dM", "main.c"], "`-dM' is not supported by this preprocessor"),
    (["-E", "-MG", "-M", "main.c"], "`-MG' is not supported by this preprocessor"),
    (["-E", "-std=c++98", "main.c"], "`-std=c++98' is not supported by this preprocessor"),
    (["-E", "-fpreprocessed", "main.c"], "`-fpreprocessed' is not supported by this preprocessor"),
    (["-E", "-Zq", "main.c"], "unrecognized option `-Zq'"),
    (["-E", "main.c", "-o"], "missing argument to `-o'"),
    (["-E", "main.c", "pre.c"], "too many input files"),
    (["-E", "main.c", "-o", "out.i", "-o", "pre.c"], "too many output files"),
    (["main.c"], "only preprocessing is done here; -E is required"),
    (["-E", "-iwithprefix", "inc", "main.c"], "`-iwithprefix' needs an -iprefix before it"),
    (["-E", "-MT", "t", "main.c"], "-MF, -MT, -MQ and -MP need -M, -MM, -MD or -MMD"),
    (["-E", "-o", "out.i", "none.c"], "none.c: No such file or directory"),
]


# Where the generated headers live: the directory of each kind of option.
USER, SYSTEM, AFTER, BOTH = "g d", "s d", "a d", "b d"


def c_string_bytes(written):
    """The bytes a C string literal's text (without its quotes) stands for:
    up to three octal digits, every hex digit after `\\x' (the value kept to a
    byte), the letter escapes, and a backslash before any other character."""
    out, i = bytearray(), 0
    letters = {"a": 7, "b": 8, "f": 12, "n": 10, "r": 13, "t": 9, "v": 11}
    while i < len(written):
        c = written[i]
        if c != "\\":
            out += c.encode()
            i += 1
            continue
        i += 1
        c = written[i]
        if c in "01234567":
            j = i
            while j < len(written) and j < i + 3 and written[j] in "01234567":
                j += 1
            out.append(int(written[i:j], 8) & 0xFF)
            i = j
        elif c == "x":
            j = i + 1
            while j < len(written) and written[j] in "0123456789abcdefABCDEF":
                j += 1
            out.append(int(written[i + 1:j], 16) & 0xFF)
            i = j
        else:
            out.append(letters.get(c, ord(c)))
            i += 1
    return bytes(out)


def marker_text(name):
    """A name as a marker writes it: a newline as `\\n', every other control
    character as three octal digits, a backslash and a quote escaped."""
    out = bytearray()
    for b in name:
        if b == 10:
            out += b"\\n"
        elif b < 32 or b == 127:
            out += b"\\%03o" % b
        elif b in b'\\"':
            out += b"\\" + bytes([b])
        else:
            out.append(b)
    return bytes(out)


def line_escape_cases(count, seed):
    """Random #line names of every escape (octal of one to three digits, hex
    of any length, letter escapes, NUL and the other control characters,
    bytes past 127): the markers give the bytes the string means, written
    back as c_string_bytes reads them; __FILE__ is the string as written;
    messages, the redefined macro's included, name the bytes themselves."""
    rng = random.Random(seed)
    plain = "abcdefxyzABCF0123456789./-_ ?'"
    out = []
    for n in range(count):
        written = ""
        for _ in range(rng.randint(1, 8)):
            kind = rng.randint(0, 3)
            if kind == 0:
                written += "".join(rng.choice(plain) for _ in range(rng.randint(1, 3)))
            elif kind == 1:
                written += "\\" + rng.choice("abfnrtv\\\"'?")
            elif kind == 2:
                written += "\\" + "".join(rng.choice("01234567") for _ in range(rng.randint(1, 3)))
            else:
                written += "\\x" + "".join(rng.choice("0123456789abcdefABCDEF")
                                           for _ in range(rng.randint(1, 3)))
        raw, number = c_string_bytes(written), rng.randint(1, 30000)
        def mark(at):
            return b'# %d "' % at + marker_text(raw) + b'"\n'
        w = written.encode()
        stdout = (b'# 1 "g.c"\n' + mark(number) + b'"' + w + b'"   %d\n' % number +
                  mark(number + 1) + b'# 1 "inc/q.h"\nq\n' + mark(number + 2) +
                  b'"' + w + b'"\n' + mark(number + 5) + b"\n")
        stderr = (raw + b":%d: warning: The macro is redefined\n    #define A 2\n" % (number + 4) +
                  b'    previously macro "A" defined as: #define A 1 \t/* ' +
                  raw + b":%d\t*/\n" % (number + 3) + raw + b":%d: warning: #warning w\n" % (number + 5))
        source = ('#line %d "%s"\n__FILE__ __LINE__\n#include "inc/q.h"\n__FILE__\n'
                  "#define A 1\n#define A 2\n#warning w\n" % (number, written))
        out.append(Case("generated #line name %d: %r" % (n, written), [T, "-E", "g.c"],
                        setup=write_files({"g.c": source, "inc/q.h": "q\n"}), binary=True,
                        stdout=stdout, stderr=stderr))
    return out


def pre_include_rule_cases(count, seed):
    """Random headers including one another, in -I, -isystem and -idirafter
    directories (one given both with -I and -isystem, one reached through a
    link or '..'), read through -include, -imacros and the input, with each
    kind of dependency output: the rule names the input, the files read
    first in command-line order, then the headers in the order read, each
    once, with -MM and -MMD only those not in a system directory, where a
    directory given with -I too, and the folder of a file read first, are
    the user's; the output is that of the run without it."""
    rng = random.Random(seed)
    out = []
    for n in range(count):
        heads = rng.randint(1, 6)
        folder = [rng.choice([USER, SYSTEM, AFTER, BOTH]) for _ in range(heads)]
        deps = [[j for j in range(k + 1, heads) if rng.random() < 0.4] for k in range(heads)]

        def line(k, j):
            # Names are unique, so a header is found in its folder whichever way.
            return rng.choice(['#include "h%d.h"\n', "#include <h%d.h>\n"]) % j
        text = {"%s/h%d.h" % (folder[k], k): "".join(line(k, j) for j in deps[k]) +
                "h%d_text\n" % k for k in range(heads)}
        mine = [rng.randrange(heads) for _ in range(rng.randint(0, 3))]
        text["in.c"] = "".join(rng.choice(['#include "%s/h%d.h"\n' % (folder[k], k),
                                           "#include <h%d.h>\n" % k]) for k in mine) + "in_text\n"
        pres = [(rng.choice(["-include", "-imacros"]), rng.randrange(heads))
                for _ in range(rng.randint(1, 3) if rng.random() < 0.8 else 0)]
        # Every #include opens its file again, so the headers come in the
        # order of a walk below each file read first, then below the input.
        walk = []

        def visit(k):
            walk.append(k)
            for j in deps[k]:
                visit(j)
        for _, k in pres:
            for j in deps[k]:
                visit(j)
        for k in mine:
            visit(k)
        mode = rng.choice([["-M"], ["-M", "-MP"], ["-MD", "dep.d"], ["-MMD", "dep.d", "-MP"],
                           ["-MM"], ["-MM", "-MP"], ["-MMD", "dep.d"]])
        user_only = mode[0] in ("-MM", "-MMD")
        user = {USER, BOTH} | {folder[k] for _, k in pres}
        system_dir = rng.choice(["'%s'" % SYSTEM, "'s ln'", "'g d/../%s'" % SYSTEM])
        names = []
        for k in [k for _, k in pres]:
            if k not in names:
                names.append(k)
        for k in walk:
            if k not in names and not (user_only and folder[k] in (SYSTEM, AFTER)
                                       and folder[k] not in user):
                names.append(k)
        quoted = ["{tmp}/" + make_quoted("%s/h%d.h" % (folder[k], k)) for k in names]
        rule = "in.o: " + " ".join(["{tmp}/in.c"] + quoted) + "\n\n"
        if "-MP" in mode:
            rule += "".join(q + ":\n\n" for q in quoted)
        dirs = " ".join(["-I '%s'" % USER, "-isystem %s" % system_dir, "-I '%s'" % BOTH,
                         "-idirafter '%s'" % AFTER, "-isystem '%s'" % BOTH])
        words = " ".join("%s '%s/h%d.h'" % (p, folder[k], k) for p, k in pres) + " " + dirs
        if mode[0] in ("-M", "-MM"):
            script = '"$0" -E %s %s in.c -o dep.d' % (" ".join(mode), words)
        else:
            script = ('"$0" -E %s in.c -o plain.i && "$0" -E %s %s in.c -o dep.i && '
                      "cmp plain.i dep.i" % (words, " ".join(mode), words))

        def setup(tmp, text=text):
            write_files(text)(tmp)
            for d in (USER, SYSTEM, AFTER, BOTH):
                os.makedirs(os.path.join(tmp, d), exist_ok=True)
            os.symlink(SYSTEM, os.path.join(tmp, "s ln"))
        out.append(Case("generated %d: %s %s" % (n, " ".join(mode), words), ["sh", "-c", script, T],
                        setup=setup, check=rule_is("dep.d", rule)))
    return out

cases = [
    # A header is named by the directory it was found in, as given.
    body("-I directories come before -isystem ones, for both kinds of include",
         ["-E", "-quiet", "-I", "inc", "-isystem", "sys", "main.c"],
         stdout='# 1 "main.c"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "main.c"\n'
                '# 1 "sys/s.h"\ns_from_sys\n# 3 "main.c"\nend\n'),
    body("-idirafter and -iwithprefix directories come after -isystem ones",
         ["-E", "-P", "-iprefix", "{tmp}/", "-iwithprefix", "inc", "-idirafter", "sys", "main.c"],
         stdout="q_from_inc\ns_from_sys\nend\n"),
    body("-D and -U in order, ## and #, a function-like macro, #if and #elif",
         ["-E", "-P", "-DV=2", "-DA=a", "-DB", "-UB", "macros.c"],
         stdout="\n\n\nname   \"a b\"   ( 2 + 2 )\n\n\n\ntwo\na  B\n"),
    body("#else when no branch holds", ["-E", "-P", "-DV=3", "macros.c"],
         stdout="\n\n\nname   \"a b\"   ( 3 + 3 )\n\n\n\n\n\nother\n\nA B\n"),
    body("__FILE__ and __LINE__ name the input as given and each included file",
         ["-E", "where.c"],
         stdout='# 1 "where.c"\n"where.c"   1\n# 2 "where.c"\n# 1 "inc/where.h"\n'
                '"inc/where.h"   1\n# 3 "where.c"\n3\n'),
    body("the target's macros, not the host's", ["-E", "-P", "names.c"],
         stdout="1   1   1   1   1  __ASSEMBLER__ __x86_64__  199409L  __STRICT_ANSI__\n"),
    body("assembler source has __ASSEMBLER__; -std=c99 sets the version and strictness",
         ["-E", "-P", "-lang-asm", "-std=c99", "names.c"],
         stdout="1 1 1 1 1 1 __x86_64__ 199901L 1\n"),
    body("-undef leaves only the standard macros", ["-E", "-P", "-undef", "names.c"],
         stdout="__nios2__ __NIOS2__ __linux__ __unix__ __ELF__ __ASSEMBLER__ __x86_64__"
                "  199409L  __STRICT_ANSI__\n"),
    body("-include text is kept, -imacros text is dropped but its macros stay",
         ["-E", "-include", "pre.h", "-imacros", "mac.h", "pre.c"],
         stdout='# 1 "pre.h"\n\npre_text\n# 1 "pre.c"\n# 1 "pre.h"\n\npre_text\n'
                '# 2 "pre.c"\npre   mac\n'),
    body("a missing include fails with the file and line, and leaves no output",
         ["-E", "missing.c", "-o", "out.i"], status=1,
         stderr='missing.c:2: error: Can\'t open include file "none.h"\n'
                "    #include <none.h>\n1 error in preprocessor.\n",
         check=absent("out.i")),
    # Removing a failed output must not remove what it only writes through:
    # "-o /dev/null" once deleted the device.
    Case("a failed input leaves an output that is no regular file in place",
         [T, "-E", "missing.c", "-o", "sink"], setup=with_sink, status=1,
         stderr='missing.c:2: error: Can\'t open include file "none.h"\n'
                "    #include <none.h>\n1 error in preprocessor.\n",
         check=still_a_link("sink")),
    Case("no host directory is searched, nor those of INCLUDE",
         [T, "-E", "host.c"], setup=files, env={"INCLUDE": "/usr/include"}, status=1,
         stdout='# 1 "host.c"\n',
         stderr='host.c:1: error: Can\'t open include file "stdio.h"\n'
                "    #include <stdio.h>\n1 error in preprocessor.\n"),
    body("a warning does not fail the input", ["-E", "-P", "redefined.c"],
         stdout="\n\n2\n",
         stderr="redefined.c:2: warning: The macro is redefined\n    #define A 2\n"
                '    previously macro "A" defined as: #define A 1 \t/* redefined.c:1\t*/\n'),
    body("-w silences warnings", ["-E", "-P", "-w", "redefined.c"], stdout="\n\n2\n"),
    body("-Werror fails the input on a warning and leaves no output",
         ["-E", "-Werror", "redefined.c", "-o", "out.i"], status=1,
         stderr="redefined.c:2: warning: The macro is redefined\n    #define A 2\n"
                '    previously macro "A" defined as: #define A 1 \t/* redefined.c:1\t*/\n',
         check=absent("out.i")),
    Case("-M writes the rule alone",
         to_file([T, "-E", "-M", "-I", "inc", "-isystem", "sys", "main.c"]), setup=files,
         check=rule_is("out.mk", "main.o: {tmp}/main.c {tmp}/inc/q.h {tmp}/sys/s.h\n\n")),
    Case("-MD writes the rule to its file beside the output, -MT names the target",
         ["sh", "-c", '"$0" -E -MD main.d -MT tgt -I inc -isystem sys main.c -o main.i'
          " && grep -c _from_ main.i", T], setup=files, stdout="2\n",
         check=rule_is("main.d", "tgt: {tmp}/main.c {tmp}/inc/q.h {tmp}/sys/s.h\n\n")),
    # MCPP counts such a line as a directive too; the lines after it keep their numbers.
    body("a '#' line that is no directive stays a comment in assembler source",
         ["-E", "-lang-asm", "asm.S"],
         stdout='# 1 "asm.S"\n# a comment, not a directive\n\n\t.text\n\tmovi r2, 1 # tail\n'),
    Case("--help", ["sh", "-c", T + " --help | head -1"], stdout="Usage: tcbody -E [options] [file]\n"),
    # The driver writes -D and -U in command-line order; each word takes
    # effect where it stands, also against the target's macros.
    Case("through tcprep, -D and -U take effect in command-line order",
         DRIVER + ["-UX", "-DX=2", "-DY=1", "-UY", "-DY=3", "-U__nios2__", "-D__nios2__=7", "du.c"],
         setup=files, stdout='# 1 "du.c"\nint x =  2 ;\nint y =  3 ;\nint n =  7 ;\n'),
    # A second plain word is the output; with -o given too, the run stops
    # before it writes over that word, which here is a source.
    Case("through tcprep, -o and a second plain word are two outputs",
         ["sh", "-c", " ".join(DRIVER) + " du.c -o x.i order.c; echo $?; test -e x.i || "
          "echo no x.i; cat order.c"], setup=files,
         stdout="1\nno x.i\n" + FILES["order.c"],
         stderr="tcbody: too many output files\n"),
    body("-D, -U, -include and -imacros take effect in command-line order",
         ["-E", "-DX=1", "-include", "order.h", "-UX", "-DY=2", "-imacros", "order.h", "-DX=3",
          "-DY", "order.c"],
         stdout='# 1 "order.h"\n\nx_is  1\n# 1 "order.c"\nmain  3   1\n'),
    body("a macro that the host's preprocessor defines can be defined",
         ["-E", "-P", "-D__x86_64__=5", "names.c"],
         stdout="1   1   1   1   1  __ASSEMBLER__  5   199409L  __STRICT_ANSI__\n"),
    body("a header found beside its includer is named from the current directory",
         ["-E", "-lang-asm", "src/main.S"],
         stdout='# 1 "src/main.S"\n# 1 "src/macros.h"\n\t.text\n\tbogus r2\n# 2 "src/main.S"\n'
                '# 1 "src/sub/deep.h"\n# 1 "src/sub/../more.h"\n\tnop\n# 2 "src/sub/deep.h"\n'
                '# 3 "src/main.S"\n\tnop\n'),
    through_kymat("through tcprep, kymat names the header beside its includer", ["src/main.S"],
                  "src/macros.h: Assembler messages:\n"
                  "src/macros.h:2: Error: unrecognised instruction bogus\n"),
    # In assembler source such lines are comments and an apostrophe is text.
    Case("through tcprep, assembler comments give no warning, also under -Werror",
         DRIVER + ["-Werror", "talk.S"], setup=files,
         stdout='# 1 "talk.S"\n# it\'s a comment\n\tnop # don\'t\n\n\n\tnop\n'),
    Case("through tcprep, -x assembler-with-cpp is assembler source too",
         DRIVER + ["-Werror", "-x", "assembler-with-cpp", "talk.c"], setup=files,
         stdout='# 1 "talk.c"\n\nint x;\n'),
    body("C keeps the C preprocessor's complaints", ["-E", "talk.c"], status=1,
         stdout='# 1 "talk.c"\n\nint x;\n',
         stderr='talk.c:1: error: Illegal #directive "3rd"\n    # 3rd try\n'
                "1 error in preprocessor.\n"),
    through_kymat("through tcprep, a long .S gives no warning and kymat finds its last line",
                  ["-Werror", "long.S"], "long.S: Assembler messages:\n"
                  "long.S:33001: Error: unrecognised instruction bogus\n", setup=long_files),
    Case("a long C source gives no warning under -Werror",
         ["sh", "-c", T + " -E -Werror long.c | tail -1"], setup=long_files, stdout="end\n"),
    # Line numbers past 32,767, from #line or from the input's length, are no fault.
] + [
    Case("through tcprep -Werror, line %s of %s" % (line, name),
         ["sh", "-c", " ".join(DRIVER + ["-Werror", "-P", name]) + " | tail -1"],
         setup=long_files, stdout=text)
    for name, line, text in [
        ("far.c", "40000 set by #line", "int q =  40000 ;\n"),
        ("far.S", "40000 set by #line", "\tmovi r2, 40000\n"),
        ("line.c", "40001", "40001\n"),
        ("line.S", "40001", "40001\n"),
    ]
] + [
    # -undef takes away the built-in definitions only, never the user's.
    Case("through tcprep %s" % " ".join(words), DRIVER + words + ["-P", "sysnames.c"],
         setup=files, stdout=out)
    for words, out in [
        (["-undef", "-D__linux__=9", "-D__unix__=4", "-Dunix=7"], "9   4   7  __nios2__\n"),
        (["-D__linux__=9", "-D__unix__=4", "-Dunix=7", "-undef"], "9   4   7  __nios2__\n"),
        (["-Dunix=7"], "1   1   7   1\n"),
        (["-undef"], "__linux__ __unix__ unix __nios2__\n"),
    ]
] + [
    # MCPP's own name and its old-style unix are no built-in name here, in
    # any mode; the user's own definitions of them stand.
    Case("through tcprep %s, MCPP's names are not defined" % " ".join(words + [source]),
         DRIVER + words + ["-P", source], setup=files, stdout=out)
    for words, source, out in [
        ([], "ownnames.c", "__MCPP unix  1\n"),
        (["-undef"], "ownnames.c", "__MCPP unix __unix__\n"),
        (["-ansi"], "ownnames.c", "__MCPP unix  1\n"),
        (["-traditional-cpp"], "ownnames.c", "__MCPP unix 1\n"),
        (["-traditional-cpp", "-undef"], "ownnames.c", "__MCPP unix __unix__\n"),
        (["-traditional-cpp", "-D__MCPP=3", "-Dunix=7"], "ownnames.c", "3 7 1\n"),
        (["-traditional-cpp", "-undef", "-Dunix=7"], "ownnames.c", "__MCPP 7 __unix__\n"),
        (["-D__MCPP=3", "-Dunix=7"], "ownnames.c", "3   7   1\n"),
        (["-traditional-cpp"], "unix.S", ".global unix\nunix: nop\n"),
        (["-traditional-cpp", "-undef"], "unix.S", ".global unix\nunix: nop\n"),
        ([], "unix.S", ".global unix\nunix: nop\n"),
    ]
] + [
    body("from standard input, %s: MCPP's names are not defined" % " ".join(words),
         ["-E", "-P"] + words + ["-"], stdin="__MCPP unix\n", stdout=out)
    for words, out in [([], "__MCPP unix\n"), (["-traditional-cpp"], "__MCPP unix\n")]
] + [
    Case("through tcprep -undef, assembler source still has __ASSEMBLER__",
         DRIVER + ["-undef", "-P", "guard.S"], setup=files, stdout="\n\tnop\n"),
    # A #line name is written once escaped, as kymat reads it.
] + [
    through_kymat("through tcprep -E, kymat names the file of #line in " + source,
                  ["-E", source], "%s: Assembler messages:\n%s:%s: Error: unrecognised"
                  " instruction bogus\n" % (name, name, line))
    for source, name, line in [("lq.S", 'q"x.S', 5), ("lb.S", "a\\b.S", 5),
                               ("lh.S", 'q"x.h', 7)]
] + [
    # A strict standard has trigraphs; C90 has no __STDC_VERSION__.
] + [
    body("-E -P %s" % " ".join(words), ["-E", "-P"] + words + ["std.c"], stdout=out)
    for words, out in [
        ([], "199409L  __STRICT_ANSI__ ??=\n"),
        (["-ansi"], "__STDC_VERSION__  1  #\n"),
        (["-std=c89"], "__STDC_VERSION__  1  #\n"),
        (["-std=iso9899:1990"], "__STDC_VERSION__  1  #\n"),
        (["-std=iso9899:199409"], "199409L   1  #\n"),
        (["-std=gnu89"], "__STDC_VERSION__ __STRICT_ANSI__ ??=\n"),
        (["-std=c99"], "199901L   1  #\n"),
        (["-std=gnu99"], "199901L  __STRICT_ANSI__ ??=\n"),
        (["-ansi", "-traditional-cpp"], "__STDC_VERSION__ 1 ??=\n"),
        # The last of -ansi and -std= decides all three.
        (["-std=c99", "-std=gnu89"], "__STDC_VERSION__ __STRICT_ANSI__ ??=\n"),
        (["-ansi", "-std=gnu99"], "199901L  __STRICT_ANSI__ ??=\n"),
        (["-std=gnu99", "-ansi"], "__STDC_VERSION__  1  #\n"),
        (["-std=gnu89", "-std=c99"], "199901L   1  #\n"),
        (["-ansi", "-U__STRICT_ANSI__", "-std=c99"], "199901L  __STRICT_ANSI__ #\n"),
        (["-std=c99", "-U__STRICT_ANSI__"], "199901L  __STRICT_ANSI__ #\n"),
        (["-D__STRICT_ANSI__=5", "-std=gnu99"], "199901L   5  ??=\n"),
    ]
] + [
    # -C keeps comments where they stood, on the lines they came from.
    body("-C keeps each line's number", ["-E", "-C", "cmt.c"],
         stdout='# 1 "cmt.c"\n/* a */ int a =  1 ; // b\n/* d */\n# 2 "cmt.c"\nint c =  2 ;\n'
                '/* e\n f */\n# 4 "cmt.c"\n g =  4 ;\nh =  5 ;\n\n'),
    through_kymat("through tcprep -E -C, kymat names the right lines", ["-E", "-C", "cmt.S"],
                  "cmt.S: Assembler messages:\ncmt.S:2: Error: unrecognised instruction bogusa\n"
                  "cmt.S:4: Error: unrecognised instruction bogusb\n"
                  "cmt.S:5: Error: unrecognised instruction bogusc\n"),
    # Every -MT and -MQ target is the rule's, in order (the driver's specs pass
    # the -MQ ones first); -MP gives the headers alone phony targets.
] + [
    Case("through tcprep " + " ".join(words) + " " + source, to_file(DRIVER + words + [source]),
         setup=files, check=rule_is("out.mk", out))
    for words, source, out in [
        (["-M", "-MT", "tgt", "-MT", "t2"], "d.c", "tgt t2: {tmp}/d.c {tmp}/inc/q.h\n\n"),
        (["-M", "-MQ", "a$b c", "-MT", "t2", "-MQ", "q"], "d.c",
         "a$$b\\ c q t2: {tmp}/d.c {tmp}/inc/q.h\n\n"),
        # -MQ quotes its target as make reads it, -MT is as given.
        (["-M", "-MQ", "a b#c$d", "-MT", "e\\ f$$"], "d.c",
         "a\\ b\\#c$$d e\\ f$$: {tmp}/d.c {tmp}/inc/q.h\n\n"),
        (["-M", "-MP"], "d.c", "d.o: {tmp}/d.c {tmp}/inc/q.h\n\n{tmp}/inc/q.h:\n\n"),
        # A blank, '#' and '$' in a folder's name, escaped in every name.
        (["-M", "-MP", "-I", "s p#c$"], "sp.c",
         "sp.o: {tmp}/sp.c {tmp}/s\\ p\\#c$$/h.h\n\n{tmp}/s\\ p\\#c$$/h.h:\n\n"),
        # Assembler comment lines are no part of the rule.
        (["-M"], "cm.S", "cm.o: {tmp}/cm.S {tmp}/cmh.h\n\n"),
        (["-MM", "-MP"], "cm.S", "cm.o: {tmp}/cm.S {tmp}/cmh.h\n\n{tmp}/cmh.h:\n\n"),
        # Every header once, in lines make reads as one.
        (["-M", "-I", "inc", "-I", "s p#c$"], "many.c",
         "many.o: {tmp}/many.c {tmp}/inc/q.h {tmp}/s\\ p\\#c$$/h.h {tmp}/hdr_with_a_long_name_1.h"
         " {tmp}/hdr_with_a_long_name_2.h {tmp}/hdr_with_a_long_name_3.h\n\n"),
    ]
] + [
    # With files read first, the rule names the input, then those files in
    # command-line order, then the headers in the order read, each once.
    Case("-M with -include and -imacros names the input, then them, then the headers",
         to_file([T, "-E", "-M", "-include", "pi.h", "-imacros", "pim.h", "pin.c"]),
         setup=files, check=rule_is("out.mk", "pin.o: {tmp}/pin.c {tmp}/pi.h {tmp}/pim.h"
                                    " {tmp}/inc/q.h {tmp}/sys/q.h {tmp}/sys/s.h\n\n")),
    Case("-M names a header read both by -include and by the input once",
         to_file([T, "-E", "-M", "-include", "pre.h", "pre.c"]), setup=files,
         check=rule_is("out.mk", "pre.o: {tmp}/pre.c {tmp}/pre.h\n\n")),
    Case("-MMD -MP with -imacros before -include keeps their order",
         ["sh", "-c", '"$0" -E -MMD p.d -MP -imacros pim.h -include pi.h pin.c -o p.i', T],
         setup=files,
         check=rule_is("p.d", "pin.o: {tmp}/pin.c {tmp}/pim.h {tmp}/pi.h {tmp}/sys/q.h"
                       " {tmp}/inc/q.h {tmp}/sys/s.h\n\n{tmp}/pim.h:\n\n{tmp}/pi.h:\n\n"
                       "{tmp}/sys/q.h:\n\n{tmp}/inc/q.h:\n\n{tmp}/sys/s.h:\n\n")),
    Case("through tcprep, -MD with -include writes the rule and the same output",
         ["sh", "-c", " ".join(DRIVER) + " -include cfg.h inc-dep.S plain.s && "
          + " ".join(DRIVER) + " -MD -include cfg.h inc-dep.S inc-dep.s && cmp plain.s inc-dep.s"
          " && cat inc-dep.s"], setup=files,
         stdout='# 1 "cfg.h"\n# 1 "inc-dep.S"\n\tmovi r2, 1\n',
         check=rule_is("inc-dep.d", "inc-dep.o: {tmp}/inc-dep.S {tmp}/cfg.h\n\n")),
    Case("through tcprep, -MD -MP with -include and -imacros leaves the output as it was",
         ["sh", "-c", " ".join(DRIVER) + " -include pi.h -imacros pim.h pin.c -o plain.i && "
          + " ".join(DRIVER) + " -MD -MP -include pi.h -imacros pim.h pin.c -o pin.i"
          " && cmp plain.i pin.i && cat pin.i"], setup=files,
         stdout='# 1 "pi.h"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "pi.h"\n'
                '# 1 "pin.c"\n# 1 "sys/s.h"\ns_from_sys\n# 2 "pin.c"\n'
                '# 1 "inc/q.h"\nq_from_inc\n# 3 "pin.c"\npi   pim\n',
         check=rule_is("pin.d", "pin.o: {tmp}/pin.c {tmp}/pi.h {tmp}/pim.h {tmp}/inc/q.h"
                       " {tmp}/sys/q.h {tmp}/sys/s.h\n\n{tmp}/pi.h:\n\n{tmp}/pim.h:\n\n"
                       "{tmp}/inc/q.h:\n\n{tmp}/sys/q.h:\n\n{tmp}/sys/s.h:\n\n")),
    Case("through tcprep, -M -MP with -include and -imacros writes the rule alone",
         DRIVER + ["-M", "-MP", "-include", "pi.h", "-imacros", "pim.h", "pin.c", "-o", "pin.mk"],
         setup=files,
         check=rule_is("pin.mk", "pin.o: {tmp}/pin.c {tmp}/pi.h {tmp}/pim.h {tmp}/inc/q.h"
                       " {tmp}/sys/q.h {tmp}/sys/s.h\n\n{tmp}/pi.h:\n\n{tmp}/pim.h:\n\n"
                       "{tmp}/inc/q.h:\n\n{tmp}/sys/q.h:\n\n{tmp}/sys/s.h:\n\n")),
    Case("through tcprep, -MD -MP writes phony targets for the headers alone",
         DRIVER + ["-MD", "-MP", "d.c", "-o", "d.i"], setup=files,
         check=rule_is("d.d", "d.o: {tmp}/d.c {tmp}/inc/q.h\n\n{tmp}/inc/q.h:\n\n")),
    Case("through tcprep, -M on a .S with -o writes the rule alone there",
         DRIVER + ["-M", "cm.S", "-o", "cm.mk"], setup=files,
         check=rule_is("cm.mk", "cm.o: {tmp}/cm.S {tmp}/cmh.h\n\n")),
    Case("through tcprep, a missing -include file is the command line's fault, not <stdin>'s",
         DRIVER + ["-include", "nosuch.h", "d.c", "-o", "d.i"], setup=files, status=1,
         stderr='<command line>: error: Can\'t open include file "nosuch.h"\n'
                "1 error in preprocessor.\n", check=absent("d.i")),
    # A macro of the command line is said to be one, and a bad name is
    # reported once.
] + [
    Case("through tcprep %s: the message is the command line's" % " ".join(words),
         DRIVER + ["-P"] + words, setup=files, stdout=out, status=status, stderr=err)
    for words, out, status, err in [
        (["-DA=1", "-include", "redef.h", "redef.c"], "2\n", 0,
         "redef.h:1: warning: The macro is redefined\n    #define A 2\n"
         '    previously macro "A" defined as: #define A 1 \t/* <command line>\t*/\n'),
        (["-DA=1", "redef.h"], "", 0,
         "redef.h:1: warning: The macro is redefined\n    #define A 2\n"
         '    previously macro "A" defined as: #define A 1 \t/* <command line>\t*/\n'),
        (["-D1A", "redef.c"], "A\n", 1,
         '<command line>: error: Not an identifier "1A"\n1 error in preprocessor.\n'),
        (["-U1A", "redef.c"], "A\n", 1,
         '<command line>: error: Not an identifier "1A"\n1 error in preprocessor.\n'),
        (["-D1A=2", "-include", "redef.h", "redef.c"], "2\n", 1,
         '<command line>: error: Not an identifier "1A"\n1 error in preprocessor.\n'),
    ]
] + [
    # The rule is the whole output, wherever it goes.
    Case("through tcprep, -M with -MF writes the rule alone to its file",
         DRIVER + ["-M", "-MF", "dep.mk", "d.c"], setup=files,
         check=rule_is("dep.mk", "d.o: {tmp}/d.c {tmp}/inc/q.h\n\n")),
    # MCPP reads one field of new memory that it never sets.
    Case("-MM lists the user's headers whatever new memory holds",
         to_file([T, "-E", "-MM", "d.c"]), setup=files,
         env={"GLIBC_TUNABLES": "glibc.malloc.perturb=1"},
         check=rule_is("out.mk", "d.o: {tmp}/d.c {tmp}/inc/q.h\n\n")),
    Case("through tcprep, -MM with -MF and -o leaves the output empty",
         DRIVER + ["-MM", "-MF", "dep.mk", "d.c", "-o", "d.i"], setup=files,
         check=all_of(rule_is("dep.mk", "d.o: {tmp}/d.c {tmp}/inc/q.h\n\n"), file_is("d.i", ""))),
    Case("standard input", [T, "-E", "-DX=y"], stdin="X __FILE__\n",
         stdout='# 1 "<stdin>"\ny   "<stdin>"\n'),
    Case("tcprep runs it on a .S as assembler source",
         DRIVER + ["-DREG2=r3", "asm.S"], setup=files,
         stdout='# 1 "asm.S"\n# a comment, not a directive\n\n\t.text\n\tmovi r2, 1 # tail\n'),
    through_kymat("through tcprep, kymat's message names the .S file and line", ["bad.S"],
                  "bad.S: Assembler messages:\nbad.S:4: Error: unrecognised instruction bogus\n"),
    through_kymat("through tcprep, '#' comment lines leave the later line numbers right",
                  ["comments.S"], "comments.S: Assembler messages:\ncomments.S:4: Error:"
                  " unrecognised instruction bogus\ncomments.S:7: Error: unrecognised instruction"
                  " bogus\n"),
] + [
    body("refused: " + " ".join(args), args, status=1, stderr="tcbody: %s\n" % message,
         check=absent("out.i"))
    for args, message in REFUSED
]

# What MCPP says of a line past its length, before the text it quotes (and
# no line of the wrapper's include chain after it: three lines in all).
TOO_LONG = (" (MCPP reads at most 65,534 characters in a line, its continuation lines joined)"
            "\n1 error in preprocessor.\n")

cases += [
    # A comment that ends on a later line leaves what precedes and follows it
    # on their own lines; in a directive it is the blank it stands for.
    body("lines keep their numbers around a comment spanning lines", ["-E", "span.c"],
         stdout='# 1 "span.c"\nint a =  1 ;\n int b =  2 ;\n\n\nint c =  3 + 1 , d =  5 ;\n'),
    body("CR LF ends a line as LF does, with no warning", ["-E", "-Werror", "crlf.c"],
         stdout='# 1 "crlf.c"\nint a; int b;\n\n\nint c =  2 , d =  4 ;\n'),
    Case("through tcprep, CR LF in assembler source", DRIVER + ["-Werror", "crlf.S"],
         setup=files, stdout='# 1 "crlf.S"\n# it\'s\n\tmovi r2, 2 # "\n'),
    # -D and -U in any number, each of a name of its own.
    Case("through tcprep, 300 -D and 100 -U of distinct names",
         DRIVER + ["-P"] + ["-DM%d=%d" % (i, i) for i in range(1, 301)] +
         ["-UN%d" % i for i in range(1, 101)] + ["-D__x86_64__=5", "many_macros.c"],
         setup=files, stdout="1   150   300  N1 N100  5   1\n"),
    # From standard input as from a file.
    Case("from standard input, 300 -D and 100 -U of distinct names",
         [T, "-E", "-P"] + ["-DM%d=%d" % (i, i) for i in range(1, 301)] +
         ["-UN%d" % i for i in range(1, 101)] + ["-"], stdin="M1 M150 M300 N1 N100 __nios2__\n",
         stdout="1   150   300  N1 N100  1\n"),
    # A line past MCPP's length is refused with the length it takes.
    Case("a line of 65,534 characters is read", ["sh", "-c", '"$0" -E -lang-asm fits.S -o o.s'
                                                  " && wc -l < o.s", T],
         setup=limit_files, stdout="2\n"),
] + [
    Case("a %s of 65,535 characters is refused, naming the bound" % what,
         ["sh", "-c", '"$0" -E -lang-asm %s -o o.s 2> err; echo $?; head -1 err; tail -1 err;'
          " wc -l < err; test -e o.s || echo no output" % name, T],
         setup=limit_files,
         stdout="1\n%s:%d: fatal error: Too long %s line%s" % (name, line, kind, TOO_LONG)
                + "3\nno output\n")
    for what, name, line, kind in [("line", "over.S", 1, "source"),
                                   ("line joined from continuation lines", "joined.S", 1,
                                    "source")]
] + [
    # MCPP never drops the comma before empty variable arguments.
    body("`, ## __VA_ARGS__' is refused where it is defined", ["-E", "va.c", "-o", "va.i"],
         status=1, check=absent("va.i"),
         stderr="".join("va.c:%d: error: `, ## __VA_ARGS__' is not supported: this"
                        " preprocessor keeps the comma when there are no variable arguments\n"
                        % line for line in (1, 2))),
    body("`, ## __VA_ARGS__' is refused with comments between its tokens",
         ["-E", "va_cmt.c", "-o", "va.i"], status=1, check=absent("va.i"),
         stderr="".join("va_cmt.c:%d: error: `, ## __VA_ARGS__' is not supported: this"
                        " preprocessor keeps the comma when there are no variable arguments\n"
                        % line for line in (1, 2))),
    body("`, ## __VA_ARGS__' in a comment or a string of a #define is no fault",
         ["-E", "-P", "va_more.c"], stdout='\n\n\n1   3 ", ##__VA_ARGS__"   5\n'),
    body("`, ## __VA_ARGS__' is refused only in a #define that is read",
         ["-E", "-o", "va.i", "va_skip.c"], status=1, check=absent("va.i"),
         stderr="va_skip.c:8: error: `, ## __VA_ARGS__' is not supported: this"
                " preprocessor keeps the comma when there are no variable arguments\n"),
    Case("`, ## __VA_ARGS__' is refused in a -D", DRIVER + ["-E", "-DP(f,...)=f, ##__VA_ARGS__",
                                                        "va_more.c"],
         setup=files, status=1,
         stderr="tcbody: `-DP(f,...)=f, ##__VA_ARGS__': `, ## __VA_ARGS__' is not supported:"
                " this preprocessor keeps the comma when there are no variable arguments\n"),
    # MCPP resolves "sub//../xh.h" as "sub/xh.h".
    body("an include name with '//' is read as with one slash", ["-E", "-P", "dbl/main.c"],
         stdout="top_xh\n"),
    body("an -I directory ending in '//' is read as with one slash",
         ["-E", "-P", "-I", "dbl/sub//", "dbl/byi.c"], stdout="top_xh\n"),
    body("an -isystem directory with '//' is read as with one slash",
         ["-E", "-P", "-isystem", "dbl//sub", "dbl/sys.c"], stdout="top_xh\n"),
    Case("-M names a header reached with '//' and with '/' once",
         to_file([T, "-E", "-M", "dbl/twice.c"]), setup=files,
         check=rule_is("out.mk", "twice.o: {tmp}/dbl/twice.c {tmp}/dbl/sub/y.h {tmp}/dbl/xh.h\n\n")),
] + [
    # -MM and -MMD leave out the headers found in -isystem and -idirafter
    # directories and those their headers include from there; a directory
    # also given with -I is the user's, and a user header a system header
    # includes stays, as do the input and the files read first.
    Case("%s with %s" % (" ".join(mode), " ".join(dirs)),
         ["sh", "-c", '"$0" -E %s ms/app.c -o app.i && "$0" -E %s %s ms/app.c -o dep.i && '
          "cmp app.i dep.i" % (" ".join(dirs), " ".join(mode), " ".join(dirs)), T]
         if mode[0] == "-MMD" else to_file([T, "-E"] + mode + dirs + ["ms/app.c"], "dep.d"),
         setup=linked_files, check=rule_is("dep.d", rule))
    for dirs in [
        ["-I", "ms/inc", "-I", "ms/both", "-isystem", "ms/isys", "-isystem", "ms/both",
         "-idirafter", "ms/after"],
        # The same directories through a link and through '..'.
        ["-I", "ms/inc", "-isystem", "ms/both", "-I", "ms/both", "-isystem", "ms/link",
         "-idirafter", "ms/inc/../after"],
    ]
    for mode, rule in [
        (["-MM"], "app.o: {tmp}/ms/app.c {tmp}/ms/local.h {tmp}/ms/inc/cfg.h"
                  " {tmp}/ms/both/both.h {tmp}/ms/inc/u.h\n\n"),
        (["-MMD", "dep.d", "-MP"],
         "app.o: {tmp}/ms/app.c {tmp}/ms/local.h {tmp}/ms/inc/cfg.h {tmp}/ms/both/both.h"
         " {tmp}/ms/inc/u.h\n\n{tmp}/ms/local.h:\n\n{tmp}/ms/inc/cfg.h:\n\n"
         "{tmp}/ms/both/both.h:\n\n{tmp}/ms/inc/u.h:\n\n"),
        # Without -MM every header is named.
        (["-M"], "app.o: {tmp}/ms/app.c {tmp}/ms/local.h {tmp}/ms/isys/lib.h {tmp}/ms/isys/lib2.h"
                 " {tmp}/ms/isys/sub/lib3.h {tmp}/ms/isys/lib4.h {tmp}/ms/inc/cfg.h"
                 " {tmp}/ms/after/post.h {tmp}/ms/after/post2.h {tmp}/ms/both/both.h"
                 " {tmp}/ms/inc/u.h\n\n"),
    ]
] + [
    Case("-MM keeps an input in a system directory and the headers beside it",
         to_file([T, "-E", "-MM", "-I", "ms/inc", "-isystem", "ms/isys", "ms/isys/self.c"]),
         setup=files, check=rule_is("out.mk", "self.o: {tmp}/ms/isys/self.c"
                                    " {tmp}/ms/isys/lib2.h {tmp}/ms/inc/u.h\n\n")),
    # MCPP reads a header through a link by the file the link names.
    Case("-MM keeps a header reached through a link in a system directory to another",
         to_file([T, "-E", "-MM", "-isystem", "ms/isys", "ms/lk.c"]), setup=linked_files,
         check=rule_is("out.mk", "lk.o: {tmp}/ms/lk.c {tmp}/ms/real/out.h\n\n")),
    # Quoted names are looked up beside them first: their folders are the user's.
    Case("-MM keeps -include and -imacros files of a system directory and their folders",
         to_file([T, "-E", "-MM", "-I", "ms/inc", "-isystem", "ms/isys", "-imacros",
                  "ms/isys/sub/lib3.h", "-include", "ms/after/post2.h", "-idirafter", "ms/after",
                  "-idirafter", "ms/both", "ms/app.c"]),
         setup=files, check=rule_is("out.mk", "app.o: {tmp}/ms/app.c {tmp}/ms/isys/sub/lib3.h"
                                    " {tmp}/ms/after/post2.h {tmp}/ms/local.h {tmp}/ms/inc/cfg.h"
                                    " {tmp}/ms/after/post.h {tmp}/ms/inc/u.h\n\n")),
    Case("through tcprep, -MMD with -isystem writes the user's headers only, the output unchanged",
         ["sh", "-c", '"$0" "$1" "$2" $3 ms/app.c -o plain.i && "$0" "$1" "$2" -MMD $3 ms/app.c'
          " -o app.i && cmp plain.i app.i"] + DRIVER
         + ["-I ms/inc -I ms/both -isystem ms/isys -idirafter ms/after"], setup=files,
         check=rule_is("app.d", "app.o: {tmp}/ms/app.c {tmp}/ms/local.h {tmp}/ms/inc/cfg.h"
                       " {tmp}/ms/both/both.h {tmp}/ms/inc/u.h\n\n")),
    Case("through tcprep, -MM with -isystem writes the rule alone",
         to_file(DRIVER + ["-MM", "-I", "ms/inc", "-I", "ms/both", "-isystem", "ms/isys",
                           "-idirafter", "ms/after", "ms/app.c"]), setup=files,
         check=rule_is("out.mk", "app.o: {tmp}/ms/app.c {tmp}/ms/local.h {tmp}/ms/inc/cfg.h"
                       " {tmp}/ms/both/both.h {tmp}/ms/inc/u.h\n\n")),
    body("a name of 1,023 characters is read", ["-E", "-P", "id1023.c"],
         stdout="int %s;\n" % ("a" * 1023)),
    Case("a name of 1,024 characters is refused, naming the bound",
         ["sh", "-c", '"$0" -E -lang-asm id1024.S -o o.s 2> err; echo $?; head -1 err;'
          " test -e o.s || echo no output", T], setup=files,
         stdout="1\nid1024.S:2: error: Too long identifier (MCPP reads at most 1,023"
                " characters in a name)\nno output\n"),
    through_kymat("kymat names a header whose path holds a backslash", ["bsa.S"],
                  "bs\\ dir/h2.h: Assembler messages:\n"
                  "bs\\ dir/h2.h:1: Error: unrecognised instruction bogus\n"),
]

cases += [
    # An input that is no regular file is read like one.
    Case("through tcprep, /dev/stdin from a pipe", DRIVER + ["-E", "/dev/stdin"], setup=files,
         stdin=FILES["fi.c"], stdout='# 1 "/dev/stdin"\nint a =  1 ;\nchar *f =  "/dev/stdin" ;\n'),
    Case("through tcprep, /dev/stdin from a file",
         ["sh", "-c", " ".join(DRIVER) + " -E /dev/stdin < fi.c"], setup=files,
         stdout='# 1 "/dev/stdin"\nint a =  1 ;\nchar *f =  "/dev/stdin" ;\n'),
    Case("through tcprep, a process substitution",
         ["bash", "-c", " ".join(DRIVER) + " -E -P -I . <(cat d.c)"], setup=files,
         stdout="q_from_inc\nint a;\n"),
    Case("through tcprep, a FIFO, its headers found beside it",
         ["sh", "-c", "cat d.c > ff & " + " ".join(DRIVER) + " -E ff"], setup=fifo_files,
         stdout='# 1 "ff"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "ff"\nint a;\n'),
    Case("through tcprep, -M of an input whose name holds a quote names it",
         to_file(DRIVER + ["-E", "-M", 'q"x.c']), setup=files,
         check=rule_is("out.mk", 'q"x.o: {tmp}/q"x.c {tmp}/inc/q.h\n\n')),
    Case("through tcprep, an -include file whose name holds a quote",
         DRIVER + ["-E", "-include", 'p"q.h', "fi.c"], setup=files,
         stdout='# 1 "p\\"q.h"\n\nqq_text  "p\\"q.h"\n# 1 "fi.c"\nint a =  1 ;\nchar *f =  "fi.c" ;\n'),
    Case("through tcprep, -M with an -include file whose name holds a quote names it",
         to_file(DRIVER + ["-E", "-M", "-include", 'p"q.h', "fi.c"]), setup=files,
         check=rule_is("out.mk", 'fi.o: {tmp}/fi.c {tmp}/p"q.h\n\n')),
    Case("through tcprep, angle names holding quotes: markers and __FILE__ escape them",
         DRIVER + ["-I", "inc", "aq.c"], setup=files,
         stdout='# 1 "aq.c"\n# 1 "inc/a\\"q.h"\naq  "inc/a\\"q.h"   1\n# 2 "aq.c"\n'
                '# 1 "inc/a\'p.h"\nap  "inc/a\'p.h"\n# 2 "inc/a\'p.h"\n# 1 "inc/a\\"q.h"\naq  "inc/a\\"q.h"   1\n'
                '# 3 "inc/a\'p.h"\n# 3 "aq.c"\nend  3\n'),
    Case("through tcprep -M, angle names holding quotes are in the rule as they are",
         to_file(DRIVER + ["-M", "-MP", "-I", "inc", "aq.c"]), setup=files,
         check=rule_is("out.mk", 'aq.o: {tmp}/aq.c {tmp}/inc/a"q.h {tmp}/inc/a\'p.h\n\n'
                                 '{tmp}/inc/a"q.h:\n\n{tmp}/inc/a\'p.h:\n\n')),
    Case("an angle name holding a quote that is found nowhere", [T, "-E", "-I", "inc", "aqm.c"],
         setup=files, status=1, stdout='# 1 "aqm.c"\n',
         stderr='aqm.c:1: error: Can\'t open include file "a\"none.h"\n'
                '    #include <a"none.h>\n1 error in preprocessor.\n'),
    Case("through tcprep, a quote in the input's folder: markers, __FILE__ and messages",
         DRIVER + ['d"q/f.c'], setup=files,
         stdout='# 1 "d\\"q/f.c"\n"d\\"q/f.c"   1\n# 2 "d\\"q/f.c"\n# 1 "d\\"q/h.h"\n"d\\"q/h.h"\n# 3 "d\\"q/f.c"\n\n',
         stderr='d"q/f.c:3: warning: #warning w\n'),
    Case("through tcprep, a newline in the input's folder",
         DRIVER + ["n\nl/g.c"], setup=files,
         stdout='# 1 "n\\nl/g.c"\n"n\\nl/g.c"\n# 2 "n\\nl/g.c"\n# 1 "n\\nl/h.h"\n"n\\nl/h.h"\n# 3 "n\\nl/g.c"\n\n',
         stderr="n\nl/g.c:3: warning: #warning w\n"),
    Case("through tcprep, -include and -M of names holding a newline and a quote",
         to_file(DRIVER + ["-M", "-include", "nm\nx.h", 'd"q/f.c']), setup=files,
         check=rule_is("out.mk", 'f.o: {tmp}/d"q/f.c {tmp}/nm\nx.h {tmp}/d"q/h.h\n\n')),
    *[Case("through tcprep, %s of a folder whose name holds a newline, for %s: markers, __FILE__ and messages"
           % (opt, source), DRIVER + [opt, "n\nd", source], setup=files,
           stdout='# 1 "%s"\n# 1 "n\\nd/nw.h"\n"n\\nd/nw.h"   1\n# 2 "n\\nd/nw.h"\n\n# 2 "%s"\nend  2\n'
                  % (source, source),
           stderr="n\nd/nw.h:2: warning: #warning w\n")
      for opt, source in (("-I", "nwq.c"), ("-I", "nwa.c"), ("-isystem", "nwq.c"), ("-idirafter", "nwa.c"))],
    Case("through tcprep, kymat names a header of a search directory whose name holds a newline",
         ["sh", "-c", " ".join(DRIVER) + " -I 'n\nd' nwb.S -o out.s && {bin}/kymat -o out.o out.s"], setup=files,
         status=1, stderr="n\nd/bad.h: Assembler messages:\nn\nd/bad.h:2: Error: unrecognised instruction bogus\n"),
    Case("through tcprep, -include of a name holding a newline",
         DRIVER + ["-P", "-include", "nm\nx.h", "fi.c"], setup=files,
         stdout='\nnm  "nm\\nx.h"\nint a =  1 ;\nchar *f =  "fi.c" ;\n'),
    Case("through tcprep, -M of a FIFO names it",
         ["sh", "-c", "cat d.c > ff & " + " ".join(DRIVER) + " -E -M ff -o ff.mk"],
         setup=fifo_files, check=rule_is("ff.mk", "ff.o: {tmp}/ff {tmp}/inc/q.h\n\n")),
    # Standard input is read after the -include and -imacros files.
    Case("through tcprep, -include and -imacros with standard input",
         DRIVER + ["-E", "-include", "pre.h", "-imacros", "mac.h", "-"], setup=files,
         stdin='PRE MAC __FILE__\n#include "inc/q.h"\n',
         stdout='# 1 "pre.h"\n\npre_text\n# 1 "<stdin>"\npre   mac   "<stdin>"\n'
                '# 2 "<stdin>"\n# 1 "inc/q.h"\nq_from_inc\n# 3 "<stdin>"\n'),
    # The same for the files read first.
    Case("through tcprep, -include /dev/stdin", DRIVER + ["-E", "-include", "/dev/stdin", "fi.c"],
         setup=files, stdin=FILES["pre.h"],
         stdout='# 1 "/dev/stdin"\n\npre_text\n# 1 "fi.c"\nint a =  1 ;\nchar *f =  "fi.c" ;\n'),
    Case("through tcprep, -include and -imacros of process substitutions",
         ["bash", "-c", " ".join(DRIVER) + " -E -P -include <(cat pre.h) -imacros <(cat mac.h) pre.c"],
         setup=files, stdout="\npre_text\n\npre_text\npre   mac\n"),
    Case("standard input finds headers in the working directory", [T, "-E", "-"], setup=files,
         stdin='#include "inc/q.h"\nx\n',
         stdout='# 1 "<stdin>"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "<stdin>"\nx\n'),
    Case("through tcprep, #line on standard input: each is followed by its marker",
         DRIVER + ["-"], setup=files,
         stdin='a __LINE__\n#line 20\nb __LINE__\n#line 30 "n.c"\nc __LINE__ __FILE__\n#line 5\nd\n',
         stdout='# 1 "<stdin>"\na  1\n# 20 "<stdin>"\nb  20\n# 30 "n.c"\nc  30   "n.c"\n'
                '# 5 "n.c"\nd\n'),
    # From standard input the rule's target is "-" and the input, which has
    # no file, is none of its names; -MP makes every name phony.
    Case("through tcprep -M from standard input", to_file(DRIVER + ["-M"]), setup=files,
         stdin='#include "inc/q.h"\nx\n', check=rule_is("out.mk", "-: {tmp}/inc/q.h\n\n")),
    Case("through tcprep -M -MT from standard input, with nothing included",
         to_file(DRIVER + ["-M", "-MT", "t", "-"]), setup=files, stdin="x\n",
         check=rule_is("out.mk", "t:\n\n")),
    Case("through tcprep -MD -MP -include from standard input: the text, and the rule in -.d",
         DRIVER + ["-MD", "-MP", "-include", "pre.h"], setup=files, stdin='#include "inc/q.h"\n',
         stdout='# 1 "pre.h"\n\npre_text\n# 1 "<stdin>"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "<stdin>"\n',
         check=rule_is("-.d", "-: {tmp}/pre.h {tmp}/inc/q.h\n\n{tmp}/pre.h:\n\n{tmp}/inc/q.h:\n\n")),
    Case("-MMD -MF from standard input leaves the -isystem headers out",
         [T, "-E", "-MMD", "s.d", "-MF", "dep.d", "-I", "inc", "-isystem", "sys", "-o", "out.i"],
         setup=files, stdin='#include <q.h>\n#include <s.h>\n',
         check=all_of(rule_is("dep.d", "-: {tmp}/inc/q.h\n\n"),
                      file_is("out.i", '# 1 "<stdin>"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "<stdin>"\n'
                                       '# 1 "sys/s.h"\ns_from_sys\n# 3 "<stdin>"\n'))),
] + [
    # __FILE__ is the string the markers name, escaped once.
    Case("through tcprep %s: __FILE__ as the markers name it" % " ".join(words),
         ["sh", "-c", "cd '%s' && %s %s" % (where, " ".join(DRIVER), " ".join(words))],
         setup=linked_inc, stdout=out)
    for where, words, out in [
        (".", ["-E", "-I", "inc", "fh.c"],
         '# 1 "fh.c"\n# 1 "inc/fh.h"\n"inc/fh.h"   1\n# 2 "fh.c"\n# 1 "inc/sub/fs.h"\n'
         '# 1 "inc/sub/fs2.h"\n"inc/sub/fs2.h"\n# 2 "inc/sub/fs.h"\n# 1 "inc/sub/../up.h"\n'
         '"inc/sub/../up.h"\n# 3 "inc/sub/fs.h"\n# 3 "fh.c"\n"fh.c"\n'),
        # Through a link and from another folder: the names as given.
        ("src", ["-E", "-I", "../lnk/", "../fh.c"],
         '# 1 "../fh.c"\n# 1 "../lnk/fh.h"\n"../lnk/fh.h"   1\n# 2 "../fh.c"\n'
         '# 1 "../lnk/sub/fs.h"\n# 1 "../lnk/sub/fs2.h"\n"../lnk/sub/fs2.h"\n'
         '# 2 "../lnk/sub/fs.h"\n# 1 "../lnk/sub/../up.h"\n"../lnk/sub/../up.h"\n'
         '# 3 "../lnk/sub/fs.h"\n# 3 "../fh.c"\n"../fh.c"\n'),
        (".", ["-E", "-P", "-isystem", "./inc", "./fh.c"],
         '"./inc/fh.h"   1\n"./inc/sub/fs2.h"\n"./inc/sub/../up.h"\n"./fh.c"\n'),
        (".", ["-E", "'b\\q.c'"], '# 1 "b\\\\q.c"\n"b\\\\q.c"   1\n'),
        (".", ["-E", "'q\"x.c'"],
         '# 1 "q\\"x.c"\n# 1 "inc/q.h"\nq_from_inc\n# 2 "q\\"x.c"\n"q\\"x.c"   2\n'),
        (".", ["-E", "-I", "inc", "-include", "fh.h", "fi.c"],
         '# 1 "inc/fh.h"\n"inc/fh.h"   1\n# 1 "fi.c"\nint a =  1 ;\nchar *f =  "fi.c" ;\n'),
    ]
] + [
    # A #line giving the number 1 writes its marker, its name escaped once.
    body("#line 1 with an escaped name writes its marker", ["-E", "l1.c"],
         stdout='# 1 "l1.c"\n# 1 "q\\"x.S"\n"q\\"x.S"   1\n'),
    # The marker names the file the string means; __FILE__ keeps the
    # spelling, a literal of the same value.
    body("#line names with octal, hex and letter escapes", ["-E", "le.c"],
         stdout='# 1 "le.c"\n# 7 "oA.c"\n"o\\101.c"\n# 9 "xBy.c"\n"x\\x42y.c"\n'
                '# 11 "t\\011q.c"\n"t\\tq.c"\n# 13 "a\\\\b.c"\n"a\\\\b.c"\n'),
    body("#line 1 without a name writes its marker", ["-E", "l1n.c"],
         stdout='# 1 "l1n.c"\na\n# 1 "l1n.c"\n1\n'),
    through_kymat("through tcprep -E, kymat names the file of #line 1", ["-E", "l1.S"],
                  'q"x.S: Assembler messages:\nq"x.S:1: Error: unrecognised instruction bogus\n'),
] + [
    # A line continued with the trigraph counts as one continued with a backslash.
    body("-E %s: lines after a `??/' continuation keep their numbers" % " ".join(words),
         ["-E"] + words + ["tri.c"], stdout='# 1 "tri.c"\na b\n\nc  3\n')
    for words in (["-trigraphs"], ["-ansi"], ["-std=c89"])
] + [
    # A message names a file as the markers do.
    Case("through tcprep, a warning in an -include header found with -I names it so",
         DRIVER + ["-E", "-P", "-I", "inc", "-include", "wi.h", "fi.c"], setup=files,
         stdout="int a =  1 ;\nchar *f =  \"fi.c\" ;\n",
         stderr="inc/wi.h:2: warning: The macro is redefined\n    #define A 2\n"
                '    previously macro "A" defined as: #define A 1 \t/* inc/wi.h:1\t*/\n'),
] + [
    # From standard input a bad -D or -U is the one message it is from a file.
    Case("through tcprep %s from standard input: the message is the command line's" % word,
         DRIVER + ["-P", word, "-E", "-"], setup=files, stdin="A\n", stdout="A\n", status=1,
         stderr='<command line>: error: Not an identifier "1A"\n1 error in preprocessor.\n')
    for word in ("-D1A", "-U1A", "-D1A=2")
]

cases += trigraph_cases(40, 1226)
cases += marker_cases(60, 1227)
cases += pre_include_rule_cases(80, 1225)
cases += line_escape_cases(120, 1228)

run_table(cases)
