"""Every way a section leaves a copy, over random objects: each object has
several sections (text, data, read-only, own ones, bss, debugging) whose
relocations name section symbols (local labels), globals of any section and
undefined symbols, with addends.  Each seed copies its object once by a
random removal (transel -R, -j, --remove-section, -g, --strip-debug,
--only-keep-debug; strip -g with and without -R).  The
model: a relocation of a kept section whose symbol lives in a dropped
section makes the copy fail ("symbol `NAME' required but not present",
status 1, no output); otherwise every kept section has the relocations it
had, each naming the same symbol or section with the same type and addend.
Seeds are fixed: --count objects from --first."""
import os
import random
import re
import struct
import subprocess

from seeded_checks import SCALE, in_tmp, main

SECTIONS = [".text", ".data", ".rodata", ".sec1", ".sec2", ".bss", ".debug_info",
            ".debug_str"]


def elf_relocs(data):
    """{target section name: [(offset, type, symbol or section name, addend)]}
    and the list of section names, from an ELF32 little-endian object."""
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    heads = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
             for i in range(shnum)]

    def cstr(off):
        return data[off:data.index(b"\0", off)].decode()

    names = [cstr(heads[shstrndx][4] + h[0]) for h in heads]
    out = {}
    for h in heads:
        if h[1] not in (4, 9):
            continue
        symtab = heads[h[6]]
        strtab = heads[symtab[6]]
        step = 12 if h[1] == 4 else 8
        entries = []
        for at in range(h[4], h[4] + h[5], step):
            offset, info = struct.unpack_from("<II", data, at)
            addend = struct.unpack_from("<i", data, at + 8)[0] if h[1] == 4 else 0
            sym = struct.unpack_from("<IIIBBH", data, symtab[4] + (info >> 8) * 16)
            if sym[3] & 0xF == 3:
                name = names[sym[5]]
            else:
                name = cstr(strtab[4] + sym[0])
            entries.append((offset, info & 0xFF, name, addend))
        out[names[h[7]]] = entries
    return out, names


def source(rng):
    """Assembler text, and {symbol name: section it lives in (None: undefined)}."""
    chosen = [".text"] + rng.sample(SECTIONS[1:], rng.randint(2, len(SECTIONS) - 1))
    rng.shuffle(chosen)
    labels, home = [], {}
    for s in chosen:
        for j in range(rng.randint(1, 3)):
            name = "%s%s_%d" % ("G" if rng.random() < 0.4 else "L", s.strip("."), j)
            labels.append(name)
            home[name] = s
    externals = ["ext%d" % i for i in range(rng.randint(0, 2))]
    for e in externals:
        home[e] = None
    targets = labels + externals
    lines = []
    for s in chosen:
        flags = ',"aw"' if s.startswith(".sec") else ""
        lines.append("\t.section %s%s" % (s, flags))
        mine = [n for n in labels if home[n] == s]
        for name in mine:
            if name[0] == "G":
                lines.append("\t.global %s" % name)
            lines.append("%s:" % name)
            if s == ".bss":
                lines.append("\t.space %d" % (4 * rng.randint(1, 3)))
                continue
            for _ in range(rng.randint(0, 3)):
                t = rng.choice(targets)
                addend = rng.choice([0, 0, 4, 8, 12])
                if s == ".text":
                    lines.append(rng.choice(["\tmovia r4, %s+%d" % (t, addend),
                                             "\tcall %s" % t]))
                else:
                    lines.append("\t.long %s+%d" % (t, addend))
            lines.append("\t.long 0" if s != ".text" else "\tnop")
    return "\n".join(lines) + "\n", chosen, home


def removal(rng, present):
    """The argument list of the copy and the sections it drops."""
    debug = {s for s in present if s.startswith(".debug")}
    some = rng.sample(present, rng.randint(1, 2))
    kind = rng.randrange(9)
    if kind == 0:
        return ["transel"] + sum((["-R", s] for s in some), []), set(some)
    if kind == 1:
        return ["transel"] + ["--remove-section=%s" % s for s in some], set(some)
    if kind == 2:
        return ["transel"] + sum((["-j", s] for s in some), []), set(present) - set(some)
    if kind == 3:
        # A name no section has removes nothing.
        return ["strip", "-g", "-R", some[0], "-R", ".nothing"], debug | {some[0]}
    if kind == 4:
        return ["transel", rng.choice(["-g", "--strip-debug"])], debug
    if kind == 5:
        return ["transel", "--only-keep-debug"], set()
    if kind == 6:
        return ["strip", "-g"], debug
    if kind == 7:
        return ["strip", "-g"] + sum((["-R", s] for s in some), []), debug | set(some)
    return ["transel", "-R", some[0], "-g"], debug | {some[0]}


def run(bin_dir, argv, cwd):
    return subprocess.run([os.path.join(bin_dir, argv[0])] + argv[1:], cwd=cwd,
                          capture_output=True, timeout=30 * SCALE)


def check(args, seed):
    return in_tmp("removal", seed, args.keep, lambda tmp: check_in(args.bin, seed, tmp))


def check_in(bin_dir, seed, tmp):
    rng = random.Random(seed)
    text, chosen, home = source(rng)
    with open(os.path.join(tmp, "in.s"), "w") as f:
        f.write(text)
    p = run(bin_dir, ["kymat", "-o", "in.o", "in.s"], tmp)
    if p.returncode or p.stderr:
        raise RuntimeError("kymat: %d %s" % (p.returncode, p.stderr.decode()))
    with open(os.path.join(tmp, "in.o"), "rb") as f:
        before, names = elf_relocs(f.read())
    present = [s for s in chosen if s in names]
    argv, dropped = removal(rng, present)
    argv += ["-o", "out.o", "in.o"] if argv[0] == "strip" else ["in.o", "out.o"]
    # What the kept relocations need from dropped sections.
    missing = set()
    for target, entries in before.items():
        if target in dropped:
            continue
        for _, _, name, _ in entries:
            where = name if name in SECTIONS else home.get(name)
            if where in dropped:
                missing.add(name)
    p = run(bin_dir, argv, tmp)
    said = p.stderr.decode(errors="replace")
    shown = " ".join(argv)
    if missing:
        m = re.fullmatch(r"XOF: out\.o: symbol `([^']*)' required but not present\n"
                         r"[^\n]*%s: out\.o: No symbols\n" % argv[0], said)
        if p.returncode != 1 or not m or m.group(1) not in missing:
            raise RuntimeError("%s: status %d, %r; wanted a failure naming one of %s\n%s" % (
                shown, p.returncode, said, sorted(missing), text))
        if os.path.exists(os.path.join(tmp, "out.o")):
            raise RuntimeError("%s: failed, yet left out.o" % shown)
        return None
    if p.returncode != 0 or said:
        raise RuntimeError("%s: status %d, %r\n%s" % (shown, p.returncode, said, text))
    with open(os.path.join(tmp, "out.o"), "rb") as f:
        after, _ = elf_relocs(f.read())
    want = {t: e for t, e in before.items() if t not in dropped}
    if after != want:
        raise RuntimeError("%s: relocations\n%r\nnot\n%r\n%s" % (shown, after, want, text))
    return None


if __name__ == "__main__":
    main(check, 300, 60)
