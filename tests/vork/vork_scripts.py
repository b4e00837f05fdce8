"""vork with PHDRS, OVERLAY, version scripts and MRI scripts, end to end: the
outputs are read back from the ELF file."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
from vork_linkrun import ENV, LIB_S, MAIN_S, ElfFile, expect  # noqa: E402

SOURCES = {
    "main": MAIN_S,
    "lib": LIB_S,
    "ph": "\t.global _start\n_start:\tnop\n\t.section .rodata\n\t.long 1\n\t.data\n\t.long 2\n",
    "ova": "\t.section .ov,\"ax\"\n" + "\tnop\n" * 3,
    "ovb": "\t.section .ov,\"ax\"\n" + "\tnop\n" * 2,
    "ovc": "\t.section .ov,\"ax\"\n\tcall g\n",
    "ovd": "\t.section .ov,\"ax\"\n\t.global g\ng:\tnop\n",
    "mri": "\tnop\n" * 4 + "\t.data\n\t.long 1, 2\n\t.section .code,\"ax\"\n\tnop\n",
    "tls": ("\t.global _start\n_start:\tnop\n\t.section .tdata,\"awT\"\n\t.long 1\n"
            "\t.data\n\t.long 2\n\t.section .tbss,\"awT\",@nobits\n\t.space 4\n"
            "\t.section .memo\n\t.long 3\n"),
    "nop": "\t.global _start\n_start:\tnop\n",
    "bssmid": ("\t.global _start\n_start:\tnop\n\t.section .bss,\"aw\",@nobits\n\t.space 16\n"
               "\t.data\n\t.long 7\n"),
    "ovw": ("\t.global _start\n_start:\tnop\n\t.section .ov1,\"ax\"\n\t.long 0x11111111\n"
            "\t.section .ov2,\"ax\"\n\t.long 0x22222222, 0x33333333\n"),
    "ex": "\t.section .exports\n\t.asciz \"foo\"\n\t.asciz \"bar\"\n",
    "ex2": "\t.section .exports\n\t.ascii \"foo\\0ba\"\n",
}

PH_LD = ("PHDRS { text PT_LOAD; data PT_LOAD; }\nSECTIONS\n{\n"
         "  .text 0x1000 : { *(.text) } :text\n  .rodata : { *(.rodata) }\n"
         "  .data 0x2000 : { *(.data) } :data\n  .bss : { *(.bss) }\n}\n")
OV_LD = ("SECTIONS\n{\n  .text 0x1000 : { *(.text) }\n  OVERLAY 0x2000 : AT (0x4000)\n  {\n"
         "    .ov1 { ova.o(.ov) }\n    .ov2 { ovb.o(.ov) }\n  }\n  after = .;\n}\n")


def link(name, objs, files, command, check=None, stdout="", stderr="", status=0):
    def setup(d):
        for o in objs:
            with open(os.path.join(d, o + ".s"), "w") as fh:
                fh.write(SOURCES[o])
        for fname, text in files.items():
            with open(os.path.join(d, fname), "w") as fh:
                fh.write(text)
    script = " && ".join(["kymat -o %s.o %s.s" % (o, o) for o in objs] + [command])
    return Case(name, ["sh", "-c", script], env=ENV, setup=setup, stdout=stdout, stderr=stderr,
                status=status, check=check)


def elf(path, fn):
    def check(tmp):
        full = os.path.join(tmp, path)
        if not os.path.exists(full):
            return "%s was not written" % path
        return fn(ElfFile(full))
    return check


def no_output(tmp):
    return "p was written" if os.path.exists(os.path.join(tmp, "p")) else None


def addresses(**want):
    def fn(e):
        return expect([(e.section(name.replace("_", "."))[3], addr, name)
                       for name, addr in want.items()])
    return fn


# PHDRS decides the program headers.
def in_no_segment(name, data):
    def fn(e):
        h = e.section(name)
        loaded = [p for p in e.phdrs if p[0] == 1 and p[1] <= h[4] < p[1] + p[4]]
        return expect([(e.data[h[4]:h[4] + h[5]], data, name + "'s bytes"),
                       (loaded, [], "segments loading " + name)])
    return fn


def loads(headers, **want):
    """The PT_LOAD headers (vaddr, paddr, filesz), and each section's bytes
    where its header's offset and physical address put its load address."""
    def fn(e):
        got = [(h[2], h[3], h[4]) for h in e.phdrs if h[0] == 1]
        pairs = [(got, headers, "program headers")]
        for name, (lma, data) in want.items():
            s = e.section(name.replace("_", "."))
            at = [p[1] + lma - p[3] for p in e.phdrs
                  if p[0] == 1 and p[3] <= lma and lma + s[5] <= p[3] + p[4]]
            pairs += [(at, [s[4]], name + "'s file offset by its load address"),
                      (e.data[s[4]:s[4] + s[5]], data, name + "'s bytes")]
        return expect(pairs)
    return fn


OVPH_LD = ("PHDRS { text PT_LOAD; o1 PT_LOAD; o2 PT_LOAD; }\nSECTIONS\n{\n"
           "  .text 0x1000 : { *(.text) } :text\n  OVERLAY 0x2000 : AT (0x8000)\n"
           "  { .ov1 { *(.ov1) } :o1 .ov2 { *(.ov2) } :o2 }\n%s}\n")
OV1, OV2 = b"\x11" * 4, b"\x22" * 4 + b"\x33" * 4
def two_loads(e):
    p = [(h[0], h[2], h[5], h[6]) for h in e.phdrs]  # type, vaddr, memsz, flags
    return expect([(p, [(1, 0x1000, 8, 5), (1, 0x2000, 4, 6)], "program headers")])


cases = [
    link("PHDRS: .rodata joins text, .bss joins data", ["ph"], {"ph.ld": PH_LD},
         "vork -T ph.ld -o p ph.o", check=elf("p", two_loads)),
    link("PHDRS: FLAGS and AT are the header's own", ["ph"],
         {"ph.ld": "PHDRS { text PT_LOAD FLAGS(7) AT(0x8000); }\nSECTIONS\n{\n"
                   "  .text 0x1000 : { *(.text) } :text\n  .rodata : { *(.rodata) }\n"
                   "  .data : { *(.data) }\n}\n"},
         "vork -T ph.ld -o p ph.o",
         check=elf("p", lambda e: expect([([(h[0], h[2], h[3], h[5], h[6]) for h in e.phdrs],
                                           [(1, 0x1000, 0x8000, 12, 7)], "program headers")]))),
    link("PHDRS: a section names an undeclared header", ["ph"],
         {"ph.ld": PH_LD.replace(":data", ":nosuch")},
         "vork -T ph.ld -o p ph.o 2>err; s=$?; "
         "grep -cxF \"vork: section \\`.data' assigned to non-existent phdr \\`nosuch'\" err; exit $s",
         stdout="1\n", status=1, check=no_output),
    # The section is written where no segment loads it, and said so.
    link("PHDRS: :NONE puts a section in no header", ["ph"],
         {"ph.ld": PH_LD.replace(":data", ":NONE").replace("data PT_LOAD; ", "")},
         "vork -T ph.ld -o p ph.o",
         stderr="vork: p: warning: allocated section `.data' not in segment\n"
                "vork: p: warning: allocated section `.bss' not in segment\n",
         check=elf("p", in_no_segment(".data", b"\2\0\0\0"))),
    link("PHDRS: OVERLAY members each in a header of their own", ["ovw"],
         {"l.ld": OVPH_LD % "  .data : { *(.data) *(.bss) } :text\n"},
         "vork -T l.ld -o p ovw.o",
         check=elf("p", loads([(0x1000, 0x1000, 0x1008), (0x2000, 0x8000, 4), (0x2000, 0x8004, 8)],
                              _ov1=(0x8000, OV1), _ov2=(0x8004, OV2)))),
    # The empty .data and .bss after the overlay inherit :o2 and start its
    # header at 0x2008: the zeros up to .ov2 would land on .ov1's bytes.
    link("PHDRS: a header whose gap covers another section's load address", ["ovw"],
         {"l.ld": OVPH_LD % ""}, "vork -T l.ld -o p ovw.o", status=1, check=no_output,
         stderr="vork: p: another program header loads bytes over the load address of section "
                "`.ov1' (program header 1)\nvork: final link failed: Bad value\n"),
    link("PHDRS: two sections at one address in one header", ["ovw"],
         {"l.ld": "PHDRS { text PT_LOAD; o1 PT_LOAD; }\nSECTIONS\n{\n"
                  "  .text 0x1000 : { *(.text) } :text\n  .data : { *(.data) *(.bss) }\n"
                  "  .ov1 0x2000 : AT (0x8000) { *(.ov1) } :o1\n"
                  "  .ov2 0x2000 : AT (0x8004) { *(.ov2) } :o1\n}\n"},
         "vork -T l.ld -o p ovw.o",
         check=elf("p", loads([(0x1000, 0x1000, 4), (0x2000, 0x8000, 12)],
                              _ov1=(0x8000, OV1), _ov2=(0x8004, OV2)))),
    link("PHDRS: a section loaded in a header at other than its address", ["ovw"],
         {"l.ld": "PHDRS { text PT_LOAD; data PT_LOAD; }\nSECTIONS\n{\n"
                  "  .text 0x1000 : { *(.text) } :text\n"
                  "  .ov1 0x5000 : AT (0x1004) { *(.ov1) } :text\n"
                  "  .ov2 : { *(.ov2) } :data\n}\n"},
         "vork -T l.ld -o p ovw.o",
         check=elf("p", loads([(0x1000, 0x1000, 8), (0x5004, 0x5004, 8)],
                              _ov1=(0x1004, OV1), _ov2=(0x5004, OV2)))),
    link("PHDRS: an unknown type word", ["ph"],
         {"ph.ld": PH_LD.replace("data PT_LOAD; }", "data PT_LOAD; x PT_FOO; }")},
         "vork -T ph.ld -o p ph.o", status=1, check=no_output,
         stderr="vork:ph.ld:1: unknown phdr type `PT_FOO' (try integer literal)\n"),
]


# Layouts no program header can describe: each fails, naming the output and
# the section, and writes nothing.
TLS_LD = ("SECTIONS\n{\n  .text 0x1000 : { *(.text) }\n  .tdata : { *(.tdata) }\n"
          "  MIDDLE\n  .tbss : { *(.tbss) }\n  .data : { *(.data) }\n}\n")
HEADERS_LD = ("PHDRS { h %s; t PT_LOAD; }\nSECTIONS\n{\n  .text 0x1000 : { *(.text) } :h :t\n"
              "  .data : { *(.data) } :t\n}\n")
for name, script, message in [
        ("an allocated section between the thread-local ones", TLS_LD.replace(
            "MIDDLE", ".data : { *(.data) }"),
         "p: section .data lies between the thread-local sections .tdata and .tbss"),
        ("a section of data statements between the thread-local ones", TLS_LD.replace(
            "MIDDLE", ".x : { LONG(0) }"),
         "p: section .x lies between the thread-local sections .tdata and .tbss"),
        ("an unallocated section between the thread-local ones", TLS_LD.replace(
            "MIDDLE", ".memo : { *(.memo) }"),
         "p: section .memo lies between the thread-local sections .tdata and .tbss"),
        ("a non-thread-local rule that takes a thread-local section", TLS_LD.replace(
            ".data : { *(.data) }\n}", "}").replace("MIDDLE", ".bss : { *(.data) }"),
         "p: section .bss lies between the thread-local sections .tdata and .tbss"),
        ("a PT_PHDR header holding the program headers and a section",
         HEADERS_LD % "PT_PHDR PHDRS",
         "p: program header 0 (type 0x6) holds section .text and the program headers, "
         "but is not a loadable segment"),
        ("a PT_NOTE header holding the file header and a section",
         HEADERS_LD % "PT_NOTE FILEHDR",
         "p: program header 0 (type 0x4) holds section .text and the file header, "
         "but is not a loadable segment"),
        ("a PT_NULL header holding both headers and a section",
         HEADERS_LD % "PT_NULL FILEHDR PHDRS",
         "p: program header 0 (type 0) holds section .text and the file header, "
         "but is not a loadable segment")]:
    cases.append(link("layout without program headers: " + name, ["tls"], {"l.ld": script},
                      "vork -T l.ld -o p tls.o", status=1, check=no_output,
                      stderr="vork: %s\nvork: final link failed: Bad value\n" % message))


def data_at_its_address(e):
    seg = [h for h in e.phdrs if h[0] == 1]
    data = e.section(".data")
    _, off, vaddr, _, filesz, memsz, _, _ = seg[0]
    return expect([
        (len(seg), 1, "loadable segments"),
        (data[4] - off, data[3] - vaddr, ".data's place in the segment, in the file and in memory"),
        (filesz, memsz, "the segment's size in the file"),
        (e.data[data[4]:data[4] + 4], b"\x07\0\0\0", ".data's word")])


cases.append(link("PHDRS: a section after .bss in one segment is read from its own place",
                  ["bssmid"], {"l.ld": "PHDRS { t PT_LOAD; }\nSECTIONS\n{\n"
                                       "  .text 0x1000 : { *(.text) } :t\n  .bss : { *(.bss) }\n"
                                       "  .data : { *(.data) }\n}\n"},
                  "vork -T l.ld -o p bssmid.o", check=elf("p", data_at_its_address)))


# A section whose only contents are data statements or a moving dot has no
# header list of its own: it joins the segment it inherits.  One that only
# defines a symbol stays out of every segment, as it is not allocated.
def one_load(memsz, filesz):
    def fn(e):
        return expect([([(h[0], h[2], h[4], h[5]) for h in e.phdrs],
                         [(1, 0x1000, filesz, memsz)], "program headers")])
    return fn


for name, body, memsz, filesz in (("LONG", "LONG(1)", 8, 8),
                                  ("a moving dot", ". = . + 6;", 10, 10),
                                  ("ALIGN", ". = ALIGN(16);", 16, 16),
                                  ("a symbol and BYTE", "x = .; BYTE(3)", 5, 5),
                                  ("a symbol", "x = .;", 4, 4)):
    cases.append(link("PHDRS: a section of only %s inherits the segment" % name, ["nop"],
                      {"l.ld": "PHDRS { t PT_LOAD; }\nSECTIONS\n{\n"
                               "  .text 0x1000 : { *(.text) } :t\n  .pad : { %s }\n}\n" % body},
                      "vork -T l.ld -o p nop.o", check=elf("p", one_load(memsz, filesz))))

def overlay(e):
    syms = e.symbols()
    loads = sorted((h[2], h[3], h[5]) for h in e.phdrs if h[0] == 1 and h[2] == 0x2000)
    return expect([
        (e.section(".ov1")[3], 0x2000, ".ov1"), (e.section(".ov2")[3], 0x2000, ".ov2"),
        (loads, [(0x2000, 0x4000, 0xc), (0x2000, 0x400c, 8)], "overlay headers"),
        (syms["__load_start_ov1"][0], 0x4000, "__load_start_ov1"),
        (syms["__load_stop_ov1"][0], 0x400c, "__load_stop_ov1"),
        (syms["__load_start_ov2"][0], 0x400c, "__load_start_ov2"),
        (syms["__load_stop_ov2"][0], 0x4014, "__load_stop_ov2"),
        (syms["after"][0], 0x200c, "after")])


cases += [
    link("OVERLAY: shared run address, consecutive load addresses", ["ova", "ovb"],
         {"ov.ld": OV_LD}, "vork -T ov.ld -o p ova.o ovb.o", check=elf("p", overlay)),
    link("OVERLAY: the map shows each member's load address", ["ova", "ovb"],
         {"ov.ld": OV_LD}, "vork -T ov.ld -M -o p ova.o ovb.o | grep 'load address'",
         stdout=".ov1            0x00002000        0xc load address 0x00004000\n"
                ".ov2            0x00002000        0x8 load address 0x0000400c\n"),
    link("OVERLAY without a start follows the location counter", ["ova", "ovb"],
         {"ov.ld": OV_LD.replace("OVERLAY 0x2000 : AT (0x4000)", "OVERLAY : AT (0x4000)")},
         "vork -T ov.ld -o p ova.o ovb.o",
         check=elf("p", lambda e: expect([(e.section(".ov1")[3], 0x1000, ".ov1"),
                                          (e.section(".ov2")[3], 0x1000, ".ov2"),
                                          (e.symbols()["after"][0], 0x100c, "after")]))),
    link("OVERLAY in regions: run in one, load one after another in the other", ["ova", "ovb"],
         {"ov.ld": "MEMORY { RAM : ORIGIN = 0x2000, LENGTH = 0x100\n"
                   " ROM : ORIGIN = 0x8000, LENGTH = 0x100 }\nSECTIONS\n{\n"
                   "  OVERLAY : { .ov1 { ova.o(.ov) } .ov2 { ovb.o(.ov) } } > RAM AT> ROM\n"
                   "  after = .;\n}\n"},
         "vork -T ov.ld -o p ova.o ovb.o",
         check=elf("p", lambda e: expect([
             ((e.section(".ov1")[3], e.section(".ov2")[3]), (0x2000, 0x2000), "run addresses"),
             ((e.symbols()["__load_start_ov1"][0], e.symbols()["__load_start_ov2"][0],
               e.symbols()["__load_stop_ov2"][0]), (0x8000, 0x800c, 0x8014), "load symbols"),
             (e.symbols()["after"][0], 0x200c, "after")]))),
    link("OVERLAY NOCROSSREFS: members may not call each other", ["ovc", "ovd"],
         {"ov.ld": "SECTIONS\n{\n  OVERLAY 0x2000 : NOCROSSREFS AT (0x4000)\n  {\n"
                   "    .ov1 { ovc.o(.ov) }\n    .ov2 { ovd.o(.ov) }\n  }\n}\n"},
         "vork -T ov.ld -o p ovc.o ovd.o", status=1, check=no_output,
         stderr="ovc.o(.ov+0x0): prohibited cross reference from .ov1 to `g' in .ov2\n"),
]

# Version scripts: checked, and a failed check leaves no output.
VERSION_ERRORS = [
    ("V1 { global: foo; };\nV1 { global: bar; };\n", "duplicate version tag `V1'"),
    ("{ global: foo; };\nV1 { global: bar; };\n",
     "anonymous version tag cannot be combined with other version tags"),
    ("V1 { global: foo; };\nV2 { local: foo; };\n",
     "duplicate expression `foo' in version information"),
    ("V1 { global: foo; } V0;\n", "unable to find version dependency `V0'"),
    ("V1 { extern \"Fortran\" { foo; }; };\n", "unknown language `Fortran' in version information"),
]
cases += [
    link("version script: " + message.split("`")[0].strip(), ["main", "lib"], {"v.map": text},
         "vork --version-script v.map -o p main.o lib.o", status=1, check=no_output,
         stderr="vork: %s\n" % message)
    for text, message in VERSION_ERRORS
]
cases += [
    link("version script with a dependency links", ["main", "lib"],
         {"v.map": "V1 { global: print; local: *; };\nV2 { global: x; } V1;\n"},
         "vork --version-script v.map -o p main.o lib.o",
         check=elf("p", lambda e: expect([("print" in e.symbols(), True, "print")]))),
    link("--version-exports-section drops .exports", ["main", "lib", "ex"], {},
         "vork --version-exports-section V -o p main.o lib.o ex.o",
         check=elf("p", lambda e: expect([(".exports" in e.names, False, ".exports kept")]))),
    link("--version-exports-section with an unterminated string", ["main", "lib", "ex2"], {},
         "vork --version-exports-section V -o p main.o lib.o ex2.o",
         check=elf("p", lambda e: expect([(".exports" in e.names, False, ".exports kept")]))),
]

# The node made from .exports meets the script's nodes: its name, its global
# strings (an unterminated tail too) and its local "*" show in the checks.
cases += [
    link("--version-exports-section: " + what, ["main", "lib", obj], {"v.map": text},
         "vork --version-script v.map --version-exports-section V -o p main.o lib.o %s.o" % obj,
         status=1, check=no_output, stderr="vork: %s\n" % message)
    for what, obj, text, message in [
        ("the node's name", "ex", "V { global: q; };\n", "duplicate version tag `V'"),
        ("a global string", "ex", "W { local: bar; };\n",
         "duplicate expression `bar' in version information"),
        ("the unterminated tail", "ex2", "W { local: ba; };\n",
         "duplicate expression `ba' in version information"),
        ("the local *", "ex", "W { global: *; };\n",
         "duplicate expression `*' in version information"),
    ]
]


# A loadable section that no region takes, while the script declares regions,
# would sit at 0 outside all of them: the link stops (or, with
# --no-check-sections, warns) unless the section takes no room or no memory.
MEM_S = ("\t.global _start\n_start:\tnop\n\t.data\n\t.long 2\n"
         "\t.section .bss,\"aw\",@nobits\n\t.space 4\n"
         "\t.section .tbss,\"awT\",@nobits\n\t.space 4\n\t.section .e,\"aw\"\n")
SOURCES["mem"] = MEM_S
MEM_HEAD = "MEMORY { R : ORIGIN = 0x100, LENGTH = 0x1000 }\nSECTIONS\n{\n  .text : { *(.text) } > R\n"


def no_region(section, warning=False):
    if warning:
        return "vork: warning: no memory region specified for loadable section `%s'\n" % section
    return "vork: error: no memory region specified for loadable section `%s'\n" % section


# The sections a row does not name go to a region of their own.
def rest(region):
    return "  .r1 : { *(.data .bss .e) } > %s\n  .r2 : { *(.tbss) } > %s\n" % (region, region)


def mem(name, body, stderr="", status=0, options="", check=None, head=MEM_HEAD, tail=rest("R")):
    if check is None:
        check = no_output if status else elf("p", lambda e: None)
    return link("no memory region: " + name, ["mem"], {"m.ld": head + body + tail + "}\n"},
                "vork %s-T m.ld -o p mem.o" % options, stderr=stderr, status=status, check=check)


cases += [
    mem(".data", "  .data : { *(.data) }\n", no_region(".data"), 1),
    mem(".data with --relax", "  .data : { *(.data) }\n", no_region(".data"), 1,
        options="--relax "),
    mem(".data with --no-check-sections warns", "  .data : { *(.data) }\n",
        no_region(".data", True), options="--no-check-sections ",
        check=elf("p", addresses(_text=0x100, _data=0))),
    mem("the same with --check-sections after it", "  .data : { *(.data) }\n",
        no_region(".data"), 1, options="--no-check-sections --check-sections "),
    mem("two sections warn in turn, each before its alignment move",
        "  .a : { BYTE(1) }\n  .data : { *(.data) }\n",
        no_region(".a", True) + no_region(".data", True) +
        "vork: warning: changing start of section .data by 3 bytes\n",
        options="--no-check-sections --warn-section-align ",
        check=elf("p", addresses(_a=0, _data=4))),
    mem("-r", "  .data : { *(.data) }\n", options="-r "),
    mem("an empty section", "  .e : { *(.e) }\n"),
    mem(".bss takes memory", "  .bss : { *(.bss) }\n", no_region(".bss"), 1),
    mem("NOLOAD .bss", "  .bss (NOLOAD) : { *(.bss) }\n"),
    mem(".tbss takes none", "  .tbss : { *(.tbss) }\n"),
    mem("a section of only LONG", "  .x : { LONG(1) }\n", no_region(".x"), 1),
    mem("an address of its own", "  .data 0x2000 : { *(.data) }\n",
        check=elf("p", addresses(_data=0x2000))),
    mem("attributes that do not fit", "  .data : { *(.data) }\n", no_region(".data"), 1,
        head="MEMORY { R1 (x) : ORIGIN = 0x1000, LENGTH = 0x1000 }\nSECTIONS\n{\n"
             "  .text : { *(.text) }\n", tail=rest("R1")),
    mem("attributes that fit", "  .data : { *(.data) }\n",
        head="MEMORY { R1 (x) : ORIGIN = 0x1000, LENGTH = 0x1000\n"
             " R2 (w) : ORIGIN = 0x4000, LENGTH = 0x1000 }\nSECTIONS\n{\n"
             "  .text : { *(.text) }\n", tail=rest("R2"),
        check=elf("p", addresses(_text=0x1000, _data=0x4000))),
    mem("no MEMORY at all", "  .data : { *(.data) }\n", head="SECTIONS\n{\n  .text : { *(.text) }\n", tail=""),
]


# MRI scripts.
def mri(name, script, check=None, stderr="", status=0):
    return link("MRI: " + name, ["mri"], {"m.mri": script}, "vork -c m.mri -o p",
                check=check, stderr=stderr, status=status)


def data_not_loaded(e):
    data = [h for h in e.phdrs if h[0] == 1 and h[2] == 0x2000]
    return expect([(e.section(".text")[3], 0x1000, ".text"),
                   ([(h[4], h[5]) for h in data], [(0, 8)], ".data segment (filesz, memsz)")])


cases += [
    mri("SECT places sections", "SECT .text 0x1000\nSECT .data 0x2000\nLOAD mri.o\n",
        check=elf("p", addresses(_text=0x1000, _data=0x2000))),
    mri("ORDER comes first", "ORDER .data, .text\nSECT .text 0x1000\nLOAD mri.o\n",
        check=elf("p", lambda e: expect([(e.section(".data")[3], 0, ".data"),
                                         (e.section(".text")[3], 0x1000, ".text"),
                                         (e.names.index(".data") < e.names.index(".text"),
                                          True, "order")]))),
    mri("BASE starts the first section", "LOAD mri.o\nBASE 0x400\nSECT .text 0x1000\n",
        check=elf("p", addresses(_text=0x400))),
    mri("LOAD cancels BASE", "BASE 0x400\nSECT .text 0x1000\nLOAD mri.o\n",
        check=elf("p", addresses(_text=0x1000))),
    mri("ABSOLUTE loads only what it names",
        "SECT .text 0x1000\nSECT .data 0x2000\nABSOLUTE .text\nLOAD mri.o\n",
        check=elf("p", data_not_loaded)),
    mri("ALIAS joins input sections", "SECT .text 0x1000\nALIAS .text, .code\nLOAD mri.o\n",
        check=elf("p", lambda e: expect([(e.section(".text")[5], 20, ".text size"),
                                         (".code" in e.names, False, ".code output")]))),
    mri("comments and PUBLIC", "* c\n; c\n# c\nPUBLIC x = 0x10\nLOAD mri.o\n",
        check=elf("p", lambda e: expect([(e.symbols()["x"][0], 0x10, "x")]))),
    mri("FORMAT is case-sensitive", "FORMAT s\n", status=1,
        stderr="vork: unknown format type s\n", check=no_output),
    mri("FORMAT IEEE names a target the kit lacks", "FORMAT IEEE\nLOAD mri.o\n", status=1,
        stderr="vork: target ieee not found\n", check=no_output),
]

if __name__ == "__main__":
    run_table(cases)
