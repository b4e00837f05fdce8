"""transel and strip over objects and programs that go on to link and run:
--strip-unneeded keeps what a relocatable object gives to a link, its commons
too, with or without relocations of its own, and a copy that removes the last allocated
section of a program, whichever it is, still has the program's segment with
every section left where the segment loads it, and still runs.
Programs are linked with examples/qemu-nios2.ld and run under qemu-nios2."""
from kite2e import Case, run_table, write_files
from transel_util import ENV

LINK = "vork -T {src}/examples/qemu-nios2.ld"

# g and f have no relocation; r's word refers to g.
SOURCES = {
    "nr.s": ".data\n.global g\ng: .long 5\n",
    "rel.s": ".data\n.global g\ng: .long g\n",
    "leaf.s": ".text\n.global f\nf: movi r2, 7\nret\n",
    # A common that no relocation of its object uses; usec.s stores 5 in it.
    "cm.s": ".comm c, 4, 4\n",
    "usec.s": ".text\n.global _start\n_start: movia r8, c\nmovi r9, 5\nstw r9, 0(r8)\n"
              "ldw r4, 0(r8)\nmovi r2, 93\ntrap\n",
    "main.s": ".text\n.global _start\n_start: movia r8, g\nldw r4, 0(r8)\ncall f\n"
              "add r4, r4, r2\nmovi r2, 93\ntrap\n",
    "prog.s": ".section .init,\"ax\",@progbits\n.long 0x11111111, 0x22222222\n"
              ".text\n.global _start\n_start: movia r8, val\nldw r4, 0(r8)\nmovi r2, 93\ntrap\n"
              ".section .rodata\n.long 1\n.data\nval: .long 7\n"
              ".section .bss,\"aw\",@nobits\n.space 16\n",
    # prog.s in two segments, the second without headers.
    "two.ld": "ENTRY(_start)\nPHDRS { a PT_LOAD FILEHDR PHDRS FLAGS (5); b PT_LOAD FLAGS (6); }\n"
              "SECTIONS {\n. = 0x10000 + SIZEOF_HEADERS;\n.init : { *(.init) } :a\n"
              ".text : { *(.text) } :a\n. = 0x20090;\n.rodata : { *(.rodata) } :b\n"
              ".data : { *(.data) } :b\n.bss : { *(.bss) } :b\n}\n",
    # Each loaded section of a program's PT_LOAD segments: where the segment
    # puts its first byte, by address and by load address.
    "segcheck.py": "import struct, sys\nb = open(sys.argv[1], 'rb').read()\n"
                   "phoff, shoff = struct.unpack_from('<II', b, 28)\n"
                   "phnum, _, shnum, shstrndx = struct.unpack_from('<4H', b, 44)\n"
                   "secs = [struct.unpack_from('<10I', b, shoff + 40 * i) for i in range(shnum)]\n"
                   "names = secs[shstrndx][4]\n"
                   "for i in range(phnum):\n"
                   "  t, off, va, pa, filesz = struct.unpack_from('<5I', b, phoff + 32 * i)\n"
                   "  if t != 1: continue\n"
                   "  for s in secs:\n"
                   "    d = s[4] - off\n"
                   "    if s[2] & 2 and s[1] != 8 and 0 <= d < filesz:\n"
                   "      name = b[names + s[0]:b.index(b'\\0', names + s[0])].decode()\n"
                   "      at = (va + d, pa + d)\n"
                   "      print(name, 'ok' if at == (s[3], s[3]) else 'loads at %#x %#x' % at)\n",
}


def sh(name, script, stdout="", stderr="", status=0):
    return Case(name, ["sh", "-c", "kymat -o nr.o nr.s && kymat -o rel.o rel.s && "
                       "kymat -o leaf.o leaf.s && kymat -o main.o main.s && kymat -o cm.o cm.s && "
                       "kymat -o usec.o usec.s && " + script],
                env=ENV, setup=write_files(SOURCES), stdout=stdout, stderr=stderr, status=status)


# Each personality, writing the copy to s.o (strip in place from a copy).
COPY = {"strip": "cp {in} s.o && strip --strip-unneeded s.o",
        "transel": "transel --strip-unneeded {in} s.o"}

cases = []
for program, copy in COPY.items():
    cases += [
        sh("%s --strip-unneeded keeps the global of an object without relocations" % program,
           copy.format(**{"in": "nr.o"}) + " && symdex s.o", stdout="00000000 D g\n"),
        sh("%s --strip-unneeded keeps the global of an object with a relocation" % program,
           copy.format(**{"in": "rel.o"}) + " && symdex s.o", stdout="00000000 D g\n"),
        sh("%s --strip-unneeded keeps a leaf function" % program,
           copy.format(**{"in": "leaf.o"}) + " && symdex s.o", stdout="00000000 T f\n"),
        sh("%s --strip-unneeded: a program links against the stripped objects and runs" % program,
           copy.format(**{"in": "nr.o"}) + " && mv s.o g.o && " + copy.format(**{"in": "leaf.o"})
           + " && %s -o p main.o g.o s.o && qemu-nios2 ./p; echo $?" % LINK, stdout="12\n"),
        sh("%s --strip-unneeded keeps a common no relocation uses" % program,
           copy.format(**{"in": "cm.o"}) + " && symdex s.o", stdout="00000004 C c\n"),
        sh("%s --strip-unneeded: a program links against the stripped common and runs" % program,
           copy.format(**{"in": "cm.o"}) + " && %s -o p usec.o s.o && qemu-nios2 ./p; echo $?"
           % LINK, stdout="5\n"),
        sh("%s --strip-unneeded: a library of stripped objects links and runs" % program,
           copy.format(**{"in": "nr.o"}) + " && mv s.o g.o && " + copy.format(**{"in": "leaf.o"})
           + " && kofr rc lib.a g.o s.o && %s -o p main.o lib.a && qemu-nios2 ./p; echo $?" % LINK,
           stdout="12\n"),
    ]


def prog(name, script, stdout):
    return Case(name, ["sh", "-c", "kymat -o prog.o prog.s && %s -o a.x prog.o && " % LINK + script],
                env=ENV, setup=write_files(SOURCES), stdout=stdout)


SEGMENT = "  LOAD           0x000000 0x00010000 0x00010000 0x0007c 0x000{memsz} RWE 0x1\n"
LOADED = [".head", ".init", ".text", ".rodata", ".data"]
for program, copy in [("transel", "transel {opts} a.x r.x"),
                      ("strip", "cp a.x r.x && strip {opts} r.x")]:
    # The first, a middle, the last and several of the allocated sections.
    for gone, memsz in [([".head"], "8c"), ([".init"], "8c"), ([".rodata"], "8c"),
                        ([".bss"], "7c"), ([".head", ".init", ".rodata", ".bss"], "7c")]:
        opts = " ".join("-R " + sec for sec in gone)
        left = [sec for sec in LOADED + [".bss"] if sec not in gone]
        cases.append(prog(
            "%s %s keeps the program's one segment, its sections load where they are, "
            "and the copy runs" % (program, opts),
            copy.format(opts=opts) + " && imgscope -l r.x | sed -n '/LOAD/p;/ 00 /p' && "
            "python3 segcheck.py r.x && qemu-nios2 ./r.x; echo $?",
            SEGMENT.format(memsz=memsz) + "   00     %s \n" % " ".join(left)
            + "".join("%s ok\n" % sec for sec in LOADED if sec not in gone) + "7\n"))
TWO = ("  LOAD           0x000000 0x00010000 0x00010000 0x00090 0x00090 R E 0x1\n"
       "  LOAD           0x000090 0x00020090 0x00020090 0x00008 0x00018 RW  0x1\n")
for program, copy in [("transel", "transel -R {sec} a.x r.x"),
                      ("strip", "cp a.x r.x && strip -R {sec} r.x")]:
    for sec, loaded in [(".init", ".text .rodata .data"), (".rodata", ".init .text .data")]:
        cases.append(Case(
            "%s -R %s of a program in two segments: the sections load where they are and "
            "the copy runs" % (program, sec),
            ["sh", "-c", "kymat -o prog.o prog.s && vork -T two.ld -o a.x prog.o && "
             + copy.format(sec=sec) + " && imgscope -l r.x | grep LOAD && python3 segcheck.py r.x"
             " && qemu-nios2 ./r.x; echo $?"],
            env=ENV, setup=write_files(SOURCES),
            stdout=TWO + "".join("%s ok\n" % s for s in loaded.split()) + "7\n"))

# A relocatable link writes a section symbol for each of its sections, its
# relocation sections too.  In a copy each follows its section to the
# copy's number, a relocation section's to the copy's relocation section of
# the same target; one whose section the copy does not write (.rela.tbl
# when .tbl goes) names no section (ABS).  The copy still links and runs.
SOURCES["tbl.s"] = ".section .tbl, \"aw\"\n.long f\n"
SECTION_NDX = "imgscope -s c.o | awk '$4 == \"SECTION\" { printf \"%s \", $7 }'; echo"
for program, copy, ndx in [
        ("transel", "transel part.o c.o", "1 2 3 4 5 6 7 8 9"),
        ("transel", "transel -R .tbl part.o c.o", "1 2 3 4 ABS 5 6 7"),
        ("strip", "cp part.o c.o && strip --strip-debug c.o", "1 3 4 5")]:
    cases.append(sh(
        "%s: a copy of a relocatable link points no symbol at a section it did not write (%s)"
        % (program, copy),
        "kymat -o tbl.o tbl.s && vork -r -o part.o main.o nr.o leaf.o tbl.o && %s && %s && "
        "%s -o p c.o && qemu-nios2 ./p; echo $?" % (copy, SECTION_NDX, LINK),
        stdout=ndx + " \n12\n"))


# A section renamed with new flags, or given new flags, keeps its relocations:
# p holds target's address and the code its calls and addresses, so the copy
# links and runs as the object does (1: p holds target's address).
SOURCES["rs.s"] = ".data\n.globl p\np: .long target\n.long 0\n"
SOURCES["tgt.s"] = (".data\n.globl target\ntarget: .long 9\n.text\n.global _start\n"
                    "_start: movia r8, p\nldw r9, 0(r8)\nmovia r10, target\nmovi r4, 0\n"
                    "bne r9, r10, 1f\nmovi r4, 1\n1: movi r2, 93\ntrap\n")
for program, flags in [
        ("transel", "--rename-section .data=.rodata,alloc,load,readonly,data,contents"),
        ("transel", "--rename-section .data=.data,alloc,load,data,contents"),
        ("transel", "--rename-section .data=.mine,alloc,load,data,contents "
                    "--set-section-flags .mine=alloc,load,data,contents"),
        ("transel", "--set-section-flags .data=alloc,load,readonly,data,contents"),
        ("transel", "--change-section-address .data=0x100")]:
    cases.append(sh(
        "%s %s: the copy keeps the relocation, links and runs" % (program, flags),
        "kymat -o rs.o rs.s && kymat -o tgt.o tgt.s && transel %s rs.o c.o && "
        "imgscope -r c.o | grep -c ' target + 0$' && %s -o p tgt.o c.o && qemu-nios2 ./p; "
        "echo $?" % (flags, LINK), stdout="1\n1\n"))
for flags in ["--rename-section .text=.text,alloc,load,readonly,code,contents",
              "--rename-section .text=.code,alloc,load,readonly,code,contents"]:
    cases.append(sh(
        "transel %s over the code of a program: the copies keep their relocations and run"
        % flags,
        "transel %s main.o m.o && transel %s leaf.o l.o && %s -o p m.o nr.o l.o && "
        "qemu-nios2 ./p; echo $?" % (flags, flags, LINK), stdout="12\n"))

# A fill or padding of an ELF program stops at its zero-initialised data: the
# program finds zeros there (its status is the word it reads, z at 0x10070),
# while the raw image of the same program is filled across it.
SOURCES["bz.s"] = (".text\n.global _start\n_start: movia r8, z\nldw r4, 0(r8)\nmovi r2, 93\n"
                   "trap\n.data\n.long 7\n.section .bss,\"aw\",@nobits\nz: .space 4\n"
                   ".section .extra,\"aw\"\n.long 9\n")
cases += [
    sh("transel --gap-fill over a program with zero-initialised data: the copy runs, the image "
       "is filled across them",
       "kymat -o bz.o bz.s && %s -o p bz.o && transel --gap-fill 0xee p pg && qemu-nios2 ./pg; "
       "echo $?; transel -O binary -j .data -j .bss -j .orphans --gap-fill 0xee p pg.bin && "
       "od -An -tx1 pg.bin" % LINK, stdout="0\n 07 00 00 00 ee ee ee ee 09 00 00 00\n"),
    sh("transel --pad-to over a program ending in zero-initialised data: the copy runs",
       "kymat -o bz.o bz.s && %s -o p bz.o && transel -R .orphans --gap-fill 0xee --pad-to 0x20000 "
       "p pg && qemu-nios2 ./pg; echo $?; transel -O binary -j .data -j .bss --gap-fill 0xee "
       "--pad-to 0x10078 p pg.bin && od -An -tx1 pg.bin; symdex p | grep ' z$'" % LINK,
       stdout="0\n 07 00 00 00 ee ee ee ee ee ee ee ee\n00010070 b z\n"),
]
run_table(cases)
