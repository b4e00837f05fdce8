"""Outputs of 65,280 sections and more: the final link and -r write extended
section numbering (the counts in section 0, a .symtab_shndx table for the
symbols), and the kit's readers and the copier read it back.

The kit numbers sections skipping 0xff00-0xffff: file position n from 0xff00
on holds section number n + 256.  Each file is read here with that rule, by
a reader that shares no code with the kit, and compared with what peekel and
imgscope print."""
import argparse
import os
import re
import struct
import subprocess
import sys

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
# The example script gathers sections no rule names into one; --unique keeps
# each .dN an output section of its own.
SCRIPT = "'--unique=.d[0-9]*' -T {src}/examples/qemu-nios2.ld"
LINK = "vork --no-check-sections %s" % SCRIPT
N = 65300
BIN = argparse.ArgumentParser(add_help=False)
BIN.add_argument("--bin", default="")


def source(n, w_at):
    """A program of .text and n one-word "aw" sections .d0 ...: it exits with
    the local word v of the last section (40) plus the global w (2) of
    section .d<w_at>."""
    lines = ["\t.text\n\t.global _start\n_start:\tmovia r8, v\n\tldw r4, 0(r8)\n"
             "\tmovia r9, w\n\tldw r5, 0(r9)\n\tadd r4, r4, r5\n\tmovi r2, 93\n\ttrap\n"]
    for i in range(n):
        lines.append('\t.section .d%d,"aw"\n' % i)
        if i == n - 1:
            lines.append("v:\t.word 40\n")
        elif i == w_at:
            lines.append("\t.global w\nw:\t.word 2\n")
        else:
            lines.append("\t.word %d\n" % i)
    return "".join(lines)


def number(position):
    return position if position < 0xff00 else position + 256


class Elf:
    def __init__(self, path):
        self.data = d = open(path, "rb").read()
        (self.shoff,) = struct.unpack_from("<I", d, 32)
        self.shnum, self.shstrndx = struct.unpack_from("<HH", d, 48)
        self.sh = [self._shdr(0)]
        count = self.shnum or self.sh[0]["size"]
        self.sh += [self._shdr(i) for i in range(1, count)]
        names = self.at(self.sh[0]["link"] if self.shstrndx == 0xffff else self.shstrndx)
        for h in self.sh:
            h["nm"] = self._str(names, h["name"])

    def _shdr(self, i):
        keys = ("name", "type", "flags", "addr", "offset", "size", "link", "info", "align",
                "entsize")
        return dict(zip(keys, struct.unpack_from("<10I", self.data, self.shoff + 40 * i)))

    def at(self, n):
        """The header of section number n."""
        assert not 0xff00 <= n <= 0xffff, "reserved number %#x" % n
        return self.sh[n - 256 if n > 0xffff else n]

    def _str(self, h, off):
        start = h["offset"] + off
        return self.data[start:self.data.index(b"\0", start)].decode()

    def named(self, name):
        return [(number(i), h) for i, h in enumerate(self.sh) if h["nm"] == name]

    def contents(self, h):
        return self.data[h["offset"]:h["offset"] + h["size"]]

    def symbols(self):
        """(name, 16-bit field, section number, extended word) per symbol."""
        (_, st), = self.named(".symtab")
        shx = self.named(".symtab_shndx")
        words = self.contents(shx[0][1]) if shx else b""
        out = []
        for k in range(st["size"] // 16):
            name, _, _, info, _, field = struct.unpack_from("<IIIBBH", self.data,
                                                           st["offset"] + 16 * k)
            word = struct.unpack_from("<I", words, 4 * k)[0] if words else None
            index = word if field == 0xffff else field
            out.append((self._str(self.at(st["link"]), name) if name else "", info, field,
                        index, word))
        return out


def problem(what, got, wanted):
    """None when they agree; for lists the first difference, lists here being
    tens of thousands long."""
    if got == wanted:
        return None
    if isinstance(got, list) and isinstance(wanted, list):
        k = next((k for k, (a, b) in enumerate(zip(got, wanted)) if a != b),
                 min(len(got), len(wanted)))
        return "%s: %d entries, wanted %d; from entry %d: %r, wanted %r" % (
            what, len(got), len(wanted), k, got[k:k + 3], wanted[k:k + 3])
    return "%s: %r, wanted %r" % (what, got, wanted)


def first(*problems):
    return next((p for p in problems if p), None)


def numbering(e, relocatable, linked):
    """The escaped header fields, the index table and every symbol's section."""
    (ss, _), = e.named(".shstrtab")
    (st, sth), = e.named(".symtab")
    (sx, sxh), = e.named(".symtab_shndx")
    syms = e.symbols()
    by_name = {s[0]: s for s in syms if s[0]}
    sections = [s for s in syms if s[1] & 0xf == 3]
    wrong = [s for s in syms if (s[2] == 0xffff) != (s[3] > 0xffff) or
             (s[2] != 0xffff and s[4] != 0)]
    return first(
        problem("e_shnum, e_shstrndx", (e.shnum, e.shstrndx), (0, 0xffff)),
        problem("section 0's size and link", (e.sh[0]["size"], e.sh[0]["link"]),
                (len(e.sh), ss)),
        problem(".symtab_shndx type, link, entsize, size",
                (sxh["type"], sxh["link"], sxh["entsize"], sxh["size"]),
                (18, st, 4, 4 * len(syms))),
        problem(".symtab's link", e.at(sth["link"])["nm"], ".strtab"),
        problem("symbols whose field and word disagree", wrong[:3], []),
        # The linker gives every section number a symbol, the object writer
        # each section of the object's own.
        problem("section symbols' sections", [e.at(s[3])["nm"] for s in sections],
                [h["nm"] for h in e.sh[1:] if linked or h["type"] in (1, 8)]),
        problem("v's and w's sections", (e.at(by_name["v"][3])["nm"], e.at(by_name["w"][3])["nm"]),
                (".d%d" % (N - 1), ".d65280")),
        relocatable and relocations_named(e, syms))


def relocations_named(e, syms):
    (_, rh), = e.named(".rela.text")
    targets = []
    for k in range(rh["size"] // 12):
        _, info, _ = struct.unpack_from("<IIi", e.data, rh["offset"] + 12 * k)
        s = syms[info >> 8]
        targets.append(s[0] or e.at(s[3])["nm"])
    return problem(".rela.text's symbols", targets, RELOCATED)


RELOCATED = [".d%d" % (N - 1)] * 2 + ["w"] * 2  # v's section and w, each twice


def kit_reads(path, e, relocatable):
    """peekel -h, imgscope -S and imgscope -s (and for an object peekel -r and
    imgscope -r) see what the file holds."""
    def out(*argv):
        r = subprocess.run([os.path.join(BIN.parse_known_args()[0].bin, argv[0])] + list(argv[1:]),
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True)
        return r.stdout, (r.returncode, r.stderr)
    kept = {1, 8}  # the types peekel shows as sections here: PROGBITS, NOBITS
    peekel, ps = out("peekel", "-h", path)
    headers, hs = out("imgscope", "-S", "-W", path)
    table, ts = out("imgscope", "-s", "-W", path)
    shown = re.findall(r"^ *\d+ (\S+) +[0-9a-f]{8} ", peekel, re.M)
    listed = [(int(n), name) for n, name in re.findall(r"^  \[ *(\d+)\] (\S*)", headers, re.M)]
    ndx = re.findall(r"^ *\d+: [0-9a-f]{8} +\d+ \w+ +\w+ +\w+ +(\S+)", table, re.M)
    syms = e.symbols()
    relocs = []
    if relocatable:
        pr, prs = out("peekel", "-r", path)
        ir, irs = out("imgscope", "-r", path)
        relocs = [problem("status and errors of -r", (prs, irs), ((0, ""),) * 2),
                  problem("peekel -r symbols", re.findall(r"^0000\w+ R_NIOS2_\w+ +(\S+)", pr, re.M),
                          RELOCATED),
                  problem("imgscope -r symbols", re.findall(r"R_NIOS2_\w+ +\w+ +(.+?) \+", ir),
                          RELOCATED)]
    return first(
        *relocs,
        problem("status and errors", (ps, hs, ts), ((0, ""),) * 3),
        problem("peekel -h sections", shown, [h["nm"] for h in e.sh if h["type"] in kept]),
        problem("imgscope -S numbers and names", listed[1:],
                [(number(i), h["nm"]) for i, h in enumerate(e.sh) if i]),
        problem("imgscope -s sections", ndx,
                [{0: "UND", 0xfff1: "ABS"}.get(s[3], str(s[3])) for s in syms]))


def reads_back(path, relocatable=False, linked=True):
    def check(tmp):
        full = os.path.join(tmp, path)
        if not os.path.exists(full):
            return "%s was not written" % path
        e = Elf(full)
        return first(numbering(e, relocatable, linked), kit_reads(full, e, relocatable))
    return check


def run(name, commands, n=N, w_at=65280, **kw):
    def setup(tmp):
        with open(os.path.join(tmp, "big.s"), "w") as f:
            f.write(source(n, w_at))
    return Case(name, ["sh", "-c", "kymat -o big.o big.s && " + commands], env=ENV,
                setup=setup, timeout=300, **kw)


def view(e):
    """What a copy must keep: each section's name, type, flags, address and
    contents, each symbol with its section's name, each relocation."""
    sections = [(h["nm"], h["type"], h["flags"], h["addr"], h["size"],
                 e.contents(h) if h["type"] not in (0, 2, 3, 4, 8, 18) else b"")
                for h in e.sh]
    syms = [(name, info, e.at(index)["nm"] if 0 < index < 0xff00 or index > 0xffff else index)
            for name, info, _, index, _ in e.symbols()]
    (_, rh), = e.named(".rela.text")
    return sections, syms, e.contents(rh)


def copied_from(original, copy):
    def check(tmp):
        (s1, y1, r1), (s2, y2, r2) = (view(Elf(os.path.join(tmp, f))) for f in (original, copy))
        return first(problem("sections", s2, s1), problem("symbols", y2, y1),
                     problem(".rela.text", r2, r1), reads_back(copy, relocatable=True)(tmp))
    return check


def stripped(tmp):
    e = Elf(os.path.join(tmp, "p"))
    return first(problem("e_shnum, section 0's size", (e.shnum, e.sh[0]["size"]), (0, len(e.sh))),
                 problem("symbol tables", [h["nm"] for h in e.sh if h["type"] in (2, 18)], []))


def boundary(tmp):
    e = Elf(os.path.join(tmp, "p"))
    return problem("the last four sections", [(number(i), h["nm"]) for i, h in
                                              list(enumerate(e.sh))[-4:]],
                   [(0xfefd, ".shstrtab"), (0xfefe, ".symtab"), (0xfeff, ".symtab_shndx"),
                    (0x10000, ".strtab")])


def named_symbols(e):
    """Each symbol with the name of the header its section number names."""
    return [(name, info, e.at(index)["nm"] if 0 < index < 0xff00 or index > 0xffff else index)
            for name, info, _, index, _ in e.symbols()]


def cut_down(original, copy, relocatable=False):
    """A copy of fewer than 0xff00 headers: plain counts, no index table, and
    every symbol the original kept names the same header (the one of the
    index table, which the copy lacks, becomes absolute)."""
    def check(tmp):
        o, c = (Elf(os.path.join(tmp, f)) for f in (original, copy))
        kept = {h["nm"] for h in c.sh}
        wanted = [(name, info, 0xfff1 if where == ".symtab_shndx" else where)
                  for name, info, where in named_symbols(o)
                  if not isinstance(where, str) or where in kept or where == ".symtab_shndx"]
        return first(problem("e_shnum, section 0's size", (c.shnum, c.sh[0]["size"]),
                             (len(c.sh), 0)),
                     problem("index table", c.named(".symtab_shndx"), []),
                     problem("symbols", named_symbols(c), wanted),
                     kit_reads(os.path.join(tmp, copy), c, relocatable))
    return check


# Thirty unreferenced sections fewer bring either file below 0xff00 headers.
DROP = " ".join("-R .d%d" % i for i in range(1, 31))

SYMDEX = "00000000 T _start\n0003fc4c d v\n0003fc00 D w\n"

cases = [
    run("kymat's object of 65,300 sections: peekel and imgscope read every section and symbol",
        "true", check=reads_back("big.o", relocatable=True, linked=False)),
    run("the final link of 65,300 sections runs and reads back",
        "%s -o p big.o && qemu-nios2 ./p" % LINK, status=42, check=reads_back("p")),
    # The relink checks the addresses of its 65,300 sections: none overlap.
    run("-r of 65,300 sections keeps every symbol; linked again it is the same program",
        "vork -r -o r.o big.o && symdex r.o && vork %s -o p2 r.o && %s -o p big.o && "
        "cmp p p2 && qemu-nios2 ./p2" % (SCRIPT, LINK), stdout=SYMDEX, status=42,
        check=reads_back("r.o", relocatable=True)),
    # The copier lays relocations out after the symbols, the linker before.
    run("transel copies the object of 65,300 sections byte for byte, its -r output whole",
        "vork -r -o r.o big.o && transel big.o c.o && transel r.o c2.o && cmp big.o c.o",
        check=copied_from("r.o", "c2.o")),
    run("a stripped final link of 65,300 sections: counts escaped, no symbol table",
        "vork -s --no-check-sections %s -o p big.o && qemu-nios2 ./p" % SCRIPT, status=42,
        check=stripped),
    run("transel -j .text of the final link of 65,300 sections: a copy of five headers",
        "%s -o p big.o && transel -j .text p pj" % LINK, check=cut_down("p", "pj")),
    run("transel -R of the final link down to fewer than 0xff00 headers still runs",
        "%s -o p big.o && transel %s p pr && qemu-nios2 ./pr" % (LINK, DROP), status=42,
        check=cut_down("p", "pr")),
    run("transel -R of the -r output down to fewer than 0xff00 headers links and runs",
        "vork -r -o r.o big.o && transel %s r.o rr.o && vork %s -o p rr.o && qemu-nios2 ./p"
        % (DROP, SCRIPT), status=42, check=cut_down("r.o", "rr.o", relocatable=True)),
    # .head, .text, .data, .bss and 65,272 more: .symtab is 0xfefe, the first
    # number that leaves no room below 0xff00 for the index table and .strtab.
    run("the first count that needs .symtab_shndx: 0xfeff, then .strtab at 0x10000",
        "%s -o p big.o && qemu-nios2 ./p" % LINK, n=65272, w_at=65000, status=42,
        check=boundary),
]


if __name__ == "__main__":
    run_table(cases)
