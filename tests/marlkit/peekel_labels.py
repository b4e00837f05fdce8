"""peekel -d --prefix-addresses on random objects against a model of the
label rules: the symbol that names each instruction's address (only
symbols of the section being shown) and each branch or call target, or the
section with the distance when none does.

The objects have several sections, some at the same addresses, and symbols
of every kind the order knows (functions, objects, locals, names with dots,
file-like names, compiler markers), many of them sharing an address.  The
model walks the sorted labels one by one; peekel searches them.  Fixed seed.

usage: peekel_labels.py --bin DIR"""
import functools
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

from elfbuild import Elf
import peekel_fixtures as fx

BIN = os.path.abspath(sys.argv[sys.argv.index("--bin") + 1])
SEED = 7301
OBJECTS = 300
NAMES = ["a", "b", "_c", "d.o", ".L1", "gcc2_compiled.", "x", "main", "y.a", "z"]
STT_OBJECT, STT_FUNC = 1, 2


class Section:
    def __init__(self, name, vma, size, code):
        self.name, self.vma, self.size, self.code = name, vma, size, code


class Label:
    def __init__(self, name, sec, value, type, bind):
        self.name, self.sec, self.value, self.type, self.bind = name, sec, value, type, bind
        self.addr = sec.vma + value


def label_order(sections):
    def key(s):
        marker = "gnu_compiled" in s.name or "gcc2_compiled" in s.name
        file_like = len(s.name) >= 2 and s.name[-2:] in (".o", ".a")
        return (s.addr, sections.index(s.sec), marker, file_like, s.type != STT_FUNC, s.bind == 0,
                s.bind != 1, s.name.startswith("."), s.name.encode())
    return key


def find(labels, address, sec, require, has_reloc):
    """The index of the label that names address while sec is shown, or None."""
    lo, hi = 0, len(labels)
    while lo + 1 < hi:
        mid = (lo + hi) // 2
        if labels[mid].addr > address:
            hi = mid
        elif labels[mid].addr < address:
            lo = mid
        else:
            lo = mid
            break
    here = lo
    while here > 0 and labels[here].addr == labels[here - 1].addr:
        here -= 1
    inside = sec.vma <= address < sec.vma + sec.size
    if labels[here].sec is not sec and (require or (has_reloc and inside)):
        last = here
        while last + 1 < len(labels) and labels[last + 1].addr == labels[here].addr:
            last += 1
        start = None
        for i in range(last, -1, -1):
            if labels[i].sec is sec and (i == 0 or labels[i - 1].sec is not sec
                                          or labels[i - 1].addr != labels[i].addr):
                start = i
                break
        if start is not None:
            here = start
        else:
            here = next((k for k in range(here + 1, len(labels)) if labels[k].sec is sec), here)
        if labels[here].sec is not sec:
            return None
    return here


def distance(d):
    return "" if d == 0 else ("+0x%x" % d if d > 0 else "-0x%x" % -d)


def named(labels, address, sec, require, has_reloc):
    i = find(labels, address, sec, require, has_reloc)
    if i is None:
        return sec.name + distance(address - sec.vma)
    return labels[i].name + distance(address - labels[i].addr)


def make(rng):
    sections, e, code = [], Elf(), {}
    for k in range(rng.randrange(1, 6)):
        is_code = k == 0 or rng.random() < 0.7
        vma = rng.choice((0, 0, 0x20, 0x40, 4 * rng.randrange(64)))
        size = 4 * rng.randrange(1, 16)
        sec = Section(".text%d" % k if is_code else ".data%d" % k, vma, size, is_code)
        words = []
        for _ in range(size // 4):
            kind = rng.random()
            if kind < 0.4:
                words.append(fx.NOP)
            elif kind < 0.7:
                words.append(((rng.randrange(-24, 24) * 4) & 0xFFFF) << 6 | 0x06)  # br
            else:
                words.append(rng.randrange(80) << 6)  # call
        sec.index = e.add_section(sec.name, type=1, flags=6 if is_code else 3, addr=vma, align=4,
                                  data=fx.words(*words))
        sections.append(sec)
    labels = []
    for _ in range(rng.randrange(1, 24)):
        sec = rng.choice(sections)
        value = rng.choice((0, 0, 4 * rng.randrange(sec.size // 4 + 2)))
        labels.append(Label(rng.choice(NAMES), sec, value, rng.choice((0, STT_OBJECT, STT_FUNC)),
                            rng.choice((0, 1))))
    for s in sorted(labels, key=lambda s: s.bind):  # locals first
        e.add_symbol(s.name, value=s.value, bind=s.bind, type=s.type, section=s.sec.index)
    has_reloc = rng.random() < 0.5  # a file with relocations prefers the shown section's labels
    if has_reloc:
        e.add_rela(sections[0].name, offset=0, sym=1, type=fx.R_NIOS2_CALL26)
    labels.sort(key=label_order(sections))
    return e.build(), sections, labels, has_reloc


LINE = re.compile(r"^([0-9a-f]{8}) (?:<([^>]*)> )?(.*)$")
TARGET = re.compile(r"\t([0-9a-f]{8})(?: <([^>]*)>)?$")


def check(text, sections, labels, has_reloc):
    """Differences between peekel's output and the model, as text."""
    problems, sec = [], None
    by_name = {s.name: s for s in sections}
    for line in text.split("\n"):
        if line.startswith("Disassembly of section "):
            sec = by_name[line[len("Disassembly of section "):-1]]
            continue
        m = LINE.match(line)
        if not m or sec is None:
            continue
        address = int(m.group(1), 16)
        want = named(labels, address, sec, True, has_reloc)
        if m.group(2) != want:
            problems.append("%s in %s: %r, model %r" % (m.group(1), sec.name, m.group(2), want))
        if not m.group(3).startswith(("br\t", "call\t")):
            continue  # data, or an instruction without an address
        for t in TARGET.finditer(m.group(3)):
            want = named(labels, int(t.group(1), 16), sec, False, has_reloc)
            if t.group(2) != want:
                problems.append("target %s in %s: %r, model %r" % (t.group(1), sec.name, t.group(2), want))
    return problems


def main():
    rng = random.Random(SEED)
    tmp = tempfile.mkdtemp(prefix="peekel labels ")
    failures = 0
    try:
        path = os.path.join(tmp, "r.o")
        for k in range(OBJECTS):
            data, sections, labels, has_reloc = make(rng)
            with open(path, "wb") as f:
                f.write(data)
            run = subprocess.run([os.path.join(BIN, "peekel"), "-d", "--prefix-addresses", "r.o"],
                                 cwd=tmp, capture_output=True, text=True)
            lines = [l for l in run.stdout.split("\n") if LINE.match(l)]
            problems = [] if run.returncode == 0 and not run.stderr else [
                "status %d, stderr %r" % (run.returncode, run.stderr)]
            shown = [l[len("Disassembly of section "):-1] for l in run.stdout.split("\n")
                     if l.startswith("Disassembly of section ")]
            if shown != [s.name for s in sections if s.code] or not lines:
                problems.append("sections shown: %r" % shown)
            problems += check(run.stdout, sections, labels, has_reloc)
            if problems:
                failures += 1
                print("object %d: %s\n%s" % (k, "\n".join(problems[:5]), run.stdout))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d of %d objects differ from the model" % (failures, OBJECTS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
