"""Every row of the Nios II opcode table assembles to a word that peekel -d
prints back as the same instruction (a pseudo-instruction as what it stands
for).  Branch rows target L at 0x10; call's field is left to the linker."""
from kite2e import Case, run_table
from nios2_objects import disassembly, write_files

FORMATS = {
    "r2,r3,r4": ["add", "and", "cmpeq", "cmpge", "cmpgeu", "cmplt", "cmpltu", "cmpne", "div",
                 "divu", "mul", "mulxss", "mulxsu", "mulxuu", "nor", "or", "rol", "ror", "sll",
                 "sra", "srl", "sub", "xor"],
    "r2,r3,5": ["addi", "cmpeqi", "cmpgei", "cmplti", "cmpnei", "muli", "andhi", "andi",
                "cmpgeui", "cmpltui", "orhi", "ori", "xorhi", "xori", "roli", "slli", "srai",
                "srli"],
    "r2,r3,L": ["beq", "bge", "bgeu", "blt", "bltu", "bne"],
    "L": ["br"],
    "": ["bret", "flushp", "ret", "sync", "trap", "eret"],
    "8(r3)": ["flushd", "initd"],
    "r2": ["flushi", "initi", "callr", "jmp", "nextpc"],
    "r2,8(r3)": ["ldb", "ldbio", "ldbu", "ldbuio", "ldh", "ldhio", "ldhu", "ldhuio", "ldw",
                 "ldwio", "stb", "stbio", "sth", "sthio", "stw", "stwio"],
}

# (source, what peekel prints) for the rows that do not print as written.
SPECIAL = [
    ("break 3", "break\t3"),
    ("call ext", "call\t0"),
    ("rdctl r2,status", "rdctl\tr2,status"),
    ("wrctl status,r2", "wrctl\tstatus,r2"),
    ("custom 5,r2,r3,r4", "custom\t5,r2,r3,r4"),
    ("nop", "nop"),
    ("mov r2,r3", "mov\tr2,r3"),
    ("movi r2,5", "movi\tr2,5"),
    ("movhi r2,5", "movhi\tr2,5"),
    ("movui r2,5", "movui\tr2,5"),
    ("movia r4,sym", "movhi\tr4,0", "addi\tr4,r4,0"),
    ("subi r2,r3,4", "addi\tr2,r3,-4"),
    ("cmpgti r2,r3,7", "cmpgei\tr2,r3,8"),
    ("cmpgtui r2,r3,7", "cmpgeui\tr2,r3,8"),
    ("cmplei r2,r3,7", "cmplti\tr2,r3,8"),
    ("cmpleui r2,r3,7", "cmpltui\tr2,r3,8"),
    ("cmpgt r2,r3,r4", "cmplt\tr2,r4,r3"),
    ("cmpgtu r2,r3,r4", "cmpltu\tr2,r4,r3"),
    ("cmple r2,r3,r4", "cmpge\tr2,r4,r3"),
    ("cmpleu r2,r3,r4", "cmpgeu\tr2,r4,r3"),
    ("bgt r2,r3,L", "blt\tr3,r2,10 <L>"),
    ("bgtu r2,r3,L", "bltu\tr3,r2,10 <L>"),
    ("ble r2,r3,L", "bge\tr3,r2,10 <L>"),
    ("bleu r2,r3,L", "bgeu\tr3,r2,10 <L>"),
]

ROWS = []
for operands, names in FORMATS.items():
    for name in names:
        source = (name + " " + operands).strip()
        shown = (name + "\t" + operands.replace("L", "10 <L>")).strip()
        ROWS.append((source, shown))
ROWS += SPECIAL

MNEMONICS = [row[0].split()[0] for row in ROWS]
assert len(MNEMONICS) == 101 and len(set(MNEMONICS)) == 101, "one row per opcode table row"

SOURCE = "nop\n" * 4 + "L:\n" + "".join(row[0] + "\n" for row in ROWS)


def check(d):
    lines = disassembly(d, "t.o")
    problems = []
    address = 16
    for row in ROWS:
        for shown in row[1:]:
            got = lines.get(address, "(nothing)")
            ok = got.startswith(shown + " <") if shown == "call\t0" else got == shown
            if not ok:
                problems.append("%s at %#x: %r, expected %r" % (row[0], address, got, shown))
            address += 4
    return "\n".join(problems) or None


run_table([
    Case("every opcode row round trips", ["{bin}/kymat", "-o", "t.o", "t.s"],
         setup=write_files({"t.s": SOURCE}), check=check),
])
