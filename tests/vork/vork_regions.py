"""Sections without a memory region, generated: random MEMORY commands (none,
one or two regions, with and without attributes), every input section placed
in a region, at an address or nowhere, and the options that change the
check.  A model of the rule gives each link's messages and status."""
import os
import random

from kite2e import Case, run_table, write_files

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}

ALLOC, LOAD, READONLY, DATA, CODE = 1, 2, 4, 8, 16
LETTERS = {"a": ALLOC, "i": LOAD, "r": READONLY, "w": DATA, "x": CODE}

# name, source, the flags a region's attributes see (allocated sections that
# are neither read-only nor code count as data), loaded (takes memory) and
# size.  .x is filled by a data statement only: the first sizing walk sees
# no flags yet, a later one (with --relax) those of the data.
SECTIONS = {
    ".text": ("\t.text\n\t.global _start\n_start:\tnop\n", ALLOC | LOAD | READONLY | CODE, True, 4),
    ".rodata": ("\t.section .rodata,\"a\"\n\t.long 1\n", ALLOC | LOAD | READONLY | DATA, True, 4),
    ".data": ("\t.data\n\t.long 2\n", ALLOC | LOAD | DATA, True, 4),
    ".bss": ("\t.section .bss,\"aw\",@nobits\n\t.space 8\n", ALLOC | DATA, True, 8),
    ".tbss": ("\t.section .tbss,\"awT\",@nobits\n\t.space 4\n", ALLOC | DATA, False, 4),
    ".e": ("\t.section .e,\"aw\"\n", ALLOC | LOAD | DATA, True, 0),
    ".n": ("\t.section .n,\"\"\n\t.long 3\n", 0, False, 4),
    ".x": ("", None, True, 4),
}
# A lone "l" would read as LENGTH.
ATTRIBUTES = ["", "x", "rx", "w", "!x", "a", "r", "rw", "!w", "i"]
OPTIONS = ["", "--no-check-sections ", "-r ", "--relax ", "--relax --no-check-sections "]


def region_flags(text):
    flags, negated, neg = 0, 0, False
    for ch in text:
        if ch == "!":
            neg = True
        elif neg:
            negated |= LETTERS[ch]
        else:
            flags |= LETTERS[ch]
    return flags, negated


def expected(regions, placed, options):
    """The messages of the link and its status."""
    options = options.split()
    if "-r" in options or not regions:
        return "", 0
    warn = "--no-check-sections" in options
    out = []
    for name, where in placed:
        if where != "none":
            continue
        _, flags, loaded, size = SECTIONS[name]
        if flags is None:
            flags = ALLOC | LOAD | DATA if "--relax" in options else 0
        fits = any(f & flags and not n & flags for _, f, n in regions)
        if fits or not loaded or not size:
            continue
        out.append("vork: %s: no memory region specified for loadable section `%s'\n" %
                   ("warning" if warn else "error", name))
        if not warn:
            return "".join(out), 1
    return "".join(out), 0


def generated(count, seed):
    r = random.Random(seed)
    cases = []
    for i in range(count):
        regions = [(name, *region_flags(attr), attr)
                   for name, attr in zip(["A", "B"], r.sample(ATTRIBUTES, r.randint(0, 2)))]
        names = list(SECTIONS)
        r.shuffle(names)
        placed = [(n, r.choice(["none", "none", "region", "address"] if regions
                               else ["none", "address"])) for n in names]
        options = r.choice(OPTIONS)
        memory = "".join("  %s%s : ORIGIN = %#x, LENGTH = 0x1000\n" %
                         (name, " (%s)" % attr if attr else "", 0x1000 << (4 * k))
                         for k, (name, _, _, attr) in enumerate(regions))
        script = ["MEMORY\n{\n%s}\n" % memory if regions else "", "SECTIONS\n{\n"]
        for k, (name, where) in enumerate(placed):
            body = "LONG(1)" if name == ".x" else "*(%s)" % name
            address = " %#x" % (0x100000 + 0x1000 * k) if where == "address" else ""
            region = " > %s" % r.choice(regions)[0] if where == "region" else ""
            script.append("  %s%s : { %s }%s\n" % (name, address, body, region))
        script.append("}\n")
        stderr, status = expected([(n, f, ng) for n, f, ng, _ in regions], placed, options)
        files = {"o.s": "".join(SECTIONS[n][0] for n in names), "m.ld": "".join(script)}
        cases.append(Case("seed %d case %d: %s" % (seed, i, " ".join(
            "%s=%s" % (n, w) for n, w in placed) + " " + options + memory.replace("\n", ";")),
            ["sh", "-c", "kymat -o o.o o.s && vork %s-T m.ld -o p o.o" % options], env=ENV,
            setup=write_files(files), stderr=stderr, status=status))
    return cases


if __name__ == "__main__":
    run_table(generated(120, 1))
