"""Seeds of the vork script fuzz target (tests/fuzz/fuzzrun.py): small
scripts of each kind (the first byte picks the kind: 0 script, 1 MRI, 2
version script, 3 --defsym)."""

SEEDS = {
    "script": b"\0" + b"""MEMORY { rom (rx) : ORIGIN = 0, LENGTH = 4K }
SECTIONS { . = 0x100; .text ALIGN(4) : AT(0x200) { KEEP(*(.init)) *(.text .text.*)
  SORT(*)(.x) [ .a ] a.o(.b) LONG(1) FILL(0x90) . = ALIGN(8); } >rom :p =0x1234
  .data : { x = DEFINED(y) ? MAX(1 , 2) : -1 << 3; PROVIDE(z = .); } OVERLAY : { .o1 { } }
  GROUP : { .g : { } } }
PHDRS { p PT_LOAD FILEHDR PHDRS AT(0) FLAGS(5) ; }
VERSION { V1 { global: a; local: *; }; }
INPUT(a.o -lc) GROUP(b.o) ENTRY(_start) ASSERT(1 , ok) NOCROSSREFS(.a .b)
INCLUDE /dev/null
""",
    "mri": b"\1" + b"""* comment
SECT .text 0x1000
ORDER .data, .text
ALIAS .text, .code
ALIGN .data = 4
BASE 0x400
LOAD a.o
PUBLIC s = 12
FORMAT S
LIST all
END
""",
    "version": b"\2" + b"""{ global: foo; local: *; };
V1 { a; extern "C++" { b::c*; }; } ;
V2 { d; } V1;
""",
    "versions": b"\2" + b"""V1 { global: fo\\*; f?o; foo; foo; extern "Java" { foo; }; local: *; };
V2 { global: x; local: f?o; } V1;
""",
    "defsym": b"\3" + b"sym=0x10+-2",
}


OPTIONS = ["-max_len=65536", "-close_fd_mask=2"]


def seeds(tmp, args):
    return SEEDS
