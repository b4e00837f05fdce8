"""examples/qemu-nios2.ld: a program with every kind of section the kit links
(.text, .rodata, .data with a large alignment, .sdata and .sbss reached
through gp, .bss, commons from two objects, an archive member with code and
read-only data of its own) runs under qemu-nios2; the same objects linked
with their relocations become a flat executable."""
import os

from kite2e import Case, run_table

SCRIPT = "{src}/examples/qemu-nios2.ld"

# Adds up what each section holds and exits with the sum less 100, after
# writing the archive member's text: every value must be right for status 0.
MAIN_S = """\t.text
\t.global\t_start
_start:\tmovhi\tgp, %hiadj(_gp)
\taddi\tgp, gp, %lo(_gp)
\tcall\tgreet
\tmovia\tr8, ro_word
\tldw\tr16, 0(r8)
\tmovia\tr8, aligned
\tandi\tr9, r8, 4095
\tadd\tr16, r16, r9
\tldw\tr9, 0(r8)
\tadd\tr16, r16, r9
\tldw\tr9, %gprel(small)(gp)
\tadd\tr16, r16, r9
\tldw\tr9, %gprel(small_zero)(gp)
\tadd\tr16, r16, r9
\tmovia\tr8, big
\tldw\tr9, 4092(r8)
\tadd\tr16, r16, r9
\tmovia\tr8, shared
\tldw\tr9, 0(r8)
\tadd\tr16, r16, r9
\tmovia\tr8, other
\tldw\tr9, 0(r8)
\tadd\tr16, r16, r9
\taddi\tr4, r16, -100
\tmovi\tr2, 93
\ttrap
\t.section .rodata
ro_word:\t.word\t40
\t.data
\t.align\t12
aligned:\t.word\t50
\t.section .sdata, "aw"
\t.align\t2
small:\t.word\t10
\t.section .sbss, "aw", @nobits
\t.align\t2
small_zero:\t.space\t4
\t.section .bss, "aw", @nobits
big:\t.space\t4096
\t.comm\tshared, 4, 4
"""

OTHER_S = "\t.comm\tshared, 4, 4\n\t.comm\tother, 8, 8\n"

LIB_S = """\t.text
\t.global\tgreet
greet:\tmovia\tr5, text
\tmovi\tr6, 6
\tmovi\tr4, 1
\tmovi\tr2, 64
\ttrap
\tret
\t.section .rodata
text:\t.ascii\t"greet\\n"
"""


def objects(tmp):
    for name, text in (("main", MAIN_S), ("other", OTHER_S), ("lib", LIB_S)):
        with open(os.path.join(tmp, name + ".s"), "w") as f:
            f.write(text)


BUILD = ("{bin}/kymat -o main.o main.s && {bin}/kymat -o other.o other.s"
         " && {bin}/kymat -o lib.o lib.s && {bin}/kofr rc libg.a lib.o")

cases = [
    Case("every kind of section is loaded where the program looks for it",
         ["sh", "-c", BUILD + " && {bin}/vork -T " + SCRIPT + " -o prog main.o other.o -L. -lg"
          " && qemu-nios2 ./prog; echo status $?"],
         setup=objects, stdout="greet\nstatus 0\n"),
    # The headers take 0x54 bytes, .head 4 and .text 0x98; kymat rounds the
    # .data of main.o up to its 4096-byte alignment, so .sdata starts at
    # 0x12000.
    Case("one loadable segment holds the headers and every allocated section",
         ["sh", "-c", BUILD + " && {bin}/vork -T " + SCRIPT + " -o prog main.o other.o -L. -lg"
          " && {bin}/imgscope -l -W prog | grep -E '^  LOAD|^   00'"],
         setup=objects,
         stdout="  LOAD           0x000000 0x00010000 0x00010000 0x02004 0x03018 RWE 0x1\n"
                "   00     .head .text .rodata .data .sdata .sbss .bss \n"),
    # Seven %hiadj/%lo pairs (gp, five data words, the member's text) and
    # the call into the member.
    Case("a link that keeps its relocations becomes a flat executable",
         ["sh", "-c", BUILD + " && {bin}/vork -q -o prog.elf main.o other.o -L. -lg"
          " && {bin}/flatgen -o prog.flt prog.elf && {bin}/flatedit prog.flt | grep -E 'Magic|Reloc Count'"],
         setup=objects, stdout="    Magic:        bFLT\n    Reloc Count:  0x8\n"),
    Case("without its relocations flatgen refuses the link",
         ["sh", "-c", BUILD + " && {bin}/vork -o prog.elf main.o other.o -L. -lg"
          " && {bin}/flatgen -o prog.flt prog.elf"],
         setup=objects, status=2, stderr="prog.elf: Input file contains no relocation info\n"),
]


# Programs whose first section is aligned past the headers' 4 bytes, or with
# sections no rule names ("aw" orphans) after a .sbss and a .bss that hold
# something, with and without debugging sections before them: each is one
# loadable segment and runs with every value where it belongs (exit status
# word * 16 + later, the zero-initialised words adding 0).
def aligned_text(align):
    return ("\t.text\n\t.balign %d\n\t.global _start\n_start:\tmovi r4, 3\n"
            "\tmovi r2, 93\n\ttrap\n" % align)


ORPHANS_S = """\t.text
\t.global _start
_start:\tmovia r8, word
\tldw r4, 0(r8)
\tslli r4, r4, 4
\tmovia r8, later
\tldw r9, 0(r8)
\tadd r4, r4, r9
\tmovia r8, big
\tldw r9, 60(r8)
\tadd r4, r4, r9
\tmovia r8, small
\tldw r9, 0(r8)
\tadd r4, r4, r9
\tmovi r2, 93
\ttrap
\t.section .bss, "aw", @nobits
big:\t.space 64
\t.section .sbss, "aw", @nobits
small:\t.space 4
\t.section .mydata, "aw"
word:\t.long 5
DEBUG\t.section .memo
\t.long 1, 2, 3
\t.section .later, "aw"
later:\t.long 9
"""


def runs(name, source, status):
    def setup(tmp):
        with open(os.path.join(tmp, "p.s"), "w") as f:
            f.write(source)
    return Case("one loadable segment that runs: " + name,
                ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T " + SCRIPT + " -o p p.o"
                 " && {bin}/imgscope -l p | grep -c LOAD; qemu-nios2 ./p; echo status $?"],
                setup=setup, stdout="1\nstatus %d\n" % status)


for align in (8, 16, 64, 4096):
    cases.append(runs("a first .text aligned to %d bytes" % align, aligned_text(align), 3))
cases += [
    runs("\"aw\" orphans after a .sbss and a .bss that hold something",
         ORPHANS_S.replace("DEBUG", ""), 89),
    runs("\"aw\" orphans after debugging sections",
         ORPHANS_S.replace("DEBUG", "\t.section .debug_info\n\t.long 1, 2, 3, 4, 5, 6, 7\n"), 89),
]

run_table(cases)
