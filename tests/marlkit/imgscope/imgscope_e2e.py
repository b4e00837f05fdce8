"""imgscope end to end: headers, segments, dynamic section, relocations,
symbols, versions, notes, archives and options, on files written by the
fixture builder."""
import os
import struct

import elfbuild
from elfbuild import Elf, StrTab
from kite2e import Case, bug_report_address, run_table
import imgscope_fixtures as fx

IMG = "{bin}/imgscope"


def files(**named):
    """setup writing each keyword's bytes (or callable returning bytes) to a file."""
    def setup(d):
        for name, data in named.items():
            with open(os.path.join(d, name.replace("__", ".")), "wb") as fh:
                fh.write(data() if callable(data) else data)
    return setup


def grep(name, args, pattern, stdout, setup=None, stderr="", status=0):
    """Runs imgscope and keeps the stdout lines matching an extended regex."""
    cmd = "set -o pipefail; %s %s | grep -E -- '%s'" % (IMG, args, pattern)
    return Case(name, ["bash", "-c", cmd], stdout=stdout, stderr=stderr, status=status, setup=setup)


def lines(*ls):
    return "".join(l + "\n" for l in ls)


USAGE = lines(
    "Usage: imgscope <option(s)> elf-file(s)",
    " Display information about the contents of ELF format files",
    " Options are:",
    "  -a --all               Equivalent to: -h -l -S -s -r -d -V -A -I",
    "  -h --file-header       Display the ELF file header",
    "  -l --program-headers   Display the program headers",
    "     --segments          An alias for --program-headers",
    "  -S --section-headers   Display the sections' header",
    "     --sections          An alias for --section-headers",
    "  -e --headers           Equivalent to: -h -l -S",
    "  -s --syms              Display the symbol table",
    "      --symbols          An alias for --syms",
    "  -n --notes             Display the core notes (if present)",
    "  -r --relocs            Display the relocations (if present)",
    "  -u --unwind            Display the unwind info (if present)",
    "  -d --dynamic           Display the dynamic segment (if present)",
    "  -V --version-info      Display the version sections (if present)",
    "  -A --arch-specific     Display architecture specific information (if any).",
    "  -D --use-dynamic       Use the dynamic section info when displaying symbols",
    "  -x --hex-dump=<number> Dump the contents of section <number>",
    "  -w[liaprmfFso] or",
    "  --debug-dump[=line,=info,=abbrev,=pubnames,=ranges,=macro,=frames,=str,=loc]",
    "                         Display the contents of DWARF2 debug sections",
    "  -I --histogram         Display histogram of bucket list lengths",
    "  -W --wide              Allow output width to exceed 80 characters",
    "  -H --help              Display this information",
    "  -v --version           Display the version number of imgscope",
    "Report bugs to " + bug_report_address())


# --- file header ---------------------------------------------------------

def hdr(cls=32, endian="<", machine=113, flags=0, entry=0, header=None):
    e = Elf(cls=cls, endian=endian, machine=machine, flags=flags, entry=entry)
    e.add_section(".text", flags=6, align=4, data=bytes(16))
    if header:
        e.header.update(header)
    return e.build()


NIOS2_HEADER = lines(
    "ELF Header:",
    "  Magic:   7f 45 4c 46 01 01 01 ff 00 00 00 00 00 00 00 00 ",
    "  Class:                             ELF32",
    "  Data:                              2's complement, little endian",
    "  Version:                           1 (current)",
    "  OS/ABI:                            Standalone App",
    "  ABI Version:                       0",
    "  Type:                              REL (Relocatable file)",
    "  Machine:                           Altera Nios II",
    "  Version:                           0x1",
    "  Entry point address:               0x0",
    "  Start of program headers:          0 (bytes into file)",
    "  Start of section headers:          88 (bytes into file)",
    "  Flags:                             0x12345",
    "  Size of this header:               52 (bytes)",
    "  Size of program headers:           0 (bytes)",
    "  Number of program headers:         0",
    "  Size of section headers:           40 (bytes)",
    "  Number of section headers:         3",
    "  Section header string table index: 2")

cases = [
    Case("-h: Nios II relocatable, flags without machine items", [IMG, "-h", "t.o"],
         stdout=NIOS2_HEADER, setup=files(t__o=lambda: hdr(flags=0x12345))),
    grep("-h: MIPS flags name the ABI and the ISA", "-h t.o", "Flags|Data",
         lines("  Data:                              2's complement, big endian",
               "  Flags:                             0x50001000, o32, mips32"),
         files(t__o=lambda: hdr(endian=">", machine=8, flags=0x50001000))),
    grep("-h: ARM flags in bit order", "-h t.o", "Flags",
         lines("  Flags:                             0x2000016, has entry point, Version2 EABI, "
               "sorted symbol tables, mapping symbols precede others"),
         files(t__o=lambda: hdr(machine=40, flags=0x02000016))),
    grep("-h: ELF64 entry point", "-h t.o", "Class|Entry|Start of s|Size of s",
         lines("  Class:                             ELF64",
               "  Entry point address:               0x123456789",
               "  Start of section headers:          104 (bytes into file)",
               "  Size of section headers:           64 (bytes)"),
         files(t__o=lambda: hdr(cls=64, endian=">", entry=0x123456789))),
    grep("-h: unknown version, OS type and machine", "-h t.o", "Version: |Type|Machine",
         lines("  Version:                           5 <unknown: 5>",
               "  ABI Version:                       0",
               "  Type:                              OS Specific: (fe05)",
               "  Machine:                           <unknown>: c",
               "  Version:                           0x1"),
         files(t__o=lambda: hdr(header=dict(ei_version=5, e_type=0xfe05, e_machine=12)))),
]


# --- many sections -------------------------------------------------------

def many_sections():
    e = Elf()
    e.add_shstrtab()
    for _ in range(70000 - 2):
        e.add_section("", type=1)
    e.header["e_shstrndx"] = 0xffff
    e.shdr_patch(0, sh_link=1)
    return e.build()


cases += [
    grep("70000 sections: counts come from section 0", "-h big.o", "Number of s|string table",
         lines("  Number of section headers:         0 (70000)",
               "  Section header string table index: 65535 (1)"),
         files(big__o=many_sections)),
    grep("70000 sections: -S numbers positions from 0xff00 on plus 256",
         "-S big.o", r"^There|\[(65279|65536|70255)\]",
         lines("There are 70000 section headers, starting at offset 0x40:",
               "  [65279]                   PROGBITS        00000000 00003f 000000 00      0   0  1",
               "  [65536]                   PROGBITS        00000000 00003f 000000 00      0   0  1",
               "  [70255]                   PROGBITS        00000000 00003f 000000 00      0   0  1"),
         files(big__o=many_sections)),
]


# --- section headers -----------------------------------------------------

def sections64():
    e = Elf(cls=64, machine=62, type=2)
    e.add_section(".text", flags=6, addr=0x400000, align=16, data=bytes(16))
    return e.build()


def flag_sections():
    e = Elf()
    e.add_section(".a", flags=0x10000003, data=b"x")
    e.add_section(".b", flags=0x00300000, data=b"x")
    e.add_section(".c", flags=0x8, data=b"x")
    return e.build()


def one_section():
    e = Elf()
    e.header.update(e_shnum=1, e_shstrndx=0)
    return e.build()


def nameless():
    e = Elf()
    e.add_section(".text", flags=6, data=bytes(4))
    e.add_section(".names", type=3, data=b"")
    e.header["e_shstrndx"] = 2
    return e.build()


KEY = lines("Key to Flags:",
            "  W (write), A (alloc), X (execute), M (merge), S (strings)",
            "  I (info), L (link order), G (group), x (unknown)",
            "  O (extra OS processing required) o (OS specific), p (processor specific)")

cases += [
    grep("-S: 32-bit section line", "-S t.o", r"\[ 1\]",
         lines("  [ 1] .text             PROGBITS        00000000 000034 000010 00  AX  0   0  4"),
         files(t__o=lambda: hdr())),
    Case("-S: 64-bit sections take two lines", [IMG, "-S", "t.o"],
         stdout=lines("There are 3 section headers, starting at offset 0x68:", "",
                      "Section Headers:",
                      "  [Nr] Name              Type             Address           Offset",
                      "       Size              EntSize          Flags  Link  Info  Align",
                      "  [ 0]                   NULL             0000000000000000  00000000",
                      "       0000000000000000  0000000000000000           0     0     0",
                      "  [ 1] .text             PROGBITS         0000000000400000  00000040",
                      "       0000000000000010  0000000000000000  AX       0     0     16",
                      "  [ 2] .shstrtab         STRTAB           0000000000000000  00000050",
                      "       0000000000000011  0000000000000000           0     0     1") + KEY,
         setup=files(t__o=sections64)),
    grep("-S -W: 64-bit sections on one line", "-S -W t.o", r"\[ 1\]|Nr",
         lines("  [Nr] Name              Type            Address          Off    Size   ES Flg Lk Inf Al",
               "  [ 1] .text             PROGBITS        0000000000400000 000040 000010 00  AX  0   0 16"),
         files(t__o=sections64)),
    grep("-S: flag letters W A p, o and x", "-S t.o", r"\[ [123]\]",
         lines("  [ 1] .a                PROGBITS        00000000 000034 000001 00 WAp  0   0  1",
               "  [ 2] .b                PROGBITS        00000000 000035 000001 00   o  0   0  1",
               "  [ 3] .c                PROGBITS        00000000 000036 000001 00   x  0   0  1"),
         files(t__o=flag_sections)),
    grep("-S: one section gets the singular heading", "-S t.o", "Section Head",
         lines("Section Header:"), files(t__o=one_section)),
    grep("-S: an empty name table makes every name <corrupt>", "-S t.o", r"\[ [12]\]",
         lines("  [ 1] <corrupt>         PROGBITS        00000000 000034 000004 00  AX  0   0  1",
               "  [ 2] <corrupt>         STRTAB          00000000 000038 000000 00      0   0  1"),
         files(t__o=nameless)),
    grep("-S: no sections", "-S t.o", "There", lines("There are no sections in this file."),
         files(t__o=lambda: (lambda e: (e.no_section_headers(), e.build())[1])(Elf()))),
]


# --- program headers -----------------------------------------------------

def load_image(cls=32, interp=None, dynamic_twice=False):
    e = Elf(cls=cls, machine=113 if cls == 32 else 62, type=2)
    e.add_section(".text", flags=6, addr=0x1000, offset=0x1000, align=4, data=bytes(0x100))
    e.add_section(".empty", flags=6, addr=0x1100, offset=0x1100, data=b"")
    e.add_section(".comment", type=1, flags=0, offset=0x1100, data=b"note")
    if interp is not None:
        e.add_section(".interp", flags=2, addr=0x2000, offset=0x2000, data=interp)
        e.add_phdr(3, flags=4, sections=[".interp"])
    e.add_phdr(1, flags=5, offset=0x1000, vaddr=0x1000, filesz=0x100, memsz=0x200, align=0x1000)
    if dynamic_twice:
        e.add_section(".dynamic", type=6, flags=3, addr=0x3000, offset=0x3000,
                      data=elfbuild.dyn([(fx.DT_FLAGS, 8), (0, 0)]))
        e.add_section(".dynamic2", type=6, flags=3, addr=0x3100, offset=0x3100,
                      data=elfbuild.dyn([(fx.DT_FLAGS, 1), (0, 0)]))
        e.add_phdr(2, flags=6, sections=[".dynamic"])
        e.add_phdr(2, flags=6, sections=[".dynamic2"])
    return e.build()


INTERP70 = ("/" + "x" * 69).encode() + b"\0"

cases += [
    Case("-l: 32-bit LOAD line and the mapping", [IMG, "-l", "t"],
         stdout=lines("", "Elf file type is EXEC (Executable file)", "Entry point 0x0",
                      "There are 1 program headers, starting at offset 52", "",
                      "Program Headers:",
                      "  Type           Offset   VirtAddr   PhysAddr   FileSiz MemSiz  Flg Align",
                      "  LOAD           0x001000 0x00001000 0x00001000 0x00100 0x00200 R E 0x1000",
                      "", " Section to Segment mapping:", "  Segment Sections...",
                      "   00     .text "),
         setup=files(t=load_image)),
    grep("-l: interpreter name cut to 63 characters", "-l t", "Requesting",
         lines("      [Requesting program interpreter: /" + "x" * 62 + "]"),
         files(t=lambda: load_image(interp=INTERP70))),
    Case("-l -d: two dynamic segments, the second is used", [IMG, "-d", "t"],
         stdout=lines("", "Dynamic segment at offset 0x3100 contains 2 entries:",
                      "  Tag        Type                         Name/Value",
                      " 0x0000001e (FLAGS)                      ORIGIN",
                      " 0x00000000 (NULL)                       0x0"),
         stderr="imgscope: Error: more than one dynamic segment\n",
         setup=files(t=lambda: load_image(dynamic_twice=True))),
    grep("-l: 64-bit segments take two lines", "-l t", "LOAD|0x0000000000000100",
         lines("  LOAD           0x0000000000001000 0x0000000000001000 0x0000000000001000",
               "                 0x0000000000000100 0x0000000000000200  R E    1000"),
         files(t=lambda: load_image(cls=64))),
    grep("-l -W: 64-bit segments on one line", "-l -W t", "LOAD",
         lines("  LOAD           0x001000 0x0000000000001000 0x0000000000001000 0x000100 0x000200 R E 0x1000"),
         files(t=lambda: load_image(cls=64))),
    grep("-l: no program headers", "-l t.o", "There", lines("There are no program headers in this file."),
         files(t__o=lambda: hdr())),
]


# --- dynamic section -----------------------------------------------------

cases += [
    Case("-d: entries up to the segment's end without DT_NULL", [IMG, "-d", "t"],
         stdout=lines("", "Dynamic segment at offset 0x300 contains 3 entries:",
                      "  Tag        Type                         Name/Value",
                      " 0x00000001 (NEEDED)                     Shared library: [libc.so.0]",
                      " 0x0000001e (FLAGS)                      ORIGIN BIND_NOW",
                      " 0x6ffffffb (FLAGS_1)                    Flags: 100000"),
         setup=files(t=lambda: fx.dynamic_image(32))),
    grep("-d: 64-bit tag column is narrower", "-d t", "NEEDED",
         lines(" 0x0000000000000001 (NEEDED)             Shared library: [libc.so.0]"),
         files(t=lambda: fx.dynamic_image(64))),
    Case("-d: static executable", [IMG, "-d", "t"],
         stdout=lines("", "There is no dynamic segment in this file."), setup=files(t=load_image)),
    Case("-d: a string offset past the dynamic strings prints <corrupt>", [IMG, "-d", "t"],
         stdout=lines("", "Dynamic segment at offset 0x300 contains 2 entries:",
                      "  Tag        Type                         Name/Value",
                      " 0x00000001 (NEEDED)                     Shared library: [<corrupt>]",
                      " 0x0000000e (SONAME)                     Library soname: [ab]"),
         setup=files(t=lambda: fx.image(sections=[(".dynstr", 3, 2, 0x200, b"\0ab", {})],
                                        dynamic=[(1, 0x999), (14, 1)]).build())),
]


# --- relocations ---------------------------------------------------------

def mips64_reloc():
    e = Elf(cls=64, machine=8)
    e.add_section(".text", flags=6, data=bytes(16))
    foo = e.add_symbol("foo", bind=1, section=".text")
    # Little-endian MIPS64 r_info: symbol in the low word, types in the top bytes.
    info = foo | (0 << 40) | (18 << 48) | (12 << 56)
    e.add_rela(".text", 0, info=info)
    return e.build()


def plt_image(machine):
    e = fx.image(machine=machine, sections=[(".rela.plt", 4, 2, 0x200,
                                             elfbuild.rel([(0x1000, 0x16, 0)]), {})],
                 dynamic=[(fx.DT_JMPREL, 0x200), (fx.DT_PLTRELSZ, 12), (0, 0)])
    return e.build()


def reloc_no_symtab(machine=113):
    e = Elf(machine=machine)
    e.add_section(".text", flags=6, data=bytes(16))
    e.add_section(".rela.text", type=4, data=elfbuild.rel([(0, 0x104, 0), (4, 0x5, 7)]),
                  info=1, entsize=12)
    return e.build()


cases += [
    Case("-r: Nios II RELA names, unknown types, section symbols, bad symbol index",
         [IMG, "-r", "t.o"],
         stdout=lines("", "Relocation section '.rela.text' at offset 0x94 contains 4 entries:",
                      " Offset     Info    Type            Sym.Value  Sym. Name + Addend",
                      "00000008  00000104 R_NIOS2_CALL26    00000000   foo + 0",
                      "0000000c  00000117 unrecognized: 17      00000000   foo + 0",
                      "00000010  0000020a R_NIOS2_LO16      00000000   .rodata + fffffffc",
                      "00000014  00000304 R_NIOS2_CALL26    bad symbol index: 00000003"),
         setup=files(t__o=lambda: fx.nios2_relocatable())),
    grep("-r: no symbol table: every symbol index is bad", "-r t.o", "^0000",
         lines("00000000  00000104 R_NIOS2_CALL26    bad symbol index: 00000001",
               "00000004  00000005 " + "R_NIOS2_IMM5".ljust(17) + " " * 28 + "00000007"),
         files(t__o=reloc_no_symtab)),
    grep("-r: machine 41 has no names", "-r t.o", "^0000",
         lines("00000000  00000104 unrecognized: 4       bad symbol index: 00000001",
               "00000004  00000005 " + "unrecognized: 5      " + " " * 28 + "00000007"),
         files(t__o=lambda: reloc_no_symtab(41))),
    Case("-r: 64-bit little-endian MIPS shows three types", [IMG, "-r", "t.o"],
         stdout=lines("", "Relocation section '.rela.text' at offset 0x88 contains 1 entries:",
                      "  Offset          Info           Type           Sym. Value    Sym. Name + Addend",
                      "000000000000  00010000120c R_MIPS_GPREL32    0000000000000000 foo + 0",
                      "                    Type2: R_MIPS_64        ",
                      "                    Type3: R_MIPS_NONE      "),
         setup=files(t__o=mips64_reloc)),
    grep("-r -D: a Nios II PLT table without DT_PLTREL is RELA", "-r -D t", "Offset",
         lines(" Offset     Info    Type            Sym.Value  Sym. Name + Addend"),
         files(t=lambda: plt_image(113))),
    grep("-r -D: an ARM PLT table without DT_PLTREL is REL", "-r -D t", "Offset|^0",
         lines(" Offset     Info    Type            Sym.Value  Sym. Name",
               "00001000  00000016 R_ARM_JUMP_SLOT  "),
         files(t=lambda: plt_image(40))),
    Case("-r -D: no dynamic relocations", [IMG, "-r", "-D", "t"],
         stdout=lines("", "There are no dynamic relocations in this file."), setup=files(t=load_image)),
]


# --- symbols, histogram, versions -------------------------------------------

def symbols_object():
    e = Elf()
    e.add_section(".text", flags=6, data=bytes(4))
    e.add_symbol("foo", size=4, bind=1, type=1, other=2, shndx=0xfff2)
    e.add_symbol("bar", bind=1, shndx=0xff25)
    return e.build()


def no_hash_image():
    strs = StrTab()
    strs.add("x")
    return fx.image(type=3, sections=[(".dynstr", 3, 2, 0x100, bytes(strs.data), {})],
                    dynamic=[(fx.DT_STRTAB, 0x100), (0, 0)]).build()


HIST = lines("", "Histogram for bucket list length (total of 3 buckets):",
             " Length  Number     % of total  Coverage",
             "      0  1          ( 33.3%)",
             "      1  1          ( 33.3%)     33.3%",
             "      2  1          ( 33.3%)    100.0%")

cases += [
    grep("-s: common hidden object and an OS-specific section index", "-s t.o", "foo|bar",
         lines("     1: 00000000     4 OBJECT  GLOBAL HIDDEN  COM foo",
               "     2: 00000000     0 NOTYPE  GLOBAL DEFAULT OS [0xff25] bar"),
         files(t__o=symbols_object)),
    Case("-I: histogram of 3 buckets with chains of 0, 1 and 2 symbols", [IMG, "-I", "t"],
         stdout=HIST, setup=files(t=lambda: fx.hash_image([0, 1, 2], [0, 0, 3, 0]))),
    Case("-s -D without DT_HASH", [IMG, "-s", "-D", "t"],
         stdout=lines("", "Dynamic symbol information is not available for displaying symbols."),
         setup=files(t=no_hash_image)),
    Case("-s -D -I: a looping hash chain ends", [IMG, "-s", "-D", "-I", "t"],
         stdout=lines("", "Symbol table for image:",
                      "  Num Buc:    Value  Size   Type   Bind Vis      Ndx Name",
                      "    1   0: 00000001     0    FUNC GLOBAL DEFAULT ABS s1",
                      "    2   0: 00000002     0    FUNC GLOBAL DEFAULT ABS s2",
                      "    1   0: 00000001     0    FUNC GLOBAL DEFAULT ABS s1",
                      "    2   0: 00000002     0    FUNC GLOBAL DEFAULT ABS s2",
                      "", "Histogram for bucket list length (total of 1 buckets):",
                      " Length  Number     % of total  Coverage",
                      "      0  0          (  0.0%)",
                      "      1  0          (  0.0%)      0.0%",
                      "      2  0          (  0.0%)      0.0%",
                      "      3  0          (  0.0%)      0.0%",
                      "      4  1          (100.0%)    100.0%"),
         setup=files(t=lambda: fx.hash_image([1], [0, 2, 1, 0], nsyms=4))),
    grep("-s -D: a chain naming a symbol past the dynamic symbols stops", "-s -D t", "^ ",
         lines("  Num Buc:    Value  Size   Type   Bind Vis      Ndx Name",
               "    1   0: 00000001     0    FUNC GLOBAL DEFAULT ABS s1"),
         files(t=lambda: fx.hash_image([1], [0, 7, 0, 0, 0, 0, 0, 0, 0], nsyms=2)),
         stderr="imgscope: Warning: Hash chain names symbol 7, past the 2 dynamic symbols\n"),
    grep("-s: version suffixes on .dynsym", "-s t", "@",
         lines("     1: 00000400     4 FUNC    GLOBAL DEFAULT    7 foo@@V1",
               "     2: 00000000     0 FUNC    GLOBAL DEFAULT  UND bar@V2 (3)",
               "     3: 00000404     0 OBJECT  GLOBAL DEFAULT    7 baz@V1"),
         files(t=fx.versioned_image)),
    Case("-V: definitions, needs and version symbols", [IMG, "-V", "t"],
         stdout=lines("", "Version symbols section '.gnu.version' contains 4 entries:",
                      " Addr: 0000000000000200  Offset: 0x000200  Link: 2 (.dynsym)",
                      "  000:" + "   0 (*local*)    " + "   2 (V1)         " + "   3 (V2)         "
                      + "   2h(V1)         ",
                      "", "Version definition section '.gnu.version_d' contains 2 entries:",
                      "  Addr: 0x0000000000000220  Offset: 0x000220  Link: 1 (.dynstr)",
                      "  000000: Rev: 1  Flags: BASE   Index: 1  Cnt: 1  Name: libt.so",
                      "  0x001c: Rev: 1  Flags: none  Index: 2  Cnt: 1  Name: V1",
                      "", "Version needs section '.gnu.version_r' contains 1 entries:",
                      " Addr: 0x0000000000000280  Offset: 0x000280  Link to section: 1 (.dynstr)",
                      "  000000: Version: 1  File: libc.so.0  Cnt: 1",
                      "  0x0010:   Name: V2  Flags: none  Version: 3"),
         setup=files(t=fx.versioned_image)),
    # No Verdef has index 5 and no Vernaux has 4: those entries get no name (and not the name of
    # the last record of the chain).
    grep("-V: version symbols naming no record", "-V t", "^  000:",
         lines("  000:" + "   0 (*local*)    " + "   5              " + "   4              "
               + "   2h(V1)         "),
         files(t=lambda: fx.versioned_image(versions=(0, 5, 4, 0x8002)))),
    # Tables at addresses in no PT_LOAD and past the end of the file: the seek succeeds and the
    # read fails; each symbol's version entry is fetched, and fails, on its own.
    Case("-I: DT_HASH past the end of the file", [IMG, "-I", "t"],
         stderr="imgscope: Warning: Virtual address 0x50000 not located in any PT_LOAD segment.\n"
                "imgscope: Error: Failed to read in number of buckets\n",
         setup=files(t=lambda: fx.hash_image([0, 1, 2], [0, 0, 3, 0], hash_addr=0x50000))),
    grep("-s: DT_VERSYM past the end of the file", "-s t", "^ +[0-9]+:",
         lines("     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND ",
               "     1: 00000400     4 FUNC    GLOBAL DEFAULT    7 foo",
               "     2: 00000000     0 FUNC    GLOBAL DEFAULT  UND bar",
               "     3: 00000404     0 OBJECT  GLOBAL DEFAULT    7 baz"),
         files(t=lambda: fx.versioned_image(versym_addr=0x50000)),
         stderr=4 * ("imgscope: Warning: Virtual address 0x50000 not located in any PT_LOAD segment.\n"
                     "imgscope: Error: Unable to read in 0x2 bytes of version data\n")),
    Case("-V: no version information", [IMG, "-V", "t.o"],
         stdout=lines("", "No version information found in this file."), setup=files(t__o=lambda: hdr())),
]


# --- notes -----------------------------------------------------------------

NOTES_HEAD = "  Owner\t\tData size\tDescription\n"


def note_core(notes, machine=113, tail=b""):
    return fx.core_file(notes, machine=machine) + tail


cases += [
    Case("-n: one PT_NOTE of a core file", [IMG, "-n", "core"],
         stdout="\nNotes at offset 0x00000054 with length 0x000000a8:\n" + NOTES_HEAD
         + "  CORE\t\t0x00000094\tNT_PRSTATUS (prstatus structure)\n",
         setup=files(core=lambda: note_core([elfbuild.note("CORE", 1, bytes(0x94))]))),
    grep("-n: owner (NONE) and NetBSD core notes by machine", "-n core", "NONE|NetBSD",
         lines("  (NONE)\t\t0x00000000\tNT_PRSTATUS (prstatus structure)",
               "  NetBSD-CORE\t\t0x00000000\tPT_GETREGS (reg structure)"),
         files(core=lambda: note_core([elfbuild.note(b"", 1), elfbuild.note("NetBSD-CORE", 33)],
                                      machine=3))),
    grep("-n: NetBSD type 33 on SPARC", "-n core", "NetBSD",
         lines("  NetBSD-CORE\t\t0x00000000\tPT_FIRSTMACH+1"),
         files(core=lambda: note_core([elfbuild.note("NetBSD-CORE", 33)], machine=2))),
    Case("-n: a descriptor past the segment ends the list", [IMG, "-n", "core"],
         stdout="\nNotes at offset 0x00000054 with length 0x0000002c:\n" + NOTES_HEAD
         + "  CORE\t\t0x00000004\tNT_PRSTATUS (prstatus structure)\n",
         stderr="imgscope: Warning: corrupt note found at offset 18 into core notes\n"
                "imgscope: Warning:  type: 3, namesize: 00000005, descsize: 00000100\n",
         setup=files(core=lambda: note_core([elfbuild.note("CORE", 1, b"abcd"),
                                             elfbuild.note("CORE", 3, b"", desc_size=0x100)]))),
    Case("-n: a last note whose name fills its slots exactly", [IMG, "-n", "core"],
         stdout="\nNotes at offset 0x00000054 with length 0x00000014:\n" + NOTES_HEAD
         + "  ABCDEFGH\t\t0x00000000\tNT_AUXV (auxiliary vector)\n",
         setup=files(core=lambda: note_core([elfbuild.note(b"ABCDEFGH", 6)]))),
    Case("-n: a header cut short", [IMG, "-n", "core"],
         stdout="\nNotes at offset 0x00000054 with length 0x00000008:\n" + NOTES_HEAD,
         stderr="imgscope: Warning: corrupt note found at offset 0 into core notes\n"
                "imgscope: Warning:  type: 0, namesize: 00000004, descsize: 00000000\n",
         setup=files(core=lambda: note_core([struct.pack("<II", 4, 0)]))),
    Case("-n: core file without program headers", [IMG, "-n", "core"],
         stdout="No note segments present in the core file.\n",
         setup=files(core=lambda: (lambda e: (e.no_section_headers(), e.build())[1])(Elf(type=4)))),
    Case("-n: not a core file", [IMG, "-n", "t.o"], stdout="", setup=files(t__o=lambda: hdr())),
]


# --- files, archives and options -------------------------------------------------

def ar_member(name, data):
    head = ("%-16s%-12s%-6s%-6s%-8s%-10d`\n" % (name, "0", "0", "0", "644", len(data))).encode()
    return head + data + (b"\n" if len(data) % 2 else b"")


LONG = "a_rather_long_member_name.o"


def archive(long_offset=None):
    longnames = (LONG + "/\n").encode()
    out = b"!<arch>\n" + ar_member("/", struct.pack(">I", 0) + b"\0")
    out += ar_member("//", longnames)
    out += ar_member("a.o/", hdr())
    odd = hdr() + b"Z"
    out += ar_member("/%d" % (0 if long_offset is None else long_offset), odd)
    return out


def header_type_lines(*names):
    out = ""
    for n in names:
        out += "File: %s\n" % n + "  Type:                              REL (Relocatable file)\n"
    return out


cases += [
    grep("-h on an archive: index, long names, odd-sized member", "-h lib.a", "File:|Type:",
         header_type_lines("lib.a(a.o)", "lib.a(%s)" % LONG), files(lib__a=archive)),
    Case("an archive with only its magic", [IMG, "-h", "lib.a"], setup=files(lib__a=b"!<arch>\n")),
    Case("a long-name offset past the table", [IMG, "-h", "lib.a"], stdout=None,
         stderr="imgscope: Error: lib.a: invalid archive string table offset 999\n", status=1,
         setup=files(lib__a=lambda: archive(999))),
    grep("a missing file, then a good one", "-h missing.o t.o", "File:|Type:", header_type_lines("t.o"),
         files(t__o=lambda: hdr()), stderr="imgscope: Error: 'missing.o': No such file\n", status=1),
    Case("not an ELF file", [IMG, "-h", "t.txt"],
         stderr="imgscope: Error: Not an ELF file - it has the wrong magic bytes at the start\n",
         status=1, setup=files(t__txt=b"hello, this is plain text, long enough for a header\n")),
    Case("a file shorter than a header", [IMG, "-h", "t"],
         stderr="imgscope: Error: t: Failed to read file header\n", status=1, setup=files(t=b"\x7fELF\1\1\1")),
    Case("no arguments: usage on stdout", [IMG], stdout=USAGE),
    Case("-H: usage on stdout", [IMG, "-H"], stdout=USAGE),
    grep("-v: the version banner", "-v", "^ORVEL", lines("ORVEL imgscope 2.15")),
    Case("--bogus: usage on stderr", [IMG, "--bogus", "t.o"],
         stderr="imgscope: unrecognized option '--bogus'\n" + USAGE, status=1),
    Case("-x with trailing letters: usage on stderr", [IMG, "-x", "3z", "t.o"],
         stderr="imgscope: Error: Invalid option '-x'\n" + USAGE, status=1),
    Case("-i: usage on stderr", [IMG, "-i", "1", "t.o"],
         stderr="imgscope: Error: Invalid option '-i'\n" + USAGE, status=1),
    Case("-W alone with a file: usage", [IMG, "-W", "t.o"], stdout=USAGE),
    Case("one option and no file: nothing to do", [IMG, "-h"], stdout=USAGE,
         stderr="imgscope: Warning: Nothing to do.\n"),
    Case("two options and no file", [IMG, "-h", "-S"]),
    # The switches a damaged file clears stay cleared for the rest of the run; -D keeps -s.
    grep("-s -x1: a file with unreadable section headers silences the next",
         "-s -x1 bad.o good.o good.o", "File:|foo|Hex dump", lines("File: bad.o", "File: good.o", "File: good.o"),
         files(bad__o=lambda: hdr(header=dict(e_shoff=0x10000)), good__o=symbols_object),
         stderr="imgscope: Error: Unable to read in 0x78 bytes of section headers\n"),
    grep("-s -x1 -D: use dynamic keeps the symbols switch after a damaged file",
         "-D -s -x1 bad.o t", "File:|Hex dump|^Symbol table", lines("File: bad.o", "File: t",
                                                                     "Symbol table for image:"),
         files(bad__o=lambda: hdr(header=dict(e_shoff=0x10000)), t=fx.versioned_image),
         stderr="imgscope: Error: Unable to read in 0x78 bytes of section headers\n"),
]


# --- malformed files ----------------------------------------------------------

def patched_reloc_object(patch):
    e = Elf()
    e.add_section(".text", flags=6, data=bytes(4))
    e.add_symbol("foo", bind=1, section=1)
    e.add_rela(".text", 0, sym=1, type=4)
    e._finish_tables()
    patch(e)
    return e.build()


def versions_chain_short():
    data = bytearray(fx.versioned_image())
    # sh_info of .gnu.version_d (section 4): 5 definitions claimed, 2 present.
    shoff = struct.unpack_from("<I", data, 32)[0]
    struct.pack_into("<I", data, shoff + 4 * 40 + 28, 5)
    return bytes(data)


RELOC_LINE = "00000000  00000104 R_NIOS2_CALL26    "
SYMS_TAIL = lines("   Num:    Value  Size Type    Bind   Vis      Ndx Name",
                  "     0: 00000000     0 NOTYPE  LOCAL  DEFAULT  UND ",
                  "     1: 00000000     0 NOTYPE  GLOBAL DEFAULT    1 foo")

cases += [
    Case("entry sizes of 0 are reported, never divided by", [IMG, "-r", "-s", "t.o"],
         stdout=lines("", "Relocation section '.rela.text' at offset 0x60 contains 1 entries:",
                      " Offset     Info    Type            Sym.Value  Sym. Name + Addend",
                      RELOC_LINE + "00000000   foo + 0", "",
                      "Symbol table '.symtab' contains 2 entries:") + SYMS_TAIL,
         stderr="imgscope: Warning: Section '.rela.text' has an entry size of 0; counting entries of 12 bytes\n"
                "imgscope: Warning: Section '.symtab' has an entry size of 0; counting entries of 16 bytes\n",
         setup=files(t__o=lambda: patched_reloc_object(lambda e: (
             e.shdr_patch(e.index(".symtab"), sh_entsize=0),
             e.shdr_patch(e.index(".rela.text"), sh_entsize=0))))),
    grep("a relocation link naming no section counts as no symbol table", "-r t.o", "^0",
         lines(RELOC_LINE + "bad symbol index: 00000001"),
         files(t__o=lambda: patched_reloc_object(lambda e: e.shdr_patch(e.index(".rela.text"), sh_link=99)))),
    grep("a name table index past the sections", "-r -s t.o", "^Relocation|^Symbol",
         lines("Relocation section 23 at offset 0x60 contains 1 entries:",
               "Symbol table '<corrupt>' contains 2 entries:"),
         files(t__o=lambda: patched_reloc_object(lambda e: e.header.update(e_shstrndx=40))),
         stderr="imgscope: Warning: The section name table's index 40 names no section\n"),
    Case("note sizes near 4 GiB do not wrap", [IMG, "-n", "core"],
         stdout="\nNotes at offset 0x00000054 with length 0x00000024:\n" + NOTES_HEAD
         + "  CORE\t\t0x00000004\tNT_PRSTATUS (prstatus structure)\n",
         stderr="imgscope: Warning: corrupt note found at offset 18 into core notes\n"
                "imgscope: Warning:  type: 1, namesize: ffffffff, descsize: ffffffff\n",
         setup=files(core=lambda: note_core([elfbuild.note("CORE", 1, b"abcd"),
                                             struct.pack("<III", 0xffffffff, 0xffffffff, 1)]))),
    grep("program header entries smaller than a header", "-l t", "^There",
         lines("There are 1 program headers, starting at offset 52"),
         files(t=lambda: (lambda e: (e.add_phdr(1), e.header.update(e_phentsize=8), e.build())[2])(Elf(type=2))),
         stderr="imgscope: Error: Program header entries of 8 bytes are smaller than the 32 bytes of one header\n"),
    grep("a version definition chain shorter than its count", "-V t", "Rev:",
         lines("  000000: Rev: 1  Flags: BASE   Index: 1  Cnt: 1  Name: libt.so",
               "  0x001c: Rev: 1  Flags: none  Index: 2  Cnt: 1  Name: V1"),
         files(t=versions_chain_short),
         stderr="imgscope: Warning: Version definition chain of section '.gnu.version_d' ends after 2 of 5 entries\n"),
    grep("-x of a huge section number costs nothing", "-x 4000000000 -h t.o", "^ELF", lines("ELF Header:"),
         files(t__o=lambda: hdr()),
         stderr="imgscope: Warning: Some sections were not dumped because they do not exist!\n"),
    grep("section headers past the end of an archive member", "-h -S lib.a", "^File",
         lines("File: lib.a(a.o)", "File: lib.a(b.o)"),
         files(lib__a=lambda: b"!<arch>\n" + ar_member("a.o/", hdr()[:100]) + ar_member("b.o/", hdr())),
         stderr="imgscope: Error: Unable to read in 0x78 bytes of section headers\n"),
]

# --- MIPS information -------------------------------------------------------------

def mips_options_image():
    records = struct.pack("<BBHI", 6, 12, 0, 0) + b"AB\x01D" + struct.pack("<BBHI", 2, 8, 0, 0x0305)
    return fx.image(machine=8, sections=[(".dynstr", 3, 2, 0x200, b"\0", {}),
                                         (".MIPS.options", 0x7000000d, 2, 0x400, records, {})],
                    dynamic=[(0x70000029, 0x400), (0x70000005, 0x5), (0, 0)]).build()


cases += [
    Case("-A: MIPS option records", [IMG, "-A", "t"],
         stdout=lines("", "Section '.MIPS.options' contains 2 entries:",
                      " TAGS       AB\\001D",
                      " EXCEPTIONS fpe_min(INEX|OFLO) fpe_max(INEX|UFLO)"),
         setup=files(t=mips_options_image)),
    grep("-d: MIPS tags and flags", "-d t", "MIPS",
         lines(" 0x70000029 (MIPS_OPTIONS)               0x400",
               " 0x70000005 (MIPS_FLAGS)                 QUICKSTART NO_LIBRARY_REPLACEMENT"),
         files(t=mips_options_image)),
]

# --- a real program of this build --------------------------------------------

SAMPLE_WORDS = r"Advanced Micro Devices X86-64|\[Requesting program interpreter: |Shared library: \[|" \
               r"R_X86_64_|Version needs section .\.gnu\.version_r."
cases += [
    Case("every display of a dynamically linked x86-64 program of this build",
         ["bash", "-c", "%s -h -l -S -s -r -d -V -I -n -A {bin}/imgscope_sample >out; st=$?; "
                        "grep -o -E '%s' out | sort -u; exit $st" % (IMG, SAMPLE_WORDS)],
         stdout=lines("Advanced Micro Devices X86-64", "R_X86_64_", "Shared library: [",
                      "Version needs section '.gnu.version_r'", "[Requesting program interpreter: ")),
]

run_table(cases)
