"""kymat: stabs directives and --gstabs/--gstabs+ records, read back from
the object (section bytes) and with peekel -r (relocations)."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
from debug_cases import REL, files, h, sections  # noqa: E402

K = "{bin}/kymat"


def stab(strx, type_, other, desc, value=0):
    return (strx.to_bytes(4, "little") + bytes([type_, other]) + (desc & 0xffff).to_bytes(2, "little")
            + value.to_bytes(4, "little"))


def header(strx, count, strsize):
    return stab(strx, 0, 0, count - 1, strsize)


def gstabs(extensions):
    def test(data, d):
        records = [data[i:i + 12] for i in range(0, len(data), 12)]
        kinds = [(r[4], int.from_bytes(r[6:8], "little")) for r in records[1:]]
        want = ([(0x64, 0)] if extensions else []) + [(0x64, 0), (0x44, 1), (0x44, 2)]
        if kinds != want:
            return "records %r, expected %r" % (kinds, want)
        if int.from_bytes(records[0][6:8], "little") != len(records) - 1:
            return "header count"
        return None

    def strings(data, d):
        want = b"\0t.s\0" + ((d + "/\0").encode() if extensions else b"") + b"t.s\0"
        return None if data == want else "%r, expected %r" % (data, want)
    return {".stab": test, ".stabstr": strings}


cases = [
    Case(".stabs with a symbol value", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": 'main: nop\n.stabs "main:F1",36,0,5,main\n'}),
         check=sections("t.o", {
             ".stab": h("01 00 00 00 00 00 01 00 0d 00 00 00 05 00 00 00 24 00 05 00 00 00 00 00"),
             ".stabstr": b"\0t.s\0main:F1\0",
         }, {".stab": ["00000014 %s  .text" % REL]})),
    Case(".stabs against a global symbol", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.globl main\nmain: nop\n.stabs "main:F1",36,0,5,main\n'}),
         check=sections("t.o", {".stab": h("01 00 00 00 00 00 01 00 0d 00 00 00 05 00 00 00 24 00 "
                                           "05 00 00 00 00 00")},
                        {".stab": ["00000014 %s  main" % REL]})),
    Case(".stabd is the address of the directive", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": "nop\n.stabd 68,0,12\n"}),
         check=sections("t.o", {".stab": header(1, 2, 5) + stab(0, 68, 0, 12)},
                        {".stab": ["00000014 %s  .text+0x00000004" % REL]})),
    Case(".xstabs names its own sections", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.xstabs ".mystab","x",100,0,0,0\n'}),
         check=sections("t.o", {".mystab": header(1, 2, 7) + stab(5, 100, 0, 0),
                                ".mystabstr": b"\0t.s\0x\0"})),
    Case("a description too big is cut to 16 bits", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.stabn 1,2,70000,3\n.stabs "",1,2,3,4\n'}),
         stderr="t.s: Assembler messages:\nt.s:1: Warning: .stabn: description field '11170' "
                "too big, try a different debug format\n",
         check=sections("t.o", {".stab": header(1, 3, 5) + stab(0, 1, 2, 0x1170, 3) +
                                stab(0, 1, 2, 3, 4)})),
    Case("missing commas", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": '.stabs "a" 1\n.stabn 1,2\n.xstabs ".s" "a",1,2,3,4\n'}),
         stderr="t.s: Assembler messages:\nt.s:1: Warning: .stabs: missing comma\n"
                "t.s:2: Warning: .stabn: missing comma\nt.s:3: Error: comma missing in .xstabs\n",
         status=1),
    Case("a quote in a file name is escaped in generated records",
         [K, "--gstabs", "-o", "t.o", 'q"x.s'], setup=files({'q"x.s': "nop\n"}),
         check=sections("t.o", {".stabstr": b'\0q"x.s\0q"x.s\0'})),
    Case("--gstabs", [K, "--gstabs", "-o", "t.o", "t.s"], setup=files({"t.s": "nop\nnop\n"}),
         check=sections("t.o", gstabs(False))),
    Case("--gstabs+", [K, "--gstabs+", "-o", "t.o", "t.s"], setup=files({"t.s": "nop\nnop\n"}),
         check=sections("t.o", gstabs(True))),
]

if __name__ == "__main__":
    run_table(cases)
