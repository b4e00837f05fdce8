"""flatgen end to end: linked executables from flatfix.py (written as
`vork -q` leaves them) into flat files, checked with flatread.py against the
ELF input itself.  Cases that need gzip are in flat_gzip_e2e.py."""

import os
import stat
import time

from kite2e import Case, run_table
import flatfix
from flatread import Exe, read_flat, words_of

PATH = {"PATH": "{bin}:" + os.environ.get("PATH", "/usr/bin:/bin")}
USAGE = """Usage: flatgen [vrzd] [-p <abs-pic-file>] [-s stack-size] [-o <output-file>] <elf-file>

       -v              : verbose operation
       -r              : force load to RAM
       -k              : enable kernel trace on load (for debug)
       -z              : compress code/data/relocs
       -d              : compress data/relocs
       -a              : use existing symbol references
                         instead of recalculating from
                         relocation info
       -R reloc-file   : read relocations from a separate file
       -p abs-pic-file : GOT/PIC processing with files
       -s stacksize    : set application stack size
       -o output-file  : output file name

Compiled for nios2 architecture

"""


def fixtures(*names, extra=None):
    """Writes the named fixtures as <name>.elf and notes the time first."""
    def setup(tmp):
        for n in names:
            flatfix.write(n, os.path.join(tmp, n + ".elf"))
        for path, text in (extra or {}).items():
            with open(os.path.join(tmp, path), "w") as fh:
                fh.write(text)
        # time() reads the kernel's coarse clock, which for a few milliseconds
        # after each second still shows the second before: allow that one.
        with open(os.path.join(tmp, "t0"), "w") as fh:
            fh.write(str(int(time.time()) - 1))
    return setup


def load(tmp, name):
    with open(os.path.join(tmp, name), "rb") as fh:
        return read_flat(fh.read())


def short_as_linked(tmp):
    """The stored word, most significant byte first, and one word for it."""
    h, body = load(tmp, "s.bflt")
    data = body[h["data_start"] - 64:h["data_end"] - 64]
    got = (data, words_of(body, h))
    if got != (b"\0\0\0\x04", [4]):
        return "data and words %r, expected (b'\\0\\0\\0\\x04', [4])" % (got,)


def only_files(*names):
    """No output and no temporary file: the directory holds the inputs only."""
    def check(tmp):
        left = sorted(set(os.listdir(tmp)) - {"t0"})
        if left != sorted(names):
            return "files left: %s, expected %s" % (left, sorted(names))
    return check


def full_check(out, elf, flags=0x1, stack=0x1000, also=None):
    """Every header field, the body and the words against the ELF input."""
    def check(tmp):
        t1 = int(time.time())
        exe = Exe(os.path.join(tmp, elf))
        h, body = load(tmp, out)
        with open(os.path.join(tmp, "t0")) as fh:
            t0 = int(fh.read())
        with open(os.path.join(tmp, out), "rb") as fh:
            raw = fh.read()
        bss_lo, bss_len = exe.bss()
        want = dict(magic=b"bFLT", rev=4, entry=exe.entry + 64,
                    data_start=64 + exe.data_start(), data_end=64 + bss_lo,
                    reloc_start=64 + bss_lo, bss_end=64 + bss_lo + bss_len, stack_size=stack,
                    flags=flags, reloc_count=len(exe.expected_words()))
        problems = ["%s = %#x, expected %#x" % (k, h[k], v) if isinstance(v, int) else
                    "%s = %r, expected %r" % (k, h[k], v)
                    for k, v in want.items() if h[k] != v]
        if not t0 <= h["build_date"] <= t1:
            problems.append("build_date %d outside %d..%d" % (h["build_date"], t0, t1))
        if raw[44:64] != bytes(20):
            problems.append("bytes 44-63 not zero")
        if len(raw) != h["data_end"] + 4 * h["reloc_count"]:
            problems.append("file size %d" % len(raw))
        if body[:h["data_end"] - 64] != exe.memory_image():
            problems.append("body differs from the memory image:\n %s\n %s"
                            % (body[:h["data_end"] - 64].hex(), exe.memory_image().hex()))
        if words_of(body, h) != exe.expected_words():
            problems.append("words %s, expected %s"
                            % ([hex(w) for w in words_of(body, h)],
                               [hex(w) for w in exe.expected_words()]))
        if also:
            more = also(tmp, h, body)
            if more:
                problems.append(more)
        return "\n".join(problems) or None
    return check


def p_fields(tmp, h, body):
    """The two fields the issue names: movhi's immediate and the branch."""
    movhi = int.from_bytes(body[0x10:0x14], "little")
    br = int.from_bytes(body[0:4], "little")
    imm = (br >> 6) & 0xffff
    if (movhi >> 6) & 0xffff != 1:
        return "movhi immediate %#x, expected 1" % ((movhi >> 6) & 0xffff)
    if 0 + 4 + imm != 8:
        return "br reaches %#x, not go (0x8)" % (4 + imm)


def mode_new_executable(tmp, h, body):
    mode = stat.S_IMODE(os.stat(os.path.join(tmp, "p.bflt")).st_mode)
    mask = os.umask(0)
    os.umask(mask)
    if mode != 0o744 & ~mask:
        return "mode %o, expected %o" % (mode, 0o744 & ~mask)


def mode_is(name, mode):
    """The output holds a flat file and has exactly this mode."""
    def check(tmp):
        path = os.path.join(tmp, name)
        got = stat.S_IMODE(os.stat(path).st_mode)
        if got != mode:
            return "mode %o, expected %o" % (got, mode)
        with open(path, "rb") as fh:
            if fh.read(4) != b"bFLT":
                return "no flat header in %s" % name
    return check


def old_file(name, mode):
    def setup(tmp):
        fixtures("p")(tmp)
        path = os.path.join(tmp, name)
        with open(path, "wb") as fh:
            fh.write(b"old")
        os.chmod(path, mode)
    return setup


def dangling_link(tmp):
    fixtures("p")(tmp)
    os.symlink("made.bflt", os.path.join(tmp, "l.bflt"))


def under_umask(mask, *args):
    return ["sh", "-c", "umask %03o && exec flatgen %s" % (mask, " ".join(args))]


# A new output gets 0744 less the umask; an old one keeps its mode.
MODE_CASES = [
    Case("new output under umask %03o: mode %03o" % (mask, 0o744 & ~mask),
         under_umask(mask, "-o", "n.bflt", "p.elf"), env=PATH, setup=fixtures("p"),
         check=mode_is("n.bflt", 0o744 & ~mask))
    for mask in (0o000, 0o022, 0o027, 0o077, 0o700)
] + [
    Case("new output through a link to nothing: mode 0744 less the umask",
         under_umask(0o002, "-o", "l.bflt", "p.elf"), env=PATH, setup=dangling_link,
         check=mode_is("made.bflt", 0o744)),
] + [
    Case("old output of mode %03o keeps it" % mode,
         under_umask(0o000, "-o", "o.bflt", "p.elf"), env=PATH, setup=old_file("o.bflt", mode),
         check=mode_is("o.bflt", mode))
    for mode in (0o600, 0o755, 0o640)
]


def plain_layout(tmp, h, body):
    if body[:0x1000] != bytes(0x1000):
        return "the 0x1000 bytes before the text are not zero"
    if body[0x1000:0x1004] == bytes(4):
        return "no instruction at 0x1000"


def got_words(tmp, h, body):
    w = words_of(body, h)
    if w != [0x10]:
        return "GOT words %s, expected [0x10]: offset 4 moved past the 8-byte table" % w


def resolved_check(out, elf):
    """-a: the header's count, the body and the words against the input's
    relocations."""
    def check(tmp):
        h, body = load(tmp, out)
        image, words = Exe(os.path.join(tmp, elf)).resolved()
        problems = []
        if h["reloc_count"] != len(words):
            problems.append("reloc_count %d, expected %d" % (h["reloc_count"], len(words)))
        if body[:h["data_end"] - 64] != image:
            problems.append("body %s, expected %s" % (body[:h["data_end"] - 64].hex(), image.hex()))
        if words_of(body, h) != words:
            problems.append("words %s, expected %s" % ([hex(w) for w in words_of(body, h)],
                                                       [hex(w) for w in words]))
        return "\n".join(problems) or None
    return check


# Every kind of field -a meets: HIADJ/LO and HI/LO pairs, 32-bit words,
# a GP-relative load, a call and a branch.
FLAT_A_S = """\t.text
\t.global _start
_start:
\tmovhi gp, %hiadj(_gp)
\taddi gp, gp, %lo(_gp)
\tmovia r8, val
\tmovhi r9, %hi(val+4)
\tori r9, r9, %lo(val+4)
\tldw r4, %gprel(sv)(gp)
\tcall f2
\tbr lab
lab:\tmovi r2, 93
\ttrap
f2:\tret
\t.data
val:\t.long 1, 2
\t.long _start
\t.long val+4
\t.section .sdata,"aw"
sv:\t.long 7
\t.section .bss,"aw",@nobits
buf:\t.space 32
"""

CRT_S = """\t.section .init,"ax"
\t.global\t_start
_start:\tbr\tgo
\t.text
\tnop
go:\tcall\tmain
\tret
"""
MAIN_S = """\t.global\tmain
\t.global\tv
\t.text
main:\tmovhi\tr4, %hiadj(v+0x8000)
\taddi\tr4, r4, %lo(v+0x8000)
\tldw\tr5, %gprel(s)(gp)
\tret
\t.data
v:\t.long\t1
\t.long\tmain
\t.section .sdata,"aw"
s:\t.long\t2
\t.section .bss
\t.space\t16
"""


def masked_field(data, off, typ):
    """The bytes with the field of one relocation cleared."""
    word = int.from_bytes(data[off:off + 4], "little")
    keep = {4: 0x3f, 12: 0}.get(typ, ~(0xffff << 6) & 0xffffffff)
    return data[:off] + (word & keep).to_bytes(4, "little") + data[off + 4:]


def matches_fixture(obj, placements):
    """kymat's object against p.elf: each (section, address in p.elf) holds
    the object's bytes once the relocated fields are masked on both sides,
    and the relocations are of the same types at the same places."""
    def check(tmp):
        o, p = Exe(os.path.join(tmp, obj)), Exe(os.path.join(tmp, "p.elf"))
        for name, addr in placements:
            i = next(k for k, s in enumerate(o.sections) if s["name"] == name)
            mine = o.contents(o.sections[i])
            psec = p.by_name(name)
            theirs = p.memory_image()[addr:addr + len(mine)] if psec["type"] != 8 else None
            prel = {(off - addr, typ) for off, typ, _, _ in p.relas(p.sections.index(psec))
                    if addr <= off < addr + len(mine)}
            orel = {(off, typ) for off, typ, _, _ in o.relas(i)}
            if prel != orel:
                return "%s %s: relocations %s in p.elf, %s in %s" % (obj, name, sorted(prel),
                                                                    sorted(orel), obj)
            for off, typ in orel:
                mine, theirs = masked_field(mine, off, typ), masked_field(theirs, off, typ)
            if mine != theirs:
                return "%s %s: %s, p.elf has %s" % (obj, name, mine.hex(), theirs.hex())
    return check


# Commons of a relocatable input next to a bss that does not start at 0.
COMMONS_S = """\t.text
\t.global\t_start
_start:\tmovia\tr4, ca
\tmovia\tr5, cb
\t.data
\t.long\tca, cb
\t.section .bss
\t.space\t16
\t.comm\tca,4,4
\t.comm\tcb,8,4
"""
COMMONS_LD = "SECTIONS { .text 0x0 : { *(.text) } .data 0x20 : { *(.data) } .bss 0x28 : { *(.bss) } }\n"


def commons_in_bss(tmp, h, body):
    """The data words and the movhi/addi pairs hold the addresses vork gave
    ca and cb, and those lie inside the flat file's bss."""
    exe = Exe(os.path.join(tmp, "c.elf"))
    ca, cb = exe.symbol_value("ca"), exe.symbol_value("cb")
    bss = range(h["data_end"] - 64, h["bss_end"] - 64)

    def pair(off):
        hi, lo = (int.from_bytes(body[o:o + 4], "little") >> 6 & 0xffff for o in (off, off + 4))
        return ((hi << 16) + (lo if lo < 0x8000 else lo - 0x10000)) & 0xffffffff
    got = [pair(0), pair(8)] + [int.from_bytes(body[o:o + 4], "little") for o in (0x20, 0x24)]
    if got != [ca, cb, ca, cb] or ca not in bss or cb + 7 not in bss:
        return "fields %s, vork has ca=%#x cb=%#x, bss %#x..%#x" % (
            [hex(v) for v in got], ca, cb, bss.start, bss.stop)


CASES = [
    # The fixture stands for the acceptance test's link of crt.s and main.s:
    # kymat's objects hold the same instructions and relocations.
    Case("p.elf holds kymat's crt.o", ["kymat", "-o", "crt.o", "crt.s"], env=PATH,
         setup=fixtures("p", extra={"crt.s": CRT_S}),
         check=matches_fixture("crt.o", [(".init", 0), (".text", 4)])),
    Case("p.elf holds kymat's main.o", ["kymat", "-o", "main.o", "main.s"], env=PATH,
         setup=fixtures("p", extra={"main.s": MAIN_S}),
         check=matches_fixture("main.o", [(".text", 0x10), (".data", 0x20), (".sdata", 0x28)])),

    Case("p: header, memory image and words", ["flatgen", "-o", "p.bflt", "p.elf"],
         env=PATH, setup=fixtures("p"),
         check=full_check("p.bflt", "p.elf", also=lambda t, h, b: p_fields(t, h, b) or
                          mode_new_executable(t, h, b))),
    Case("p with zeroed fields: every field recomputed", ["flatgen", "-o", "p.bflt", "p_zeroed.elf"],
         env=PATH, setup=fixtures("p", "p_zeroed"),
         check=full_check("p.bflt", "p.elf", also=p_fields)),
    Case("-a: the stored words, every relocation a word of kind 0",
         ["flatgen", "-a", "-o", "a.bflt", "p.elf"],
         env=PATH, setup=fixtures("p"), check=resolved_check("a.bflt", "p.elf")),
    Case("-a keeps the fields as linked", ["flatgen", "-a", "-o", "a.bflt", "p_zeroed.elf"],
         env=PATH, setup=fixtures("p_zeroed"), check=resolved_check("a.bflt", "p_zeroed.elf")),
    Case("-a on a program with every kind of field kymat writes",
         ["sh", "-c", "kymat -o fm.o fm.s && vork -q -o fm.elf fm.o"
          " && flatgen -a -o fa.bflt fm.elf"], env=PATH,
         setup=fixtures(extra={"fm.s": FLAT_A_S}), check=resolved_check("fa.bflt", "fm.elf")),
    Case("-s 8192 -k", ["flatgen", "-s", "8192", "-k", "-o", "p.bflt", "p.elf"],
         env=PATH, setup=fixtures("p"),
         check=full_check("p.bflt", "p.elf", flags=0x11, stack=0x2000)),
    Case("-r alone", ["flatgen", "-r", "-o", "p.bflt", "p.elf"], env=PATH, setup=fixtures("p"),
         check=full_check("p.bflt", "p.elf", flags=0x1)),
    Case("without -o: name.bflt", ["flatgen", "p.elf"], env=PATH, setup=fixtures("p"),
         check=full_check("p.elf.bflt", "p.elf")),
    Case("commons of a relocatable input are placed after its bss, as vork places them",
         ["sh", "-c", "kymat -o c.o c.s && vork -r -T r.ld -o c.r c.o"
          " && vork -q -T r.ld -o c.elf c.o && flatgen -o c.bflt c.r"], env=PATH,
         setup=fixtures(extra={"c.s": COMMONS_S, "r.ld": COMMONS_LD}),
         check=full_check("c.bflt", "c.elf", also=commons_in_bss)),
    Case("text at 0x1000", ["flatgen", "-o", "plain.bflt", "plain.elf"], env=PATH,
         setup=fixtures("plain"), check=full_check("plain.bflt", "plain.elf", also=plain_layout)),
    Case("only PC- and GP-relative fields", ["flatgen", "-o", "g.bflt", "gp_only.elf"], env=PATH,
         setup=fixtures("gp_only"), stderr="No relocations in code!\n",
         check=lambda tmp: (lambda h, b: None if h["reloc_count"] == 0 and
                            h["data_end"] == h["bss_end"] == 64 + 0x14 and
                            int.from_bytes(b[8:12], "little") >> 6 & 0xffff == 0x8000
                            else "bad output %r" % h)(*load(tmp, "g.bflt"))),
    Case("empty data and bss", ["flatgen", "-o", "e.bflt", "empty_data.elf"], env=PATH,
         setup=fixtures("empty_data"),
         check=lambda tmp: (lambda h, b: None if h["data_start"] == h["data_end"] ==
                            h["bss_end"] == 64 + 8 and words_of(b, h) == [0x40000004]
                            else "bad output %r" % h)(*load(tmp, "e.bflt"))),
    Case("-R: relocations from another file", ["flatgen", "-R", "p.elf", "-o", "r.bflt",
                                               "p_zeroed.elf"], env=PATH,
         setup=fixtures("p", "p_zeroed"), check=full_check("r.bflt", "p.elf", also=p_fields)),
    Case("-p: GOT mode", ["flatgen", "-p", "got.elf", "-o", "g.bflt", "got.elf"], env=PATH,
         setup=fixtures("got"),
         check=lambda tmp: (lambda h, b: ("flags %#x" % h["flags"]) if h["flags"] != 0x2
                            else got_words(tmp, h, b))(*load(tmp, "g.bflt"))),
    Case("-v prints the layout", ["flatgen", "-v", "-o", "p.bflt", "p.elf"], env=PATH,
         setup=fixtures("p"), stdout=None,
         check=lambda tmp: None if os.path.exists(os.path.join(tmp, "p.bflt")) else "no output"),
    # Every kept word names its symbol with the offset from it, +0x0 included.
    Case("-v names each relocation's symbol and offset",
         ["sh", "-c", "flatgen -v -o p.bflt p.elf | grep '^  RELOC'"], env=PATH,
         setup=fixtures("p"),
         stdout="  RELOC[0]: offset=0x4 symbol=main+0x0 section=.text size=4 fixup=0x10 (reloc=0x8)\n"
                "  RELOC[1]: offset=0xc symbol=v+0x8000 section=.data size=4 fixup=0x8020 (reloc=0x10)\n"
                "  RELOC[2]: offset=0x4 symbol=main+0x0 section=.text size=4 fixup=0x10 (reloc=0x24)\n"),
    Case("-a -v: the offset from the stored word",
         ["sh", "-c", "flatgen -a -v -o p.bflt p.elf | grep '^  RELOC'"], env=PATH,
         setup=fixtures("p"),
         stdout="  RELOC[0]: offset=0x0 symbol=.text+0x102 section=.text size=4 fixup=0x106 (reloc=0x0)\n"
                "  RELOC[1]: offset=0x4 symbol=main+0xf0 section=.text size=4 fixup=0x100 (reloc=0x8)\n"
                "  RELOC[2]: offset=0xc symbol=v+0x1000054 section=.data size=4 fixup=0x1000074 (reloc=0x10)\n"
                "  RELOC[3]: offset=0x10 symbol=v+0x212007e4 section=.data size=4 fixup=0x21200804 (reloc=0x14)\n"
                "  RELOC[4]: offset=0x14 symbol=.sdata+0xd16001ef section=.sdata size=4 fixup=0xd1600217 (reloc=0x18)\n"
                "  RELOC[5]: offset=0x4 symbol=main+0x0 section=.text size=4 fixup=0x10 (reloc=0x24)\n"),
    # Under -a nothing is left out for its type.
    Case("-a -v: no relocation is omitted",
         ["sh", "-c", "flatgen -a -v -o p.bflt p.elf | grep -c '^omit'"], env=PATH,
         setup=fixtures("p"), stdout="0\n", status=1),

    # Usage and input errors; nothing is left behind.
    Case("no arguments", ["flatgen"], env=PATH, stderr=USAGE, status=2),
    Case("unknown option", ["flatgen", "-q", "p.elf"], env=PATH, setup=fixtures("p"),
         stderr="flatgen Unknown option\n" + USAGE, status=2, check=only_files("p.elf")),
    Case("options but no file", ["flatgen", "-v"], env=PATH, stderr=USAGE, status=2),
    Case("stack size not a number", ["flatgen", "-s", "8k", "p.elf"], env=PATH,
         setup=fixtures("p"), stderr="flatgen: bad stack size: 8k\n" + USAGE, status=2,
         check=only_files("p.elf")),
    Case("unreadable symbol table", ["flatgen", "bad_symtab.elf"], env=PATH,
         setup=fixtures("bad_symtab"),
         stderr="bad_symtab.elf: can't read the symbol table: File truncated\n", status=2,
         check=only_files("bad_symtab.elf")),
    Case("missing input", ["flatgen", "missing.elf"], env=PATH, stderr="Can't open missing.elf\n",
         status=1, check=only_files()),
    Case("not an object", ["flatgen", "-o", "x.bflt", "notes.txt"], env=PATH,
         setup=fixtures(extra={"notes.txt": "just some text\n"}),
         stderr="File is not an object file\n", status=2, check=only_files("notes.txt")),
    Case("linked without -q", ["flatgen", "p_norel.elf"], env=PATH, setup=fixtures("p_norel"),
         stderr="p_norel.elf: Input file contains no relocation info\n", status=2,
         check=only_files("p_norel.elf")),
    Case("no data section", ["flatgen", "text_only.elf"], env=PATH, setup=fixtures("text_only"),
         stderr="text_only.elf: no .data section", status=2, check=only_files("text_only.elf")),
    Case("data below text", ["flatgen", "data_below_text.elf"], env=PATH,
         setup=fixtures("data_below_text"), stderr="ERROR: text=0x4 overlaps data=0x80 ?\n",
         status=1, check=only_files("data_below_text.elf")),
    Case("-a on a relocatable object", ["flatgen", "-a", "p.o"], env=PATH,
         setup=lambda tmp: flatfix.relocatable_p().write(os.path.join(tmp, "p.o")),
         stderr="p.o: `-a' option specified with non-fully-resolved input file\n", status=2),

    # Relocations that a flat file cannot carry.
    Case("relaxed branch: UJMP", ["flatgen", "ujmp.elf"], env=PATH, setup=fixtures("ujmp"),
         stderr="Err: unexpected reloc type R_NIOS2_UJMP(18)\n1 bad relocs\n", status=1,
         check=only_files("ujmp.elf")),
    Case("16-bit data word", ["flatgen", "short.elf"], env=PATH, setup=fixtures("short"),
         stderr="ERROR: bad reloc type 13 size=2 for symbol=v\n1 bad relocs\n", status=1,
         check=only_files("short.elf")),
    Case("HI and LO apart", ["flatgen", "hilo_apart.elf"], env=PATH, setup=fixtures("hilo_apart"),
         stderr="Err: HI/LO not adjacent 8\n1 bad relocs\n", status=1,
         check=only_files("hilo_apart.elf")),
    Case("HI16 last in its section", ["flatgen", "hi_last.elf"], env=PATH,
         setup=fixtures("hi_last"),
         stderr="Err: unexpected reloc type R_NIOS2_HI16(9)\n1 bad relocs\n", status=1,
         check=only_files("hi_last.elf")),
    Case("offset past the section end", ["flatgen", "offset_past_end.elf"], env=PATH,
         setup=fixtures("offset_past_end"),
         stderr="Err: relocation offset 0x8 lies outside section .text\n1 bad relocs\n",
         status=1, check=only_files("offset_past_end.elf")),
    # A relocation refused for its type touches no field: it gets that
    # message wherever it points, the end of its section too.
    *[Case("%s at the end of .text" % name, ["flatgen", fix + ".elf"], env=PATH,
           setup=fixtures(fix), stderr=err + "1 bad relocs\n", status=1,
           check=only_files(fix + ".elf"))
      for name, fix, err in [
          ("ALIGN", "align_end", "Err: unexpected reloc type R_NIOS2_ALIGN(21)\n"),
          ("LO16 alone", "lo_end", "Err: unexpected reloc type R_NIOS2_LO16(10)\n"),
          ("GPREL without _gp", "gprel_end", "Err: unresolved symbol _gp when relocating _start\n"
                                              "Err: unexpected reloc type R_NIOS2_GPREL(15)\n"),
          ("CALL26", "call_end", "Err: relocation offset 0x4 lies outside section .text\n")]],
    Case("kymat -relax-all: the ALIGN at the end of .text",
         ["sh", "-c", "kymat -relax-all -o a.o a.s && vork -q -o a.elf a.o && flatgen a.elf"],
         env=PATH, setup=fixtures(extra={"a.s": "\t.text\n\t.global _start\n_start:\tret\n"}),
         stderr="Err: unexpected reloc type R_NIOS2_ALIGN(21)\n1 bad relocs\n", status=1,
         check=only_files("a.s", "a.o", "a.elf")),
    # -a takes the stored word whatever the relocation's size, but only one
    # that lies in the section.
    Case("-a: a 16-bit data word", ["flatgen", "-a", "-o", "s.bflt", "short.elf"],
         env=PATH, setup=fixtures("short"), check=short_as_linked),
    Case("-a: ALIGN at the end of .text", ["flatgen", "-a", "align_end.elf"], env=PATH,
         setup=fixtures("align_end"),
         stderr="Err: relocation offset 0x4 lies outside section .text\n1 bad relocs\n",
         status=1, check=only_files("align_end.elf")),
    Case("GOT without end marker", ["flatgen", "-p", "no_got_marker.elf", "no_got_marker.elf"],
         env=PATH, setup=fixtures("no_got_marker"),
         stderr="ERROR: the global offset table has no end marker (0xffffffff)\n1 bad relocs\n",
         status=1, check=only_files("no_got_marker.elf")),
    Case("relocation at 0x10000000", ["flatgen", "reloc_too_high.elf"], env=PATH,
         setup=fixtures("reloc_too_high"),
         stderr="Err: relocation at 0x10000000 is beyond the reach of a flat relocation\n"
                "1 bad relocs\n", status=1, check=only_files("reloc_too_high.elf")),
    Case("unknown relocation type", ["flatgen", "unknown_type.elf"], env=PATH,
         setup=fixtures("unknown_type"),
         stderr="flatgen: XOF 2.15 assertion fail xof/elf32-nios2:573\n"
                "Err: relocation of unknown type at offset 0x0 in section .text\n1 bad relocs\n",
         status=1, check=only_files("unknown_type.elf")),

    # Output safety without gzip.
    Case("no gzip on PATH", ["flatgen", "-z", "-o", "out", "p.elf"], env={"PATH": "{bin}"},
         setup=fixtures("p"), stderr="Can't run cmd gzip -f -9 >> out\n", status=4,
         check=only_files("p.elf")),
    Case("gzip that fails", ["flatgen", "-d", "-o", "out", "p.elf"],
         env={"PATH": "{tmp}/fake:{bin}:/usr/bin:/bin"},
         setup=lambda tmp: (fixtures("p")(tmp), fake_gzip(tmp)),
         stderr="gzip: out: No space left on device\n", status=4,
         check=lambda tmp: only_files("p.elf", "fake")(tmp)),
    Case("a failed run leaves the old output", ["flatgen", "-z", "-o", "out", "p.elf"],
         env={"PATH": "{bin}"}, setup=fixtures("p", extra={"out": "precious\n"}),
         stderr="Can't run cmd gzip -f -9 >> out\n", status=4,
         check=lambda tmp: only_files("p.elf", "out")(tmp) or
         (None if open(os.path.join(tmp, "out")).read() == "precious\n" else "out changed")),
    Case("output into a missing directory", ["flatgen", "-o", "nodir/p.bflt", "p.elf"], env=PATH,
         setup=fixtures("p"), stderr="Can't open output file nodir/p.bflt\n", status=4,
         check=only_files("p.elf")),
]


def fake_gzip(tmp):
    os.mkdir(os.path.join(tmp, "fake"))
    path = os.path.join(tmp, "fake", "gzip")
    with open(path, "w") as fh:
        # It ran: its own message is the only one.
        fh.write("#!/bin/sh\necho 'gzip: out: No space left on device' >&2\nexit 1\n")
    os.chmod(path, 0o755)


if __name__ == "__main__":
    run_table(CASES + MODE_CASES)
