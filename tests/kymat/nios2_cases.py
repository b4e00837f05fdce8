"""kymat on Nios II code: encodings, relocation operators, relaxation, relax
modes, range and operand messages, alignment and the -r self-test.  Objects
are read back with peekel (.text bytes, -r relocations, -t symbols)."""
from kite2e import Case, run_table
from nios2_objects import expect_object, write_files

K = "{bin}/kymat"
NOP = "3a 88 01 00 "


def src(text):
    return write_files({"t.s": text})


def obj_case(name, source, argv=(), **expect):
    """Assembles t.s (status 0, no message) and checks t.o."""
    return Case(name, [K] + list(argv) + ["-o", "t.o", "t.s"], setup=src(source),
                check=expect_object(**expect))


def error_case(name, source, stderr, argv=(), status=1, check=None):
    return Case(name, [K] + list(argv) + ["-o", "t.o", "t.s"], setup=src(source), status=status,
                stderr="t.s: Assembler messages:\n" + stderr, check=check)


cases = []

# Encodings: one line each, no relocation left.
ENCODINGS = [
    ("nop", "3a 88 01 00"),
    ("add r2, r3, r4", "3a 88 05 19"),
    ("mov r2, r3", "3a 88 05 18"),
    ("movi r2, 5", "44 01 80 00"),
    ("movi r2, -1", "c4 ff bf 00"),
    ("movhi r2, 0x1234", "34 8d 84 00"),
    ("movui r2, 0x8000", "14 00 a0 00"),
    ("subi r2, r3, 4", "04 ff bf 18"),
    ("cmpgti r2, r3, 7", "08 02 80 18"),
    ("cmplei r2, r3, 7", "10 02 80 18"),
    ("cmpgt r2, r3, r4", "3a 80 c4 20"),
    ("bgt r2, r3, L\nL:", "16 00 80 18"),
    ("ldw r2, 8(r3)", "17 02 80 18"),
    ("stw r2, -4(sp)", "15 ff bf d8"),
    ("slli r2, r3, 5", "7a 91 04 18"),
    ("rdctl r2, ienable", "fa 30 05 00"),
    ("wrctl status, r2", "3a 70 01 10"),
    ("ret", "3a 28 00 f8"),
    ("callr r2", "3a e8 3e 10"),
    ("jmp r3", "3a 68 00 18"),
    ("custom 5, r2, c3, r4", "72 c1 04 19"),
    ("break", "3a a0 3d 00"),
    ("break 3", "fa a0 3d 00"),
    ("movia r2, 0xffff8000", "34 00 80 00 04 00 a0 10"),
    # Register aliases and the limits of each field assemble silently.
    ("add r0, r1, r24", "3a 88 01 0e"),
    ("addi r2, r3, 32767", "c4 ff 9f 18"),
    ("addi r2, r3, -32768", "04 00 a0 18"),
    ("andi r2, r3, 65535", "cc ff bf 18"),
    ("slli r2, r3, 31", "fa 97 04 18"),
    ("custom 255, r2, r3, r4", "f2 ff 05 19"),
    ("ldw r2, 32767(r3)", "d7 ff 9f 18"),
    # Mnemonics in any case.
    ("ADD r2, r3, r4", "3a 88 05 19"),
    ("MovHi r2, 0x1234", "34 8d 84 00"),
]
for line, data in ENCODINGS:
    argv = ("--no-warn",) if "r1" in line else ()
    cases.append(obj_case("encode " + line.split("\n")[0], line + "\n", argv, text=data, relocs=[]))

# Relocation operators and unresolved operands.
cases += [
    obj_case("movia of a symbol", "movia r4, sym\n", text="34 00 00 01 04 00 00 21",
             relocs=[(0, "R_NIOS2_HIADJ16", "sym"), (4, "R_NIOS2_LO16", "sym")]),
    obj_case("%hi", "movhi r2, %hi(sym)\n", text="34 00 80 00",
             relocs=[(0, "R_NIOS2_HI16", "sym")]),
    obj_case("%lo", "addi r2, r3, %lo(sym)\n", text="04 00 80 18",
             relocs=[(0, "R_NIOS2_LO16", "sym")]),
    obj_case("%hiadj", "addi r2, r3, %hiadj(sym+4)\n", text="04 00 80 18",
             relocs=[(0, "R_NIOS2_HIADJ16", "sym+0x00000004")]),
    obj_case("%gprel with a base register", "ldw r2, %gprel(var)(gp)\n", text="17 00 80 d0",
             relocs=[(0, "R_NIOS2_GPREL", "var")]),
    obj_case("%lo as a load offset", "ldw r2, %lo(x)(r3)\n", text="17 00 80 18",
             relocs=[(0, "R_NIOS2_LO16", "x")]),
    obj_case("call of an external symbol", "call ext\n", text="00 00 00 00",
             relocs=[(0, "R_NIOS2_CALL26", "ext")]),
    obj_case("call of a constant", "call 0x100\n", text="00 10 00 00", relocs=[]),
    obj_case("branch to an external symbol", "br ext\n", text="06 00 00 00",
             relocs=[(0, "R_NIOS2_PCREL16", "ext")]),
    obj_case("%lo of a constant", "addi r2, r3, %lo(0x12345678)\n", text="04 9e 95 18", relocs=[]),
    obj_case("%hi of a constant", "orhi r2, r3, %hi(0x12345678)\n", text="34 8d 84 18", relocs=[]),
    obj_case("%hiadj of a constant", "orhi r2, r3, %hiadj(0x12348000)\n", text="74 8d 84 18",
             relocs=[]),
    obj_case("movia of a local label", "movia r2, .L1\nnop\n.L1: nop\n",
             text="34 00 80 00 04 00 80 10" + " 3a 88 01 00" * 2,
             relocs=[(0, "R_NIOS2_HIADJ16", ".text+0x0000000c"),
                     (4, "R_NIOS2_LO16", ".text+0x0000000c")], syms={".L1": None}),
    # Statements cut into operands where they stand: every expansion of a
    # macro or .rept body still reads the body as written.
    obj_case("operators and rewrites in repeated bodies",
             ".macro twice a\nldw r2, %lo(\\a)(r3)\ncmpgti r2, r3, 7\nmovia r4, \\a+4\n.endm\n"
             "twice x\ntwice x\n.rept 2\naddi r2, r3, %hi(y)\nstw r2, -4(sp)\n.endr\n",
             text=("17 00 80 18 08 02 80 18 34 00 00 01 04 00 00 21 " * 2
                   + "04 00 80 18 15 ff bf d8 " * 2),
             relocs=[(0, "R_NIOS2_LO16", "x"), (8, "R_NIOS2_HIADJ16", "x+0x00000004"),
                     (12, "R_NIOS2_LO16", "x+0x00000004"), (16, "R_NIOS2_LO16", "x"),
                     (24, "R_NIOS2_HIADJ16", "x+0x00000004"), (28, "R_NIOS2_LO16", "x+0x00000004"),
                     (32, "R_NIOS2_HI16", "y"), (40, "R_NIOS2_HI16", "y")]),
]

# Relaxation: a branch out of reach grows into a jump sequence.
FAR = "\n" + "nop\n" * 9000 + "far: nop\n"
JUMP = "34 00 40 00 14 00 40 08 3a 68 00 08"
cases += [
    obj_case("far beq becomes bne over a jump", "beq r2, r3, far" + FAR,
             prefix="1e 03 c0 10 " + JUMP + NOP, relocs=[(4, "R_NIOS2_CJMP", ".text+0x00008cb0")]),
    obj_case("far blt becomes bge over a jump", "blt r2, r3, far" + FAR,
             prefix="0e 03 c0 10 " + JUMP, relocs=[(4, "R_NIOS2_CJMP", ".text+0x00008cb0")]),
    obj_case("far br becomes a jump", "br far" + FAR, prefix=JUMP + NOP,
             relocs=[(0, "R_NIOS2_UJMP", ".text+0x00008cac")]),
    obj_case("far backward branch grows", "far: nop" + "\nnop" * 9000 + "\nbne r2, r3, far\nnop\n",
             argv=(), relocs=[(36008, "R_NIOS2_CJMP", ".text")]),
    error_case("no-relax reports the branch offset", "beq r2, r3, far" + FAR,
               "t.s:1: Error: branch offset 36000 out of range -32768 to 32764\n",
               argv=("--no-relax",)),
    error_case("no-relax at one word past the reach",
               "beq r2, r3, far\n" + "nop\n" * 8192 + "far: nop\n",
               "t.s:1: Error: branch offset 32768 out of range -32768 to 32764\n",
               argv=("--no-relax",)),
    obj_case("no-relax at the reach", "beq r2, r3, far\n" + "nop\n" * 8191 + "far: nop\n",
             argv=("--no-relax",), prefix="26 ff df 10", relocs=[]),
    obj_case("near branch stays", "beq r2, r3, L\nnop\nL: nop\n",
             text="26 01 c0 10" + " 3a 88 01 00" * 2, relocs=[]),
    # The label's section is laid out after the branch's: the branch is
    # sized by where the label ends up, not where it stood at first.
    obj_case("a branch to a label of a later section grows when that section does",
             'beq r2, r3, far\nnop\n.section .text2, "ax"\n.space 40000\nfar: nop\n',
             text="1e 03 c0 10 " + JUMP + NOP, relocs=[(4, "R_NIOS2_CJMP", ".text2+0x00009c40")]),
    error_case("an alignment whose padding is not a multiple of its pattern is reported in each layout round",
               ".byte 1\n.balignw 4, 0x1234\nnop\n",
               "t.s:2: Error: alignment padding (3 bytes) not a multiple of 2\n" * 2),
]

# Under relax-all the section's end keeps its word alignment for the linker.
def end_align(at):
    return (at, "R_NIOS2_ALIGN", "*ABS*+0x00000002")

# The branch that skips the jump is the true negation, registers in place:
# with equal registers it never jumps.
NEGATIONS = [("beq", "1e"), ("bne", "26"), ("bge", "16"), ("blt", "0e"), ("bgeu", "36"),
             ("bltu", "2e")]
for op, negated in NEGATIONS:
    for regs, fields in (("r2, r3", "03 c0 10"), ("r2, r2", "03 80 10")):
        cases.append(obj_case("relaxed %s %s" % (op, regs), "%s %s, L\nL: nop\n" % (op, regs),
                              argv=("--relax-all",),
                              text="%s %s %s %s" % (negated, fields, JUMP, NOP),
                              relocs=[(4, "R_NIOS2_CJMP", ".text+0x00000010"), end_align(20)]))

# Relax modes.
cases += [
    obj_case("relax-all call of a symbol", "call ext\n", argv=("--relax-all",),
             text="34 00 40 00 14 00 40 08 3a e8 3e 08", relocs=[(0, "R_NIOS2_CALLR", "ext"), end_align(12)]),
    obj_case("relax-all call of a constant", "call 0x12345678\n", argv=("--relax-all",),
             text="34 8d 44 00 14 9e 55 08 3a e8 3e 08", relocs=[end_align(12)]),
    obj_case("a final .set relaxall makes earlier branches long", "br L\nL: nop\n.set relaxall\n",
             text=JUMP + " " + NOP, relocs=[(0, "R_NIOS2_UJMP", ".text+0x0000000c"), end_align(16)]),
    obj_case("the last relax mode wins", ".set relaxall\nbr L\nL: nop\n.set norelax\n",
             text="06 00 00 00 " + NOP, relocs=[]),
    error_case("a branch made under .set norelax is never relaxed",
               ".set norelax\nbeq r2, r3, far\n.set relaxsection" + FAR,
               "t.s:2: Error: branch offset 36000 out of range -32768 to 32764\n"),
]

# Range errors: one message naming the field's limits, status 1.
RANGES = [
    ("addi r2, r3, 32768", "immediate value 32768 out of range -32768 to 32767"),
    ("addi r2, r3, -32769", "immediate value -32769 out of range -32768 to 32767"),
    ("andi r2, r3, 65536", "immediate value 65536 out of range 0 to 65535"),
    ("andi r2, r3, -1", "immediate value 4294967295 out of range 0 to 65535"),
    ("ldw r2, 40000(r3)", "ldw offset 40000 out of range -32768 to 32767"),
    ("stb r2, -40000(r3)", "stb offset -40000 out of range -32768 to 32767"),
    ("slli r2, r3, 32", "immediate value 32 out of range 0 to 31"),
    ("custom 256, r2, r3, r4", "custom instruction opcode 256 out of range 0 to 255"),
    ("movi r2, 40000", "immediate value 40000 out of range -32768 to 32767"),
]
for line, message in RANGES:
    cases.append(error_case("range " + line, line + "\n", "t.s:1: Error: %s\n" % message))

# Operand diagnostics.
AT_WARNING = ("t.s:1: Warning: Register at (r1) can sometimes be corrupted by assembler "
              "optimizations.\nUse .set noat to turn off those optimizations (and this warning).\n")
BT_WARNING = ("t.s:1: Warning: The debugger will corrupt bt (r25). If you don't need to debug this\n"
              "code then use .set nobreak to turn off this warning.\n")
BA_WARNING = ("t.s:1: Warning: The debugger will corrupt ba (r30). If you don't need to debug this\n"
              "code then use .set nobreak to turn off this warning.\n")
cases += [
    error_case("r1 warns", "add r1, r2, r3\n", AT_WARNING, status=0),
    error_case("at warns", "add r2, at, r3\n", AT_WARNING, status=0),
    obj_case(".set noat silences the at warning", ".set noat\nadd r1, r2, r3\n",
             text="3a 88 c3 10"),
    error_case(".set at brings it back", ".set noat\n.set at\nadd r1, r2, r3\n",
               AT_WARNING.replace("t.s:1:", "t.s:3:"), status=0),
    error_case("bt warns", "add r2, r25, r3\n", BT_WARNING, status=0),
    error_case("ba warns", "add r2, ba, r3\n", BA_WARNING, status=0),
    error_case("r30 warns", "add r2, r3, r30\n", BA_WARNING, status=0),
    error_case("bt warns by name", "add r2, bt, r3\n", BT_WARNING, status=0),
    error_case("a name beginning with at warns", "add r2, atx, r3\n",
               AT_WARNING + "t.s:1: Error: unknown register atx\n"),
    obj_case("named general registers", "add ra, gp, ea\nadd et, zero, fp\n",
             text="3a 88 7f d7 3a 88 31 07"),
    error_case("each warning in its operand's turn", "add r30, r1, r25\n",
               BA_WARNING + AT_WARNING + BT_WARNING, status=0),
    obj_case(".set nobreak silences the bt warning", ".set nobreak\nadd r2, r25, r3\n",
             text="3a 88 c5 c8"),
    error_case("missing operand", "add r2,r3\n",
               "t.s:1: Error: expecting , near r3\nt.s:1: Error: missing argument\n"
               "t.s:1: Warning: 2 errors, 0 warnings, generating bad object file\n",
               argv=("-Z",), check=expect_object(text="3a 88 01 00")),
    error_case("too many operands", "add r2,r3,r4,r5\n",
               "t.s:1: Error: too many arguments\nt.s:1: Error: unknown register r4,r5\n"),
    # The last operand ends the statement: a blank or a comma in it is one
    # operand too many, except the blanks of a relocation operator's text.
    error_case("blank in the last operand", "add r2, r3, r4 r5\n",
               "t.s:1: Error: too many arguments\nt.s:1: Error: unknown register r4 r5\n"),
    error_case("blank in the only operand", "call ext ext2\n",
               "t.s:1: Error: too many arguments\n"),
    error_case("comma inside a relocation operator", "addi r2, r3, %lo(x,y)\n",
               "t.s:1: Error: too many arguments\n", check=None),
    obj_case("blanks around a relocation operator's addend", "addi r2, r3, %lo(x) + 4\n",
             text="04 00 80 18", relocs=[(0, "R_NIOS2_LO16", "x+0x00000004")]),
    # rN names a general register for N up to 31 written without a leading
    # zero; the warnings still read the number of any other rN.
    error_case("r32 is no register", "add r2, r32, r3\n", "t.s:1: Error: unknown register r32\n"),
    error_case("r05 is no register", "add r2, r05, r3\n", "t.s:1: Error: unknown register r05\n"),
    error_case("r01 warns and is no register", "add r01, r2, r3\n",
               AT_WARNING + "t.s:1: Error: unknown register r01\n"),
    error_case("r33 is no coprocessor register either", "custom 5, r33, r3, c4\n",
               "t.s:1: Error: unknown register r33\n"),
    obj_case("swapped operands keep their registers", "bgt r31, r0, L\nL:\n", text="16 00 c0 07"),
    error_case("operands to an instruction without any", "ret r2\n",
               "t.s:1: Error: too many arguments\n"),
    error_case("unknown control register", "rdctl r2, ctl99\n",
               "t.s:1: Error: unknown register ctl99\n"),
    error_case("general register as control register", "rdctl r2, r3\n",
               "t.s:1: Error: expecting control register\nt.s:1: Error: unknown register r3\n"),
    error_case("ipending is read-only", "wrctl ipending, r2\n",
               "t.s:1: Error: ipending control register (ctl4) is read-only\n\n"),
    error_case("control register as general register", "add r2, status, r3\n",
               "t.s:1: Error: illegal use of control register\n"
               "t.s:1: Error: unknown register status\n"),
    error_case("coprocessor register outside custom", "add r2, c3, r3\n",
               "t.s:1: Error: illegal use of coprocessor register\n\n"
               "t.s:1: Error: unknown register c3\n"),
    error_case("unknown base register", "ldw r2, 4(r99)\n",
               "t.s:1: Error: unknown base register r99\n"),
    # The operator's parentheses are blanked before the base's "(" is looked for.
    error_case("operator offset without a base register", "ldw r2, %lo(x)\n",
               "t.s:1: Error: expecting ( near %lo x \nt.s:1: Error: missing argument\n"),
    error_case("unknown instruction", "foo r2\n", "t.s:1: Error: unrecognised instruction foo\n"),
    error_case("unknown relocation operator", "addi r2, r3, %foo(x)\n",
               "t.s:1: Error: badly formed expression near %foo(x)\n"
               "t.s:1: Error: bad expression\n"),
    # A character mark at the very end of an operand (a NUL ends the line)
    # takes nothing past the operand's own text.
    error_case("character mark at the end of an operand", "\"\naddi ,,'\0",
               "t.s:0: Warning: end of file in string; inserted '\"'\n"
               "t.s:1: Error: junk at end of line, first unrecognized character is `\"'\n"
               "t.s:2: Error: unknown register \nt.s:2: Error: unknown register \n"
               "t.s:2: Error: junk at end of line, first unrecognized character is `\"'\n"),
    error_case("relocation operator on a call", "call %lo(x)\n",
               "t.s:1: Error: badly formed expression near %lo(x)\n", check=None),
    error_case("movia without its operand keeps zeros", "movia r2\n",
               "t.s:1: Error: expecting , near r2\nt.s:1: Error: missing argument\n"
               "t.s:1: Warning: 2 errors, 0 warnings, generating bad object file\n",
               argv=("-Z",), check=expect_object(text="00 00 00 00 00 00 00 00")),
    error_case("relax-all call without its operand keeps zeros", "call\n",
               "t.s:1: Error: missing argument\n"
               "t.s:1: Warning: 1 error, 0 warnings, generating bad object file\n",
               argv=("-Z", "--relax-all"), check=expect_object(text="00 " * 12)),
    obj_case("break alone", "break\n", text="3a a0 3d 00"),
]

# Alignment.
cases += [
    obj_case(".align pads code with nops and moves the label", "nop\nx: .align 3\nnop\n",
             prefix=NOP * 3, relocs=[], syms={"x": 8}),
    # Under relax-all every alignment is marked for the linker, the padding
    # that ends the section included.
    obj_case("relax-all marks alignments for the linker", "nop\nx: .align 3\nnop\n",
             argv=("--relax-all",), text=NOP * 3 + "00 00 00 00",
             relocs=[(4, "R_NIOS2_ALIGN", "*ABS*+0x00000003"), (12, "R_NIOS2_ALIGN", "*ABS*+0x00000003")],
             syms={"x": 8}),
    obj_case("relax-all marks the end of .data", ".data\n.byte 1\n.align 3\n.byte 2\n",
             argv=("--relax-all",), text="",
             relocs=[(1, "R_NIOS2_ALIGN", "*ABS*+0x00000003"), (9, "R_NIOS2_ALIGN", "*ABS*+0x00000003")]),
    obj_case("relax-all marks .balign with a fill and the end of its section",
             '.section .rodata,"a"\n.byte 1\n.balign 4, 0xff\n.byte 2\n',
             argv=("--relax-all",), text="",
             relocs=[(1, "R_NIOS2_ALIGN", "*ABS*+0x00000002"), (5, "R_NIOS2_ALIGN", "*ABS*+0x00000002")]),
    # Only the last subsection ends with the section's alignment.
    obj_case("relax-all marks the end of the last subsection only",
             "nop\n.subsection 1\n.byte 1\n.p2align 3\n.byte 1\n.subsection 0\nnop\n",
             argv=("--relax-all",), text=NOP * 2 + ("01" + " 00" * 7 + " ") * 2,
             relocs=[(9, "R_NIOS2_ALIGN", "*ABS*+0x00000003"), (17, "R_NIOS2_ALIGN", "*ABS*+0x00000003")]),
    obj_case("relax-all marks alignments with two- and four-byte patterns",
             ".data\n.2byte 1\n.2byte 1\n.balignl 8, 0x11223344\n.2byte 1\n.balignw 4, 0x5566\n",
             argv=("--relax-all",), text="",
             relocs=[(4, "R_NIOS2_ALIGN", "*ABS*+0x00000003"), (10, "R_NIOS2_ALIGN", "*ABS*+0x00000002"),
                     (12, "R_NIOS2_ALIGN", "*ABS*+0x00000003")]),
    # After odd bytes .align first pads to a word, then to its own power.
    obj_case("relax-all marks both paddings of a code .align after odd bytes",
             ".byte 1\n.align 3\nnop\n", argv=("--relax-all",),
             text="01 00 00 00 " + NOP * 2 + "00 00 00 00",
             relocs=[(1, "R_NIOS2_ALIGN", "*ABS*+0x00000002"), (4, "R_NIOS2_ALIGN", "*ABS*+0x00000003"),
                     (12, "R_NIOS2_ALIGN", "*ABS*+0x00000003")]),
    # A mergeable section keeps its entity alignment at the end of every subsection.
    obj_case("relax-all marks each subsection end of a mergeable section",
             '.section .rodata.cst4,"aM",@progbits,4\n.byte 1\n.subsection 1\n.byte 2\n',
             argv=("--relax-all",), text="",
             relocs=[(1, "R_NIOS2_ALIGN", "*ABS*+0x00000002"), (5, "R_NIOS2_ALIGN", "*ABS*+0x00000002")]),
    obj_case("relax-all leaves .bss and two-byte alignments unmarked",
             ".section .bss\n.skip 1\n.balign 8\n.skip 1\n.data\n.byte 1\n.balign 2\n.byte 1\n",
             argv=("--relax-all",), text="", relocs=[]),
    obj_case("an alignment at the start of a section is not marked, its end is",
             ".data\n.balign 8\n.skip 8\n", argv=("--relax-all",), text="",
             relocs=[(8, "R_NIOS2_ALIGN", "*ABS*+0x00000003")]),
    obj_case(".align with a fill byte in code", "nop\n.align 3, 0x55\nnop\n",
             prefix=NOP + "55 55 55 55 " + NOP),
    obj_case(".align 0 pads nothing", "nop\n.align 0\nnop\n", text=NOP * 2),
    error_case(".align too large", ".align 20\n", "t.s:1: Error: Alignment too large: 15. assumed\n"),
    error_case(".align negative", ".align -1\n", "t.s:1: Warning: Alignment negative: 0 assumed\n",
               status=0),
    obj_case("labels at the same place move together", "nop\na: b: .align 4\nc: nop\n",
             prefix=NOP * 4, syms={"a": 16, "b": 16, "c": 16}),
    obj_case("a local label moves with the padding", "nop\n.L1: .align 3\nmovia r2, .L1\n",
             relocs=[(8, "R_NIOS2_HIADJ16", ".text+0x00000008"),
                     (12, "R_NIOS2_LO16", ".text+0x00000008")]),
    obj_case("an earlier label stays", "x: nop\ny: .align 3\nnop\n", syms={"x": 0, "y": 8}),
    # A label followed by bytes names them: the next instruction's alignment
    # does not carry it past them.
    obj_case("a label before .space stays", "x: .space 8\nnop\n", syms={"x": 0}),
    obj_case("a label before .space and .align stays", "x: .space 8\n.align 3\nnop\n",
             syms={"x": 0}),
] + [
    # Each subsection keeps the alignment its own code left, however it is entered again:
    # the instruction after odd bytes starts on a word, its label moved along.
    obj_case("an instruction after odd bytes, " + how, source, syms=syms, prefix=prefix)
    for how, source, syms, prefix in [
        ("after .previous", 'nop\n.section .t2,"ax",@progbits\nnop\n.previous\n.byte 1\nl2: nop\n',
         {"l2": 8}, NOP + "01 00 00 00 " + NOP),
        ("after .popsection", '.section .t2,"ax"\n.byte 1\n.pushsection .t3,"ax"\n.section .t4,"ax"\n'
         'nop\n.popsection\nl2: nop\n', {"l2": 4}, None),
        ("in a pushed .text", '.byte 1\n.section .t2,"ax"\nnop\n.pushsection .text\nl2: nop\n.popsection\n',
         {"l2": 4}, "01 00 00 00 " + NOP),
        ("in a pushed section", 'nop\n.pushsection .t2,"ax"\n.byte 1\nlbl: nop\n.popsection\n',
         {"lbl": 4}, NOP),
        ("after .subsection", ".byte 1\n.subsection 1\nnop\n.subsection 0\nl2: nop\n",
         {"l2": 4}, "01 00 00 00 " + NOP + NOP),
    ]
]

# A label before code keeps naming that code whatever is written into other
# sections between them, and no debugging option moves a label: the program
# linked from each object runs to the same exit status with the same symbols.
DEBUG_OPTIONS = ((), ("--gdwarf2",), ("--gstabs",), ("--gstabs+",))
ODD_CODE = ("\t.global _start\n_start: br code\n\t.byte 1\ncode:\n%s"
            "\tmovi r4, 5\n\tmovi r2, 93\n\ttrap\n")
BETWEEN = [
    (".pushsection/.popsection", '.pushsection .comment\n.asciz "v1"\n.popsection\n'),
    ("data pushed into .data", ".pushsection .data\n.byte 9\n.popsection\n"),
    ("an instruction pushed into another code section",
     '.pushsection .text.p,"ax"\n.byte 2\nnop\n.popsection\n'),
    ("an aligned .data directive pushed", ".pushsection .data\n.align 2\n.popsection\n"),
    ("a label and data pushed into .data", ".pushsection .data\nz: .byte 5\n.popsection\n"),
    ("a label and data in another subsection", ".subsection 1\nz: .byte 5\n.subsection 0\n"),
    ("a label and an instruction pushed into another code section",
     '.pushsection .text.p,"ax"\nz: .byte 2\nnop\n.popsection\n'),
    ("a .skip sized by labels after it, pushed",
     ".pushsection .data\n.skip e2 - s2\ns2: .byte 1, 2, 3\ne2:\n.popsection\n"),
    (".stabd", ".stabd 68,0,5\n"),
    (".stabn", ".stabn 68,0,5,0\n"),
    (".stabs", '.stabs "x",100,0,0,0\n'),
    (".xstabs", '.xstabs ".mystab","x",100,0,0,0\n'),
    (".ident", '.ident "v1"\n'),
    (".lcomm", ".lcomm buf, 4\n"),
    (".comm", ".comm cbuf, 4\n"),
]
# Bytes that leave the alignment state alone still make the next
# instruction start on a word.
ODD_DATA = [".space 3", ".skip 1", ".fill 3, 1, 0", ".2byte 7", ".zero 2"]
LABEL_PROGRAMS = [("a label before %s and code" % what, ODD_CODE % text, 5, {"code": 8})
                  for what, text in BETWEEN] + [
    ("a label after %s in code" % data,
     "\t.global _start\n_start: br code\n\t%s\ncode:\n\tmovi r4, 5\n\tmovi r2, 93\n\ttrap\n" % data,
     5, {"code": 8}) for data in ODD_DATA] + [
    ("a label then .text keeps its place, not the next instruction's",
     "\t.global _start\n_start: movi r4, end_tab - tab\n\tmovi r2, 93\n\ttrap\n"
     "tab: .byte 1,2,3\nend_tab:\n\t.text\n\tnop\n", 3, {"end_tab": 0xf}),
    ("a label before .data moves with a later label at its place",
     "\t.global _start\n_start: br code\n\t.byte 4\nentry:\n\t.data\ndl: .long 0\n\t.text\n"
     "code: br 1f\n\tmovi r4, 7\n\tmovi r2, 93\n\ttrap\n1: movia r5, entry\n\tmovi r4, 9\n"
     "\tmovi r2, 93\n\tbeq r5, r6, 2f\n\tmov r6, r5\n\tjmp r5\n2: trap\n", 9,
     {"entry": 8, "code": 8}),
    ("a label before .subsection names the code of the other subsection",
     "\t.global _start\n_start: movi r4, 3\n\tmovi r2, 93\n\ttrap\n\t.byte 0\nX10:\n"
     "\t.subsection 1\n\tmovi r4, 1\n", 3, {"X10": 0x10}),
]
cases += [
    Case("%s%s, linked and run under qemu-nios2" % (name, "".join(", " + o for o in option)),
         ["sh", "-c", "{bin}/kymat %s -o t.o t.s && {bin}/vork -T {src}/examples/qemu-nios2.ld "
          "-o p t.o && qemu-nios2 ./p" % " ".join(option)],
         setup=src(source), status=status, check=expect_object(syms=syms))
    for name, source, status, syms in LABEL_PROGRAMS for option in DEBUG_OPTIONS
]

# Debugging output relaxes as the plain assembly does.
cases += [obj_case("far beq with %s becomes bne over a jump" % option, "beq r2, r3, far" + FAR,
                   argv=(option,), prefix="1e 03 c0 10 " + JUMP + NOP)
          for option in ("--gdwarf2", "--gstabs")]

# Self-test mode.
cases += [
    Case("self-test match", [K, "-r", "-o", "t.o", "t.s"],
         setup=src("add r2, r3, r4, 0x1905883a\n")),
    Case("self-test immediate match", [K, "-r", "-o", "t.o", "t.s"],
         setup=src("addi r2, r3, 5, 0x18800144\nmovi r2, 5, 0x00800144\n")),
    error_case("self-test mismatch", "add r2, r3, r4, 0x1904883a\n",
               "t.s:1: Error: assembly 0x1905883a, expected 0x1904883a\n", argv=("-r",)),
    error_case("self-test without the expected word", "add r2, r3, r4\n",
               "t.s:1: Error: expecting , near r4\nt.s:1: Error: missing argument\n"
               "t.s:1: Error: expecting opcode string in self test mode\n", argv=("-r",)),
]

run_table(cases)
