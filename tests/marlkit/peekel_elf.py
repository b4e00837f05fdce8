"""peekel on Nios II ELF objects and archives: displays, disassembly and
malformed input."""
import os

from kite2e import Case, run_table
import peekel_fixtures as fx
from arbuild import Archive

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "TZ": "UTC"}
HEAD = "\n{name}:     file format elf32-littlenios2\n"


def files(**contents):
    def setup(d):
        for name, data in contents.items():
            with open(os.path.join(d, name.replace("_", ".")), "wb") as f:
                f.write(data() if callable(data) else data)
    return setup


def head(name):
    return HEAD.format(name=name)


def lib_a(*members):
    a = Archive()
    for name, data in members:
        a.add(name, data)
    return a.build()


T_O = fx.t_o()
A_O_SIZE = len(T_O)

cases = []


def case(*args, **kw):
    kw.setdefault("env", ENV)
    cases.append(Case(*args, **kw))


# File and section headers.
case("file and section headers", ["peekel", "-f", "-h", "t.o"], setup=files(t_o=T_O),
     stdout=head("t.o") + "architecture: nios2, flags 0x00000010:\nHAS_SYMS\n"
     "start address 0x00000000\n\nSections:\n"
     "Idx Name          Size      VMA       LMA       File off  Algn\n"
     "  0 .text         00000008  00000000  00000000  00000034  2**2\n"
     + " " * 18 + "CONTENTS, ALLOC, LOAD, READONLY, CODE\n"
     "  1 .sdata        00000004  00000000  00000000  0000003c  2**2\n"
     + " " * 18 + "CONTENTS, ALLOC, LOAD, DATA, SMALL_DATA\n")
case("wide section headers keep the flags on the line", ["peekel", "-h", "-w", "t.o"],
     setup=files(t_o=T_O),
     stdout=head("t.o") + "\nSections:\n"
     "Idx Name          Size      VMA       LMA       File off  Algn  Flags\n"
     "  0 .text         00000008  00000000  00000000  00000034  2**2  "
     "CONTENTS, ALLOC, LOAD, READONLY, CODE\n"
     "  1 .sdata        00000004  00000000  00000000  0000003c  2**2  "
     "CONTENTS, ALLOC, LOAD, DATA, SMALL_DATA\n")
case("-j restricts the section headers", ["peekel", "-h", "-j", ".sdata", "t.o"],
     setup=files(t_o=T_O),
     stdout=head("t.o") + "\nSections:\n"
     "Idx Name          Size      VMA       LMA       File off  Algn\n"
     "  1 .sdata        00000004  00000000  00000000  0000003c  2**2\n"
     + " " * 18 + "CONTENTS, ALLOC, LOAD, DATA, SMALL_DATA\n")
case("private headers of an object: nothing", ["peekel", "-p", "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") + "\n")
case("private headers of an executable", ["peekel", "-p", "x"],
     setup=files(x=fx.exec_file),
     stdout=head("x") + "\nProgram Header:\n"
     "    LOAD off    0x00000074 vaddr 0x00001000 paddr 0x00001000 align 2**2\n"
     "         filesz 0x00000010 memsz 0x00000020 flags r-x 80000000\n"
     "   STACK off    0x00000000 vaddr 0x00000000 paddr 0x00000000 align 2**4\n"
     "         filesz 0x00000000 memsz 0x00000000 flags rw-\n\n")

# Symbols and relocations.
case("symbol table", ["peekel", "-t", "c.o"], setup=files(c_o=fx.c_o),
     stdout=head("c.o") + "\nSYMBOL TABLE:\n00000000 g     F .text\t0000000c foo\n"
     "00000000         *UND*\t00000000 bar\n\n\n")
case("relocations", ["peekel", "-r", "c.o"], setup=files(c_o=fx.c_o),
     stdout=head("c.o") + "\nRELOCATION RECORDS FOR [.text]:\n"
     "OFFSET   TYPE              VALUE \n"
     "00000000 R_NIOS2_CALL26    bar\n"
     "00000004 R_NIOS2_HIADJ16   bar+0x00000004\n\n\n")
case("a section with an empty relocation table", ["peekel", "-r", "r.o"],
     setup=files(r_o=fx.empty_rela),
     stdout=head("r.o") + "\nRELOCATION RECORDS FOR [.data]: (none)\n\n")
# The library's failed assertion is reported, the listing goes on, and the
# run fails: the listing is not that of a sound file.
case("a relocation of an unknown type", ["peekel", "-r", "u.o"],
     setup=files(u_o=lambda: fx.c_o(types=(30, fx.R_NIOS2_HIADJ16))),
     stderr="XOF: XOF 2.15 assertion fail xof/elf32-nios2:573\n", status=1,
     stdout=head("u.o") + "\nRELOCATION RECORDS FOR [.text]:\n"
     "OFFSET   TYPE              VALUE \n"
     "00000000 *unknown*         bar\n"
     "00000004 R_NIOS2_HIADJ16   bar+0x00000004\n\n\n")
case("dynamic symbols of an object", ["peekel", "-T", "t.o"], setup=files(t_o=T_O),
     stdout=None, stderr="peekel: t.o: not a dynamic object\n", status=0)

# Contents and stabs.
case("full contents of one section", ["peekel", "-s", "-j", ".data", "d.o"],
     setup=files(d_o=fx.d_o),
     stdout=head("d.o") + "\nContents of section .data:\n"
     " 0010 41424300 01" + " " * 26 + "ABC.." + " " * 11 + "\n")
case("raw stabs", ["peekel", "-G", "s.o"], setup=files(s_o=fx.stabs),
     stdout=head("s.o") + "\nContents of .stab section:\n\n"
     "Symnum n_type n_othr n_desc n_value  n_strx String"
     "\n-1     HdrSym 0      1      00000005 1     "
     "\n0      SO     0      0      00000000 1      t.s\n\n")
case("stabs without their strings", ["peekel", "-G", "s.o"],
     setup=files(s_o=lambda: fx.stabs(with_strings=False)),
     stdout=head("s.o") + "\nNo .stabstr section present\n\n")
case("debugging information: none recognised", ["peekel", "-g", "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") + "\n",
     stderr="peekel: t.o: no recognized debugging information\n", status=0)
case("debugging tags: nothing on stdout", ["peekel", "-e", "t.o"], setup=files(t_o=T_O),
     stdout="", stderr="peekel: t.o: no recognized debugging information\n", status=0)

# Disassembly.
DIS = "\nDisassembly of section .text:\n\n00000000 <foo>:\n"
case("disassembly", ["peekel", "-d", "t.o"], setup=files(t_o=T_O),
     stdout=head("t.o") + DIS + "   0:\t0001883a \tnop\n   4:\tf800283a \tret\n")
case("disassembly with relocations", ["peekel", "-d", "-r", "c.o"], setup=files(c_o=fx.c_o),
     stdout=head("c.o") + DIS +
     "   0:\t00000000 \tcall\t0 <foo>\n\t\t\t0: R_NIOS2_CALL26\tbar\n"
     "   4:\t00800034 \tmovhi\tr2,0\n\t\t\t4: R_NIOS2_HIADJ16\tbar+0x4\n"
     "   8:\tf800283a \tret\n")
case("twelve zero bytes are elided", ["peekel", "-d", "z.o"],
     setup=files(z_o=lambda: fx.code(fx.words(fx.NOP, 0, 0, 0, fx.RET))),
     stdout=head("z.o") + DIS + "   0:\t0001883a \tnop\n\t...\n  10:\tf800283a \tret\n")
case("-z disassembles zero words", ["peekel", "-d", "-z", "z.o"],
     setup=files(z_o=lambda: fx.code(fx.words(fx.NOP, 0, 0, 0, fx.RET))),
     stdout=head("z.o") + DIS + "   0:\t0001883a \tnop\n" +
     "".join("%4x:\t00000000 \tcall\t0 <foo>\n" % a for a in (4, 8, 12)) +
     "  10:\tf800283a \tret\n")
case("ten zero bytes resume eight bytes later", ["peekel", "-d", "z.o"],
     setup=files(z_o=lambda: fx.code(fx.words(fx.NOP, 0, 0) + b"\0\0" + fx.words(fx.RET))),
     stdout=head("z.o") + DIS + "   0:\t0001883a \tnop\n\t...\n"
     "   c:\t283a0000 \tcall\t283a000 <foo+0x283a000>\n"
     # Two bytes remain: the read of a whole word fails.
     "  10:\tAddress 0x10 is out of bounds.\n\n")
case("one zero byte ending a section", ["peekel", "-d", "z.o"],
     setup=files(z_o=lambda: fx.code(fx.words(fx.NOP) + b"\0")),
     stdout=head("z.o") + DIS + "   0:\t0001883a \tnop\n\t...\n")

case("disassembly from a start address", ["peekel", "-d", "--start-address=4", "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") +
     "\nDisassembly of section .text:\n\n00000004 <foo+0x4>:\n   4:\tf800283a \tret\n")
case("disassembly up to a stop address", ["peekel", "-d", "--stop-address=4", "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") + DIS + "   0:\t0001883a \tnop\n")
case("addresses with their symbols in front", ["peekel", "-d", "--prefix-addresses", "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") + "\nDisassembly of section .text:\n"
     "00000000 <foo> nop\n00000004 <foo+0x4> ret\n")
case("raw bytes with addresses in front", ["peekel", "-d", "--prefix-addresses",
                                                  "--show-raw-insn", "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") + "\nDisassembly of section .text:\n"
     "00000000 <foo> 0001883a \tnop\n00000004 <foo+0x4> f800283a \tret\n")
case("big-endian display of little-endian code", ["peekel", "-d", "-EB", "t.o"],
     setup=files(t_o=T_O),
     stdout=head("t.o") + DIS + "   0:\t3a880100 \tnop\n   4:\t3a2800f8 \tret\n")
case("wide disassembly keeps relocations on the line", ["peekel", "-d", "-r", "-w", "c.o"],
     setup=files(c_o=fx.c_o),
     stdout=head("c.o") + DIS +
     "   0:\t00000000 \tcall\t0 <foo>\t0: R_NIOS2_CALL26\tbar\n"
     "   4:\t00800034 \tmovhi\tr2,0\t4: R_NIOS2_HIADJ16\tbar+0x4\n"
     "   8:\tf800283a \tret\n")
case("function names with -l", ["peekel", "-d", "-l", "c.o"], setup=files(c_o=fx.c_o),
     stdout=head("c.o") + DIS + "foo():\n"
     "   0:\t00000000 \tcall\t0 <foo>\n   4:\t00800034 \tmovhi\tr2,0\n   8:\tf800283a \tret\n")
case("contents at adjusted addresses", ["peekel", "-s", "--adjust-vma=0x1000", "-j", ".text",
                                               "t.o"],
     setup=files(t_o=T_O), stdout=head("t.o") + "\nContents of section .text:\n"
     " 1000 3a880100 3a2800f8" + " " * 20 + ":...:(.." + " " * 8 + "\n")

# An instruction that runs over a label shows every byte the printer read, and a relocation
# belongs to the item that contains it; the next range still starts at the label.
DIS_TEXT = "\nDisassembly of section .text:\n"
case("an instruction over a label", ["sh", "-c", "kymat -o t.o t.s && peekel -d t.o"],
     setup=files(t_s=b"fn: ret\nobj: .byte 1,2,3\nfn2: ret\nlbl2 = . + 2\n.global lbl2\nnop\n"),
     stdout=head("t.o") + DIS_TEXT + "\n00000000 <fn>:\n   0:\tf800283a \tret\n"
     "\n00000004 <obj>:\n   4:\t00030201 \t0x30201\n"
     "\n00000008 <fn2>:\n   8:\tf800283a \tret\n   c:\t0001883a \tnop\n"
     "\n0000000e <lbl2>:\n   e:\tAddress 0xe is out of bounds.\n\n")
case("a relocation under the item that contains it",
     ["sh", "-c", "kymat -o t.o t.s && peekel -d -r t.o"],
     setup=files(t_s=b"fn: .2byte 0x883a\n.2byte sym\nlab = fn + 2\n.global lab\n"),
     stdout=head("t.o") + DIS_TEXT + "\n00000000 <fn>:\n   0:\t0000883a \t0x883a\n"
     "\t\t\t2: R_NIOS2_VOD_RELOC16\tsym\n\n00000002 <lab>:\n\t...\n")

# Archives.
case("archive member lines", ["peekel", "-a", "lib.a"],
     setup=files(lib_a=lambda: lib_a(("a.o", T_O))),
     stdout="In archive lib.a:\n" + head("a.o") +
     "rw-r--r-- 0/0 %6d Jan  1 00:00 1970 a.o\n\n" % A_O_SIZE)
case("a member of an unknown format", ["peekel", "-f", "lib.a"],
     setup=files(lib_a=lambda: lib_a(("a.o", T_O), ("x.txt", b"just text\n"))),
     stdout="In archive lib.a:\n" + head("a.o") +
     "architecture: nios2, flags 0x00000010:\nHAS_SYMS\nstart address 0x00000000\n\n",
     stderr="peekel: x.txt: File format not recognized\n", status=1)



def bsd_name_past_end():
    a = Archive()
    a.add("a.o", T_O)
    m = a.add("x", b"0123456789")
    data = a.build()
    return data[:m.offset] + b"#1/5000".ljust(16) + data[m.offset + 16:]


# A #1/L name that runs past the end of the file ends the walk like the end of the archive.
case("a BSD member name past the end of the file", ["peekel", "-a", "lib.a"],
     setup=files(lib_a=bsd_name_past_end),
     stdout="In archive lib.a:\n" + head("a.o") +
     "rw-r--r-- 0/0 %6d Jan  1 00:00 1970 a.o\n\n" % A_O_SIZE)

# Malformed input: messages and a status, never a crash, a hang or memory
# beyond what a small file needs.
def no_crash(tmp):
    err = open(os.path.join(tmp, "err.txt"), errors="replace").read()
    for sign in ("Sanitizer", "runtime error", "Segmentation", "Aborted"):
        if sign in err:
            return "crashed:\n" + err
    status = int(open(os.path.join(tmp, "status.txt")).read())
    if status not in (0, 1):
        return "exit status %d:\n%s" % (status, err)
    return None


for name, data in fx.crafted():
    case("malformed: " + name,
         ["sh", "-c", 'peekel -x -d -s -G -r bad.o >discard.out 2>err.txt; echo $? >status.txt'],
         setup=files(bad_o=data), check=no_crash, max_rss_mib=256)


run_table(cases)
