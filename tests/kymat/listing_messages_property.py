"""kymat -a: every message goes in the listing once, under the line it was
made on.

Random sources (fixed seeds) mix lines with one message each (errors and
warnings) with what a record reads past before its own line: macro
definitions, .rept and .irp blocks, false conditionals, blank and comment
lines, included files, and .nolist regions (whose messages the listing does
not show), listed with -al, -alc, -aln or -alm.  stderr must name the model's messages in order; the listing file
must show each message under its line (the same number and text) and no
other message."""
import os
import random
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table, write_files  # noqa: E402

K = "{bin}/kymat"
SOURCES = 200

# Lines with one message each: (text, kind, message).
MESSAGES = [
    (".bogus", "Error", "unknown pseudo-op: `.bogus'"),
    (".space -1", "Warning", ".space repeat count is zero, ignored"),
    (",", "Error", "junk at end of line, first unrecognized character is `,'"),
    ("m c=1", "Error", "macro formal argument does not exist"),
    ("m 1, 2", "Error", "too many positional arguments"),
    ("m a=1, 2", "Error", "can't mix positional and keyword arguments"),
]
# Lines without a message; also the bodies of blocks never assembled as written.
QUIET = [".byte 5", "", "# a comment", "\t", "\tnop", "m 7", "lab%d:"]


class Source:
    def __init__(self, seed):
        self.r = random.Random(seed)
        self.files = {}
        self.expected = []  # (file, line, kind, message, listed)
        self.serial = 0

    def tag(self):
        self.serial += 1
        return self.serial

    def quiet(self):
        text = self.r.choice(QUIET)
        return text % self.tag() if "%d" in text else text

    def hidden(self):
        """Lines of a block that is not assembled as written: quiet lines and
        message lines, which make no message there."""
        return [self.r.choice(MESSAGES)[0] if self.r.random() < 0.4 else self.quiet()
                for _ in range(self.r.randint(0, 3))]

    def chunk(self, name, lines, included):
        """Appends one random piece to lines; a message line's expectation is
        recorded with its line number."""
        r = self.r
        shape = r.randrange(10)
        if shape <= 2:
            text, kind, message = r.choice(MESSAGES)
            lines.append("%s # e%d" % (text, self.tag()))
            self.expected.append((name, len(lines), kind, message, True))
        elif shape == 3:
            lines += [".macro d%d a" % self.tag()] + self.hidden() + [".endm"]
        elif shape == 4:
            lines += [".if 0"] + self.hidden() + [".endif"]
        elif shape == 5:
            lines += [".rept %d" % r.randint(0, 2), ".byte 1", ".endr"]
        elif shape == 6:
            lines += [".irp x, 1, 2", ".byte \\x", ".endr"]
        elif shape == 7:
            lines.append(".nolist")
            for _ in range(r.randint(0, 3)):
                if r.random() < 0.5:
                    text, kind, message = r.choice(MESSAGES)
                    lines.append(text)
                    self.expected.append((name, len(lines), kind, message, False))
                else:
                    lines.append(self.quiet())
            lines.append(".list")
        elif shape == 8 and not included:
            inc = "i%d.s" % self.tag()
            lines.append('.include "%s"' % inc)
            self.expected_file(inc, True)
        else:
            lines.append(self.quiet())

    def expected_file(self, name, included):
        lines = []
        for _ in range(self.r.randint(1, 12)):
            self.chunk(name, lines, included)
        self.files[name] = "\n".join(lines) + "\n"

    def build(self):
        head = [".data", ".macro m a", ".byte \\a", ".endm"]
        lines = list(head)
        for _ in range(self.r.randint(1, 12)):
            self.chunk("t.s", lines, False)
        self.files["t.s"] = "\n".join(lines) + "\n"


def parse_listing(text):
    """(line number, source text, message) for each message line, with the
    numbered line printed before it."""
    found = []
    last = None
    for line in text.split("\n"):
        if line.startswith("****  "):
            found.append((last, line[6:]))
            continue
        m = re.match(r"^ *(\d+) (?:[0-9a-f?]{4}| {4}) [^\t]*\t(.*)$", line)
        if m:
            last = (int(m.group(1)), m.group(2))
    return found


def check_listing(source):
    texts = {name: text.split("\n") for name, text in source.files.items()}
    want = [((line, texts[name][line - 1]), "%s:%s" % (kind, message))
            for name, line, kind, message, listed in source.expected if listed]

    def check(d):
        with open(os.path.join(d, "t.lst")) as f:
            got = parse_listing(f.read())
        if got == want:
            return None
        for i, (g, w) in enumerate(zip(got, want)):
            if g != w:
                return "message %d: listed %r, expected %r" % (i, g, w)
        return "%d messages listed, expected %d" % (len(got), len(want))
    return check


cases = []
for seed in range(SOURCES):
    s = Source(seed)
    s.build()
    stderr = "".join("%s:%d: %s: %s\n" % (name, line, kind, message)
                     for name, line, kind, message, _ in s.expected)
    errors = any(kind == "Error" for _, _, kind, _, _ in s.expected)
    flags = ["-al", "-alc", "-aln", "-alm"][seed % 4]
    # The heading names the file of the first message.
    cases.append(Case("seed %d (%s)" % (seed, flags), [K, flags + "=t.lst", "-o", "t.o", "t.s"],
                      setup=write_files(s.files),
                      stderr="%s: Assembler messages:\n%s" % (s.expected[0][0], stderr) if stderr else "",
                      status=1 if errors else 0, check=check_listing(s)))

run_table(cases)
