"""kymat: a label names the instruction after it, whatever comes between,
and debugging information changes no code.

Random label-heavy sources (fixed seeds): odd-length data before labels
(.byte, .ascii, .2byte, .space), and between a label and its instruction
every way of writing into another place: .pushsection/.popsection (with
data, or with an instruction of another code section), .subsection,
.comm/.lcomm, .ident, each stabs directive, .loc and .file (and .weak,
.type), and labels with data of their own (sized by later labels too)
pushed into another section or put into another subsection.  .section/.previous and .data/.text end the pending label, so they
stand between the odd data and the label (and between a label already on a
word and its instruction).  The labels are reached by
br, beq, call and movia/jmp, and named by .long in .data; some sources put a
gap past a branch's reach before a label; every relax mode is used.

Each source is assembled plain, with --gdwarf2, --gstabs and --gstabs+:
the allocated sections, their relocations and the symbols must be the same
in the four objects (debug_same_code.code_of); every label must be on a
word of its section holding its own instruction (each is an addi of a
number of its own); and every third source is linked with
examples/qemu-nios2.ld and run under qemu-nios2, where it exits with the
sum of the numbers its path adds."""
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table, write_files  # noqa: E402
import elfread  # noqa: E402
from debug_same_code import code_of, first_difference  # noqa: E402

K = "{bin}/kymat"
OPTIONS = ((), ("--gdwarf2",), ("--gstabs",), ("--gstabs+",))
RELAX_MODES = ((), ("-relax-all",), ("-no-relax",), ("-relax-section",))
SOURCES = 300
RUN_EVERY = 3

# Writes elsewhere that leave the label pending.
KEEPING = [
    ".pushsection .data\n.byte 9\n.popsection\n",
    '.pushsection .rodata.p,"a"\n.ascii "xyz"\n.popsection\n',
    '.pushsection .text.p,"ax"\n.byte 2\nnop\n.popsection\n',
    ".subsection 2\n.byte 1\n.subsection 0\n",
    ".comm c{n}, 4\n",
    ".lcomm b{u}, 3\n",
    '.ident "v{n}"\n',
    '.stabs "s{n}",100,0,0,0\n',
    ".stabn 68,0,{n},0\n",
    ".stabd 68,0,{n}\n",
    '.xstabs ".mystab","x{n}",100,0,0,0\n',
    ".loc 1 {n}\n",
    '.file "b{n}.c"\n',
    ".weak w{n}\n",
    ".type t{n}, @object\n",
    # Labels and sized data of their own elsewhere.
    ".pushsection .data\nz{u}: .byte 5\n.popsection\n",
    ".subsection 1\nz{u}: .byte 5\n.subsection 0\n",
    '.pushsection .text.p,"ax"\nz{u}: .byte 2\nnop\n.popsection\n',
    ".pushsection .data\n.skip e{u} - s{u}\ns{u}: .byte 1, 2, 3\ne{u}:\n.popsection\n",
    ".subsection 2\nz{u}: .skip e{u} - s{u}\ns{u}: .2byte 1\ne{u}:\n.subsection 0\n",
]
# Writes elsewhere that end the pending label (the next instruction
# aligns without it).
CLEARING = [
    '.section .rodata,"a"\n.byte 3\n.previous\n',
    ".data\n.byte 4\n.text\n",
]
ODD = [".byte 1\n", ".byte 1, 2, 3\n", '.ascii "ab"\n', ".2byte 7\n", ".space 3\n",
       ".byte 5\n.2byte 6\n"]
GAP = ".skip 40000\n"  # past the reach of a 16-bit branch, a whole number of words


def addi(k):
    """The word of addi r4, r4, k."""
    return (4 << 27) | (4 << 22) | ((k & 0xffff) << 6) | 0x04


def generate(seed):
    """(source, relax mode, {label: its addi's number}, exit status)."""
    rng = random.Random(seed)
    mode = RELAX_MODES[seed % len(RELAX_MODES)]
    numbers = rng.sample(range(1, 2000), 40)
    labels, body, subs, data = {}, [], [], []
    unique = [0]
    total = 0
    # A gap no branch crosses without relaxing (not under -no-relax).
    gap_left = 1 if rng.random() < 0.4 and mode != ("-no-relax",) else 0

    def place(name, k):
        """Odd data, then the label (and maybe a second at its place), then
        writes elsewhere, then the addi."""
        text = ""
        aligned = rng.random() < 0.2
        if not aligned:
            text += rng.choice(ODD)
        if rng.random() < 0.3:
            text += rng.choice(CLEARING)
        text += "%s:\n" % name
        labels[name] = k
        if rng.random() < 0.2:
            labels[name + "_b"] = k
            text += "%s_b:\n" % name
        for _ in range(rng.randint(0, 3)):
            unique[0] += 1
            text += rng.choice(KEEPING).format(n=rng.randint(1, 99), u=unique[0])
        if aligned and rng.random() < 0.5:
            text += rng.choice(CLEARING)
        return text + "\taddi r4, r4, %d\n" % k

    for i in range(rng.randint(3, 8)):
        k = numbers[i]
        name = "L%d" % i
        how = rng.choice(("br", "beq", "movia", "call"))
        if how == "call":
            body.append("\tcall %s\n" % name)
            subs.append(place(name, k) + "\tret\n")
        else:
            jump = {"br": "\tbr %s\n", "beq": "\tbeq r0, r0, %s\n",
                    "movia": "\tmovia r5, %s\n\tjmp r5\n"}[how] % name
            body.append(jump)
            if gap_left and rng.random() < 0.5:
                body.append(GAP)
                gap_left = 0
            body.append(place(name, k))
        total += k
        if rng.random() < 0.3:
            data.append("\t.long %s\n" % name)
    source = ('\t.file 1 "a.c"\n\t.text\n\t.global _start\n_start:\n\tmovi r4, 0\n' +
              "".join(body) + "\tmovi r2, 93\n\ttrap\n" + "".join(subs) +
              ("\t.data\n" + "".join(data) if data else ""))
    return source, mode, labels, total & 0xff


def tool(d, name, *args):
    p = subprocess.run([os.path.join(bin_dir(), name)] + list(args), cwd=d,
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def bin_dir():
    return sys.argv[sys.argv.index("--bin") + 1]


def src_dir():
    return sys.argv[sys.argv.index("--src") + 1]


def labels_on_their_code(path, labels):
    """Problems: a label off a word, or not on its addi."""
    e = elfread.read(path)
    problems = []
    for name, k in sorted(labels.items()):
        sym = e.symbol(name)
        if sym is None:
            problems.append("no symbol %s" % name)
            continue
        data = e.sections[sym.shndx].data if sym.shndx < len(e.sections) else b""
        word = int.from_bytes(data[sym.value:sym.value + 4], "little") \
            if sym.value + 4 <= len(data) else None
        if sym.value % 4 or word != addi(k):
            problems.append("%s = %#x: %s, expected addi r4, r4, %d" % (
                name, sym.value, "%#010x" % word if word is not None else "past the end", k))
    return problems


def check_source(seed, mode, labels, status):
    def check(d):
        want = None
        for option in OPTIONS:
            obj = "t%s.o" % "".join(option).strip("-").replace("+", "p")
            st, out, err = tool(d, "kymat", *(option + mode), "-o", obj, "t.s")
            if st or out or err:
                return "%s: status %d %s%s" % (" ".join(option) or "plain", st, out, err)
            got = code_of(os.path.join(d, obj))
            if got is None:
                return "%s: no object read" % obj
            if want is None:
                want = got
            elif got != want:
                return "%s: %s" % (" ".join(option), first_difference(want, got))
            problems = labels_on_their_code(os.path.join(d, obj), labels)
            if problems:
                return "%s: %s" % (" ".join(option) or "plain", "; ".join(problems))
        if seed % RUN_EVERY:
            return None
        obj = "t%s.o" % "".join(OPTIONS[seed // RUN_EVERY % len(OPTIONS)]).strip("-").replace("+", "p")
        st, out, err = tool(d, "vork", "-T", os.path.join(src_dir(), "examples", "qemu-nios2.ld"),
                            "-o", "p", obj)
        if st or out or err:
            return "link %s: status %d %s%s" % (obj, st, out, err)
        run = subprocess.run(["qemu-nios2", "./p"], cwd=d, capture_output=True, timeout=60)
        if run.returncode != status or run.stdout or run.stderr:
            return "run %s: status %d, expected %d %r" % (obj, run.returncode, status,
                                                         run.stdout + run.stderr)
        return None
    return check


cases = []
for seed in range(SOURCES):
    source, mode, labels, status = generate(seed)
    cases.append(Case("labels of random source %d%s" % (seed, "".join(" " + m for m in mode)),
                      [K, *mode, "-o", "plain.o", "t.s"], setup=write_files({"t.s": source}),
                      check=check_source(seed, mode, labels, status)))

run_table(cases)
