"""Random PHDRS layouts linked by vork, against a model of what each
segment must load.

Each seed makes 2 to 8 sections with contents or zero-initialised, placed
alone or as OVERLAY members, at explicit addresses with or without AT (load
addresses never overlap, run addresses may), each with its own header list,
:NONE, or none (it inherits the list of the statement before it; an OVERLAY
member the overlay's list first).  The model:

- a section in no header is written outside every segment, with "warning:
  allocated section `X' not in segment";
- a header starts at the section with the lowest load address it holds: a
  section with contents whose load address less its address differs from
  that one's cannot run where the segment loads it; it is loaded at its load
  address when that is not its address (the program copies it), and refused
  when it is; a zero-initialised section must lie in the segment's memory at
  its address, over no bytes of the file but zeros;
- a section with contents whose load address is not its address is refused
  when another segment's file bytes (its gaps included) load over it;
- otherwise the link succeeds, each header starts at its first section's
  address and load address, and each section's bytes lie in the file where
  its header's offset and physical address put its load address (a
  zero-initialised one lies in its segment's memory at its address)."""
import argparse
import concurrent.futures
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile

SCALE = float(os.environ.get("KIT_TIME_SCALE") or 1)
REFUSED = re.compile(rb"vork: p: (section `[^']*' is at file offset 0x[0-9a-f]+, but program "
                     rb"header \d+ loads it from 0x[0-9a-f]+|section `[^']*' lies outside the "
                     rb"bytes program header \d+ loads|another program header loads bytes over "
                     rb"the load address of section `[^']*' \(program header \d+\)|program "
                     rb"header \d+ loads other bytes than zeros into zero-initialised section "
                     rb"`[^']*')\n"
                     rb"vork: final link failed: Bad value\n")


class Section:
    def __init__(self, r=None, index=0):
        if r is None:  # .text: one word at 0x1000
            self.name, self.zero, self.data = ".text", False, bytes(4)
            self.vma = self.lma = 0x1000
            return
        self.name = ".s%d" % index
        self.zero = r.random() < 0.3
        words = r.randint(1, 8)
        self.data = bytes(4 * words) if self.zero else b"".join(
            struct.pack("<I", r.getrandbits(32)) for _ in range(words))
        self.phdrs = None  # its own list: None, ["NONE"] or header names
        self.vma = self.lma = None


TEXT = Section()


def generate(seed):
    r = random.Random(seed)
    sections = [Section(r, i) for i in range(r.randint(2, 8))]
    headers = ["h%d" % i for i in range(r.randint(1, 3))]

    def own_list():
        pick = r.random()
        if pick < 0.35:
            return None
        if pick < 0.5:
            return ["NONE"]
        return [r.choice(headers)]

    # Statements: a section alone, or an overlay of consecutive sections.
    statements, i = [], 0
    load = 0x2000
    while i < len(sections):
        load += 4 * r.choice([0, 0, 1, 3, 64])
        if i + 1 < len(sections) and r.random() < 0.35:
            members = sections[i:i + r.randint(2, min(3, len(sections) - i))]
            run = 0x40000 + 0x40 * r.randint(0, 8)
            start = load
            for s in members:
                s.vma, s.lma = run, load
                load += len(s.data)
                s.phdrs = own_list()
            statements.append(("overlay", members, run, start, own_list()))
            i += len(members)
        else:
            s = sections[i]
            s.lma = load
            s.vma = load if r.random() < 0.6 else 0x40000 + 4 * r.randint(0, 0x80)
            load += len(s.data)
            s.phdrs = own_list()
            statements.append(("alone", s, r.random() < 0.5))
            i += 1
    return sections, headers, statements


def source(sections):
    out = ["\t.text", "\t.global _start", "_start:\tnop"]
    for s in sections:
        if s.zero:
            out += ['\t.section %s, "aw", @nobits' % s.name, "\t.space %d" % len(s.data)]
        else:
            out += ['\t.section %s, "aw"' % s.name,
                    "\t.long " + ", ".join("%#x" % w for w in
                                           struct.unpack("<%dI" % (len(s.data) // 4), s.data))]
    return "\n".join(out) + "\n"


def phdr_text(names):
    return "".join(" :" + n for n in names or [])


def script(sections, headers, statements):
    used = set()
    for s in sections:
        used.update(n for n in s.phdrs or [] if n != "NONE")
    for st in statements:
        if st[0] == "overlay":
            used.update(n for n in st[4] or [] if n != "NONE")
    used.add("h0")
    declared = [h for h in headers if h in used]
    lines = ["PHDRS { %s }" % " ".join("%s PT_LOAD;" % h for h in declared), "SECTIONS", "{",
             "  .text 0x1000 : { *(.text) } :h0",
             "  .data : { *(.data) *(.bss) }"]
    for st in statements:
        if st[0] == "alone":
            s, at = st[1], st[2]
            at_text = " AT (%#x)" % s.lma if at or s.lma != s.vma else ""
            lines.append("  %s %#x :%s { *(%s) }%s" % (s.name, s.vma, at_text, s.name,
                                                      phdr_text(s.phdrs)))
        else:
            _, members, run, start, own = st
            body = " ".join("%s { *(%s) }%s" % (s.name, s.name, phdr_text(s.phdrs))
                            for s in members)
            lines.append("  OVERLAY %#x : AT (%#x) { %s }%s" % (run, start, body,
                                                               phdr_text(own)))
    lines += ["  L%s = LOADADDR (%s);" % (s.name[1:], s.name) for s in sections]
    lines.append("}")
    return "\n".join(lines) + "\n", declared


def model(sections, statements, declared):
    """Each section's headers, the warnings, and whether the link is refused."""
    remembered = ["h0"]  # .text's
    order = []
    for st in statements:
        members = [st[1]] if st[0] == "alone" else st[1]
        for s in members:
            lst = s.phdrs
            if lst is None and st[0] == "overlay":
                lst = st[4]
            if lst is None:
                lst = remembered
            else:
                remembered = lst
            s.held = [h for h in declared if h in (lst or [])]
            order.append(s)
    warnings = ["vork: p: warning: allocated section `%s' not in segment\n" % s.name
                for s in order if not s.held]
    # Each header starts at the section of the lowest load address it
    # holds; .text (0x1000) starts h0.
    first = {h: min((s for s in order if h in s.held), key=lambda s: s.lma, default=None)
             for h in declared}
    start = {h: (f.lma if f else 0) for h, f in first.items()}
    start["h0"] = 0x1000
    # Each header's file bytes by load address: from its start to the end of
    # its last section with contents.
    loaded = {}
    refused = False
    for h in declared:
        members = [s for s in order if h in s.held]
        if h == "h0":
            members.append(TEXT)
        if not members:
            loaded[h] = None
            continue
        f = min(members, key=lambda s: s.lma)
        filesz = max([s.lma + len(s.data) for s in members if not s.zero] + [f.lma]) - f.lma
        memsz = max(s.lma + len(s.data) for s in members) - f.lma
        for s in members:
            if s.zero:
                # Zeroed where it runs: in the segment's memory, over no bytes
                # of the file but zeros.
                lo, hi = s.vma - f.vma, min(s.vma + len(s.data) - f.vma, filesz)
                if lo < 0 or s.vma + len(s.data) > f.vma + memsz or any(
                        not c.zero and c.lma - f.lma < hi and lo < c.lma - f.lma + len(c.data)
                        for c in members):
                    refused = True
            elif s.lma - s.vma != f.lma - f.vma and s.lma == s.vma:
                refused = True
        loaded[h] = (f.lma, f.lma + filesz) if filesz else None
    for s in order:
        if not s.zero and s.lma != s.vma and s.held:
            meeting = [h for h, rng in loaded.items()
                       if rng and rng[0] < s.lma + len(s.data) and s.lma < rng[1]]
            if len(meeting) > 1:
                refused = True
    return order, warnings, refused, start


class Elf:
    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = d = f.read()
        if len(d) < 52 or d[:4] != b"\x7fELF":
            raise RuntimeError("not an ELF file")
        (phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<IIIHHHHHH", d, 28)
        self.phdrs = [struct.unpack_from("<8I", d, self._need(phoff + i * phentsize, 32))
                      for i in range(phnum)]
        heads = [struct.unpack_from("<10I", d, self._need(shoff + i * shentsize, 40))
                 for i in range(shnum)]
        strs = heads[shstrndx]
        self.sections = {}
        for h in heads:
            at = self._need(strs[4] + h[0], 1)
            self.sections[d[at:d.index(b"\0", at)].decode()] = h
        self.symbols = {}
        for h in heads:
            if h[1] != 2:
                continue
            names = heads[h[6]]
            for k in range(h[5] // 16):
                n, value = struct.unpack_from("<II", d, self._need(h[4] + 16 * k, 16))
                at = self._need(names[4] + n, 1)
                self.symbols[d[at:d.index(b"\0", at)].decode()] = value

    def _need(self, at, size):
        if at + size > len(self.data):
            raise RuntimeError("offset %#x size %#x past the file's end" % (at, size))
        return at


def check_output(path, order, declared, start):
    e = Elf(path)
    loads = [p for p in e.phdrs if p[0] == 1]
    if len(loads) != len(declared):
        raise RuntimeError("%d loadable headers, wanted %d" % (len(loads), len(declared)))
    for h, p in zip(declared, loads):
        if p[3] != start[h]:
            raise RuntimeError("header %s loads at %#x, wanted %#x" % (h, p[3], start[h]))
    for s in order:
        sh = e.sections.get(s.name)
        if sh is None:
            raise RuntimeError("no section %s" % s.name)
        if (sh[3], e.symbols.get("L" + s.name[1:])) != (s.vma, s.lma):
            raise RuntimeError("%s at %#x loaded at %#x, wanted %#x and %#x" % (
                s.name, sh[3], e.symbols.get("L" + s.name[1:], -1), s.vma, s.lma))
        if s.zero:
            if sh[1] != 8:
                raise RuntimeError("%s has bytes in the file" % s.name)
            for h in s.held:
                p = loads[declared.index(h)]
                if not (p[2] <= s.vma and s.vma + len(s.data) <= p[2] + p[5]):
                    raise RuntimeError("%s lies outside the memory of %s" % (s.name, h))
                lo, hi = s.vma - p[2], min(s.vma + len(s.data), p[2] + p[4]) - p[2]
                if hi > lo and e.data[p[1] + lo:p[1] + hi] != bytes(hi - lo):
                    raise RuntimeError("%s loads other bytes than zeros into %s" % (h, s.name))
            continue
        if e.data[e._need(sh[4], sh[5]):sh[4] + sh[5]] != s.data:
            raise RuntimeError("%s: other bytes in the file" % s.name)
        for h in s.held:
            p = loads[declared.index(h)]
            if not (p[3] <= s.lma and s.lma + len(s.data) <= p[3] + p[4] and
                    sh[4] == p[1] + s.lma - p[3]):
                raise RuntimeError("%s does not load %s at its load address %#x" % (
                    h, s.name, s.lma))
        if not s.held and any(p[1] < sh[4] + sh[5] and sh[4] < p[1] + p[4] for p in loads):
            raise RuntimeError("a segment loads %s, which is in none" % s.name)


def run(argv, tmp):
    return subprocess.run(argv, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60 * SCALE)


def check(args, seed):
    sections, headers, statements = generate(seed)
    text, declared = script(sections, headers, statements)
    order, warnings, refused, start = model(sections, statements, declared)
    tmp = tempfile.mkdtemp(prefix="vork-phdrs-")
    try:
        with open(os.path.join(tmp, "p.s"), "w") as f:
            f.write(source(sections))
        with open(os.path.join(tmp, "p.ld"), "w") as f:
            f.write(text)
        p = run([os.path.join(args.bin, "kymat"), "-o", "p.o", "p.s"], tmp)
        if p.returncode or p.stderr:
            raise RuntimeError("kymat: %r" % p.stderr)
        p = run([os.path.join(args.bin, "vork"), "-T", "p.ld", "-o", "p", "p.o"], tmp)
        err = p.stderr.replace(os.path.join(args.bin, "vork").encode(), b"vork")
        made = os.path.exists(os.path.join(tmp, "p"))
        if refused:
            if p.returncode != 1 or made or not REFUSED.fullmatch(err):
                raise RuntimeError("not refused: status %d, %r" % (p.returncode, err))
            return None, "refused"
        if p.returncode or err != "".join(warnings).encode() or p.stdout:
            raise RuntimeError("status %d, %r, wanted %r" % (p.returncode, err,
                                                             "".join(warnings)))
        check_output(os.path.join(tmp, "p"), order, declared, start)
        return None, "warned" if warnings else "linked"
    except (RuntimeError, subprocess.TimeoutExpired) as fault:
        kept = ""
        if args.keep:
            kept, tmp = "\n(files kept in %s)" % tmp, None
        return "seed %d: %s%s\n%s" % (seed, fault, kept, text), None
    finally:
        if tmp:
            shutil.rmtree(tmp)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--src")
    ap.add_argument("--build")
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--count", type=int, default=500 if SCALE <= 1 else 150)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--keep", action="store_true", help="keep the files of a failing seed")
    args = ap.parse_args()
    failed = 0
    kinds = {"linked": 0, "warned": 0, "refused": 0}
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for fault, kind in pool.map(lambda s: check(args, s),
                                    range(args.first, args.first + args.count)):
            if fault:
                failed += 1
                print("FAIL", fault)
            else:
                kinds[kind] += 1
    print("%d layouts, %d failed; %d linked, %d with warnings, %d refused" % (
        args.count, failed, kinds["linked"], kinds["warned"], kinds["refused"]))
    # Each outcome must be common enough for the property to say much.
    if min(kinds.values()) * 10 < args.count:
        print("too few layouts of one outcome")
        failed += 1
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
