"""The section-address check: which overlaps vork reports and in what order.

Each row places sections with a script (address, and AT() for a load
address apart) and expects one message per section that overlaps an earlier
one, in the output's section order, naming the first earlier section (in
that order) it overlaps, by load address."""
import os
import random

from kite2e import Case, run_table, write_files

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}


def layout(*sections):
    """Sections (name, size, address[, load address[, flags]]) in output order."""
    src, script = [], ["SECTIONS {"]
    for name, size, vma, *rest in sections:
        lma = rest[0] if rest else None
        flags = rest[1] if len(rest) > 1 else "aw"
        src.append('\t.section %s,"%s"\n' % (name, flags) +
                   ("\t.space %d\n" % size if size else ""))
        script.append("  %s %#x :%s { *(%s) }" % (name, vma, " AT(%#x)" % lma if lma is not None
                                                 else "", name))
    script.append("}")
    return write_files({"o.s": "".join(src), "o.ld": "\n".join(script) + "\n"})


def msg(later, ls, le, earlier, es, ee):
    return "vork: section %s [%08x -> %08x] overlaps section %s [%08x -> %08x]\n" % (
        later, ls, le, earlier, es, ee)


def row(name, sections, *messages, extra=""):
    return Case(name, ["sh", "-c", "kymat -o o.o o.s && vork %s-T o.ld -o p o.o" % extra],
                env=ENV, setup=layout(*sections), stderr="".join(messages),
                status=1 if messages else 0)


def pairwise(sections):
    """The rule itself, pair by pair: for each section with a size, the first
    earlier one whose load range meets its own, ends taken in 32 bits."""
    seen, out = [], []
    for name, size, vma, *rest in sections:
        if not size:
            continue
        start = rest[0] if rest and rest[0] is not None else vma
        end = (start + size - 1) & 0xffffffff
        for o_name, o_start, o_end in seen:
            if not (end < o_start or o_end < start):
                out.append(msg(name, start, end, o_name, o_start, o_end))
                break
        seen.append((name, start, end))
    return out


def scattered(count, seed):
    """Sections of sizes 0 to 64 at addresses and load addresses in a small
    range, so that most overlap several others."""
    r = random.Random(seed)
    return [(".s%d" % i, r.choice([0, 1, 4, 16, 64, r.randrange(1, 65)]),
             0x1000 + 4 * r.randrange(256), r.choice([None, 0x2000 + 4 * r.randrange(256)]))
            for i in range(count)]


cases = [
    row("identical starts: each later one names the first",
        [(".a", 16, 0x1000), (".b", 16, 0x1000), (".c", 8, 0x1000)],
        msg(".b", 0x1000, 0x100f, ".a", 0x1000, 0x100f),
        msg(".c", 0x1000, 0x1007, ".a", 0x1000, 0x100f)),
    row("nested in the first: the later ones name it, not their neighbour",
        [(".a", 0x100, 0x1000), (".b", 16, 0x1010), (".c", 16, 0x1040), (".d", 16, 0x1048)],
        msg(".b", 0x1010, 0x101f, ".a", 0x1000, 0x10ff),
        msg(".c", 0x1040, 0x104f, ".a", 0x1000, 0x10ff),
        msg(".d", 0x1048, 0x1057, ".a", 0x1000, 0x10ff)),
    row("a later section holding an earlier one, then one inside it alone",
        [(".a", 16, 0x1010), (".b", 0x100, 0x1000), (".c", 16, 0x1080)],
        msg(".b", 0x1000, 0x10ff, ".a", 0x1010, 0x101f),
        msg(".c", 0x1080, 0x108f, ".b", 0x1000, 0x10ff)),
    row("a chain of three: each names the one before",
        [(".a", 16, 0x1000), (".b", 16, 0x1008), (".c", 16, 0x1010)],
        msg(".b", 0x1008, 0x1017, ".a", 0x1000, 0x100f),
        msg(".c", 0x1010, 0x101f, ".b", 0x1008, 0x1017)),
    row("overlapping two earlier ones: the first in section order, not by address",
        [(".a", 16, 0x2000), (".b", 16, 0x1000), (".c", 0x1000, 0x1008)],
        msg(".c", 0x1008, 0x2007, ".a", 0x2000, 0x200f)),
    row("overlapping two earlier ones, the nearer one later in order",
        [(".a", 0x20, 0x1000), (".b", 16, 0x1100), (".c", 0x100, 0x1018)],
        msg(".c", 0x1018, 0x1117, ".a", 0x1000, 0x101f)),
    row("many orders at once: messages in section order",
        [(".e", 16, 0x3000), (".a", 16, 0x1000), (".d", 0x2100, 0x1008), (".b", 8, 0x1004),
         (".c", 8, 0x3008), (".f", 8, 0x500)],
        msg(".d", 0x1008, 0x3107, ".e", 0x3000, 0x300f),
        msg(".b", 0x1004, 0x100b, ".a", 0x1000, 0x100f),
        msg(".c", 0x3008, 0x300f, ".e", 0x3000, 0x300f)),
    row("end against start is no overlap", [(".a", 16, 0x1000), (".b", 16, 0x1010)]),
    row("a section of size 0 is neither checked nor in the way",
        [(".a", 16, 0x1000), (".z", 0, 0x1004), (".b", 4, 0x1008)],
        msg(".b", 0x1008, 0x100b, ".a", 0x1000, 0x100f)),
    row("sections not allocated are left out", [(".a", 16, 0x1000), (".n", 8, 0x1000, None, "")]),
    row("addresses overlap, load addresses apart: nothing",
        [(".a", 16, 0x1000), (".b", 16, 0x1008, 0x2000)]),
    row("load addresses overlap, addresses apart: the load addresses are shown",
        [(".a", 16, 0x1000, 0x4000), (".b", 16, 0x2000, 0x4008)],
        msg(".b", 0x4008, 0x4017, ".a", 0x4000, 0x400f)),
    # The end is shown in 32 bits: a section past the top ends below its start,
    # and its bytes from 0 on meet what lies there.
    row("a section wrapping past the top of memory, then one at 0",
        [(".w", 0x20, 0xfffffff0), (".z", 4, 0)],
        msg(".z", 0, 3, ".w", 0xfffffff0, 0xf)),
    row("sections sharing the top bytes, one of them wrapping, and one at 0",
        [(".f", 8, 0xfffffffc), (".g", 8, 0xfffffff8), (".a", 0x10, 0)],
        msg(".g", 0xfffffff8, 0xffffffff, ".f", 0xfffffffc, 0x3),
        msg(".a", 0, 0xf, ".f", 0xfffffffc, 0x3)),
    row("a wrapping section meets neither what lies past its end nor before its start",
        [(".w", 0x20, 0xfffffff0), (".m", 4, 0x10), (".n", 4, 0xffffffe0),
         (".t", 4, 0xfffffffc, 0xffffffec)]),
] + [
    row("%d scattered sections (seed %d): what the pair by pair rule gives" % (count, seed),
        layout_, *pairwise(layout_))
    for count, seed in [(40, 1), (300, 2), (300, 3)]
    for layout_ in [scattered(count, seed)]
] + [
    # Not checked for overlaps, the sections still cannot both load.
    row("--no-check-sections reports no overlap, and the layout is refused",
        [(".a", 16, 0x1000), (".b", 16, 0x1000)],
        "vork: p: section `.b' is at file offset 0x64, but program header 0 loads it from 0x54\n",
        "vork: final link failed: Bad value\n", extra="--no-check-sections "),
]


if __name__ == "__main__":
    run_table(cases)
