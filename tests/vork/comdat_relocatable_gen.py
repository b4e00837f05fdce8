"""COMDAT groups through -r links, generated: objects define random subsets
of groups (code that reads a word of the same group, with a different word
in each object), and the objects are linked into a program under qemu-nios2
directly and as random -r pieces (runs of objects, -r links of -r links,
plain objects between them).  Every link takes each group's first copy in
the order the objects come in, so each program writes the words of that
model, and a group whose member sections lost their mark would fail the
link as a multiple definition.  kymat's warnings for group members of
.text.* and .data.* names (their flags go beyond the names' own) are kept
apart from the links' messages."""
import os
import random

from kite2e import Case, run_table, write_files

SEEDS = 40
ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
LD = "-T '{src}/examples/qemu-nios2.ld'"


def group(g, word):
    return ('\t.section .text.g%d,"axG",@progbits,g%d,comdat\n\t.global f%d\n'
            'f%d:\tmovia r3, d%d\n\tldw r2, 0(r3)\n\tret\n'
            '\t.section .data.g%d,"awG",@progbits,g%d,comdat\n\t.global d%d\n'
            'd%d:\t.long %d\n') % (g, g, g, g, g, g, g, g, g, word)


def start(groups):
    calls = "".join("\tcall f%d\n\tstb r2, %d(r16)\n" % (g, g) for g in range(groups))
    return ("\t.text\n\t.global _start\n_start:\tmovia r16, buf\n" + calls +
            "\tmovi r4, 1\n\tmov r5, r16\n\tmovi r6, %d\n\tmovi r2, 64\n\ttrap\n"
            "\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\n\t.section .bss,\"aw\",@nobits\nbuf:\t.space %d\n") % (groups, groups)


def pieces(rng, names, depth=0):
    """The objects in link order cut into pieces: a name, or a -r link of
    pieces (a list)."""
    out, k = [], 0
    while k < len(names):
        n = rng.randint(1, len(names) - k)
        run = names[k:k + n]
        if n > 1 or rng.random() < 0.5:
            out.append(pieces(rng, run, depth + 1) if depth < 2 and n > 1 and rng.random() < 0.4
                       else run)
        else:
            out.extend(run)
        k += n
    return out


def link_lines(items, made):
    """Shell lines that make the -r outputs of `items`; the names to link."""
    lines, names = [], []
    for item in items:
        if isinstance(item, str):
            names.append(item)
            continue
        inner_lines, inner = link_lines(item, made)
        made.append("r%d.o" % len(made))
        lines += inner_lines + ["vork -r -o %s %s" % (made[-1], " ".join(inner))]
        names.append(made[-1])
    return lines, names


def seed_case(seed):
    rng = random.Random(seed)
    groups = rng.randint(1, 4)
    count = rng.randint(2, 6)
    sources, first = {}, {}
    order = ["o%d.o" % k for k in range(count)]
    rng.shuffle(order)
    for k in range(count):
        defined = [g for g in range(groups) if rng.random() < 0.6]
        sources["o%d.s" % k] = ((start(groups) if k == 0 else "") +
                                "".join(group(g, 10 * k + g + 1) for g in defined))
    for name in order:
        k = int(name[1:-2])
        for g in range(groups):
            if ("f%d:" % g) in sources["o%d.s" % k]:
                first.setdefault(g, 10 * k + g + 1)
    # A group no object defines: the first in link order gets it.
    for g in range(groups):
        if g not in first:
            k = int(order[0][1:-2])
            sources["o%d.s" % k] += group(g, 10 * k + g + 1)
            first[g] = 10 * k + g + 1
    lines, names = link_lines(pieces(rng, order), [])
    script = " && ".join(
        ["kymat -o o%d.o o%d.s 2>> kymat.err" % (k, k) for k in range(count)] +
        ["vork %s -o direct %s" % (LD, " ".join(order))] + lines +
        ["vork %s -o p %s" % (LD, " ".join(names))] +
        ["qemu-nios2 ./direct > d.out", "qemu-nios2 ./p > p.out",
         "od -An -tu1 d.out", "od -An -tu1 p.out"])
    words = " ".join("%3d" % first[g] for g in range(groups))
    return Case("seed %d: %s" % (seed, " ".join(names)), ["sh", "-c", script], env=ENV,
                setup=write_files(sources), stdout=" %s\n %s\n" % (words, words))


run_table([seed_case(seed) for seed in range(SEEDS)])
