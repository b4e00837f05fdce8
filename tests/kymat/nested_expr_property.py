"""kymat: expressions over label differences keep their value however deeply
they nest, whether the assembler folds them at once, at the end, or leaves
them to a relocation.

Random expression trees (fixed seeds) over differences of labels of .data
(in one fragment, which fold while reading, or across fragments, which only
the writer resolves), constants, the unary operators - ~ ! and every binary
operator, some of them added to an external symbol ext (a sum of terms with
ext among them), are put into .byte, .2byte, .word, a movi operand, and
(with ext) movia, %lo, %hi and %hiadj operands.  A model gives each value
(right shift is logical when folded while reading, arithmetic when resolved
later) and, with ext, the relocation's kind and addend.  The objects are read
back with the ELF reader and peekel -r; every third source is linked with
examples/qemu-nios2.ld (ext defined by a second object) and run under
qemu-nios2, where it compares each value with the model's and exits with 0
or the number of the first that differs."""
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table, write_files  # noqa: E402
import elfread  # noqa: E402

K = "{bin}/kymat"
SOURCES = 300
RUN_EVERY = 3
INT_MIN = -2 ** 31

RANK = {"*": 8, "/": 8, "%": 8, "<<": 8, ">>": 8, "|": 7, "!": 7, "^": 7, "&": 7,
        "+": 5, "-": 5, "==": 4, "<>": 4, "<": 4, "<=": 4, ">=": 4, ">": 4,
        "&&": 3, "||": 2}
BINARY = sorted(RANK)
CONSTANTS = list(range(10)) + [16, 31, 100, 255, 0x1234, 0x7fff]


def s32(v):
    v &= 0xffffffff
    return v - 2 ** 32 if v >= 2 ** 31 else v


def div(a, b):
    if a == INT_MIN and b == -1:
        return INT_MIN
    q = abs(a) // abs(b)
    return q if (a < 0) == (b < 0) else -q


def binary(op, a, b, folded):
    """a op b in signed 32 bits; a right shift folded while reading is
    logical, one resolved later arithmetic."""
    if op == "*": return s32(a * b)
    if op == "/": return div(a, b)
    if op == "%": return 0 if a == INT_MIN and b == -1 else s32(a - div(a, b) * b)
    if op == "<<": return s32((a & 0xffffffff) << (b & 31))
    if op == ">>": return s32((a & 0xffffffff) >> (b & 31)) if folded else a >> (b & 31)
    if op == "|": return a | b
    if op == "!": return s32(a | ~b)
    if op == "^": return a ^ b
    if op == "&": return a & b
    if op == "+": return s32(a + b)
    if op == "-": return s32(a - b)
    cmp = {"==": a == b, "<>": a != b, "<": a < b, "<=": a <= b, ">=": a >= b, ">": a > b}
    if op in cmp: return -1 if cmp[op] else 0
    if op == "&&": return int(bool(a) and bool(b))
    return int(bool(a) or bool(b))


class Node:
    """text, value, rank (9 for operands that need no parentheses) and
    whether the assembler folds it while reading."""

    def __init__(self, text, value, rank, folded):
        self.text, self.value, self.rank, self.folded = text, value, rank, folded


def paren(n, need):
    return "(%s)" % n.text if need else n.text


class Layout:
    """Groups of two labels A<i>, B<i> in one fragment each, with odd data,
    separated by alignments."""

    def __init__(self, rng):
        self.offsets, self.frag = {}, {}
        text, at = ["\t.data\n"], 0
        for i in range(rng.randint(2, 4)):
            for name in ("A%d" % i, "B%d" % i):
                n = rng.randint(1, 5)
                self.offsets[name], self.frag[name] = at, i
                text.append("%s:\t.byte %s\n" % (name, ", ".join(str(k) for k in range(1, n + 1))))
                at += n
            power = rng.choice((1, 2, 3))
            text.append("\t.balign %d\n" % (1 << power))
            at = (at + (1 << power) - 1) & -(1 << power)
        self.text = "".join(text)
        self.names = sorted(self.offsets)


def tree(rng, layout, depth):
    if depth == 0 or rng.random() < 0.2:
        if rng.random() < 0.55:
            a, b = rng.choice(layout.names), rng.choice(layout.names)
            return Node("%s - %s" % (a, b), layout.offsets[a] - layout.offsets[b], 5,
                        layout.frag[a] == layout.frag[b])
        k = rng.choice(CONSTANTS)
        return Node(str(k), k, 9, True)
    if rng.random() < 0.15:
        op = rng.choice("-~!")
        x = tree(rng, layout, depth - 1)
        v = {"-": s32(-x.value), "~": ~x.value, "!": int(x.value == 0)}[op]
        return Node(op + paren(x, x.rank < 9 or x.text[0] in "-~!"), v, 9, x.folded)
    op = rng.choice(BINARY)
    a, b = tree(rng, layout, depth - 1), tree(rng, layout, depth - 1)
    if op in "/%" and b.value == 0:
        op = "+"
    folded = a.folded and b.folded
    # A unary operator on the right is put in parentheses: the blanks
    # between "- -" go and "--" ends an expression.
    return Node("%s %s %s" % (paren(a, a.rank < RANK[op]), op,
                              paren(b, b.rank <= RANK[op] or b.text[0] in "-~!")),
                binary(op, a.value, b.value, folded), RANK[op], folded)


def in_range(n, low, high):
    """n, or n masked into low..high (a field would not hold it)."""
    if low <= n.value <= high:
        return n
    mask = 0x7fff if high == 0x7fff else high
    return Node("%s & %d" % (paren(n, n.rank < 7), mask), n.value & mask, 7, n.folded)


def with_ext(rng, layout):
    """A sum of terms, ext among them with a plus sign (or first):
    (text, addend)."""
    terms = [tree(rng, layout, rng.randint(0, 3)) for _ in range(rng.randint(1, 3))]
    terms.insert(rng.randint(0, len(terms)), None)
    text, addend = "", 0
    for i, t in enumerate(terms):
        sign = "+" if t is None else rng.choice("+-")
        if i:
            text += " %s " % sign
        if t is None:
            text += "ext"
            continue
        text += paren(t, (t.rank <= 5 or t.text[0] in "-~!") if i else t.rank < 5)
        addend = s32(addend - t.value if i and sign == "-" else addend + t.value)
    return text, addend


DATA = ((".byte", 1, 0xff, "R_NIOS2_VOD_RELOC8"), (".2byte", 2, 0xffff, "R_NIOS2_VOD_RELOC16"),
        (".word", 4, None, "R_NIOS2_VOD_RELOC32"))
EXT_OPERANDS = (("movia r4, %s", ((0, "R_NIOS2_HIADJ16"), (4, "R_NIOS2_LO16"))),
                ("addi r4, r0, %%lo(%s)", ((0, "R_NIOS2_LO16"),)),
                ("movhi r4, %%hi(%s)", ((0, "R_NIOS2_HI16"),)),
                ("movhi r4, %%hiadj(%s)", ((0, "R_NIOS2_HIADJ16"),)))


def generate(seed):
    """The source and what each value must be: items of (kind, label,
    detail) for the checks and the run."""
    rng = random.Random(seed)
    run = seed % RUN_EVERY == 0
    layout = Layout(rng)
    data, code, items = ["\t.section .rodata\n"], [], []
    for k in range(rng.randint(6, 12)):
        label = "V%d" % k
        ext = rng.random() < 0.3
        where = rng.random()
        if where < 0.6:
            directive, size, mask, reloc = rng.choice(DATA[2:] if ext and run else DATA)
            if ext:
                text, addend = with_ext(rng, layout)
                # The addend of a short field must fit it too.
                if mask is not None and not -(mask + 1) // 2 <= addend <= mask:
                    directive, size, mask, reloc = DATA[2]
                items.append(("data-ext", label, (size, reloc, addend)))
            else:
                n = tree(rng, layout, rng.randint(1, 4))
                if mask is not None:
                    n = in_range(n, 0, mask)
                text = n.text
                items.append(("data", label, (size, n.value)))
            data.append("\t.balign 4\n%s:\t%s %s\n" % (label, directive, text))
        elif ext:
            form, relocs = rng.choice(EXT_OPERANDS[:1] if run else EXT_OPERANDS)
            text, addend = with_ext(rng, layout)
            # An operator's parentheses end at the first ")": its operand
            # has none of its own.
            for _ in range(20):
                if "%" not in form or "(" not in text:
                    break
                text, addend = with_ext(rng, layout)
            else:
                form, relocs = EXT_OPERANDS[0]
            code.append("%s:\t%s\n" % (label, form % text))
            items.append(("code-ext", label, (relocs, addend)))
        else:
            n = in_range(tree(rng, layout, rng.randint(1, 4)), -32768, 0x7fff)
            code.append("%s:\tmovi r4, %s\n" % (label, n.text))
            items.append(("movi", label, n.value))
    return layout.text + "".join(data) + "\t.text\n" + "".join(code), items, run


def program(source, items):
    """The source with a _start that checks every value: each movi is
    followed by its check, the data and movia values are loaded."""
    lines = source.split("\n")
    out = []
    checks = {label: (kind, detail) for kind, label, detail in items}
    check_no = {label: i + 1 for i, (_, label, _) in enumerate(items)}

    def compare(label, expected):
        return ("\tmovia r6, %d\n\tmovi r3, %d\n\tbne r4, r6, fail\n"
                % (s32(expected), check_no[label]))

    for line in lines:
        out.append(line)
        if line == "\t.text":
            out.append("\t.global _start\n_start:")
            for kind, label, detail in items:
                if kind == "data":
                    size, value = detail
                    load = {1: "ldbu", 2: "ldhu", 4: "ldw"}[size]
                    out.append("\tmovia r5, %s\n\t%s r4, 0(r5)\n%s" % (
                        label, load, compare(label, value & ((1 << 8 * size) - 1))))
                elif kind == "data-ext":
                    out.append("\tmovia r5, %s\n\tldw r4, 0(r5)\n\tmovia r7, ext\n\tsub r4, r4, r7\n%s"
                               % (label, compare(label, detail[2])))
            continue
        m = re.match(r"^(V\d+):\t", line)
        if m and m.group(1) in checks:
            kind, detail = checks[m.group(1)]
            if kind == "movi":
                out.append(compare(m.group(1), detail))
            elif kind == "code-ext":
                out.append("\tmovia r7, ext\n\tsub r4, r4, r7\n" + compare(m.group(1), detail[1]))
    out.append("\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\nfail:\tmov r4, r3\n\tmovi r2, 93\n\ttrap\n")
    return "\n".join(out)


def bin_dir():
    return sys.argv[sys.argv.index("--bin") + 1]


def src_dir():
    return sys.argv[sys.argv.index("--src") + 1]


def tool(d, name, *args):
    p = subprocess.run([os.path.join(bin_dir(), name)] + list(args), cwd=d,
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def relocations(d, obj):
    """{section: [(offset, type, symbol, addend)]} as peekel -r shows them."""
    st, out, err = tool(d, "peekel", "-r", obj)
    if st or err:
        return "peekel -r: status %d %s" % (st, err)
    table, section = {}, None
    for line in out.splitlines():
        m = re.match(r"^RELOCATION RECORDS FOR \[(\S+)\]:$", line)
        if m:
            section = table.setdefault(m.group(1), [])
            continue
        m = re.match(r"^([0-9a-f]{8}) (R_\S+)\s+([^+\s]+)(?:\+0x([0-9a-f]+))?$", line)
        if m and section is not None:
            section.append((int(m.group(1), 16), m.group(2), m.group(3),
                            int(m.group(4) or "0", 16)))
    return table


def check_object(items):
    def check(d):
        e = elfread.read(os.path.join(d, "t.o"))
        relocs = relocations(d, "t.o")
        if isinstance(relocs, str):
            return relocs
        want = {".rodata": [], ".text": []}
        problems = []
        for kind, label, detail in items:
            sym = e.symbol(label)
            if sym is None:
                problems.append("no symbol %s" % label)
                continue
            data = e.sections[sym.shndx].data
            if kind in ("data", "data-ext"):
                size = detail[0]
                got = int.from_bytes(data[sym.value:sym.value + size], "little")
                value = detail[1] if kind == "data" else 0
                if got != value & ((1 << 8 * size) - 1):
                    problems.append("%s holds %#x, expected %#x" % (label, got, value))
                if kind == "data-ext":
                    want[".rodata"].append((sym.value, detail[1], "ext", detail[2] & 0xffffffff))
            elif kind == "movi":
                word = int.from_bytes(data[sym.value:sym.value + 4], "little")
                if s32((word >> 6 & 0xffff) << 16) >> 16 != detail:
                    problems.append("%s: movi %#x, expected %d" % (label, word, detail))
            else:
                for offset, reloc in detail[0]:
                    want[".text"].append((sym.value + offset, reloc, "ext", detail[1] & 0xffffffff))
        for section, rows in want.items():
            got = relocs.get(section, [])
            if sorted(rows) != sorted(got):
                problems.append("%s relocations %r, expected %r" % (section, got, sorted(rows)))
        return "; ".join(problems) or None
    return check


def check_run(source, items):
    def check(d):
        problem = check_object(items)(d)
        if problem:
            return problem
        with open(os.path.join(d, "p.s"), "w") as f:
            f.write(program(source, items))
        with open(os.path.join(d, "ext.s"), "w") as f:
            f.write("\t.data\n\t.global ext\n\t.byte 1, 2, 3\next:\t.byte 4\n")
        for args in (("-o", "p.o", "p.s"), ("-o", "ext.o", "ext.s")):
            st, out, err = tool(d, "kymat", *args)
            if st or out or err:
                return "kymat %s: status %d %s%s" % (args[-1], st, out, err)
        st, out, err = tool(d, "vork", "-T", os.path.join(src_dir(), "examples", "qemu-nios2.ld"),
                            "-o", "p", "p.o", "ext.o")
        if st or out or err:
            return "link: status %d %s%s" % (st, out, err)
        run = subprocess.run(["qemu-nios2", "./p"], cwd=d, capture_output=True, timeout=60)
        if run.returncode or run.stdout or run.stderr:
            return "run: check %d failed %r" % (run.returncode, run.stdout + run.stderr)
        return None
    return check


cases = []
for seed in range(SOURCES):
    source, items, run = generate(seed)
    cases.append(Case("nested expressions of random source %d" % seed, [K, "-o", "t.o", "t.s"],
                      setup=write_files({"t.s": source}),
                      check=check_run(source, items) if run else check_object(items)))

run_table(cases)
