"""kymat: operands resolved while assembling (constant immediates, branches
to labels of their own section) give the same bytes, relocations and
messages as fixups resolved at the end; fragments filled by turns keep
their bytes."""
import os
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
import elfread  # noqa: E402

K = "{bin}/kymat"

OPERANDS = """f:	addi r2, r3, -5
	andi r4, r5, 0xffff
	slli r6, r7, 31
	ldw r8, -32768(sp)
	movhi r9, %hi(0x12345678)
	addi r9, r9, %lo(0x12345678)
	ori r10, r10, %hiadj(0x12348000)
	beq r2, r3, f
	bne r2, r3, g
	br g
	call h
	custom 255, r2, r3, r4
g:	nop
	.data
h:	.word 0
"""
# The words as the assembler wrote them when every operand was a fixup.
OPERAND_TEXT = ("c4febf18ccff3f29fa970c38170020da348d4402049e554a548d845226f8ff10"
                "1e03c0100602000000000000f2ff05193a880100")

# An error while reading comes first, the range errors of the operands
# after it, in line order.
LATE_ERRORS = """	addi r2, r3, 40000
	.bogus
	beq r2, r3, far
	slli r2, r3, 33
	.skip 40000
far:	nop
"""

TURNS = 3000


def by_turns():
    out = []
    for i in range(TURNS):
        out.append("\t.text\n\t.word %d\n\t.data\n\t.word %d\n\t.section .rodata\n\t.byte %d\n"
                   % (0x10000 + i, i, i & 255))
    return "".join(out)


def files(texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return setup


def obj(name, test):
    def check(d):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return "%s not written" % name
        return test(elfread.read(path))
    return check


def operands(e):
    problems = []
    text = e.section(".text").data.hex()
    if text != OPERAND_TEXT:
        problems.append(".text %s" % text)
    rela = e.section(".rela.text")
    # Only the call to the other section's label needs a relocation.
    if rela is None or rela.size != 12:
        problems.append(".rela.text size %r" % (rela and rela.size))
    return "; ".join(problems) or None


def turns(e):
    want = {
        ".text": struct.pack("<%dI" % TURNS, *range(0x10000, 0x10000 + TURNS)),
        ".data": struct.pack("<%dI" % TURNS, *range(TURNS)),
        ".rodata": bytes(i & 255 for i in range(TURNS)),
    }
    bad = [name for name, data in want.items() if not e.section(name) or e.section(name).data != data]
    return "sections %s differ" % bad if bad else None


# Label differences across fragments (L1 - L0 = 4), nested under other
# operators, in data and in instruction operands.
DIFFS = "\t.data\nL0:\t.byte 1\n\t.balign 4\nL1:\t.byte 2\n\t.balign 4\n"
NESTED_DATA = DIFFS + """\t.word ext-(L1-L0)
\t.word ext+(9-(L1-L0))
\t.word (L1-L0)+(L1-L0)+ext
\t.word 1*(9-(L1-L0))
\t.byte 1*(9-(L1-L0))
\t.2byte 9-(2-(L1-L0))
\t.byte -(5==(9-(L1-L0)))
\t.byte 1*((L1-L0)+(L1-L0))
\t.byte 1*((L1-L0)-(L0-L1))
\t.byte 1*(0-(L0-L1))
\t.byte (0-(L0-L1))*1
"""
NESTED_DATA_SHOWN = ("\nt.o:     file format elf32-littlenios2\n\n"
                     "RELOCATION RECORDS FOR [.data]:\n"
                     "OFFSET   TYPE              VALUE \n"
                     "00000008 R_NIOS2_VOD_RELOC32  ext+0xfffffffc\n"
                     "0000000c R_NIOS2_VOD_RELOC32  ext+0x00000005\n"
                     "00000010 R_NIOS2_VOD_RELOC32  ext+0x00000008\n\n\n"
                     "Contents of section .data:\n"
                     " 0000 01000000 02000000 00000000 00000000  ................\n"
                     " 0010 00000000 05000000 050b0001 08080404  ................\n")
NESTED_OPERANDS = DIFFS + """\t.text
\tmovia r4, ext-(L1-L0)
\taddi r4, r4, %lo(ext+(9-(L1-L0)))
\tmovhi r4, %hi((L1-L0)+(L1-L0)+ext)
\tmovi r4, 2-(9-(L1-L0))
\tmovi r5, 1*(0-(L0-L1))
\tmovi r6, 5==(9-(L1-L0))
"""
NESTED_OPERANDS_SHOWN = ("\nt.o:     file format elf32-littlenios2\n\n"
                         "Disassembly of section .text:\n\n"
                         "00000000 <.text>:\n"
                         "   0:\t01000034 \tmovhi\tr4,0\n"
                         "\t\t\t0: R_NIOS2_HIADJ16\text+0xfffffffc\n"
                         "   4:\t21000004 \taddi\tr4,r4,0\n"
                         "\t\t\t4: R_NIOS2_LO16\text+0xfffffffc\n"
                         "   8:\t21000004 \taddi\tr4,r4,0\n"
                         "\t\t\t8: R_NIOS2_LO16\text+0x5\n"
                         "   c:\t01000034 \tmovhi\tr4,0\n"
                         "\t\t\tc: R_NIOS2_HI16\text+0x8\n"
                         "  10:\t013fff44 \tmovi\tr4,-3\n"
                         "  14:\t01400104 \tmovi\tr5,4\n"
                         "  18:\t01bfffc4 \tmovi\tr6,-1\n")
# The program exits with 9 - (L1 - L0).
NESTED_RUN = DIFFS + """\t.text
\t.global _start
_start:
\tmovi r4, 1*(9-(L1-L0))
\tmovi r2, 93
\ttrap
"""


def peekel_shows(args, expected):
    """check(): peekel's output on the case's files, with its status."""
    def check(d):
        proc = subprocess.run([os.path.join(bin_dir(), "peekel")] + list(args), cwd=d,
                              capture_output=True, text=True, timeout=60)
        if proc.returncode != 0 or proc.stderr:
            return "peekel %s: status %d, %s" % (" ".join(args), proc.returncode, proc.stderr)
        return None if proc.stdout == expected else "peekel %s shows %r" % (" ".join(args),
                                                                          proc.stdout)
    return check


def bin_dir():
    return sys.argv[sys.argv.index("--bin") + 1]


run_table([
    Case("nested differences in data keep their values and addends", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": NESTED_DATA}), check=peekel_shows(["-r", "-s", "-j", ".data", "t.o"],
                                                               NESTED_DATA_SHOWN)),
    Case("nested differences in operands keep their values and addends", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": NESTED_OPERANDS}), check=peekel_shows(["-d", "-r", "t.o"],
                                                                   NESTED_OPERANDS_SHOWN)),
    Case("a nested difference in an operand runs", ["sh", "-c",
         '"$1/kymat" -o t.o t.s && "$1/vork" -T "$2/examples/qemu-nios2.ld" -o p t.o && '
         'qemu-nios2 ./p; echo "exit $?"', "sh", "{bin}", "{src}"],
         setup=files({"t.s": NESTED_RUN}), stdout="exit 5\n"),
    Case("constant operands and near branches", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": OPERANDS}), check=obj("t.o", operands)),
    Case("range errors of resolved operands keep their turn", [K, "-Z", "-o", "t.o", "t.s"],
         setup=files({"t.s": LATE_ERRORS}), status=1,
         stderr="t.s: Assembler messages:\n"
                "t.s:2: Error: unknown pseudo-op: `.bogus'\n"
                "t.s:6: Warning: 1 error, 0 warnings, generating bad object file\n"
                "t.s:1: Error: immediate value 40000 out of range -32768 to 32767\n"
                "t.s:4: Error: immediate value 33 out of range 0 to 31\n"),
    Case("sections filled by turns", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": by_turns()}), check=obj("t.o", turns)),
])
