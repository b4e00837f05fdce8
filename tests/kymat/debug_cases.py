"""kymat: DWARF 2 line information from --gdwarf2 and from .file/.loc,
section bytes read back from the object and relocations as peekel shows them."""
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
import elfread  # noqa: E402

K = "{bin}/kymat"


def files(texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return setup


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def sections(name, expected, relocs=None):
    """expected: {section: bytes or callable(bytes, d) -> problem}; relocs:
    {section: [peekel -r lines]}."""
    def check(d):
        path = os.path.join(d, name)
        try:
            e = elfread.read(path)
        except Exception as err:
            return "%s: %s" % (name, err)
        for sec, want in expected.items():
            s = e.section(sec)
            if s is None:
                return "no section %s" % sec
            if callable(want):
                problem = want(s.data, d)
                if problem:
                    return "%s: %s" % (sec, problem)
            elif s.data != want:
                return "%s is %s, expected %s" % (sec, s.data.hex(" "), want.hex(" "))
        for sec, lines in (relocs or {}).items():
            bin_dir = sys.argv[sys.argv.index("--bin") + 1]
            out = subprocess.run([os.path.join(bin_dir, "peekel"), "-r", "-j",
                                  sec, path], capture_output=True, text=True).stdout
            got = [ln for ln in out.splitlines() if ln[:1] in "0123456789abcdef" and ln.strip()]
            if got != lines:
                return "relocations of %s: %r, expected %r" % (sec, got, lines)
        return None
    return check


def no_section(name, sec):
    def check(d):
        e = elfread.read(os.path.join(d, name))
        return "unexpected section %s" % sec if e.section(sec) else None
    return check


HEADER_A_C = "01 01 fb 0e 0a 00 01 01 01 01 00 00 00 01 00 61 2e 63 00 00 00 00 00"


def line_program(program):
    """.debug_line of one file a.c and the given program bytes (address
    bytes included)."""
    body = h("02 00 17 00 00 00 " + HEADER_A_C + program)
    return (len(body)).to_bytes(4, "little") + body


def debug_info(data, d):
    want = [b"t.s\0", (d + "\0").encode(), b"ORVEL KYMAT 2.15\0"]
    pos = 0x18
    for w in want:
        if data[pos:pos + len(w)] != w:
            return "at 0x%x %r, expected %r" % (pos, data[pos:pos + len(w)], w)
        pos += len(w)
    if data[pos:] != h("01 80"):
        return "language %s" % data[pos:].hex()
    if int.from_bytes(data[0:4], "little") != len(data) - 4:
        return "unit length"
    if data[0x10:0x18] != bytes(8):  # low/high pc: relocations carry the values
        return "low/high pc %s" % data[0x10:0x18].hex()
    return None


REL = "R_NIOS2_VOD_RELOC32"


def eh_frame(body_between, labels_first=True):
    """A CIE with code alignment factor 4, then an FDE whose advance_loc4
    covers L2-L1; the labels come before or after the frame section."""
    text = "\t.text\nL1:\tnop\n%sL2:\tnop\n" % body_between
    frame = ('\t.section .eh_frame,"a"\n\t.4byte LECIE-LSCIE\nLSCIE:\t.4byte 0\n'
             '\t.ascii "\\1\\0"\n\t.byte 4\n\t.byte 0x7c\n\t.byte 0x1f\n'
             'LECIE:\t.4byte LEFDE-LSFDE\nLSFDE:\t.4byte LSFDE-LSCIE+4\n\t.4byte L1\n'
             '\t.4byte 12\n\t.byte 4\n\t.4byte L2-L1\nLEFDE:\n')
    return text + frame if labels_first else frame + text


def frame_tail(expected):
    def test(data, d):
        return None if data[0x1d:] == h(expected) else "advance %s" % data[0x1d:].hex(" ")
    return {".eh_frame": test}

cases = [
    Case("--gdwarf2 on two instructions", [K, "--gdwarf2", "-o", "t.o", "t.s"],
         setup=files({"t.s": "nop\nnop\n"}),
         check=sections("t.o", {
             ".debug_line": h("2b 00 00 00 02 00 17 00 00 00 01 01 fb 0e 0a 00 01 01 01 01 00 00 "
                              "00 01 00 74 2e 73 00 00 00 00 00 00 05 02 00 00 00 00 0f 48 02 04 "
                              "00 01 01"),
             ".debug_info": debug_info,
             ".debug_abbrev": h("01 11 00 10 06 11 01 12 01 03 08 1b 08 25 08 13 05 00 00 00"),
             ".debug_aranges": h("1c 00 00 00 02 00 00 00 00 00 04 00 00 00 00 00 00 00 00 00 "
                                 "08 00 00 00 00 00 00 00 00 00 00 00"),
         }, {
             ".debug_line": ["00000024 %s  .text" % REL],
             ".debug_info": ["00000006 %s  .debug_abbrev" % REL, "0000000c %s  .debug_line" % REL,
                             "00000010 %s  .text" % REL, "00000014 %s  .text+0x00000008" % REL],
             ".debug_aranges": ["00000006 %s  .debug_info" % REL, "00000010 %s  .text" % REL],
         })),
    Case(".loc row once, without --gdwarf2", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.file 1 "a.c"\n.loc 1 10\nnop\nnop\nnop\n'}),
         check=sections("t.o", {".debug_line": line_program(
             "00 05 02 00 00 00 00 03 09 01 02 0c 00 01 01")})),
    Case("a relaxable branch's row sits at the branch", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.file 1 "a.c"\n.loc 1 5\nnop\n.loc 1 6\nbr L\nL: nop\n'}),
         check=sections("t.o", {".debug_line": line_program(
             "00 05 02 00 00 00 00 13 48 02 08 00 01 01")})),
    Case("a row after data sits past the padding that aligns its instruction",
         [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.file 1 "a.c"\n.loc 1 5\nnop\n.byte 1\n.loc 1 6\nnop\n'}),
         check=sections("t.o", {".debug_line": line_program(
             "00 05 02 00 00 00 00 13 80 02 04 00 01 01")})),
    Case("no .debug_line without rows", [K, "-o", "t.o", "t.s"], setup=files({"t.s": "nop\n"}),
         check=no_section("t.o", ".debug_line")),
    Case(".file numbers out of order", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.file 1 "a.c"\n.file 3 "c.c"\n.file 2 "/x/b.c"\n.loc 3 7\nnop\n'
                      '.loc 2 8\nnop\n'}),
         check=sections("t.o", {".debug_line": lambda data, d: None if h(
             "2f 78 00 00 61 2e 63 00 00 00 00 62 2e 63 00 01 00 00 63 2e 63 00 00 00 00 00") in data
             and data.endswith(h("04 03 00 05 02 00 00 00 00 15 04 02 48 02 04 00 01 01"))
             else data.hex(" ")})),
    Case("advance_loc4 of 8 becomes one byte", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": eh_frame("\tnop\n")}), check=sections("t.o", frame_tail("42"))),
    Case("advance_loc4 of 300 becomes advance_loc2 after relaxation", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": eh_frame("\t.skip 296\n", labels_first=False)}),
         check=sections("t.o", frame_tail("03 2c 01"))),
    # The delta spans its own advance: with factor 4 the 1-byte form gives 3
    # (not a multiple), advance_loc1 gives 4 (a multiple), and so on.
    Case("an advance spanning itself settles on advance_loc1", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '\t.section .eh_frame,"a"\n\t.4byte LECIE-LSCIE\nLSCIE:\t.4byte 0\n'
                      '\t.ascii "\\1\\0"\n\t.byte 4\n\t.byte 0x7c\n\t.byte 0x1f\n'
                      'LECIE:\t.4byte LEFDE-LSFDE\nLSFDE:\t.4byte LSFDE-LSCIE+4\n\t.4byte 0\n'
                      '\t.4byte 12\nL1:\t.byte 4\n\t.4byte L2-L1\n\t.byte 0,0\nL2:\nLEFDE:\n'}),
         check=sections("t.o", frame_tail("02 04 00 00")), timeout=20),
    Case("--traditional-format keeps advance_loc4", [K, "--traditional-format", "-o", "t.o", "t.s"],
         setup=files({"t.s": eh_frame("\tnop\n")}),
         check=sections("t.o", frame_tail("04 08 00 00 00"))),
    Case(".cfi_ directives are unknown", [K, "-Z", "-o", "t.o", "t.s"],
         setup=files({"t.s": ".cfi_startproc\nnop\n"}),
         stderr="t.s: Assembler messages:\nt.s:1: Error: unknown pseudo-op: `.cfi_startproc'\n"
                "t.s:2: Warning: 1 error, 0 warnings, generating bad object file\n",
         status=1, check=no_section("t.o", ".eh_frame")),
    Case("no .eh_frame of the assembler's own", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": "nop\n"}), check=no_section("t.o", ".eh_frame")),
    Case(".file and .loc errors", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.file 0 "x"\n.file 1 "a"\n.file 1 "b"\n.loc 2 1\n'
                      '.file 2147483647 "x"\n.loc 0 1\n'}),
         stderr="t.s: Assembler messages:\n"
                "t.s:1: Error: file number less than one\n"
                "t.s:3: Error: file number 1 already allocated\n"
                "t.s:4: Error: unassigned file number 2\n"
                "t.s:5: Error: file number 2147483647 is too large (at most 65535)\n"
                "t.s:6: Error: file number less than one\n",
         status=1),
]

if __name__ == "__main__":
    run_table(cases)
