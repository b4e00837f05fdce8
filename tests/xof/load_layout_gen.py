"""Random layouts load the bytes their sections hold.

Each seed makes a program of 2 to 8 sections besides its code (read-only,
writable, code-flagged and zero-initialised ones, random sizes and
alignments, gaps between them, some that no rule names, and sections the
script alone fills with data statements or a moving dot, with and without a
header list of their own, and sections whose one input --gc-sections
removes, left with their ALIGN, dot moves and fill, zeros or a fill of
their own), links it with a
script of automatic or PHDRS segments, one segment or two, and copies it
leaving out the first, a middle and the last section of each segment.  The
program writes every section's bytes to standard output, each followed by a
marker.  For the link and every copy:

- a model of a loader (each PT_LOAD's file bytes at its address, zeros up to
  its memory size) holds at every section's address the words the source
  gave it, zeros for a zero-initialised one;
- where the segments can be mapped by pages (file offset and address equal
  modulo 4096), the program runs under qemu-nios2 and prints those bytes
  (a section a copy left out prints whatever lies there, or nothing).

A link the kit refuses must say why ("Not enough room for program headers"
of a script that reserved too few; the layout is then linked again with
room for them); any other refusal, or a copy that fails, is a fault."""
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
MARKER = b"\x5a\xa5\x3c\xc3\x96\x69\x0f\xf0"
# The refusals of a layout whose segments would load other bytes.
REFUSED = re.compile(rb"(.*: warning: Empty loadable segment detected, is this intentional \?\n\n)*"
                     rb"XOF: m\d+: (section `[^']*' is at file offset 0x[0-9a-f]+, but program "
                     rb"header \d+ loads it from 0x[0-9a-f]+|section `[^']*' lies outside the "
                     rb"bytes program header \d+ loads|program header \d+ loads other bytes than "
                     rb"zeros into zero-initialised section `[^']*'|another program header loads "
                     rb"bytes over the load address of section `[^']*' \(program header \d+\))\n"
                     rb".*: m\d+: Bad value\n")
KINDS = [("ro", '"a"'), ("rw", '"aw"'), ("ax", '"ax"'), ("zero", '"aw", @nobits')]


class Section:
    def __init__(self, r, index):
        self.name = ".g%d" % index
        self.label = "g%d" % index
        self.kind, self.flags = r.choice(KINDS)
        self.align = r.choice([4, 4, 8, 16, 64, 256])
        words = r.randint(1, 24)
        if self.kind == "zero":
            self.data = bytes(4 * words)
        else:
            self.data = b"".join(struct.pack("<I", r.getrandbits(32)) for _ in range(words))
        self.orphan = r.random() < 0.2
        self.gap = 4 * r.randint(1, 8) if r.random() < 0.3 else 0
        # A section of the script alone: its symbol, then data statements or
        # a moving dot (zero bytes the file need not hold).
        self.statements = None
        self.own_phdr = False
        self.gone = None
        pick = r.random()
        if pick < 0.25:
            self.orphan = False
            if pick < 0.15:
                self.data_statements(r)
            else:
                self.kind = "dot"
                self.data = bytes(r.randint(1, 40))
                self.statements = ". = . + %d;" % len(self.data)
            self.own_phdr = r.random() < 0.5
        elif pick < 0.4:
            self.lost_inputs(r)

    def lost_inputs(self, r):
        """A section whose one input nothing refers to: --gc-sections
        removes it, and what is left is the section's ALIGN, its dot moves
        and its fill.  Its size is known once it is linked: the program
        writes from its symbol to the one at its end."""
        self.orphan = False
        self.kind = "gone"
        byte = r.choice([0, r.randint(1, 255)])
        fill = r.choice(["", "=%#x" % (byte * 0x01010101), "FILL"])
        moves = r.choice([["ALIGN"], ["MOVE"], ["MOVE", "ALIGN"], ["ALIGN", "MOVE", "ALIGN"]])
        body = ["*(%s)" % self.name]
        if fill == "FILL":
            body.insert(0, "FILL(%#x);" % (byte * 0x01010101))
            fill = ""
        for m in moves:
            body.append(". = ALIGN(%d);" % r.choice([2, 4, 8, 16]) if m == "ALIGN"
                        else ". = . + %d;" % r.randint(1, 24))
        self.statements = " ".join(body) + " %s_e = .;" % self.label
        self.gone = (byte if fill or "FILL" in self.statements else 0, fill)
        self.data = None  # the linked size decides
        self.own_phdr = r.random() < 0.5

    def data_statements(self, r):
        self.kind = "statements"
        words, data = [], b""
        for _ in range(r.randint(1, 6)):
            keyword, size, code = r.choice([("LONG", 4, "<I"), ("SHORT", 2, "<H"),
                                            ("BYTE", 1, "<B")])
            value = r.getrandbits(8 * size)
            words.append("%s(%#x)" % (keyword, value))
            data += struct.pack(code, value)
        self.data = data
        self.statements = " ".join(words)


def generate(seed):
    r = random.Random(seed)
    sections = [Section(r, i) for i in range(r.randint(2, 8))]
    code_at = r.randint(0, len(sections) - 1)
    two = r.random() < 0.5
    split = r.randint(code_at + 1, len(sections)) if two else len(sections)
    if two:
        # The second segment's address keeps the file offset's page offset
        # only when the first ends with bytes the file holds.
        last = sections[split - 1]
        last.orphan = False
        if last.kind == "zero":
            last.kind, last.flags = KINDS[1]
            last.data = b"".join(struct.pack("<I", r.getrandbits(32))
                                 for _ in range(len(last.data) // 4))
        elif last.kind in ("dot", "gone"):
            last.gone = None
            last.data_statements(r)
    layout = {"phdrs": r.random() < 0.7, "filehdr": r.random() < 0.5,
              "gc": any(s.gone for s in sections) or r.random() < 0.2}
    return sections, code_at, split, layout


def source(sections):
    out = ["\t.text", "\t.global _start", "_start:"]
    for s in sections:
        if s.gone:
            size = ["\tmovia r6, %s_e" % s.label, "\tsub r6, r6, r5"]
        else:
            size = ["\tmovi r6, %d" % len(s.data)]
        out += ["\tmovia r5, %s" % s.label] + size + ["\tmovi r4, 1", "\tmovi r2, 64", "\ttrap",
                "\tmovia r5, marker", "\tmovi r6, 8", "\tmovi r4, 1", "\tmovi r2, 64", "\ttrap"]
    out += ["\tmovi r4, 0", "\tmovi r2, 93", "\ttrap",
            "marker:\t.byte " + ", ".join(str(b) for b in MARKER)]
    for s in sections:
        if s.gone:
            # Bytes only the removed input holds, and no symbol of its own.
            out.append("\t.section %s, %s" % (s.name, s.flags))
            out.append("\t.long %s" % ", ".join("%#x" % (0x11111111 * (i + 1))
                                                for i in range(3)))
            continue
        if s.statements:
            continue  # the script defines its symbol
        out.append("\t.section %s, %s" % (s.name, s.flags))
        out.append("\t.balign %d" % s.align)
        if s.kind == "zero":
            out.append("%s:\t.space %d" % (s.label, len(s.data)))
        else:
            words = struct.unpack("<%dI" % (len(s.data) // 4), s.data)
            out.append("%s:\t.long %s" % (s.label, ", ".join("%#x" % w for w in words)))
    return "\n".join(out) + "\n"


def script(sections, code_at, split, layout, start):
    """The script: .text among the sections of the first segment, the second
    segment (if any) at an address whose page offset is the file offset's."""
    lines = ["ENTRY(_start)"]  # the root of --gc-sections
    two = split < len(sections)
    if layout["phdrs"]:
        head = " FILEHDR PHDRS" if layout["filehdr"] else ""
        lines.append("PHDRS { one PT_LOAD%s;%s }" % (head, " two PT_LOAD;" if two else ""))
    lines += ["SECTIONS {", "  . = %s;" % start]
    # As in the example script: a word aligned to no more than the headers
    # starts the segment, so that an aligned first section starts after a
    # gap the file holds too and the segment's offset stays on its page.
    phdr = " :one" if layout["phdrs"] else ""
    lines.append("  .head : { LONG (0) }" + phdr)
    phdr = ""
    started = True
    if not layout["phdrs"]:
        # Automatic segments split read-only from writable sections, and a
        # page that holds both gets the rights of the one mapped last: the
        # code has pages of its own.
        lines += ["  .text : { *(.text) }", "  . = ALIGN(0x1000) + (. & 0xfff);"]
        code_at = -1
    for i, s in enumerate(sections):
        if i == code_at:
            lines.append("  .text : { *(.text) }" + phdr)
            phdr, started = "", True
        if i == split:
            lines.append("  . = ALIGN(0x1000) + (. & 0xfff);")
            phdr, started = " :two" if layout["phdrs"] else "", False
        # A gap inside a PHDRS segment; one before a segment's first section,
        # or any gap between automatic segments, would take the segment's
        # offset off its page (the file is not paged).
        if s.gap and started and layout["phdrs"]:
            lines.append("  . = . + %d;" % s.gap)
        if s.own_phdr and layout["phdrs"]:
            phdr = " :two" if i >= split else " :one"
        if s.statements:
            fill = " " + s.gone[1] if s.gone and s.gone[1] else ""
            lines.append("  %s : { %s = .; %s }%s%s" % (s.name, s.label, s.statements, phdr,
                                                        fill))
            phdr, started = "", True
        elif not s.orphan:
            lines.append("  %s : { *(%s) }%s" % (s.name, s.name, phdr))
            phdr, started = "", True
    lines.append("}")
    return "\n".join(lines) + "\n"


class Elf:
    """What a loader and this check need of an executable: program headers
    and the allocated sections by name (every offset and size checked)."""

    def __init__(self, path):
        with open(path, "rb") as f:
            self.data = f.read()
        d = self.data
        if len(d) < 52 or d[:4] != b"\x7fELF":
            raise RuntimeError("%s: not an ELF file" % path)
        (phoff, shoff, _, _, phentsize, phnum, shentsize, shnum,
         shstrndx) = struct.unpack_from("<IIIHHHHHH", d, 28)
        self.phdrs = []
        for i in range(phnum):
            at = phoff + i * phentsize
            self._need(at, 32)
            self.phdrs.append(struct.unpack_from("<8I", d, at))
        headers = []
        for i in range(shnum):
            at = shoff + i * shentsize
            self._need(at, 40)
            headers.append(struct.unpack_from("<10I", d, at))
        names = headers[shstrndx] if shstrndx < len(headers) else None
        self.sections = {}
        for h in headers:
            name_at = names[4] + h[0]
            self._need(name_at, 1)
            name = d[name_at:d.index(b"\0", name_at)].decode()
            if h[2] & 2:  # SHF_ALLOC
                self.sections[name] = h

    def _need(self, at, size):
        if at + size > len(self.data):
            raise RuntimeError("offset %#x size %#x past the file's end" % (at, size))

    def loads(self):
        return [p for p in self.phdrs if p[0] == 1]

    def memory(self, address, size, physical=False):
        """The bytes a loader gives [address, address + size) (by the
        segments' physical addresses with physical), or None where no
        segment loads them."""
        out = bytearray(size)
        seen = [False] * size
        for _, offset, vaddr, paddr, filesz, memsz, _, _ in self.loads():
            if physical:
                vaddr = paddr
            self._need(offset, filesz)
            for i in range(max(address, vaddr), min(address + size, vaddr + memsz)):
                k = i - vaddr
                out[i - address] = self.data[offset + k] if k < filesz else 0
                seen[i - address] = True
        return bytes(out) if all(seen) else None

    def pageable(self):
        """Whether a loader that maps pages can run it: file offsets on their
        addresses, and the code's pages executable once every segment is
        mapped (a segment mapped later gives a page it shares its own
        rights)."""
        loads = self.loads()
        if any((vaddr - offset) % 4096 for _, offset, vaddr, *_ in loads):
            return False
        text = self.sections[".text"]
        for page in range(text[3] // 4096, (text[3] + text[5] - 1) // 4096 + 1):
            last = [p for p in loads if p[2] // 4096 <= page <= (p[2] + p[5] - 1) // 4096][-1]
            if not last[6] & 1:
                return False
        return True


def run(argv, tmp):
    return subprocess.run(argv, cwd=tmp, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          timeout=60 * SCALE)


def check_program(path, sections, kept, tmp, ran, runs=True, lmas=None):
    """lmas: the load addresses of sections whose load address is not their
    address: a program copies such a section from there, so its bytes may
    lie at its load address instead."""
    ran[1] += 1
    e = Elf(path)
    for s in sections:
        if s.name not in kept:
            continue
        h = e.sections.get(s.name)
        if h is None and not s.data:
            continue  # nothing left of it: an ALIGN that did not move
        if h is None:
            raise RuntimeError("%s: no section %s" % (path, s.name))
        # A move may make sections share addresses: which bytes a loader
        # leaves there is then the user's business.
        if not runs and any(o is not h and o[5] and o[3] < h[3] + h[5] and h[3] < o[3] + o[5]
                            for o in e.sections.values()):
            continue
        got = e.memory(h[3], len(s.data))
        lma = (lmas or {}).get(s.name, h[3])
        if got != s.data and lma != h[3] and s.kind != "zero":
            got = e.memory(lma, len(s.data), physical=True)
        if got != s.data:
            raise RuntimeError("%s: a loader finds other bytes in %s at %#x" %
                               (path, s.name, h[3]))
    if not runs or not e.pageable():
        return
    p = run(["qemu-nios2", "./" + os.path.basename(path)], tmp)
    if p.returncode != 0 or p.stderr:
        raise RuntimeError("%s under qemu-nios2: status %d, %r" % (path, p.returncode, p.stderr))
    out, at = p.stdout, 0
    for s in sections:
        size = len(s.data)
        if s.name in kept:
            if out[at:at + size] != s.data:
                raise RuntimeError("%s under qemu-nios2 prints other bytes for %s" %
                                   (path, s.name))
            at += size
        elif out[at:at + 8] != MARKER:
            at += size  # what lies where the section was
        if out[at:at + 8] != MARKER:
            raise RuntimeError("%s under qemu-nios2: no marker after %s" % (path, s.name))
        at += 8
    if at != len(out):
        raise RuntimeError("%s under qemu-nios2 prints more than its sections" % path)
    ran[0] += 1


def segment_sections(e, names):
    """The generated sections of each loadable segment, by address."""
    out = []
    for _, _, vaddr, _, _, memsz, _, _ in e.loads():
        inside = sorted((e.sections[n][3], n) for n in names
                        if n in e.sections and vaddr <= e.sections[n][3] < vaddr + memsz)
        out.append([n for _, n in inside])
    return out


def check(args, seed):
    sections, code_at, split, layout = generate(seed)
    tmp = tempfile.mkdtemp(prefix="load-layout-")
    ran = [0, 0]  # programs run under qemu-nios2, programs checked
    try:
        tool = lambda name: os.path.join(args.bin, name)
        with open(os.path.join(tmp, "p.s"), "w") as f:
            f.write(source(sections))
        p = run([tool("kymat"), "-o", "p.o", "p.s"], tmp)
        if p.returncode or p.stderr:
            raise RuntimeError("kymat: %r" % p.stderr)
        start = "0x10000 + SIZEOF_HEADERS"
        for _ in range(4):
            with open(os.path.join(tmp, "p.ld"), "w") as f:
                f.write(script(sections, code_at, split, layout, start))
            gc = ["--gc-sections"] if layout["gc"] else []
            p = run([tool("vork")] + gc + ["-T", "p.ld", "-o", "p", "p.o"], tmp)
            room = re.fullmatch(rb".*vork: p: Not enough room for program headers "
                                rb"\(allocated \d+, need (\d+)\)\n.*", p.stderr, re.S)
            if p.returncode == 1 and room and not os.path.exists(os.path.join(tmp, "p")):
                start = "0x10000 + %d" % (52 + 32 * int(room.group(1)))
                continue
            break
        if p.returncode or p.stderr:
            raise RuntimeError("vork: status %d, %r" % (p.returncode, p.stderr))
        names = {s.name for s in sections}
        linked = Elf(os.path.join(tmp, "p"))
        for s in sections:
            if s.gone:
                h = linked.sections.get(s.name)
                s.data = bytes([s.gone[0]]) * (h[5] if h else 0)
        check_program(os.path.join(tmp, "p"), sections, names, tmp, ran)
        # Copies leaving out the first, a middle and the last section of
        # each segment.
        e = Elf(os.path.join(tmp, "p"))
        left_out = []
        for seg in segment_sections(e, names):
            for pick in {0, len(seg) // 2, len(seg) - 1} if seg else ():
                left_out.append(seg[pick])
        r = random.Random(seed)
        for n, name in enumerate(sorted(set(left_out))):
            copy = "c%d" % n
            if r.random() < 0.5:
                argv = [tool("transel"), "-R", name, "p", copy]
            else:
                argv = [tool("strip"), "-R", name, "-o", copy, "p"]
            p = run(argv, tmp)
            warned = re.fullmatch(rb"(.*: warning: Empty loadable segment detected, is this "
                                  rb"intentional \?\n\n)*", p.stderr)
            if p.returncode or not warned:
                raise RuntimeError("%s: status %d, %r" % (" ".join(argv[:3]), p.returncode,
                                                          p.stderr))
            check_program(os.path.join(tmp, copy), sections, names - {name}, tmp, ran)
        # Gap fill and padding: every section still loads its bytes, and
        # no zero-initialised one is filled.
        last = max(e.sections[n][3] + len(s.data) for s in sections for n in [s.name]
                   if n in e.sections)
        fills = [["--gap-fill", hex(r.randint(0, 255))],
                 ["--pad-to", hex(last + 4 * r.randint(1, 64))],
                 ["--gap-fill", hex(r.randint(1, 255)), "--pad-to", hex(last + 4 * r.randint(1, 64))]]
        # Moves of a section: the copy is refused for the bytes it would
        # load, or loads each section's bytes at its new address (the code
        # still reads the old ones, so it is not run).
        moved = [s.name for s in sections] + [".text"]
        moves = [[r.choice(["--change-section-address", "--change-section-vma",
                            "--change-section-lma"]),
                  "%s%+#x" % (r.choice(moved), r.choice([-1, 1]) * 4 * r.randint(1, 0x400))]
                 for _ in range(3)]
        def load_addresses(extra):
            """Load addresses after a move: a vma move leaves the old one."""
            lmas = {n: h[3] for n, h in e.sections.items()}
            if extra in moves:
                m = re.fullmatch(r"(.*?)([+-]0x[0-9a-f]+)", extra[1])
                name, delta = m.group(1), int(m.group(2), 16)
                if extra[0] != "--change-section-vma" and name in lmas:
                    lmas[name] = (lmas[name] + delta) & 0xffffffff
            return lmas
        for n, extra in enumerate(fills + moves):
            copy = "m%d" % n
            p = run([tool("transel")] + extra + ["p", copy], tmp)
            made = os.path.exists(os.path.join(tmp, copy))
            if extra in moves and p.returncode == 1 and not made and REFUSED.fullmatch(p.stderr):
                continue
            warned = re.fullmatch(rb"(.*: warning: Empty loadable segment detected, is this "
                                  rb"intentional \?\n\n)*", p.stderr)
            if p.returncode or not warned:
                raise RuntimeError("transel %s: status %d, %r" % (" ".join(extra), p.returncode,
                                                                  p.stderr))
            check_program(os.path.join(tmp, copy), sections, names, tmp, ran,
                          runs=extra in fills, lmas=load_addresses(extra))
    except (RuntimeError, subprocess.TimeoutExpired) as err:
        kept = ""
        if args.keep:
            kept, tmp = "\n(files kept in %s)" % tmp, None
        return "seed %d: %s%s" % (seed, err, kept), ran
    finally:
        if tmp:
            shutil.rmtree(tmp)
    return None, ran


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--bin", required=True)
    ap.add_argument("--src")
    ap.add_argument("--build")
    ap.add_argument("--first", type=int, default=1)
    ap.add_argument("--count", type=int, default=40 if SCALE <= 1 else 12)
    ap.add_argument("--jobs", type=int, default=3)
    ap.add_argument("--keep", action="store_true", help="keep the files of a failing seed")
    args = ap.parse_args()
    failed = runs = programs = 0
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        for fault, ran in pool.map(lambda s: check(args, s),
                                   range(args.first, args.first + args.count)):
            runs += ran[0]
            programs += ran[1]
            if fault:
                failed += 1
                print("FAIL", fault)
    print("%d layouts, %d failed; of %d programs and copies %d ran under qemu-nios2" %
          (args.count, failed, programs, runs))
    # Automatic segments split by gaps take their offsets off their pages
    # (the file is not paged): only the loader model reads those.  Enough of
    # the rest must run for the property to say much.
    if 4 * runs < programs:
        print("too few programs ran under qemu-nios2")
        failed += 1
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
