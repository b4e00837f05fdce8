"""kymat -relax-all: every alignment leaves an R_NIOS2_ALIGN relocation
exactly where the linker needs to know of one.

Random sources (fixed seeds) write odd runs of bytes (.byte, .skip) and
alignments (.balign, .p2align with and without a fill and a maximum skip;
the target's .align in sections without code) into code and data sections,
.bss and subsections, entered in any order.  A model lays each section out
(its subsections in ascending order, each alignment padding from where it
stands, the section's end padded to the largest alignment asked of it, in
its last subsection only) and says where the relocations go: at the place
an alignment's padding starts, with the power as addend, unless the place
is the section's start, the power is below 2, or the section is .bss.  The
object must have exactly those relocations, in that order, and the sizes
the model gives.  The same source under the other relax modes has the same
sizes and no alignment relocation at all."""
import os
import random
import struct
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table, write_files  # noqa: E402
import elfread  # noqa: E402

K = "{bin}/kymat"
SOURCES = 300
R_NIOS2_ALIGN = 21
SHT_RELA = 4
SHN_ABS = 0xfff1
OTHER_MODES = ((), ("-no-relax",), ("-relax-section",))

# name, directive entering it, holds code, holds no contents
SECTIONS = [
    (".text", ".text", True, False),
    (".data", ".data", False, False),
    (".bss", '.section .bss,"aw",@nobits', False, True),
    (".rodata", '.section .rodata,"a"', False, False),
    (".c2", '.section .c2,"ax",@progbits', True, False),
]


def padding(offset, power, max_skip):
    pad = -offset % (1 << power)
    return 0 if max_skip and pad > max_skip else pad


def generate(seed):
    """The source, and the model: section -> (size, [(offset, power)])."""
    rng = random.Random(seed)
    # per section: subsection -> items, ("bytes", n) or ("align", power, max skip)
    items = {name: {} for name, _d, _c, _b in SECTIONS}
    alignment = {name: 0 for name, _d, _c, _b in SECTIONS}
    for name in (".text", ".data", ".bss"):
        items[name][0] = []
    lines = []
    for _ in range(rng.randint(1, 8)):
        name, directive, code, bss = rng.choice(SECTIONS)
        sub = rng.choice((0, 0, 1, 2))
        lines.append(directive)
        if sub or rng.random() < 0.2:
            lines.append(".subsection %d" % sub)
        chain = items[name].setdefault(sub, [])
        for _ in range(rng.randint(0, 6)):
            what = rng.random()
            if what < 0.4:
                n = rng.randint(1, 5)
                lines.append(".byte %s" % ", ".join(["7"] * n) if not bss and rng.random() < 0.5
                             else ".skip %d" % n)
                chain.append(("bytes", n))
                continue
            power = rng.randint(0, 4)
            fill = "" if bss or rng.random() < 0.5 else "0x11"
            max_skip = rng.choice((0, 0, 0, 1, 3, 6))
            tail = (",%s,%d" % (fill, max_skip) if max_skip else "," + fill if fill else "")
            if not code and what > 0.85:
                # The target's own .align takes a power and never a maximum.
                lines.append(".align %d%s" % (power, ", 0" if fill else ""))
                if power:
                    chain.append(("align", power, 0))
                alignment[name] = max(alignment[name], power)
                continue
            if rng.random() < 0.5:
                lines.append(".balign %d%s" % (1 << power, tail))
            else:
                lines.append(".p2align %d%s" % (power, tail))
            chain.append(("align", power, max_skip))
            alignment[name] = max(alignment[name], power)
    model = {}
    for name, _d, _c, bss in SECTIONS:
        if not items[name]:
            continue
        offset, relocs = 0, []
        subs = sorted(items[name])
        for sub in subs:
            for item in items[name][sub]:
                if item[0] == "bytes":
                    offset += item[1]
                    continue
                _kind, power, max_skip = item
                if offset and power > 1 and not bss:
                    relocs.append((offset, power))
                offset += padding(offset, power, max_skip)
        # The end padding: the section's alignment after its last subsection.
        if offset and alignment[name] > 1 and not bss:
            relocs.append((offset, alignment[name]))
        offset += padding(offset, alignment[name], 0)
        model[name] = (offset, relocs)
    return "\n".join(lines) + "\n", model


def tool(d, *argv):
    p = subprocess.run(list(argv), cwd=d, capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def bin_dir():
    return sys.argv[sys.argv.index("--bin") + 1]


def layout(path):
    """section -> (size, [(offset, power)]) of the object's ALIGN relocations,
    or a problem text for any other relocation."""
    e = elfread.read(path)
    out = {s.name: (s.size, []) for s in e.sections if s.name in dict((n, 0) for n, *_ in SECTIONS)}
    for s in e.sections:
        if s.type != SHT_RELA:
            continue
        target = e.sections[s.info].name
        for at in range(0, len(s.data), 12):
            offset, info, addend = struct.unpack_from("<IIi", s.data, at)
            sym = e.symbols[info >> 8] if (info >> 8) < len(e.symbols) else None
            if (info & 0xff) != R_NIOS2_ALIGN or sym is None or (info >> 8 and sym.shndx != SHN_ABS):
                return "%s: relocation type %d against symbol %d at %#x" % (
                    target, info & 0xff, info >> 8, offset)
            out[target][1].append((offset, addend))
    return out


def check_source(model):
    def check(d):
        got = layout(os.path.join(d, "t.o"))
        if isinstance(got, str):
            return got
        for name, (size, relocs) in model.items():
            have = got.get(name)
            if have != (size, relocs):
                return "%s: size and ALIGN relocations %r, the model gives %r" % (name, have, (size, relocs))
        for mode in OTHER_MODES:
            st, out, err = tool(d, os.path.join(bin_dir(), "kymat"), *mode, "-o", "m.o", "t.s")
            if st or out or err:
                return "%s: status %d %s%s" % (" ".join(mode) or "default", st, out, err)
            other = layout(os.path.join(d, "m.o"))
            want = {name: (size, []) for name, (size, _r) in got.items()}
            if other != want:
                return "%s: %r, expected %r" % (" ".join(mode) or "default", other, want)
        return None
    return check


cases = []
for seed in range(SOURCES):
    source, model = generate(seed)
    cases.append(Case("alignments of random source %d" % seed, [K, "-relax-all", "-o", "t.o", "t.s"],
                      setup=write_files({"t.s": source}), check=check_source(model)))

run_table(cases)
