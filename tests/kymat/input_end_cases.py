"""kymat: the input ending inside each construct of the preprocessor, with
the end at a 32 KiB block boundary (at the byte, one before, one after),
read from a file, from standard input and through .include.  Each row's
result must be that of the same text ending well inside a block: the same
object bytes, messages and status.

The text before the construct is one line of empty statements (";" passes
the preprocessor unchanged, so the output ends where the input does), after
no newlines for the first block boundary and after 32,000 newlines for the
second.  The line then ends in the same call of the input layer wherever
the boundary falls, so the preprocessor's messages, which carry the line
the reader has reached, name the same line in every row."""
import os
import subprocess

from kite2e import Case, run_table
import elfread

K = "{bin}/kymat"
BLOCK = 32768
MAIN = '.data\n.byte 0x11\n.include "t.s"\n.byte 0x22\n'

EOL = "Warning: end of file not at end of a line; newline inserted\n"
PARTIAL = "Warning: partial line at end of file ignored\n"
IN_STRING = "Warning: end of file in string; inserted '\"'\n"
IN_COMMENT = "Warning: end of file in comment; newline inserted\n"

# Each construct: the text that ends the input, what the preprocessor makes
# of it (inserted characters included; it places the output's end), the
# bytes of .data, the messages ({f} the file, {0} the line the reader has
# reached, {1} the construct's line) and the status.
constructs = [
    ("a character constant", " .byte 'a", " .byte 97\n", "61", "{f}:{0}: " + EOL, 0),
    ("a closed character constant", " .byte 'a'", " .byte 97\n", "61", "{f}:{0}: " + EOL, 0),
    ("a quote alone", " .byte '", " .byte 0\n", "00",
     "{f}:{0}: Warning: end of file after a one-character quote; \\0 inserted\n{f}:{0}: " + EOL, 0),
    ("a quote and a backslash", " .byte '\\", " .byte 92\n", "5c",
     "{f}:{0}: Warning: end of file in escape character\n{f}:{0}: " + EOL, 0),
    ("an escape in a quote", " .byte '\\n", " .byte 10\n", "0a", "{f}:{0}: " + EOL, 0),
    ("a quote after a comma", " .byte 1, 'c", " .byte 1,99\n", "0163", "{f}:{0}: " + EOL, 0),
    ("a slash", " .byte 4/", " .byte 4/\n", "04",
     "{f}:{0}: " + EOL + "{f}:{1}: Warning: missing operand; zero assumed\n"
     "{f}:{1}: Warning: division by zero\n", 0),
    ("a slash after a blank", " .byte 4 /", " .byte 4/\n", "04",
     "{f}:{0}: " + EOL + "{f}:{1}: Warning: missing operand; zero assumed\n"
     "{f}:{1}: Warning: division by zero\n", 0),
    ("an open C comment", " .byte 4/*x", " .byte 4", "",
     "{f}:{0}: Warning: end of file in multiline comment\n{f}:{0}: " + PARTIAL, 0),
    ("an open C comment over a newline", " .byte 4/*x\ny", " .byte 4", "",
     "{f}:{0}: Warning: end of file in multiline comment\n{f}:{0}: " + PARTIAL, 0),
    ("a comment after code", " .byte 4 # x", " .byte 4\n", "04", "{f}:{0}: " + IN_COMMENT, 0),
    ("a line comment", "# x", "\n", "", "{f}:{0}: " + IN_COMMENT, 0),
    ("a lone hash", "#", "\n", "", "{f}:{0}: " + IN_COMMENT, 0),
    ("line-marker digits", "# 25", "\t.appline 25", "", "{f}:{0}: " + PARTIAL, 0),
    ("line-marker digits and a blank", "# 25 ", "\t.appline 25\n", "", "", 0),
    ("line-marker digits and junk", "# 25 x", "\t.appline 25\n", "", "", 0),
    ("an open line-marker file name", '# 25 "f.s', '\t.appline 25\n\t.appfile "f.s"\n', "",
     "{f}:{0}: " + IN_STRING, 0),
    ("junk after a line-marker file name", '# 25 "f.s" x', '\t.appline 25\n\t.appfile "f.s"', "",
     "{f}:{1}: " + PARTIAL, 0),
    ("an open string", ' .ascii "ab', ' .ascii "ab"\n', "6162", "{f}:{0}: " + IN_STRING, 0),
    ("a backslash in a string", ' .ascii "ab\\', ' .ascii "ab\\""\n', "616222",
     "{f}:{0}: Warning: end of file in string; '\"' inserted\n{f}:{0}: " + IN_STRING, 0),
    ("a string continued over a newline", ' .ascii "a\\\nb', ' .ascii "a\\nb"\n\n', "610a62",
     "{f}:{0}: " + IN_STRING, 0),
    ("a closed string", ' .ascii "ab"', ' .ascii "ab"\n', "6162", "{f}:{0}: " + EOL, 0),
    ("operands", " .byte 1", " .byte 1\n", "01", "{f}:{0}: " + EOL, 0),
    ("operands and a blank", " .byte 1 ", " .byte 1", "", "{f}:{0}: " + PARTIAL, 0),
    ("a comma", " .byte 1,", " .byte 1,\n", "0100",
     "{f}:{0}: " + EOL + "{f}:{1}: Warning: zero assumed for missing expression\n", 0),
    ("a label", "lab:", "lab:\n", "", "{f}:{0}: " + EOL, 0),
    ("a first word", "lab", "lab\n", None,
     "{f}:{0}: " + EOL + "{f}:{1}: Error: unrecognised instruction lab\n", 1),
    ("an opcode", " .byte", " .byte\n", "", "{f}:{0}: " + EOL, 0),
    ("a separator", " .byte 1;", " .byte 1;", "", "{f}:{0}: " + PARTIAL, 0),
    ("a carriage return", " .byte 1\r", " .byte 1", "", "{f}:{0}: " + PARTIAL, 0),
]

# (first newlines, the boundary); a reference ends half a block further on.
PLACES = [(0, BLOCK), (32000, 2 * BLOCK)]


def source(newlines, total, tail):
    head = "\n" * newlines + ".data;"
    pad = total - len(head) - len(tail)
    assert pad > 0
    return head + ";" * pad + tail


ARGS = {"file": ["t.s"], "stdin": [], "include": ["main.s"]}


def write_inputs(d, mode, text):
    """The files of a run in mode (file, stdin or include) of text."""
    if mode != "stdin":
        with open(os.path.join(d, "t.s"), "w") as f:
            f.write(text)
    if mode == "include":
        with open(os.path.join(d, "main.s"), "w") as f:
            f.write(MAIN)


def run_kymat(d, mode, text):
    """Assembles text in mode in d: the streams, the status and the
    object's bytes (None when none was written)."""
    os.makedirs(d)
    write_inputs(d, mode, text)
    stdin = text.encode() if mode == "stdin" else None
    p = subprocess.run([BIN + "/kymat", "-o", "t.o"] + ARGS[mode], cwd=d, input=stdin,
                       stdin=None if stdin is not None else subprocess.DEVNULL,
                       capture_output=True, timeout=60)
    obj = os.path.join(d, "t.o")
    data = open(obj, "rb").read() if os.path.exists(obj) else None
    return p.stdout, p.stderr, p.returncode, data


def same_as_reference(mode, newlines, reference_total, tail, data_hex, stderr, status):
    """The object holds data_hex in .data (none at all when data_hex is
    None), and the text ending at reference_total gives the same streams,
    status and object."""
    def check(d):
        obj = os.path.join(d, "t.o")
        got = open(obj, "rb").read() if os.path.exists(obj) else None
        if data_hex is None:
            if got is not None:
                return "t.o written"
        else:
            if got is None:
                return "t.o not written"
            s = elfread.Elf(got).section(".data")
            if (s.data if s else b"") != bytes.fromhex(data_hex):
                return ".data: expected %s, got %s" % (data_hex, s.data.hex() if s else None)
        out, err, ref_status, ref = run_kymat(os.path.join(d, "ref"), mode,
                                          source(newlines, reference_total, tail))
        if (out, err.decode(), ref_status) != (b"", stderr, status):
            return "reference run: %r %r %d" % (out, err, ref_status)
        if ref != got:
            return "object differs from the reference's"
        return None
    return check


BIN = ""
for i, arg in enumerate(os.sys.argv):
    if arg == "--bin":
        BIN = os.sys.argv[i + 1]

cases = []
for name, tail, scrubbed, data_hex, messages, status in constructs:
    for mode in ("file", "stdin", "include"):
        f = "{standard input}" if mode == "stdin" else "t.s"
        for newlines, boundary in PLACES:
            stderr = messages.format(newlines, newlines + 1, f=f)
            if stderr:
                stderr = "%s: Assembler messages:\n%s" % (f, stderr)
            data = data_hex
            if mode == "include" and data is not None:
                data = "11" + data + "22"
            # The input's end at the boundary, and the output's.
            grow = len(scrubbed) - len(tail)
            ends = sorted({boundary + d for d in (-1, 0, 1)} | {boundary + d - grow for d in (-1, 0, 1)})
            for total in ends:
                text = source(newlines, total, tail)
                check = same_as_reference(mode, newlines, boundary - BLOCK // 2, tail, data, stderr, status)

                def setup(d, mode=mode, text=text):
                    write_inputs(d, mode, text)
                cases.append(Case("%s, %s, %d bytes" % (name, mode, total), [K, "-o", "t.o"] + ARGS[mode],
                                  stdin=text if mode == "stdin" else None, setup=setup,
                                  stderr=stderr, status=status, check=check))

run_table(cases)
