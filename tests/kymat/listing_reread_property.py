"""kymat -a over random sources whose lines the listing may not read again.

A source is read as a file, from standard input, through a pipe named
/dev/stdin or from a FIFO; it mixes data directives and instructions in
.data and .text, includes files, and holds line markers naming files that
exist, that are not there and that are FIFOs.  Some included files, and at
times the source itself, are removed while the assembly runs (a FIFO
included after them lets the run go on only once they are gone).

The model: every listed line that holds bytes shows, in order, the address
and bytes of the statement that made them, and those bytes are what the
object holds there; its number is the statement's line in its file; its text
is that line of the file when the file can be read again, the statement as
read when the source is standard input, a pipe or a FIFO, and empty when the
file is gone, missing or a FIFO.  Fixed seed; each run's stdout, stderr and
status are compared too (the listing, made with -aln, -al or -a, goes to a
file).

usage: listing_reread_property.py --bin DIR --src DIR"""
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import elfread  # noqa: E402
from kite2e import Case, run_table  # noqa: E402

K = "{bin}/kymat"
SEED = 5150
SOURCES = 160
MODES = ["file", "stdin", "pipe", "fifo"]
# Without forms; with page headers; with page headers and the symbols.
FLAGS = ["-aln", "-al", "-a"]
INPUT_NAME = {"file": "t.s", "stdin": None, "pipe": "/dev/stdin", "fifo": "in.fifo"}


class Statement:
    """A line that makes bytes: where the model puts them."""

    def __init__(self, section, address, size, file, line, text):
        self.section, self.address, self.size = section, address, size
        self.file, self.line, self.text = file, line, text


class Source:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.mode = MODES[seed % len(MODES)]
        self.flags = FLAGS[seed // len(MODES) % len(FLAGS)]
        self.files = {}         # regular files written before the run: name -> text
        self.fifos = []         # FIFOs made before the run (markers name some)
        self.gone = []          # files removed while the run goes on
        self.statements = []
        self.offsets = {".text": 0, ".data": 0}
        self.section = ".text"
        self.serial = 0
        self.readable = {}      # logical file name -> lines the listing reads again, or None

    def tag(self):
        self.serial += 1
        return self.serial

    def statement(self):
        """(text, section it needs or None, size, alignment) of a random line."""
        r = self.r
        kind = r.randrange(9)
        if kind == 0:
            return "nop", ".text", 4, 4
        if kind == 1:
            return "addi r%d,r%d,%d" % (r.randrange(2, 8), r.randrange(2, 8), r.randrange(-99, 99)), ".text", 4, 4
        if kind == 2:
            n = r.randrange(1, 8)
            return ".byte " + ",".join(str(r.randrange(256)) for _ in range(n)), ".data", n, 1
        if kind == 3:
            return ".short %d" % r.randrange(65536), ".data", 2, 2
        if kind == 4:
            return ".long %d" % r.randrange(1 << 32), ".data", 4, 4
        if kind == 5:
            s = "".join(r.choice("abc xyz") for _ in range(r.randrange(1, 9)))
            return '.ascii "%s"' % s, ".data", len(s), 1
        if kind == 6:
            n = r.randrange(1, 12)
            return ".space %d" % n, ".data", n, 1
        if kind == 7:
            return "lab%d:" % self.tag(), None, 0, 1
        return "", None, 0, 1

    def lines_of(self, name, lines, depth, logical):
        """Appends random lines of one file; `logical` is [file, next line]
        of where the lines are counted (a marker changes it)."""
        r = self.r
        for _ in range(r.randint(1, 10)):
            shape = r.random()
            if shape < 0.08 and depth == 0 and logical[0] == name:
                inc = "inc%d.s" % self.tag()
                lines.append('.include "%s"' % inc)
                logical[1] += 1
                inc_lines = []
                self.lines_of(inc, inc_lines, depth + 1, [inc, 1])
                self.files[inc] = "".join(line + "\n" for line in inc_lines)
                if r.random() < 0.4:
                    self.gone.append(inc)
                    self.readable[inc] = None
                else:
                    self.readable[inc] = inc_lines
                continue
            if shape < 0.14 and depth == 0:
                # A line marker: the next line is line n of the file named.
                what = r.choice(("there", "missing", "fifo"))
                n = r.randint(1, 5)
                marked = "m%d.%s" % (self.tag(), "fifo" if what == "fifo" else "s")
                if what == "there":
                    body = ["\tword%d" % i for i in range(r.randint(0, 9))]
                    self.files[marked] = "".join(line + "\n" for line in body)
                    self.readable[marked] = body
                else:
                    if what == "fifo":
                        self.fifos.append(marked)
                    self.readable[marked] = None
                lines.append('# %d "%s"' % (n, marked))
                logical[:] = [marked, n]
                continue
            text, section, size, align = self.statement()
            if section and section != self.section:
                lines.append("\t" + section)
                logical[1] += 1
                self.section = section
            pad = -self.offsets[self.section] % align if size else 0
            line = ("\t" + text) if text and not text.endswith(":") else text
            lines.append(line)
            if size:
                self.statements.append(Statement(self.section, self.offsets[self.section], pad + size,
                                                 logical[0], logical[1], text))
            self.offsets[self.section] += pad + size
            logical[1] += 1

    def build(self):
        main = INPUT_NAME[self.mode] or "{standard input}"
        lines = []
        self.lines_of(main, lines, 0, [main, 1])
        if self.mode == "file" and self.r.random() < 0.3:
            self.gone.append("t.s")
        if self.gone:
            # Opened once every file to remove has been read: its writer
            # removes them, then lets the run go on.
            lines.append('.include "sync.fifo"')
        self.main = "".join(line + "\n" for line in lines)
        self.readable[main] = None if "t.s" in self.gone else lines if self.mode == "file" else "kept"
        self.files["t.s"] = self.main

    def expected_text(self, st):
        lines = self.readable.get(st.file)
        if lines == "kept":
            return st.text
        if lines is None:
            return ""
        if st.line <= len(lines):
            return lines[st.line - 1]
        return "..." if st.line == len(lines) + 1 else ""

    def argv(self):
        prep = "".join("mkfifo %s && " % f for f in self.fifos)
        if self.gone:
            prep += ("mkfifo sync.fifo && { { exec 3>sync.fifo; rm -f %s; exec 3>&-; } & } && "
                     % " ".join(self.gone))
        run = K + " %s=t.lst -o t.o" % self.flags
        if self.mode == "file":
            run += " t.s"
        elif self.mode == "stdin":
            run += " < t.s"
        elif self.mode == "pipe":
            run = "cat t.s | " + run + " /dev/stdin"
        else:
            prep += "mkfifo in.fifo && { cat t.s > in.fifo & } && "
            run += " in.fifo"
        # A writer still waiting on its FIFO (the run failed before opening
        # it) is let go before the wait.
        release = "".join("; : <>%s" % f for f in (["sync.fifo"] if self.gone else [])
                          + (["in.fifo"] if self.mode == "fifo" else []))
        return ["sh", "-c", prep + run + "; s=$?" + release + "; wait; exit $s"]


LINE = re.compile(r"^ *(\d+) ([0-9a-f]{4}) ([0-9A-F ]+?) *\t(.*)$")
PLAIN = re.compile(r"^ *(\d+) {14}\t(.*)$")
MORE = re.compile(r"^ *(\d+) {6}([0-9A-F][0-9A-F ]*?) *$")


def parse(text):
    """The listed lines with bytes: [number, address, bytes, text]."""
    found = []
    for line in text.split("\n")[:-1]:
        # Page headers (a form feed before all but the first) and the
        # title and subtitle lines; the symbols end the body.
        if re.match(r"^\f?KYMAT LISTING ", line) or line == "":
            continue
        if line in ("DEFINED SYMBOLS", "NO DEFINED SYMBOLS"):
            break
        m = LINE.match(line)
        if m:
            found.append([int(m.group(1)), int(m.group(2), 16), bytes.fromhex(m.group(3)), m.group(4)])
            continue
        m = MORE.match(line)
        if m and found and int(m.group(1)) == found[-1][0]:
            found[-1][2] += bytes.fromhex(m.group(2))
            continue
        if not PLAIN.match(line):
            raise ValueError("not a listing line: %r" % line)
    return found


def check(source):
    """The listed lines with bytes against the statements, in order.  The
    padding that ends a section (to its alignment) is listed on the record
    that owns the section's last fragment: the last statement, or the line
    after it when that line leaves the section."""
    def run(d):
        try:
            with open(os.path.join(d, "t.lst")) as f:
                got = parse(f.read())
            obj = elfread.read(os.path.join(d, "t.o"))
        except (OSError, ValueError) as err:
            return str(err)
        sections = {name: obj.section(name).data for name in source.offsets}
        ends = source.offsets
        tails = {name: data[ends[name]:] for name, data in sections.items()}
        left = {name: sum(1 for st in source.statements if st.section == name) for name in sections}
        tails_seen = set()
        todo = list(source.statements)
        for number, address, data, text in got:
            listed = [number, address, data, text]
            st = todo[0] if todo else None
            if st and address == st.address:
                held = sections[st.section][st.address:st.address + st.size]
                if left[st.section] == 1 and data == held + tails[st.section]:
                    tails_seen.add(st.section)
                    held = data
                want = [st.line, st.address, held, source.expected_text(st)]
                if listed != want:
                    return "%s line %d (%s): listed %r, expected %r" % (st.file, st.line, st.text, listed, want)
                left[st.section] -= 1
                todo.pop(0)
                continue
            tail = [name for name in sections if not left[name] and name not in tails_seen
                    and tails[name] and address == ends[name] and data == tails[name]]
            if not tail:
                return "listed %r, expected %s" % (listed, "%s line %d (%s)" % (st.file, st.line, st.text)
                                                    if st else "no more bytes")
            tails_seen.add(tail[0])
        if todo:
            return "%s line %d (%s) not listed" % (todo[0].file, todo[0].line, todo[0].text)
        if any(len(t) >= 4 or t.strip(b"\0") for t in tails.values()):
            return "the sections end past their statements: %r" % tails
        missing = [name for name in sections if tails[name] and name not in tails_seen]
        return "the end of %s is not listed" % missing[0] if missing else None
    return run


def setup(source):
    def run(d):
        for name, text in source.files.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return run


cases = []
for seed in range(SOURCES):
    s = Source(seed)
    s.build()
    cases.append(Case("seed %d (%s %s%s)" % (seed, s.flags, s.mode, ", gone: " + " ".join(s.gone) if s.gone else ""),
                      s.argv(), setup=setup(s), check=check(s), timeout=20))

run_table(cases)
