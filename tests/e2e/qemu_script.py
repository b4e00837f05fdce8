"""examples/qemu-nios2.ld: a program with every kind of section the kit links
(.text, .rodata, .data with a large alignment, .sdata and .sbss reached
through gp, .bss, commons from two objects, an archive member with code and
read-only data of its own) runs under qemu-nios2; the same objects linked
with their relocations become a flat executable."""
import os

from kite2e import Case, run_table, write_files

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


# A zero-initialised section after an alignment gap, then a loaded one in the
# same segment: the loaded word is read back (exit status 42).
GAP_S = """\t.text
\t.global _start
_start:\tmovia r8, myd
\tldw r4, 0(r8)
\tmovi r2, 93
\ttrap
\t.data
\t.long 1
\t.section .bss, "aw", @nobits
\t.balign 64
\t.space 0x20
\t.section .mydata, "aw"
myd:\t.long 42
"""

ONE_PHDR_LD = """PHDRS { all PT_LOAD; }
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text) } :all
  .bss : { *(.bss) }
  .data : { *(.data) *(.mydata) }
}
"""


def gap_case(name, script, setup_files):
    return Case("a loaded section after an aligned zero-initialised one: " + name,
                ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T " + script + " -o p p.o"
                 " && qemu-nios2 ./p; echo status $?"],
                setup=write_files(setup_files), stdout="status 42\n")


cases += [
    gap_case("the example script", SCRIPT, {"p.s": GAP_S}),
    gap_case("PHDRS with .text, .bss and .data in one segment", "one.ld",
             {"p.s": GAP_S, "one.ld": ONE_PHDR_LD}),
]

# A heap that starts at _end, as a C run-time's sbrk starts it, overwrites
# nothing of the program: orphans with contents and zero-initialised ones,
# after a .bss that holds something, come before _end.  The program fills 64
# words from _end with 0xff bytes, then adds up what the orphans hold.
HEAP_S = """\t.text
\t.global _start
_start:\tmovia r8, _end
\tmovi r9, 64
\tmovi r10, -1
fill:\tstw r10, 0(r8)
\taddi r8, r8, 4
\taddi r9, r9, -1
\tbne r9, zero, fill
\tmovia r8, word
\tldw r4, 0(r8)
\tmovia r8, later
\tldw r9, 0(r8)
\tadd r4, r4, r9
\tmovia r8, zeroed
\tldw r9, 12(r8)
\tadd r4, r4, r9
\tmovia r8, big
\tldw r9, 60(r8)
\tadd r4, r4, r9
\tmovi r2, 93
\ttrap
\t.section .bss, "aw", @nobits
big:\t.space 64
\t.section .mydata, "aw"
word:\t.long 30
\t.section .mybss, "aw", @nobits
zeroed:\t.space 16
\t.section .later, "aw"
later:\t.long 12
"""

cases += [
    Case("a heap started at _end overwrites no orphan of the program",
         ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T " + SCRIPT + " -o p p.o"
          " && qemu-nios2 ./p; echo status $?"],
         setup=write_files({"p.s": HEAP_S}), stdout="status 42\n"),
    Case("a heap started at _end overwrites no orphan, with debugging sections",
         ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T " + SCRIPT + " -o p p.o"
          " && qemu-nios2 ./p; echo status $?"],
         setup=write_files({"p.s": HEAP_S + "\t.section .debug_info\n\t.long 1, 2, 3\n"
                                            "\t.section .memo\n\t.long 4\n"}),
         stdout="status 42\n"),
]

# A section left with nothing but its statements (a .bss without inputs after
# --gc-sections or a copy without .bss, whose ALIGN still moves dot past data
# that ends off a word; a section of data statements only) joins the segment
# it inherits, and the program reads the byte or word back (exit status 42).
BYTE_S = """\t.text
\t.global _start
_start:\tmovia r8, l
\tldb r4, 0(r8)
\tmovi r2, 93
\ttrap
\t.section .data.x1, "aw"
l:\t.byte 42
\t.section .bss, "aw", @nobits
\t.space 8
"""

PAD_S = """\t.text
\t.global _start
_start:\tmovia r8, padw
\tldw r4, 0(r8)
\tmovi r2, 93
\ttrap
"""

PAD_LD = """PHDRS { all PT_LOAD; }
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text) } :all
  .pad : { padw = .; LONG(42) }
}
"""

cases += [
    Case("a .bss that only aligns joins the segment: --gc-sections with the example script",
         ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork --gc-sections -T " + SCRIPT +
          " -o p p.o && qemu-nios2 ./p; echo status $?"],
         setup=write_files({"p.s": BYTE_S}),
         stdout="status 42\n"),
    Case("a .bss that only aligns joins the segment: an object copied without .bss",
         ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/transel -R .bss p.o q.o && {bin}/vork -T "
          + SCRIPT + " -o p q.o && qemu-nios2 ./p; echo status $?"],
         setup=write_files({"p.s": BYTE_S}), stdout="status 42\n"),
    Case("a section of data statements only joins the segment it inherits",
         ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T pad.ld -o p p.o"
          " && qemu-nios2 ./p; echo status $?"],
         setup=write_files({"p.s": PAD_S, "pad.ld": PAD_LD}), stdout="status 42\n"),
]

# The sections --gc-sections empties, after the code of a program.
GC_DATA = """\t.section .data.u,"aw"
\t.byte 1,2,3
\t.section .bss.u,"aw",@nobits
\t.space 5
"""

# A section whose inputs --gc-sections removed keeps only what its ALIGN pads:
# with a fill the pad's fill bytes, loaded from the file; without one zeros
# a loader gives it.  The program writes the section's three bytes; the link
# and its copy must agree (the copy read the section's bytes from wherever
# the file's header said, the section-name table's first bytes).
GC_S = """\t.section .text._start,"ax"
\t.global _start
_start:\tmovia r5, dstart
\tmovi r6, 3
\tmovi r4, 1
\tmovi r2, 64
\ttrap
\tmovi r4, 0
\tmovi r2, 93
\ttrap
""" + GC_DATA

GC_LD = """ENTRY(_start)
PHDRS { t PT_LOAD FILEHDR PHDRS FLAGS(7); d PT_LOAD; }
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text*) BYTE(7) } :t
  .data 0x20000 + (. & 0xfff) : { dstart = .; *(.data*) . = ALIGN(4); } :dFILL
  .bss : { *(.bss*) . = ALIGN(4); }
  _end = .;
}
"""

for fill, gc, shown in (("=0xaaaaaaaa", "--gc-sections ", "aa aa aa"),
                        ("", "--gc-sections ", "00 00 00"),
                        ("=0xaaaaaaaa", "", "01 02 03")):
    for copy in ("", " && {bin}/transel p c && mv c p"):
        cases.append(Case("a section only its ALIGN sizes: %s%s%s" % (
            gc, "fill" if fill else "no fill", ", copied" if copy else ""),
            ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork " + gc + "-T gc.ld -o p p.o" +
             copy + " && qemu-nios2 ./p > out; echo status $?; od -An -tx1 out"],
            setup=write_files({"p.s": GC_S, "gc.ld": GC_LD.replace("FILL", " " + fill)}),
            stdout="status 0\n %s\n" % shown))

# The tryout's link: .data holds its fill where its segment loads it from the
# file, and the empty .bss is still allocated.
TRYOUT_S = ('\t.section .text._start,"ax"\n\t.global _start\n'
            '_start:\tmovi r4, 42\n\tmovi r2, 93\n\ttrap\n' + GC_DATA)
TRYOUT_LD = GC_LD.replace("FILL", " =0xaaaaaaaa").replace(
    "0x20000 + (. & 0xfff) : { dstart = .;", "0x20001 : {").replace(" BYTE(7)", "")

cases.append(Case(
    "a section only its ALIGN sizes: the headers and bytes of the link",
    ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork --gc-sections -T gc.ld -o p p.o"
     " && {bin}/peekel -p -h p && {bin}/peekel -s -j .data p; echo status $?"],
    setup=write_files({"p.s": TRYOUT_S, "gc.ld": TRYOUT_LD}),
    stdout="""
p:     file format elf32-littlenios2

Program Header:
    LOAD off    0x00000000 vaddr 0x00010000 paddr 0x00010000 align 2**0
         filesz 0x00000080 memsz 0x00000080 flags rwx
    LOAD off    0x00000080 vaddr 0x00020001 paddr 0x00020001 align 2**0
         filesz 0x00000003 memsz 0x00000003 flags rw-

Sections:
Idx Name          Size      VMA       LMA       File off  Algn
  0 .text         0000000c  00010074  00010074  00000074  2**2
                  CONTENTS, ALLOC, LOAD, READONLY, CODE
  1 .data         00000003  00020001  00020001  00000080  2**0
                  CONTENTS, ALLOC, LOAD, DATA
  2 .bss          00000000  00020004  00020004  00000083  2**0
                  ALLOC

p:     file format elf32-littlenios2

Contents of section .data:
 20001 aaaaaa                               ...             
status 0
"""))

# Data statements in a section whose name is zero-initialised give it bytes
# the file holds: its header says so, and a copy keeps them.
BSS_DATA_S = """\t.text
\t.global _start
_start:\tmovia r8, v
\tldw r4, 0(r8)
\tmovi r2, 93
\ttrap
"""

BSS_DATA_LD = """PHDRS { all PT_LOAD FILEHDR PHDRS FLAGS(7); }
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text) } :all
  .bss : { v = .; LONG(42) *(.bss) }
}
"""

for copy in ("", " && {bin}/transel p c && mv c p"):
    cases.append(Case("data statements in a .bss are loaded from the file" +
                      (", copied" if copy else ""),
                      ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T b.ld -o p p.o" + copy +
                       " && qemu-nios2 ./p; echo status $?"],
                      setup=write_files({"p.s": BSS_DATA_S, "b.ld": BSS_DATA_LD}),
                      stdout="status 42\n"))

# Two loadable segments, the second placed at an address whose page offset
# is the file offset's; copies that leave out sections of the first segment
# (its last among them) still run.
TWO_S = """\t.text
\t.global _start
_start:\tmovia r8, myd
\tldw r4, 0(r8)
\tmovi r2, 93
\ttrap
\t.section .first, "a"
\t.long 5
\t.section .mid, "a"
\t.long 6
\t.section .mine, "a"
\t.long 7
\t.data
myd:\t.long 42
\t.section .after, "aw"
\t.long 8
"""

TWO_LD = """PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; }
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text) } :text
  .first : { *(.first) }
  .mid : { *(.mid) }
  .mine : { *(.mine) }
  . = ALIGN(0x1000) + (. & 0xfff);
  .data : { *(.data) } :data
  .after : { *(.after) }
}
"""

for tool, args in (("transel", "-R .mine p c"), ("strip", "-R .mine -o c p"),
                   ("transel", "-R .mid -R .mine p c"), ("strip", "-R .first -R .mine -o c p"),
                   ("transel", "-R .first p c"), ("transel", "-R .mid p c"),
                   ("transel", "-R .after p c")):
    cases.append(Case("a copy of two segments runs: %s %s" % (tool, args),
                      ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T two.ld -o p p.o"
                       " && {bin}/" + tool + " " + args + " && qemu-nios2 ./c; echo status $?"],
                      setup=write_files({"p.s": TWO_S, "two.ld": TWO_LD}),
                      stdout="status 42\n"))

# A layout whose segments would load other bytes than a section's is refused,
# and no program is left: a section listed in two loadable segments is
# placed in the file for the second only.
TWICE_LD = """PHDRS { a PT_LOAD; b PT_LOAD; }
SECTIONS {
  . = 0x10000 + SIZEOF_HEADERS;
  .text : { *(.text) } :a :b
  .data : { *(.data) } :b
}
"""

cases.append(Case("a section two loadable segments hold is refused",
                  ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T twice.ld -o p p.o;"
                   " echo status $?; ls"],
                  setup=write_files({"p.s": GAP_S, "twice.ld": TWICE_LD}),
                  stdout="status 1\np.o\np.s\ntwice.ld\n",
                  stderr="{bin}/vork: p: section `.text' is at file offset 0x88, but program"
                         " header 0 loads it from 0x74\n{bin}/vork: final link failed: Bad value\n"))

# An orphan that is not allocated, gathered with an allocated one into
# .orphans, makes .orphans a section with contents: the segment loads its
# bytes where its address says (exit status 0x11, the word it holds).
NOTES_S = """\t.text
\t.global _start
_start:\tmovia r8, w
\tldw r4, 0(r8)
\tandi r4, r4, 255
\tmovi r2, 93
\ttrap
\t.section .bss, "aw", @nobits
\t.space 32
\t.section .notes, ""
w:\t.word 0x11111111
\t.section .noinit, "aw", @nobits
\t.space 8
"""

cases.append(runs("a non-allocated orphan gathered with a zero-initialised one", NOTES_S, 17))

# Exits with the first .bss word plus the .od word (18): a fill that grew
# .data over .bss would load fill bytes there and move .od.
FILL_S = """\t.text
\t.global _start
_start:\tmovia r8, b
\tldw r4, 0(r8)
\tmovia r8, od
\tldw r5, 0(r8)
\tadd r4, r4, r5
\tandi r4, r4, 255
\tmovi r2, 93
\ttrap
\t.data
\t.word 1
\t.section .bss, "aw", @nobits
b:\t.space 32
\t.section .od, "aw"
od:\t.word 0x12
"""

# Exits with the .data, .rodata and first .bss words added up (7).
THREE_S = """\t.text
\t.global _start
_start:\tmovia r8, d
\tldw r4, 0(r8)
\tmovia r8, ro
\tldw r5, 0(r8)
\tadd r4, r4, r5
\tmovia r8, b
\tldw r5, 0(r8)
\tadd r4, r4, r5
\tmovi r2, 93
\ttrap
\t.section .rodata, "a"
ro:\t.word 4
\t.data
d:\t.word 3
\t.section .bss, "aw", @nobits
b:\t.space 32
"""


def copied(args, source, status):
    return Case("a copy with %s runs" % args,
                ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T " + SCRIPT + " -o p p.o"
                 " && {bin}/transel " + args + " p c && qemu-nios2 ./c; echo status $?"],
                setup=write_files({"p.s": source}), stdout="status %d\n" % status)


cases += [copied(args, FILL_S, 18) for args in
          ("--gap-fill 0xff", "--gap-fill 0", "--gap-fill 1 --pad-to 0x100b0")]
cases.append(copied("--gap-fill 0xff --pad-to 0x100c0", THREE_S, 7))

# Moves that leave a section where no segment loads it, or loads it from
# other bytes, are refused and leave no copy.
REFUSED = [
    ("--change-section-address .head+0x4",
     "section `.text' is at file offset 0x5c, but program header 0 loads it from 0x58"),
    ("--change-section-address .data-0x4",
     "section `.data' is at file offset 0x90, but program header 0 loads it from 0x8c"),
    ("--change-section-address .rodata+0x4",
     "section `.data' is at file offset 0x94, but program header 0 loads it from 0x90"),
    ("--change-section-address .bss-0x8",
     "section `.data' is at file offset 0xb0, but program header 0 loads it from 0x90"),
    ("--change-section-lma .data+0x10",
     "section `.data' is at file offset 0xb4, but program header 0 loads it from 0x90"),
    ("--change-section-lma .head+0x8",
     "section `.head' is at file offset 0x8c, but program header 0 loads it from 0x54"),
    ("--change-section-vma .bss+0x1000", "section `.bss' lies outside the bytes program header 0 loads"),
]

for args, message in REFUSED:
    cases.append(Case("a copy with %s is refused" % args,
                      ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork -T " + SCRIPT +
                       " -o p p.o && {bin}/transel " + args + " p c; echo status $?; ls"],
                      setup=write_files({"p.s": THREE_S}),
                      stdout="status 1\np\np.o\np.s\n",
                      stderr="XOF: c: %s\n{bin}/transel: c: Bad value\n" % message))

# Sections told not to be checked for overlaps are still refused when their
# segment would load them from other bytes.
OVER_LD = """ENTRY(_start)
PHDRS_LINE
SECTIONS {
  .text 0x10000 : { *(.text) } PHDR
  .rodata 0x10010 : { *(.rodata) }
  .data : { *(.data) }
  .bss : { *(.bss) }
}
"""

for name, phdrs, message in (
        ("PHDRS", ("PHDRS { all PT_LOAD; }", ":all"),
         "section `.rodata' is at file offset 0x88, but program header 0 loads it from 0x64"),
        ("automatic segments", ("", ""),
         "section `.rodata' is at file offset 0xa8, but program header 0 loads it from 0x84")):
    cases.append(Case("overlapping sections linked with --no-check-sections are refused: " + name,
                      ["sh", "-c", "{bin}/kymat -o p.o p.s && {bin}/vork --no-check-sections"
                       " -T over.ld -o p p.o; echo status $?; ls"],
                      setup=write_files({"p.s": THREE_S, "over.ld": OVER_LD.replace(
                          "PHDRS_LINE", phdrs[0]).replace("PHDR\n", phdrs[1] + "\n")}),
                      stdout="status 1\nover.ld\np.o\np.s\n",
                      stderr="{bin}/vork: p: %s\n{bin}/vork: final link failed: Bad value\n"
                             % message))

run_table(cases)
