"""vork linking kymat's objects end to end: the programs run under qemu-nios2,
outputs are read back from the ELF file."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "flatgen"))

from kite2e import Case, run_table  # noqa: E402
from flatread import Exe, read_flat, words_of  # noqa: E402

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
HELLO = "hello, world\nhello, world\n"

MAIN_S = """\t.global\t_start
\t.global\tgreeting
\t.text
_start:\tcall\tprint
\tmovia\tr8, fptr
\tldw\tr8, 0(r8)
\tcallr\tr8
\tmovia\tr8, status
\tldw\tr4, 0(r8)
\tmovi\tr2, 93
\ttrap
\t.data
greeting: .ascii "hello, world\\n"
\t.byte\t0, 0, 0
fptr:\t.long\tprint
status:\t.long\t7
"""

LIB_S = """\t.global\tprint
\t.text
print:\tmovia\tr5, greeting
\tmovia\tr6, msglen
\tldw\tr6, 0(r6)
\tmovi\tr4, 1
\tmovi\tr2, 64
\ttrap
\tret
\t.data
msglen:\t.long\t13
"""

SOURCES = {
    "main": MAIN_S,
    "lib": LIB_S,
    "other": "\t.global unused_fn\n\t.text\nunused_fn:\tnop\n",
    "n": "\t.global _start\n_start:\tnop\n\tnop\n\tnop\n\tnop\n",
    "d": "\t.text\n\tnop\n\tnop\n\tnop\n\tnop\n\t.data\n\t.long 1, 2\n",
    "u": "\t.global _start\n_start:\n" + "\tcall foo\n" * 7,
    "o": "\t.global _start\n_start:\n" + "\taddi r2, r0, big\n" * 12,
    "my": '\t.section .mydata,"aw"\n\t.long 1\n',
    "c": "\t.comm buf, 64\n",
    "x": "\t.global _start\n_start:\tmovia r8, d\n\tldw r4, 0(r8)\n",
    "y": "\t.data\n\t.global d\nd:\t.long 5\n",
    "m": "\t.global _start\n_start:\tcall fa\n",
    "a": "\t.global fa\nfa:\tcall fb\n",
    "a2": "\t.global fa2\nfa2:\tnop\n",
    "b": "\t.global fb\nfb:\tcall fa2\n",
    "w": "\t.global _start\n\t.global print\n\t.global __wrap_print\n"
         "_start:\tnop\nprint:\tnop\n__wrap_print:\tnop\n",
    "gc": '\t.section .text.unused,"ax"\n\t.global unused_fn\nunused_fn:\tnop\n\tnop\n',
    "s1": "\t.global g1\ng1:\tcall ext1\n",
    "s2": "\t.global g2\ng2:\tcall ext2\n",
    "s3": "\t.global g3\ng3:\tcall ext3\n",
    "ms1": '\t.section .rodata.str1.1,"aMS",@progbits,1\n\t.asciz "abc"\n',
    "ms2": '\t.section .rodata.str1.1,"aMS",@progbits,1\ns:\t.asciz "bc"\n\t.data\n\t.long s\n',
    "bp": "\t.global _start\n_start:\tmovia r5, _binary_blob_bin_start\n"
          "\tmovia r6, _binary_blob_bin_size\n\tmovi r4, 1\n\tmovi r2, 64\n\ttrap\n"
          "\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\n",
    "dm": "\t.global _ZN3foo3bazEi\n\t.global _start\n_start:\tnop\n"
          "_ZN3foo3bazEi:\tcall bar__3foo\n\tcall _ZN3foo3barEv\n",
    # Kept relocations against section symbols of a second and third object,
    # whose sections land after those of the first.
    "q1": "\t.global _start\n_start:\tcall f2\n\tmovia r5, d1\n\t.data\nd1:\t.long 1, 2, 3\n"
          '\t.section .sdata,"aw"\n\t.long 4\n',
    "q2": "\t.global f2\n\tnop\nf2:\tmovia r6, d2\n\tmovhi r7, %hi(d2)\n"
          "\taddi r7, r0, %lo(d2)\n\taddi r8, r0, d2\n\tandi r8, r8, d2\n\tcall t2\n"
          "\tldw r9, %gprel(g2)(gp)\n\tbr o2\n\tbeq r2, r3, o2\nt2:\tret\n"
          '\t.section .text.b,"ax"\n\tnop\no2:\tret\n'
          "\t.data\n\t.long 0\nd2:\t.long 13\n\t.long d2\n\t.short d2\n\t.byte d2\n"
          '\t.section .sdata,"aw"\n\t.long 0\ng2:\t.long 5\n',
    "q3": "\t.global f3\n\tnop\nf3:\tcall t3\n\tbr t3b\n\tbeq r2, r3, t3b\n\tret\n"
          '\t.section .text.c,"ax"\n\tnop\nt3:\tret\nt3b:\tret\n',
    "wf": '\t.global foo\nfoo:\tret\n\t.section .gnu.warning.foo\n\t.ascii "foo is deprecated"\n',
    "wu": "\t.global _start\n_start:\tnop\n\tcall foo\n",
    "wd": "\t.global _start\n_start:\tnop\n\t.data\n\t.long 0\n\t.long foo\n",
    "wn": "\t.global _start\n_start:\tnop\n\t.global foo\n",
    "st1": '\t.stabs "h.h",130,0,0,0\n\t.stabs "x:t(1,2)=(1,3)",128,0,0,0\n\t.stabn 162,0,0,0\n',
    "st2": '\t.stabs "h.h",130,0,0,0\n\t.stabs "x:t(3,2)=(3,3)",128,0,0,0\n\t.stabn 162,0,0,0\n',
    # Locals named as the globals of another object, before and after it.
    "sn1": "\t.global _start\n_start:\tcall foo\nfoo:\tret\n",
    "sn2": "\t.global foo\nfoo:\tret\n\t.global bar\nbar:\tret\n",
    "sn3": "bar:\tnop\n",
    # A GP-relative load in a link without _gp, then a call; and a second
    # load in another section.
    "gk": "\t.global _start\n_start:\tldw r2, %gprel(a)(gp)\n\tcall f\nf:\tret\n"
          "\t.data\na:\t.long 1\n",
    "gk2": "\t.global _start\n_start:\tldw r2, %gprel(a)(gp)\n"
           '\t.section .text2,"ax"\n\tldw r3, %gprel(a)(gp)\n\t.data\na:\t.long 1\n',
    # Two copies of one COMDAT group: code, its relocations and data.
    "cg1": '\t.section .tf,"axG",@progbits,fgrp,comdat\n\t.global f\nf:\tmovia r3, fd\n'
           '\tmovi r2, 1\n\tret\n\t.section .df,"awG",@progbits,fgrp,comdat\n'
           "\t.global fd\nfd:\t.long 11\n\t.text\n\t.global g1\ng1:\tcall f\n",
    "cg2": '\t.section .tf,"axG",@progbits,fgrp,comdat\n\t.global f\nf:\tmovia r3, fd\n'
           '\tmovi r2, 2\n\tret\n\t.section .df,"awG",@progbits,fgrp,comdat\n'
           "\t.global fd\nfd:\t.long 22\n\t.text\n\t.global g2\ng2:\tcall f\n",
    # A symbol in a thread-local section: the Nios II linker has no TLS block.
    "tls": '\t.global _start\n_start:\tnop\n\t.section .tdata,"awT",@progbits\ntd:\t.word 5\n',
    # Copies its .rom section from its load address to its run address,
    # prints it from there and exits 0.
    "rom": "\t.global _start\n_start:\tmovia r8, rom_load\n\tmovia r9, rom_run\n"
           "\tmovia r10, rom_end\nloop:\tldw r11, 0(r8)\n\tstw r11, 0(r9)\n\taddi r8, r8, 4\n"
           "\taddi r9, r9, 4\n\tbltu r9, r10, loop\n\tmovi r4, 1\n\tmovia r5, rom_run\n"
           "\tmovia r6, rom_size\n\tmovi r2, 64\n\ttrap\n\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\n"
           '\t.section .rom,"aw"\n\t.ascii "copied from rom\\n"\n',
    "cgs": "\t.global _start\n_start:\tcall f\n\tmov r16, r2\n\tmovia r8, fd\n\tldw r4, 0(r8)\n"
           "\tadd r4, r4, r16\n\tmovi r2, 93\n\ttrap\n",
}


def setup(objs, files):
    def do(d):
        for o in objs:
            src = SOURCES[o.split("@")[0]]
            with open(os.path.join(d, o.split("@")[0] + ".s"), "w") as fh:
                fh.write(src)
        for name, content in files.items():
            mode = "wb" if isinstance(content, bytes) else "w"
            with open(os.path.join(d, name), mode) as fh:
                fh.write(content)
        with open(os.path.join(d, "assemble.sh"), "w") as fh:
            for o in objs:
                base = o.split("@")[0]
                fh.write("kymat -o %s.o %s.s || exit 99\n" % (base, base))
    return do


def run(name, commands, stdout="", stderr="", status=0, objs=(), files=None, check=None):
    script = "sh assemble.sh && " + commands
    return Case(name, ["sh", "-c", script], env=ENV, setup=setup(objs, files or {}),
                stdout=stdout, stderr=stderr, status=status, check=check)


# ---------------------------------------------------------------------------
# Reading the ELF output back.

class ElfFile:
    def __init__(self, path):
        self.data = open(path, "rb").read()
        d = self.data
        (self.entry, self.phoff, self.shoff, _, _, self.phentsize, self.phnum,
         self.shentsize, self.shnum, self.shstrndx) = struct.unpack_from("<IIIIHHHHHH", d, 24)
        self.sections = []
        for i in range(self.shnum):
            f = struct.unpack_from("<IIIIIIIIII", d, self.shoff + i * 40)
            self.sections.append(f)
        strtab = self.sections[self.shstrndx]
        self.names = [self._str(strtab, s[0]) for s in self.sections]
        self.phdrs = [struct.unpack_from("<IIIIIIII", d, self.phoff + i * 32)
                      for i in range(self.phnum)]

    def _str(self, sec, off):
        start = sec[4] + off
        return self.data[start:self.data.index(b"\0", start)].decode()

    def section(self, name):
        i = self.names.index(name)
        return self.sections[i]

    def contents(self, name):
        s = self.section(name)
        return self.data[s[4]:s[4] + s[5]]

    def symbols(self):
        out = {}
        for i, s in enumerate(self.sections):
            if s[1] != 2:
                continue
            strs = self.sections[s[6]]
            for k in range(s[5] // 16):
                n, value, size, info, other, shndx = struct.unpack_from(
                    "<IIIBBH", self.data, s[4] + k * 16)
                out[self._str(strs, n)] = (value, size, shndx)
        return out


def elf_check(path, fn):
    def check(tmp):
        full = os.path.join(tmp, path)
        if not os.path.exists(full):
            return "%s was not written" % path
        return fn(ElfFile(full))
    return check


def expect(pairs):
    """An error text for the first (actual, wanted, what) that differs."""
    for actual, wanted, what in pairs:
        if actual != wanted:
            return "%s: %r, wanted %r" % (what, actual, wanted)
    return None


def check_run(tmp_prog):
    return "qemu-nios2 ./%s" % tmp_prog


def absent(*names):
    def check(tmp):
        for n in names:
            if os.path.exists(os.path.join(tmp, n)):
                return "%s exists" % n
        return None
    return check


RUN = "-N -Ttext 0x10054"


def default_layout(e):
    syms = e.symbols()
    return expect([(e.entry, 0, "e_entry"), (e.section(".text")[3], 0, ".text address"),
                   (syms["print"][0], 0x28, "print"), (e.section(".data")[3], 0x4c, ".data")])


def runnable(e):
    p = e.phdrs
    return expect([(e.entry, 0x10054, "e_entry"), (len(p), 1, "program headers"),
                   ((p[0][0], p[0][1], p[0][2], p[0][6]), (1, 0x54, 0x10054, 7), "PT_LOAD")])


def symbol_list(e):
    """The symbol table's entries in order: (value, shndx)."""
    s = next(s for s in e.sections if s[1] == 2)
    return [struct.unpack_from("<IIIBBH", e.data, s[4] + k * 16)[1::4]
            for k in range(s[5] // 16)]


def relocations(e):
    """(kind, place, file offset, symbol index, addend) of every RELA entry."""
    out = []
    for s in e.sections:
        if s[1] != 4:
            continue
        target = e.sections[s[7]]
        for k in range(s[5] // 12):
            off, info, addend = struct.unpack_from("<IIi", e.data, s[4] + k * 12)
            out.append((info & 0xff, off, target[4] + off - target[3], info >> 8, addend))
    return out


def group_kept(e):
    """The one COMDAT group names the file's own member sections, each flagged
    as a member."""
    groups = [i for i, s in enumerate(e.sections) if s[1] == 17]
    if len(groups) != 1:
        return "groups: %r" % groups
    g = e.sections[groups[0]]
    words = list(struct.unpack_from("<%dI" % (g[5] // 4), e.data, g[4]))
    flagged = sorted(i for i, s in enumerate(e.sections) if s[2] & 0x200)
    members = sorted(words[1:])
    related = sorted(i for i, s in enumerate(e.sections) if e.names[i] in (".tf", ".df"))
    return expect([(words[0], 1, "group flag word"), (members, flagged, "SHF_GROUP sections"),
                   (members, related, "member sections"),
                   (sorted(e.names[i] for i in members),
                    [".df", ".tf"], "member names")])


def imm16(word):
    return (word >> 6) & 0xffff


# The field each kept kind was written into, read back, and what it must
# hold for the value V at the place P.
FIELDS = {
    1: (lambda d, o: imm16(d(o, 4)), lambda v, p, gp: v & 0xffff),        # S16
    2: (lambda d, o: imm16(d(o, 4)), lambda v, p, gp: v & 0xffff),        # U16
    3: (lambda d, o: imm16(d(o, 4)), lambda v, p, gp: (v - p - 4) & 0xffff),  # PCREL16
    4: (lambda d, o: d(o, 4) >> 6, lambda v, p, gp: (v >> 2) & 0x3ffffff),  # CALL26
    9: (lambda d, o: imm16(d(o, 4)), lambda v, p, gp: (v >> 16) & 0xffff),  # HI16
    10: (lambda d, o: imm16(d(o, 4)), lambda v, p, gp: v & 0xffff),       # LO16
    11: (lambda d, o: imm16(d(o, 4)),
         lambda v, p, gp: ((v >> 16) + ((v >> 15) & 1)) & 0xffff),        # HIADJ16
    12: (lambda d, o: d(o, 4), lambda v, p, gp: v & 0xffffffff),          # 32
    13: (lambda d, o: d(o, 2), lambda v, p, gp: v & 0xffff),              # 16
    14: (lambda d, o: d(o, 1), lambda v, p, gp: v & 0xff),                # 8
    15: (lambda d, o: imm16(d(o, 4)), lambda v, p, gp: (v - gp) & 0xffff),  # GPREL
}
for kind in (18, 19, 20):  # UJMP, CJMP, CALLR: a high and a low half
    FIELDS[kind] = (lambda d, o: (imm16(d(o, 4)), imm16(d(o + 4, 4))),
                    lambda v, p, gp: ((v >> 16) & 0xffff, v & 0xffff))
FIELDS[21] = (lambda d, o: None, lambda v, p, gp: None)  # ALIGN: no field is written


def kept_values_match(e):
    def read(off, size):
        return int.from_bytes(e.data[off:off + size], "little")
    syms = symbol_list(e)
    gp = e.symbols()["_gp"][0]
    relocs = relocations(e)
    for kind, place, off, index, addend in relocs:
        field, wanted = FIELDS[kind]
        value = syms[index][0] + addend
        if field(read, off) != wanted(value, place, gp):
            return "kind %d at 0x%x: the link wrote %r, the kept relocation gives %r" % (
                kind, place, field(read, off), wanted(value, place, gp))
    kinds = sorted({r[0] for r in relocs})
    return expect([(kinds, sorted(FIELDS), "kinds kept")])


def flat_words_match(tmp):
    """Each word flatgen relocated (a HI/LO pair covers two) holds what the
    link wrote at that address."""
    exe = Exe(os.path.join(tmp, "p.elf"))
    with open(os.path.join(tmp, "p.bflt"), "rb") as fh:
        h, body = read_flat(fh.read())
    image = exe.memory_image()
    words = words_of(body, h)
    if len(words) < 5:
        return "only %d relocated words" % len(words)
    for w in words:
        at, size = w & 0x0fffffff, 8 if w & 0x30000000 else 4
        if body[at:at + size] != image[at:at + size]:
            return "word at 0x%x: flat %s, linked %s" % (at, body[at:at + size].hex(),
                                                         image[at:at + size].hex())
    return None


def archive(name, members):
    """Shell text that writes an archive of the objects (a "/" index names
    each object's global symbols)."""
    return ("python3 {src}/tests/vork/vork_arfix.py --archive %s %s" % (name, " ".join(members)))


def text_size(size):
    return lambda e: expect([(e.section(".text")[5], size, ".text size")])


def start_words(words):
    return lambda e: expect([(struct.unpack_from("<3I", e.contents(".text")), words,
                              "words at _start")])


def names_stored_once(e):
    """Each name is in the string table once; local and global foo and bar
    share theirs."""
    symtab = e.section(".symtab")
    strtab = e.sections[symtab[6]]
    strings = e.data[strtab[4]:strtab[4] + strtab[5]].split(b"\0")[:-1]
    offsets = {}
    for k in range(symtab[5] // 16):
        name, _, _, info = struct.unpack_from("<IIIB", e.data, symtab[4] + k * 16)
        if name:
            offsets.setdefault(e._str(strtab, name), set()).add((info >> 4, name))
    return expect([
        (strings, [b"", b"foo", b"bar", b"_gp", b"_start", b"__bss_start", b"_edata", b"_end"],
         "strings"),
        (sorted(offsets["foo"]), [(0, 1), (1, 1)], "foo's bindings and offsets"),
        (sorted(offsets["bar"]), [(0, 5), (1, 5)], "bar's bindings and offsets")])


def pieces_loaded(e):
    names = sorted(n for n in e.names if n.startswith((".text", ".data")))
    load = [p for p in e.phdrs if p[0] == 1]
    outside = [n for n in names if not any(
        p[2] <= e.section(n)[3] and e.section(n)[3] + e.section(n)[5] <= p[2] + p[4] and
        e.section(n)[4] == p[1] + e.section(n)[3] - p[2] for p in load)]
    return expect([(names, [".data", ".data.0", ".text", ".text.0"], "pieces"),
                   (outside, [], "pieces no segment loads")])


# One segment: .rom runs at 0x20000 and loads after .text; the segment's
# memory reaches .bss, where the program copies it.
ROM_LD = """PHDRS { image PT_LOAD FILEHDR PHDRS FLAGS (7); }
SECTIONS
{
  . = 0x10000 + SIZEOF_HEADERS;
  .head : { LONG (0) } :image
  .text : { *(.text) }
  .rom 0x20000 : AT (ADDR (.text) + SIZEOF (.text)) { *(.rom) }
  rom_load = LOADADDR (.rom); rom_run = ADDR (.rom); rom_size = SIZEOF (.rom);
  rom_end = rom_run + rom_size;
  .bss 0x20000 : AT (0x20000) { *(.bss) . += 16; }
}
"""


def tab_contents(e):
    want = (b"\x34\x12\x00\x00" + b"\xff" * 8 + b"\xff\xff\xff\xff\x00\x00\x00\x00" +
            b"\x78\x56\x9a")
    return expect([(e.contents(".tab"), want, ".tab")])


cases = [
    run("a runnable -N link", "vork %s -o p main.o lib.o && %s" % (RUN, check_run("p")),
        stdout=HELLO, status=7, objs=["main", "lib"], check=elf_check("p", runnable)),
    run("a default link: .text at 0, .data after it", "vork -o p0 main.o lib.o",
        objs=["main", "lib"], check=elf_check("p0", default_layout)),
    run("-r output linked again runs",
        "vork -r -o both.o main.o lib.o && vork %s -o p both.o && qemu-nios2 ./p" % RUN,
        stdout=HELLO, status=7, objs=["main", "lib"]),
    run("COMDAT groups of two -r outputs still fold into one",
        "vork -r -o r1.o cg1.o && vork -r -o r2.o cg2.o && vork -e g1 -o p r1.o r2.o",
        objs=["cg1", "cg2"], check=elf_check("r1.o", group_kept)),
    run("a -r output's COMDAT group folds with a plain object's",
        "vork -r -o r1.o cg1.o && vork -e g1 -o p r1.o cg2.o && vork -e g1 -o q cg2.o r1.o",
        objs=["cg1", "cg2"], check=elf_check("r1.o", group_kept)),
    run("a -r output of a -r output keeps its COMDAT group",
        "vork -r -o r1.o cg1.o && vork -r -o rr.o r1.o && vork -e g1 -o p rr.o cg2.o",
        objs=["cg1", "cg2"], check=elf_check("rr.o", group_kept)),
    # The link's assertion leaves a program no one can trust: it fails and
    # an old program of the name stays as it was.
    run("a library assertion fails the link and keeps the old program",
        "echo old > p && vork -o p tls.o; echo status $?; cat p",
        stdout="status 1\nold\n", stderr="vork: XOF 2.15 assertion fail xof/elflink:157\n",
        objs=["tls"]),
    run("a program from two -r outputs with one COMDAT group runs its first copy",
        "vork -r -o r1.o cgs.o cg1.o && vork -r -o r2.o cg2.o && "
        "vork -T '{src}/examples/qemu-nios2.ld' -o p r1.o r2.o && qemu-nios2 ./p",
        status=12, objs=["cgs", "cg1", "cg2"]),
    run("an archive member is pulled in, -t names it",
        archive("libutil.a", ["other.o", "lib.o"]) +
        " && vork -t %s -o p main.o -L. -lutil && qemu-nios2 ./p" % RUN,
        stdout="vork: mode nios2elf\nmain.o\n(./libutil.a)lib.o\n" + HELLO, status=7,
        objs=["main", "lib", "other"],
        check=lambda tmp: "unused_fn linked" if b"unused_fn" in open(
            os.path.join(tmp, "p"), "rb").read() else None),
    run("a script named as an input adds its INPUT",
        "vork %s -o p main.o extra.ld && qemu-nios2 ./p" % RUN, stdout=HELLO, status=7,
        objs=["main", "lib"], files={"extra.ld": "INPUT(lib.o)\n"}),
    run("--gc-sections drops an unreferenced section",
        "vork %s --gc-sections -o p main.o lib.o gc.o && qemu-nios2 ./p" % RUN,
        stdout=HELLO, status=7, objs=["main", "lib", "gc"],
        check=elf_check("p", text_size(0x4c))),
    run("without --gc-sections the section stays",
        "vork %s -o p main.o lib.o gc.o" % RUN, objs=["main", "lib", "gc"],
        check=elf_check("p", text_size(0x54))),
    run("--relax turns a long call into call and nops",
        "kymat -relax-all -o mr.o main.s && vork %s --relax -o p mr.o lib.o && qemu-nios2 ./p"
        % RUN, stdout=HELLO, status=7, objs=["main", "lib"],
        check=elf_check("p", start_words((0x00100840, 0x0001883a, 0x0001883a)))),
    run("without --relax the long call stays",
        "kymat -relax-all -o mr.o main.s && vork %s -o p mr.o lib.o && qemu-nios2 ./p" % RUN,
        stdout=HELLO, status=7, objs=["main", "lib"],
        check=elf_check("p", start_words((0x00400074, 0x08402114, 0x083ee83a)))),
    run("undefined references fail the link and leave no output",
        "vork -o p main.o", status=1, objs=["main"], check=absent("p"),
        stderr="main.o(.text+0x0): In function `_start':\n: undefined reference to `print'\n"
               "main.o(.data+0x10): In function `fptr':\n: undefined reference to `print'\n"),
    run("undefined references leave an old output as it was",
        "printf 'old\\n' > p; vork -o p main.o; s=$?; cat p; exit $s", status=1,
        objs=["main"], stdout="old\n",
        stderr="main.o(.text+0x0): In function `_start':\n: undefined reference to `print'\n"
               "main.o(.data+0x10): In function `fptr':\n: undefined reference to `print'\n"),
    run("--noinhibit-exec keeps the output",
        "vork --noinhibit-exec -o p main.o && test -f p", objs=["main"],
        stderr="main.o(.text+0x0): In function `_start':\n: undefined reference to `print'\n"
               "main.o(.data+0x10): In function `fptr':\n: undefined reference to `print'\n"),
    # The failing relocation ends its section: the call after it is not
    # filled in.  gp 4 is recorded, so a later section's load is relocated
    # against it without a second report (a at 0x10: field 0xc).
    run("--noinhibit-exec: a GP-relative load without _gp leaves the rest of its section",
        "vork --noinhibit-exec -T gp.ld -o p gk.o", objs=["gk"],
        files={"gp.ld": "SECTIONS { .text 0x1000 : { *(.text) } .data 0x10000 : { *(.data) } }"},
        stderr="gk.o(.text+0x0): In function `_start':\n: global pointer relative relocation"
               " at address 0x00001000 when _gp not defined\n\n",
        check=elf_check("p", lambda e: expect([(struct.unpack_from("<2I", e.contents(".text")),
                                                (0xd0800017, 0x00000000), "ldw and call")]))),
    run("--noinhibit-exec: after a GP-relative load without _gp, later ones use gp 4",
        "vork --noinhibit-exec -T gp.ld -o p gk2.o", objs=["gk2"],
        files={"gp.ld": "SECTIONS { .text 0x1000 : { *(.text) } .text2 : { *(.text2) }"
                        " .data 0x10 : { *(.data) } }"},
        stderr="gk2.o(.text+0x0): In function `_start':\n: global pointer relative relocation"
               " at address 0x00001000 when _gp not defined\n\n",
        check=elf_check("p", lambda e: expect([(struct.unpack_from("<I", e.contents(".text2")),
                                                (0xd0c00317,), "ldw r3, 12(gp)")]))),
    run("five undefined references, then one line for the rest", "vork -o u u.o", status=1,
        objs=["u"],
        stderr="u.o(.text+0x0): In function `_start':\n: undefined reference to `foo'\n" +
               "".join("u.o(.text+0x%x): undefined reference to `foo'\n" % a
                       for a in (4, 8, 12, 16)) +
               "u.o(.text+0x14): more undefined references to `foo' follow\n"),
    run("libraries are searched once, in order",
        archive("liba.a", ["a.o", "a2.o"]) + " && " + archive("libb.a", ["b.o"]) +
        " && vork -o p m.o -L. -la -lb 2>&1 | grep -c \"undefined reference to .fa2'\"",
        stdout="1\n", objs=["m", "a", "a2", "b"]),
    run("a group is searched until nothing new is undefined",
        archive("liba.a", ["a.o", "a2.o"]) + " && " + archive("libb.a", ["b.o"]) +
        " && vork -o p m.o -L. '-(' -la -lb '-)'", objs=["m", "a", "a2", "b"]),
    run("an incompatible library is skipped",
        "mkdir a b && python3 {src}/tests/vork/vork_arfix.py --foreign a/libutil.a && " +
        archive("b/libutil.a", ["lib.o"]) + " && vork -o p main.o -L a -L b -lutil",
        objs=["main", "lib"],
        stderr="vork: skipping incompatible a/libutil.a when searching for -lutil\n"),
    run("a full region", "vork -T r.ld -o p n.o", status=1, objs=["n"], check=absent("p"),
        files={"r.ld": "MEMORY { ROM : ORIGIN = 0, LENGTH = 8 }\n"
                       "SECTIONS { .text : { *(.text) } > ROM }\n"},
        stderr="vork: region ROM is full (p section .text)\n"),
    run("overlapping sections", "vork -T o.ld -o p d.o", status=1, objs=["d"],
        files={"o.ld": "SECTIONS { .text 0x1000 : { *(.text) } .data 0x1008 : { *(.data) } }"},
        stderr="vork: section .data [00001008 -> 0000100f] overlaps section .text "
               "[00001000 -> 0000100f]\n"),
    run("the location counter may not move back",
        "vork -T b.ld -o p n.o 2>err; echo $?; tail -n 1 err | grep -o 'cannot move.*'",
        objs=["n"], files={"b.ld": "SECTIONS { .text 0x1000 : { . = 0x10; . = 8; } }"},
        stdout="1\ncannot move location counter backwards (from 00001010 to 00001008)\n",
        check=absent("p")),
    run("an orphan section goes after .bss", "vork -o p main.o lib.o my.o",
        objs=["main", "lib", "my"],
        check=elf_check("p", lambda e: expect([(e.names.index(".mydata"),
                                                 e.names.index(".bss") + 1, ".mydata")]))),
    run("-e with a number", "vork -e 0x1000 -o p main.o lib.o", objs=["main", "lib"],
        check=elf_check("p", lambda e: expect([(e.entry, 0x1000, "e_entry")]))),
    run("-e with an unknown name falls back to .text", "vork -e nosuch -o p main.o lib.o",
        objs=["main", "lib"],
        stderr="vork: warning: cannot find entry symbol nosuch; defaulting to 00000000\n"),
    run("--defsym defines an absolute symbol", "vork --defsym foo=0x1234 -o p main.o lib.o",
        objs=["main", "lib"],
        check=elf_check("p", lambda e: expect([(e.symbols()["foo"][0::2], (0x1234, 0xfff1),
                                                 "foo")]))),
    run("a common symbol is allocated in .bss", "vork -o p main.o lib.o c.o",
        objs=["main", "lib", "c"],
        check=elf_check("p", lambda e: expect([
            (e.symbols()["buf"][2], e.names.index(".bss"), "buf's section"),
            (e.section(".bss")[5], 64, ".bss size")]))),
    run("a common symbol stays common with -r", "vork -r -o p.o c.o", objs=["c"],
        check=elf_check("p.o", lambda e: expect([(e.symbols()["buf"][2], 0xfff2, "buf")]))),
    run("data statements", "vork -T t.ld -o p n.o", objs=["n"],
        files={"t.ld": "SECTIONS { .tab 0x2000 : { LONG(0x1234) SQUAD(-1) QUAD(-1) "
                       "SHORT(0x5678) BYTE(0x9a) } }"},
        check=elf_check("p", tab_contents)),
    run("assignments pad with the fill", "vork -T t.ld -o p n.o", objs=["n"],
        files={"t.ld": "SECTIONS { .pad 0x3000 : { BYTE(1) . = 0x10; BYTE(2) } = 0xaa }"},
        check=elf_check("p", lambda e: expect([(e.contents(".pad"),
                                                 b"\x01" + b"\xaa" * 15 + b"\x02", ".pad")]))),
    run("relocation overflows are cut short", "vork --defsym big=0x12345 -o p o.o",
        status=1, objs=["o"],
        stderr="o.o(.text+0x0): In function `_start':\n" +
               "".join("o.o(.text+0x%x): relocation truncated to fit: R_NIOS2_S16 big\n" % a
                       for a in range(0, 40, 4)).replace("o.o(.text+0x0)", "", 1) +
               "o.o(.text+0x28): additional relocation overflows omitted from the output\n"),
    run("--verbose reports every overflow",
        "vork --verbose --defsym big=0x12345 -o p o.o 2>err >discard.out; echo $?; "
        "grep -c truncated err; ! grep omitted err", stdout="1\n12\n", objs=["o"]),
    run("a multiple definition turns relaxation off",
        "cp lib.s lib2.s && kymat -o lib2.o lib2.s && vork --relax -o p main.o lib.o lib2.o",
        status=1, objs=["main", "lib"],
        stderr="lib2.o(.text+0x0): In function `print':\n: multiple definition of `print'\n"
               "lib.o(.text+0x0): first defined here\n"
               "vork: Disabling relaxation: it will not work with multiple definitions\n"),
    run("--cref prints the table", "vork --cref -o p main.o lib.o", objs=["main", "lib"],
        stdout="\nCross Reference Table\n\nSymbol" + " " * 44 + "File\n"
               "_start" + " " * 44 + "main.o\n"
               "greeting" + " " * 42 + "main.o\n" + " " * 50 + "lib.o\n"
               "print" + " " * 45 + "lib.o\n" + " " * 50 + "main.o\n"),
    run("NOCROSSREFS reports prohibited references", "vork -T nx.ld -o p x.o y.o",
        status=1, objs=["x", "y"],
        files={"nx.ld": "NOCROSSREFS(.text .data)\n"
                        "SECTIONS { .text 0x1000 : { *(.text) } .data : { *(.data) } }\n"},
        stderr="x.o(.text+0x0): In function `_start':\n"
               ": prohibited cross reference from .text to `d' in .data\n"
               "x.o(.text+0x4): prohibited cross reference from .text to `d' in .data\n"),
    run("NOCROSSREFS of other sections is silent", "vork -T nx.ld -o p x.o y.o",
        objs=["x", "y"],
        files={"nx.ld": "NOCROSSREFS(.text .bss)\n"
                        "SECTIONS { .text 0x1000 : { *(.text) } .data : { *(.data) } }\n"}),
    run("--force-exe-suffix writes an identical copy",
        "vork --force-exe-suffix -o p main.o lib.o && cmp p p.exe", objs=["main", "lib"]),
    run("an .EXE name makes no copy",
        "vork --force-exe-suffix -o p.EXE main.o lib.o && ls", objs=["main", "lib"],
        stdout="assemble.sh\nlib.o\nlib.s\nmain.o\nmain.s\np.EXE\n"),
    run("a failed copy fails the run and keeps the output",
        "mkdir p.exe && vork --force-exe-suffix -o p main.o lib.o; echo $?; test -f p",
        objs=["main", "lib"], stdout="1\n",
        stderr="vork: unable to open for destination of copy `p.exe'\n"),
    run("--split-by-reloc starts a new piece past the limit",
        "vork -r --split-by-reloc=2 -o sp.o s1.o s2.o s3.o", objs=["s1", "s2", "s3"],
        check=elf_check("sp.o", lambda e: expect([
            ([n for n in e.names if n.startswith(".text")], [".text", ".text.0"], "pieces"),
            (e.section(".text")[5], 8, ".text size"),
            (e.symbols()["g3"][2], e.names.index(".text.0"), "g3's section")]))),
    run("--split-by-file pieces join the header of their section and run",
        "vork -T '{src}/examples/qemu-nios2.ld' --split-by-file=16 -o p main.o lib.o && "
        "qemu-nios2 ./p", stdout=HELLO, status=7, objs=["main", "lib"],
        check=elf_check("p", pieces_loaded)),
    run("a section copied from its load address in its header to its run address runs",
        "vork -T rom.ld -o p rom.o && qemu-nios2 ./p", stdout="copied from rom\n",
        objs=["rom"], files={"rom.ld": ROM_LD}),
    run("a wrapped name in an expression is its wrapper",
        "vork --wrap print --defsym x=print -o p w.o", objs=["w"],
        check=elf_check("p", lambda e: expect([(e.symbols()["x"][0], 8, "x")]))),
    run("the output may not be an input", "cp lib.o keep.o && vork -o lib.o main.o lib.o; "
        "echo $?; cmp lib.o keep.o", objs=["main", "lib"], stdout="1\n",
        stderr="vork: lib.o: input file is also the output file\n"),
    run("equal strings of mergeable sections are stored once", "vork -o p n.o ms1.o ms2.o",
        objs=["n", "ms1", "ms2"],
        check=elf_check("p", lambda e: expect([
            (e.contents(".rodata"), b"abc\0", ".rodata"),
            (struct.unpack("<I", e.contents(".data"))[0], e.section(".rodata")[3] + 1,
             "the address of \"bc\"")]))),
    run("-b binary reads the files after it as raw data, -b again switches back",
        "vork %s -o p -b binary blob.bin -b elf32-littlenios2 bp.o && qemu-nios2 ./p" % RUN,
        stdout="blob: \x01 bytes\n", objs=["bp"], files={"blob.bin": b"blob: \x01 bytes\n"}),
    run("TARGET(binary) in an input script reaches its INPUT, the output stays ELF",
        "vork -o p main.o lib.o t.ld", objs=["main", "lib"],
        files={"blob.bin": bytes(range(64)), "t.ld": "TARGET(binary)\nINPUT(blob.bin)\n"},
        check=elf_check("p", lambda e: expect([
            (e.symbols()["_binary_blob_bin_size"][0], 64, "blob size"),
            (e.contents(".data")[0x1c:], bytes(range(64)), "blob bytes in .data")]))),
    run("-b binary takes a text file as data, not as a script",
        "vork -b binary -o p d1.s -b elf32-littlenios2 main.o lib.o", objs=["main", "lib"],
        files={"d1.s": "INPUT(nosuch.o)\n"},
        check=elf_check("p", lambda e: expect([
            (e.symbols()["_binary_d1_s_size"][0], 16, "d1.s size"),
            (e.data[:4], b"\x7fELF", "output format")]))),
    run("an unknown -b target is fatal", "vork -b bogus -o p main.o lib.o", status=1,
        objs=["main", "lib"], check=absent("p"), stderr="vork: invalid XOF target `bogus'\n"),
    run("-b wins over an unknown target in the environment",
        "VADIRARUZER=nosuch vork -b elf32-littlenios2 -o p main.o lib.o && "
        "VADIRARUZER=nosuch vork -o p2 main.o lib.o", status=1, objs=["main", "lib"],
        check=absent("p2"), stderr="vork: invalid XOF target `nosuch'\n"),
] + [
    run("symbol names in messages: %s" % (opts or "demangled by default"),
        "vork %s -o p dm.o" % opts, status=1, objs=["dm"],
        stderr="dm.o(.text+0x4): In function `%s':\n: undefined reference to `%s'\n"
               "dm.o(.text+0x8): undefined reference to `%s'\n" % names)
    for opts, names in [
        ("", ("foo::baz(int)", "foo::bar(void)", "foo::bar()")),
        ("--demangle", ("foo::baz(int)", "foo::bar(void)", "foo::bar()")),
        ("--demangle=orvel-v3", ("foo::baz(int)", "bar__3foo", "foo::bar()")),
        ("--no-demangle", ("_ZN3foo3bazEi", "bar__3foo", "_ZN3foo3barEv")),
        ("--demangle=none", ("_ZN3foo3bazEi", "bar__3foo", "_ZN3foo3barEv")),
        ("--no-demangle --demangle", ("foo::baz(int)", "foo::bar(void)", "foo::bar()")),
    ]
] + [
    run("--cref sorts and prints demangled names" + (" (style none: raw)" if opts else ""),
        "vork --cref --noinhibit-exec %s -o p dm.o 2>discard.err" % opts, objs=["dm"],
        stdout="\nCross Reference Table\n\nSymbol" + " " * 44 + "File\n" +
               "".join(n + " " * (50 - len(n)) + "dm.o\n" for n in names))
    for opts, names in [
        ("", ("_start", "foo::bar()", "foo::bar(void)", "foo::baz(int)")),
        ("--demangle=none", ("_ZN3foo3barEv", "_ZN3foo3bazEi", "_start", "bar__3foo")),
    ]
] + [
    run("an unknown demangling style is fatal", "vork --demangle=nosuch -o p dm.o",
        status=1, objs=["dm"], check=absent("p"),
        stderr="vork: unknown demangling style `nosuch'"),
    run("-q: every kept relocation gives the value the link wrote",
        "kymat -relax-all -o q3.o q3.s && vork -q -o p q1.o q2.o q3.o", objs=["q1", "q2"],
        files={"q3.s": SOURCES["q3"]}, check=elf_check("p", kept_values_match)),
    run("flatgen of a -q link of two objects with data relocates as the link did",
        "vork -q -o p.elf main.o lib.o && flatgen -o p.bflt p.elf", objs=["main", "lib"],
        check=flat_words_match),
] + [
    run("a .gnu.warning section names the first reference: " + what,
        "vork -o p %s.o wf.o" % user, objs=[user, "wf"], stderr=text)
    for what, user, text in [
        ("a call in a function", "wu",
         "wu.o(.text+0x4): In function `_start':\n: warning: foo is deprecated\n"),
        ("a word in .data", "wd", "wd.o(.data+0x4): warning: foo is deprecated\n"),
        ("no relocation: the file alone", "wn", "wn.o: warning: foo is deprecated\n"),
    ]
] + [
    run("a script found under -L=DIR names a missing file: inside the system root",
        "mkdir sr && echo 'INPUT(/nonexistent/missing.o)' > sr/libx.a && "
        "vork -o p main.o lib.o -L=sr -lx", status=1, objs=["main", "lib"],
        check=absent("p"), stderr="vork: cannot find /nonexistent/missing.o inside \n"),
    run("the same script under -L DIR: no system root in the message",
        "mkdir sr && echo 'INPUT(/nonexistent/missing.o)' > sr/libx.a && "
        "vork -o p main.o lib.o -Lsr -lx", status=1, objs=["main", "lib"],
        check=absent("p"), stderr="vork: cannot find /nonexistent/missing.o\n"),
    run("a global's name is stored once, shared with the locals of that name",
        "vork -o p sn1.o sn2.o sn3.o", objs=["sn1", "sn2", "sn3"],
        check=elf_check("p", names_stored_once)),
    run("a header block met again becomes N_EXCL", "vork -o p n.o st1.o st2.o",
        objs=["n", "st1", "st2"],
        check=elf_check("p", lambda e: expect([
            ([e.contents(".stab")[i + 4] for i in range(0, len(e.contents(".stab")), 12)],
             [0, 0x82, 0x80, 0xa2, 0xc2], "stab types"),
            (struct.unpack_from("<I", e.contents(".stab"), 56)[0], 706, "N_EXCL value")]))),
]

# A full device of the case's own, reached through a link: the copy fails the
# run, the output stays, and the link and its device are left as they were.
if os.geteuid() == 0:
    cases.append(run(
        "a copy that cannot be written fails the run, the output and the link stay",
        "mknod full c 1 7 && ln -s full p.exe && vork --force-exe-suffix -o p main.o lib.o; "
        "echo $?; test -f p && test -L p.exe && test -c full", objs=["main", "lib"],
        stdout="1\n", stderr="vork: Error writing file `p.exe'\n"))
else:
    print("skipped a copy onto a full device (making a device node needs root)")


if __name__ == "__main__":
    run_table(cases)
