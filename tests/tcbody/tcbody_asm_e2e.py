"""Assembler sources of every shape through tcprep, kymat and qemu-nios2:
quotes and apostrophes in '#', '//' and '/* */' comments, in trailing
comments, in strings and character constants of code; comments spanning
lines; CRLF line ends; long lines. Each row checks the instructions that
reach the object and the line kymat records for each (kymat --gdwarf2,
peekel -d -l), and the program's exit status, which the last value of r4
sets."""
from kite2e import Case, run_table, write_files

# Each instruction's line as peekel -d -l gives it, then the instruction.
LISTING = (r"sed -n -e 's/^.*\/\(s\.S:[0-9]*\)$/\1/p' -e 's/^ *[0-9a-f]*:	[0-9a-f]* 	//p'"
           " d.txt")
RUN = ('"{bin}/tcprep" -B "{build}/tcbody/" -Werror s.S -o s.s'
       ' && "{bin}/kymat" --gdwarf2 -o s.o s.s && "{bin}/peekel" -d -l s.o > d.txt'
       ' && "{bin}/vork" -T "{src}/examples/qemu-nios2.ld" -o s s.o && ' + LISTING +
       ' && { qemu-nios2 ./s; echo "exit $?"; }')

HEAD = "\t.global _start\n_start:\n"
TAIL = "\tmovi r2, 93\n\ttrap\n"


def row(name, body, listing, status, crlf=False):
    """`body` goes between HEAD (lines 1-2) and TAIL; `listing` holds
    (line, instruction) for the body, TAIL's two follow."""
    n = 3 + body.count("\n")
    text = HEAD + body + TAIL
    if crlf:
        text = text.replace("\n", "\r\n")
    want, last = "", None
    for line, insn in listing + [(n, "movi\tr2,93"), (n + 1, "trap")]:
        want += ("" if line == last else "s.S:%d\n" % line) + insn + "\n"
        last = line
    return Case(name, ["sh", "-c", RUN], setup=write_files({"s.S": text.encode("latin-1")}),
                stdout=want + "exit %d\n" % status)


LONG = "x" * 60000

cases = [
    row("a quote in a '#' comment line",
        "\tmovi r4, 1\n# exit status 7 (not \"1)\n\tmovi r4, 7\n",
        [(3, "movi\tr4,1"), (5, "movi\tr4,7")], 7),
    row("a quote in a trailing '#' comment",
        "\tmovi r3, 12 # 12\" is one foot\n\tmovi r4, 2\n\tmovi r4, 3\n",
        [(3, "movi\tr3,12"), (4, "movi\tr4,2"), (5, "movi\tr4,3")], 3),
    row("two quotes and an apostrophe in '#' comments",
        "# \"a\" and \"b\n# it's\n\tmovi r4, 4 # don't \"say\n# '\n\tmovi r4, 5\n",
        [(5, "movi\tr4,4"), (7, "movi\tr4,5")], 5),
    row("quotes and apostrophes in '//' comments",
        "\tmovi r4, 6 // a \"quote and it's\n// \"alone\n\tmovi r4, 7\n",
        [(3, "movi\tr4,6"), (5, "movi\tr4,7")], 7),
    row("quotes and apostrophes in a one-line '/* */' comment",
        "\tmovi r4, 8 /* \"it's */\n/* \" */ movi r4, 9\n",
        [(3, "movi\tr4,8"), (4, "movi\tr4,9")], 9),
    row("a comment that spans lines after an instruction",
        "\tmovi r4, 1 /*\n end */\n\tmovi r4, 10\n",
        [(3, "movi\tr4,1"), (5, "movi\tr4,10")], 10),
    row("an instruction on the line a spanning comment ends",
        "\tmovi r4, 1 /* \"it's\n\n more */ movi r4, 11\n\tmovi r4, 12\n",
        [(3, "movi\tr4,1"), (5, "movi\tr4,11"), (6, "movi\tr4,12")], 12),
    row("a spanning comment inside a #define",
        "#define V 13 /* the\n value */\n\tmovi r4, V\n",
        [(5, "movi\tr4,13")], 13),
    row("a line continued with a backslash takes its first line's number",
        "\tmovi r4, \\\n 18\n\tmovi r4, 19\n",
        [(3, "movi\tr4,18"), (5, "movi\tr4,19")], 19),
    row("a quote as a character constant",
        "\tmovi r4, '\"'\n\tmovi r5, 'a\n",
        [(3, "movi\tr4,34"), (4, "movi\tr5,97")], 34),
    # The string's fourth byte, '"', is the exit status: every byte is kept.
    row("quotes, '#' and comment openers in a string",
        "\tmovia r6, msg\n\tldb r4, 5(r6)\n" + TAIL +
        "\t.section .rodata\nmsg:\t.ascii \"it's \\\"#7 /* no */ // no\"\n\t.text\n",
        [(3, "movhi\tr6,0"), (3, "addi\tr6,r6,0"), (4, "ldb\tr4,5(r6)"), (5, "movi\tr2,93"),
         (6, "trap")], 34),
    row("CRLF line ends", "\tmovi r4, 14 # it's \"CRLF\n/* two\n lines */\n\tmovi r4, 15\n",
        [(3, "movi\tr4,14"), (6, "movi\tr4,15")], 15, crlf=True),
    # Past a '#' that begins a comment nothing opens a comment or a string.
    row("'/*' in a trailing '#' comment",
        "\tmovi r4, 1 # sources: src/*.S\n\taddi r4, r4, 41\n",
        [(3, "movi\tr4,1"), (4, "addi\tr4,r4,41")], 42),
    row("'/*' and '*/' in two trailing '#' comments",
        "\tmovi r4, 1 # /* opens\n\tmovi r4, 2\n\tmovi r4, 3 # */ closes\n",
        [(3, "movi\tr4,1"), (4, "movi\tr4,2"), (5, "movi\tr4,3")], 3),
    row("'/*', '//' and a quote in '#' comment lines",
        "# see src/*.S\n\tmovi r4, 4\n# a // b \" c /* d\n\tmovi r4, 5 # \"q\" /* // '\n",
        [(4, "movi\tr4,4"), (6, "movi\tr4,5")], 5),
    row("'/*' in a '#' comment line continued with a backslash",
        "# src/*.S \\\n more\n\tmovi r4, 6\n",
        [(5, "movi\tr4,6")], 6),
    row("a line of 60,000 characters",
        "\tmovi r4, 16 # \"" + LONG + "\n\tmovi r4, 17\n",
        [(3, "movi\tr4,16"), (4, "movi\tr4,17")], 17),
]

run_table(cases)
