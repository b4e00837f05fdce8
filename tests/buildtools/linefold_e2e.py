"""linefold end to end: layouts, long words, odd settings and errors."""
import os

from kite2e import Case, make_device, run_table

LF = "{bin}/linefold"
USAGE = "{bin}/linefold: usage: [-c contIndent] [-i indent] [-w width] files....\n"


def files(**named):
    def setup(d):
        for name, data in named.items():
            with open(os.path.join(d, name.replace("_", ".")), "wb") as fh:
                fh.write(data.encode() if isinstance(data, str) else data)
    return setup


def lines(*ls):
    return "".join(l + "\n" for l in ls)


WORDS = " ".join("word%02d" % k for k in range(1, 21)) + "\n"
X16380 = "x" * 16380
X20000 = "y" * 20000

CASES = [
    Case("defaults", [LF], stdin=WORDS, stdout=lines(
        "    word01 word02 word03 word04 word05 word06 word07 word08 word09 word10 \\",
        "        word11 word12 word13 word14 word15 word16 word17 word18 word19 word20")),
    Case("narrow, unindented", [LF, "-w", "40", "-i", "0", "-c", "2"],
         stdin="alpha beta gamma\ndelta epsilon\n\nzeta eta theta iota kappa lambda mu\n",
         stdout=lines("alpha beta gamma delta epsilon zeta eta \\",
                      "  theta iota kappa lambda mu")),
    Case("word longer than the width", [LF, "-w", "10"], stdin="ab xxxxxxxxxxxxxxxxxxxx cd",
         stdout=lines("    ab \\", "        xxxxxxxxxxxxxxxxxxxx \\", "        cd")),
    Case("each file afresh", [LF, "a.txt", "b.txt"], setup=files(a_txt="one two\n", b_txt="three"),
         stdout=lines("    one two", "    three")),
    Case("no words", [LF], stdin="  \n\n \t \n", stdout=lines("    ")),
    Case("no words, no indent", [LF, "-i", "0"], stdin="  \n\n", stdout=""),
    Case("empty file", [LF, "e.txt"], setup=files(e_txt=""), stdout=lines("    ")),
    # A blank goes before every word but the first of its line, even when the
    # continuation indent is smaller than the first one.
    Case("short continuation indent", [LF, "-w", "6", "-i", "4", "-c", "2"], stdin="ab x y",
         stdout=lines("    ab \\", "  x y")),
    # Long words: the first line is written empty, pieces of 16382 split a word.
    Case("16380-character word", [LF], stdin=X16380 + "\n",
         stdout=lines("     \\", " " * 8 + X16380)),
    Case("20000-character word", [LF], stdin=X20000 + "\n",
         stdout=lines("     \\", " " * 8 + "y" * 16382 + " \\", " " * 8 + "y" * 3618)),
    Case("huge indent", [LF, "-i", "20000", "-c", "0", "-w", "5"], stdin="a b",
         stdout=lines(" " * 20000 + " \\", "a b")),
    Case("NUL bytes are word characters", [LF, "-i", "0"], stdin=b"a\0b c\n", binary=True,
         stdout=b"a\0b c\n"),
    Case("negative indent", [LF, "-i", "-1"], stdin="a", stderr=USAGE, status=2),
    Case("negative continuation indent", [LF, "-c", "-3"], stdin="a", stderr=USAGE, status=2),
    Case("unknown option", [LF, "-x"], stderr=USAGE, status=2),
    Case("missing value", [LF, "-w"], stderr=USAGE, status=2),
    # Options may follow the file names; after "--" every word is a file.
    Case("options after the file name", [LF, "a.txt", "-w", "10", "-i", "0"],
         setup=files(a_txt="alpha beta gamma delta\n"), stdout=lines("alpha beta \\", "        gamma \\",
                                                                    "        delta")),
    Case("unknown option after a file name", [LF, "a.txt", "-x"], setup=files(a_txt="a\n"),
         stderr=USAGE, status=2),
    Case("-- ends the options", [LF, "-i", "0", "--", "-w"], setup=files(**{"-w": "a b\n"}),
         stdout=lines("a b")),
    Case("missing file", [LF, "missing"], stderr="Can't open missing\n", status=3),
    Case("file then missing", [LF, "a.txt", "missing"], setup=files(a_txt="one two\n"),
         stdout=lines("    one two"), stderr="Can't open missing\n", status=3),
    Case("output cannot be written", ["sh", "-c", "echo a | %s > full" % LF],
         setup=lambda d: make_device(d, "full", 7), needs_root=True,
         stderr="{bin}/linefold: error writing standard output: No space left on device\n",
         status=1),
    Case("directory", [LF, "sub"], setup=lambda d: os.mkdir(os.path.join(d, "sub")),
         stderr="Can't open sub\n", status=3),
]

if __name__ == "__main__":
    run_table(CASES)
