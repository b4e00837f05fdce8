"""kymat: operands resolved while assembling (constant immediates, branches
to labels of their own section) give the same bytes, relocations and
messages as fixups resolved at the end; fragments filled by turns keep
their bytes."""
import os
import struct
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


run_table([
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
