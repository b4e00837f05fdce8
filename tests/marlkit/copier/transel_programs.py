"""transel and strip over objects and programs that go on to link and run:
--strip-unneeded keeps what a relocatable object gives to a link, with or
without relocations of its own, and a copy that removes the last allocated
section of a program still has the program's segment and still loads.
Programs are linked with examples/qemu-nios2.ld and run under qemu-nios2."""
from kite2e import Case, run_table, write_files
from transel_util import ENV

LINK = "vork -T {src}/examples/qemu-nios2.ld"

# g and f have no relocation; r's word refers to g.
SOURCES = {
    "nr.s": ".data\n.global g\ng: .long 5\n",
    "rel.s": ".data\n.global g\ng: .long g\n",
    "leaf.s": ".text\n.global f\nf: movi r2, 7\nret\n",
    "main.s": ".text\n.global _start\n_start: movia r8, g\nldw r4, 0(r8)\ncall f\n"
              "add r4, r4, r2\nmovi r2, 93\ntrap\n",
    "prog.s": ".text\n.global _start\n_start: movia r8, val\nldw r4, 0(r8)\nmovi r2, 93\ntrap\n"
              ".section .rodata\n.long 1\n.data\nval: .long 7\n"
              ".section .bss,\"aw\",@nobits\n.space 16\n",
}


def sh(name, script, stdout="", stderr="", status=0):
    return Case(name, ["sh", "-c", "kymat -o nr.o nr.s && kymat -o rel.o rel.s && "
                       "kymat -o leaf.o leaf.s && kymat -o main.o main.s && " + script],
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
        sh("%s --strip-unneeded: a library of stripped objects links and runs" % program,
           copy.format(**{"in": "nr.o"}) + " && mv s.o g.o && " + copy.format(**{"in": "leaf.o"})
           + " && kofr rc lib.a g.o s.o && %s -o p main.o lib.a && qemu-nios2 ./p; echo $?" % LINK,
           stdout="12\n"),
    ]


def prog(name, script, stdout):
    return Case(name, ["sh", "-c", "kymat -o prog.o prog.s && %s -o a.x prog.o && " % LINK + script],
                env=ENV, setup=write_files(SOURCES), stdout=stdout)


SEGMENT = "  LOAD           0x000000 0x00010000 0x00010000 0x00070 0x000{memsz} RWE 0x1\n"
for program, copy in [("transel", "transel -R {sec} a.x r.x"),
                      ("strip", "cp a.x r.x && strip -R {sec} r.x")]:
    for sec, memsz, mapped in [(".bss", "70", ".text .rodata .data"),
                               (".rodata", "80", ".text .data .bss")]:
        cases.append(prog(
            "%s -R %s keeps the program's one segment and the copy runs" % (program, sec),
            copy.format(sec=sec) + " && imgscope -l r.x | sed -n '/LOAD/p;/ 00 /p' && "
            "qemu-nios2 ./r.x; echo $?",
            SEGMENT.format(memsz=memsz) + "   00     %s \n7\n" % mapped))

run_table(cases)
