"""peekel -g: stabs read into the debugging model and printed as C-like
declarations; bad stabs, damaged stab sections and cyclic types."""
import os
import struct

from kite2e import Case, run_table
from elfbuild import Elf

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
INT = '.stabs "int:t1=r1;-2147483648;2147483647;",128,0,0,0\n'
INT_STR = b"int:t1=r1;-2147483648;2147483647;"


def head(name):
    return "\n%s:     file format elf32-littlenios2\n\n" % name


def stabs_src(*lines):
    return "".join(l + "\n" for l in lines)


def write(name, text):
    def setup(tmp):
        with open(os.path.join(tmp, name), "w") as f:
            f.write(text)
    return setup


def shell(script):
    return ["sh", "-c", script]


def kymat_g(source, name="t", extra=""):
    """A case body: assemble `source` as <name>.s, then peekel -g on it."""
    return dict(argv=shell("kymat %s.s -o %s.o && peekel -g%s %s.o" % (name, name, extra, name)),
                env=ENV, setup=write(name + ".s", source))


def stab(strx, type_, desc=0, value=0):
    return struct.pack("<IBBHI", strx, type_, 0, desc, value)


def elf_stabs(stab_bytes, strings, strsize=None):
    def setup(tmp):
        e = Elf()
        e.add_section(".stab", type=1, align=4, data=stab_bytes)
        e.add_section(".stabstr", type=3, data=strings, size=strsize)
        e.write(os.path.join(tmp, "t.o"))
    return setup


MAIN = stabs_src(
    '.stabs "/src/",100,0,0,0', '.stabs "t.c",100,0,0,0', INT.strip(),
    '.stabs "count:G1",32,0,0,0', '.stabs "k:c=i-1",128,0,0,0', '.stabs "main:F1",36,0,0,16',
    '.stabs "argc:p1",160,0,0,8', '.stabn 68,0,3,0', '.stabs "a:1",128,0,0,-4',
    '.stabs "b:r1",64,0,0,5', '.stabn 192,0,0,4', '.stabn 68,0,4,4', '.stabn 224,0,0,12',
    '.stabs "",36,0,0,16', '.data', '.word 7', '.globl count', 'count: .word 0')
MAIN_OUT = """/src/t.c:
typedef int32 int;
int count /* 0x4 */;
const int k = -1;
int main (int argc /* 0x8 */)
{ /* 0x10 */
  /* file /src/t.c line 3 addr 0x10 */
  { /* 0x14 */
    register int b /* 0x5 */;
    int a /* 0xfffffffc */;
    /* file /src/t.c line 4 addr 0x14 */
  } /* 0x1c */
} /* 0x20 */
"""

# (stab string, value, printed line) of global variables, in one unit.
TYPE_ROWS = [
    ("v1:G2=r2;0;127;", 0, "int8 v1 /* 0x0 */;"),
    ("v2:G3=r1;0;4294967295;", 0, "uint32 v2 /* 0x0 */;"),
    ("v3:G4=r1;4;0;", 0, "float v3 /* 0x0 */;"),
    ("v4:G5=r5;8;0;", 0, "complex double v4 /* 0x0 */;"),
    ("v5:G6=r1;01000000000000000000000;0777777777777777777777;", 0, "int64 v5 /* 0x0 */;"),
    ("v6:G7=r1;0;01777777777777777777777;", 0, "uint64 v6 /* 0x0 */;"),
    ("v7:G8=8", 0, "void v7 /* 0x0 */;"),
    ("v8:G9=ar0;0;9;1", 0, "int v8[10] /* 0x0 */;"),
    ("v9:G10=ar0;0;A3;1", 0, "int v9[] /* 0x0 */;"),
    ("p:G11=*12=ar0;0;9;13=r13;-2147483648;2147483647;", 4096, "int32 (*p)[10] /* 0x1000 */;"),
    ("f:G14=*15=f8", 0, "void (*f) (/* unknown */) /* 0x0 */;"),
]
TYPES = (stabs_src('.stabs "t.c",100,0,0,0', INT.strip())
         + "".join('.stabs "%s",32,0,0,%d\n' % (s, v) for s, v, _ in TYPE_ROWS)
         + stabs_src('.stabs "e:T16=ea:0,b:1,c:5,;",128,0,0,0',
                     '.stabs "pt:T17=s8x:1,0,32;y:1,32,32;;",128,0,0,0',
                     '.stabs "n:G18=*19=xsfoo:",32,0,0,0',
                     '.stabs "foo:T20=s4a:1,0,32;;",128,0,0,0'))
TYPES_OUT = ("t.c:\ntypedef int32 int;\n" + "".join(l + "\n" for _, _, l in TYPE_ROWS)
             + "enum e { a, b, c = 5 };\n"
             "struct pt { /* size 8 id 1 */\n  int x; /* bitsize 32, bitpos 0 */\n"
             "  int y; /* bitsize 32, bitpos 32 */\n};\n"
             "struct foo /* id 2 */ *n /* 0x0 */;\n"
             "struct foo { /* size 4 id 2 */\n  int a; /* bitsize 32, bitpos 0 */\n};\n")

# Index types written as types, not numbers; the stabs writer's float
# constants and ranges indexed by a range.
WRITER_ROWS = [
    ('.stabs "v:G2=arr1;0;9;;0;9;1",32,0,0,0', "int v[10]:range (int):0:9 /* 0x0 */;"),
    ('.stabs "w:G3=ar*1;0;9;1",32,0,0,0', "int w[10]:int *| /* 0x0 */;"),
    ('.stabs "kf:c=f2.5",128,0,0,0', "const double kf = 2.5;"),
    ('.stabs "r:G4=rr1;0;127;;0;9;",32,0,0,0', "range (range (int):0:127):0:9 r /* 0x0 */;"),
]
WRITER = stabs_src('.stabs "t.c",100,0,0,0', INT.strip(), *[s for s, _ in WRITER_ROWS])
WRITER_OUT = "t.c:\ntypedef int32 int;\n" + "".join(l + "\n" for _, l in WRITER_ROWS)

PT8 = '.stabs "pt:T2=s8x:1,0,32;y:1,32,32;;",128,0,0,0'
UNITS = stabs_src(
    '.stabs "u1.c",100,0,0,0', INT.strip(), '.stabs "h.h",130,0,0,42',
    '.stabs "hint:t(1,1)=r(1,1);-2147483648;2147483647;",128,0,0,0', '.stabn 162,0,0,0', PT8,
    '.stabs "",100,0,0,0',
    '.stabs "u2.c",100,0,0,0', INT.strip(), '.stabs "h.h",194,0,0,42', '.stabs "x:G(1,1)",32,0,0,0',
    PT8, '.stabs "",100,0,0,0',
    '.stabs "u3.c",100,0,0,0', INT.strip(), '.stabs "h.h",194,0,0,43', '.stabs "y:G(1,1)",32,0,0,0',
    '.stabs "pt:T2=s4x:1,0,32;;",128,0,0,0')
PT8_OUT = ("struct pt { /* size 8 id 1 */\n  int x; /* bitsize 32, bitpos 0 */\n"
           "  int y; /* bitsize 32, bitpos 32 */\n};\n")
UNITS_OUT = ("u1.c:\ntypedef int32 int;\n" + PT8_OUT + " h.h:\ntypedef int32 hint;\n"
             "u2.c:\ntypedef int32 int;\nhint x /* 0x0 */;\n" + PT8_OUT
             + "u3.c:\ntypedef int32 int;\n<undefined> y /* 0x0 */;\n"
             "struct pt { /* size 4 id 2 */\n  int x; /* bitsize 32, bitpos 0 */\n};\n")

CLASSES = stabs_src(
    '.stabs "c.cc",100,0,0,0', INT.strip(), '.stabs "B:T2=s4b:1,0,32;s:1:_ZN1B1sE;;",128,0,0,0',
    '.stabs "D:T3=s8!1,020,2;d:1,32,32;;",128,0,0,0',
    '.stabs "Bar:T4=s4x:1,0,32;foo::5=##1;:i;2A.5:i;2B.;Bar::5:i;2A.;;",128,0,0,0')
CLASSES_OUT = """c.cc:
typedef int32 int;
class B { /* size 4 id 1 */
 public:
  int b; /* bitsize 32, bitpos 0 */
  static int s; /* _ZN1B1sE */
};
class D : public B /* id 1 */ { /* size 8 id 2 */
 public:
  int d; /* bitsize 32, bitpos 32 */
};
class Bar { /* size 4 id 3 */
 public:
  int x; /* bitsize 32, bitpos 0 */
  int class Bar /* id 3 */::foo (int) /* foo__3Bari  */;
  int class Bar /* id 3 */::foo (int) const /* foo__C3Bari  */;
  int class Bar /* id 3 */::Bar (int) /* __3Bari  */;
};
"""

# Stub arguments: a leading C makes the const of all that follows; the
# qualifiers before a fundamental letter make the const first.
QUALIFIED = stabs_src(
    '.stabs "c.cc",100,0,0,0', INT.strip(),
    '.stabs "Bar:T2=s4x:1,0,32;foo::3=##1;:CVd;2A.3:VCd;2A.3:PCc;2A.;;",128,0,0,0')
QUALIFIED_OUT = """c.cc:
typedef int32 int;
class Bar { /* size 4 id 1 */
 public:
  int x; /* bitsize 32, bitpos 0 */
  int class Bar /* id 1 */::foo (double volatile const ) /* foo__3BarCVd  */;
  int class Bar /* id 1 */::foo (double const volatile ) /* foo__3BarVCd  */;
  int class Bar /* id 1 */::foo (int8 const *) /* foo__3BarPCc  */;
};
"""

BAD = stabs_src('.stabs "t.c",100,0,0,0', *['.stabs "c%d:c=i%d",128,0,0,0' % (n, n)
                                            for n in range(1, 20)]) + '.stabs "x:c=z",128,0,0,0\n'
BAD_ERR = ("Bad stab: x:c=z\nLast stabs entries before error:\nn_type n_desc n_value  string\n"
           + "".join("LSYM   0      00000000 c%d:c=i%d\n" % (n, n) for n in range(5, 20))
           + "LSYM   0      00000000 x:c=z\n")

SO = stabs_src('.stabs "t.c",100,0,0,0')
RING_HEAD = "Last stabs entries before error:\nn_type n_desc n_value  string\n"

# Stab sections damaged in ways no assembler writes.
STRS = b"\0t.c\0" + INT_STR + b"\0"
SIZE = len(STRS)
CORRUPT = elf_stabs(stab(0, 0, 0, SIZE) + stab(1, 100) + stab(SIZE, 128) + stab(5, 128), STRS)
WRAP = elf_stabs(stab(0, 0, 0, 0xfffffff0) + stab(1, 100) + stab(5, 128) + stab(0, 0)
                 + stab(0x20, 128), STRS)
NO_NUL = elf_stabs(stab(1, 100) + stab(5, 128), b"\0t.c\0" + INT_STR)
RAGGED = elf_stabs(stab(1, 100) + stab(5, 128) + b"\1\2\3\4\5\6", STRS)
HUGE = elf_stabs(stab(1, 100), STRS, strsize=0x7ffffff0)
INT_OUT = "t.c:\ntypedef int32 int;\n"
CONT = elf_stabs(stab(1, 100) + stab(5, 128) + stab(SIZE, 128) + stab(SIZE + 100, 128)
                 + stab(5, 128), STRS + b"x:c=i5\\\0")

DEEP = SO + '.stabs "x:G' + "*" * 100000 + '1",32,0,0,0\n'

cases = [
    Case("functions, blocks, locals, parameters and lines", stdout=head("t.o") + MAIN_OUT,
         **kymat_g(MAIN)),
    Case("ranges, floats, arrays, pointers, enums, structs and cross references",
         stdout=head("t.o") + TYPES_OUT, **kymat_g(TYPES)),
    Case("index types that are not numbers, float constants and ranges of ranges",
         stdout=head("t.o") + WRITER_OUT, **kymat_g(WRITER)),
    Case("units share header types through N_EXCL; equal structs share an identity",
         stdout=head("t.o") + UNITS_OUT, stderr="Warning: Undefined N_EXCL: h.h\n",
         **kymat_g(UNITS)),
    Case("C++ classes: static members, base classes and methods from stubs",
         stdout=head("t.o") + CLASSES_OUT, **kymat_g(CLASSES)),
    Case("qualified arguments of stub methods", stdout=head("t.o") + QUALIFIED_OUT,
         **kymat_g(QUALIFIED)),
    Case("a bad stab shows the last 16 stabs and nothing is printed",
         stdout=head("t.o"), stderr=BAD_ERR, **kymat_g(BAD)),
    Case("LBRAC outside a function", stdout=head("t.o"),
         stderr="N_LBRAC not within function\n" + RING_HEAD + "SO     0      00000000 t.c\n"
         "LBRAC  0      00000000 \n", **kymat_g(SO + ".stabn 192,0,0,0\n")),
    Case("RBRAC without LBRAC inside a function", stdout=head("t.o"),
         stderr="debug_end_block: attempt to close top level block\n" + RING_HEAD
         + "SO     0      00000000 t.c\nLSYM   0      00000000 " + INT_STR.decode()
         + "\nFUN    0      00000000 main:F1\n"
         "RBRAC  0      00000000 \n",
         **kymat_g(SO + INT + '.stabs "main:F1",36,0,0,0\n.stabn 224,0,0,0\n')),
    Case("an object without stabs", stdout=head("t.o"),
         stderr="peekel: t.o: no recognized debugging information\n", **kymat_g("nop\n")),
    Case("a string index at the string section's end is skipped",
         argv=["peekel", "-g", "t.o"], env=ENV, setup=CORRUPT, stdout=head("t.o") + INT_OUT,
         stderr="t.o: .stab: stab entry 2 is corrupt, strx = 0x%x, type = 128\n" % SIZE),
    Case("a base and string index that wrap 32 bits are skipped",
         argv=["peekel", "-g", "t.o"], env=ENV, setup=WRAP, stdout=head("t.o") + INT_OUT,
         stderr="t.o: .stab: stab entry 4 is corrupt, strx = 0x20, type = 128\n"),
    Case("a string ending in a backslash goes on in the next stab's",
         stdout=head("t.o") + INT_OUT,
         **kymat_g(SO + '.stabs "int:t1=r1;-2147483648;\\\\",128,0,0,0\n'
                   '.stabs "2147483647;",128,0,0,0\n')),
    Case("a continuation with a bad string index ends the string",
         argv=["peekel", "-g", "t.o"], env=ENV, setup=CONT,
         stdout=head("t.o") + INT_OUT + "const int x = 5;\n" + "typedef int32 int;\n",
         stderr="t.o: .stab: stab entry 3 is corrupt, strx = 0x%x, type = 128\n" % (SIZE + 100)),
    Case("a last string without NUL ends at the section end",
         argv=["peekel", "-g", "t.o"], env=ENV, setup=NO_NUL, stdout=head("t.o") + INT_OUT),
    Case("a ragged last entry is ignored",
         argv=["peekel", "-g", "t.o"], env=ENV, setup=RAGGED, stdout=head("t.o") + INT_OUT),
    Case("a string section larger than its file is refused",
         argv=["peekel", "-g", "t.o"], env=ENV, setup=HUGE, stdout=head("t.o"),
         stderr="t.o: .stabstr: File truncated\n"),
    Case("a pointer to itself fails the print",
         stdout=head("t.o") + "t.c:\n", status=1,
         stderr="debug_write_type: circular debug information for <unnamed>\n"
         "peekel: t.o: printing debugging information failed\n",
         **kymat_g(SO + '.stabs "p:G2=*2",32,0,0,0\n')),
    Case("two types defined as each other fail the print",
         stdout=head("t.o") + "t.c:\n", status=1,
         stderr="debug_write_type: circular debug information for <unnamed>\n"
         "peekel: t.o: printing debugging information failed\n",
         **kymat_g(SO + '.stabs "a:G4=5",32,0,0,0\n.stabs "b:G5=4",32,0,0,0\n')),
    Case("a huge type index costs nothing", stdout=head("t.o") + "t.c:\n<undefined> x /* 0x0 */;\n",
         max_rss_mib=256, **kymat_g(SO + '.stabs "x:G2000000000",32,0,0,0\n')),
    Case("100,000 nested pointers are a bad stab",
         argv=shell("kymat t.s -o t.o && peekel -g t.o 2>err; echo $?; head -c 11 err; echo;"
                    " grep -c 'Last stabs entries before error:' err"),
         env=ENV, setup=write("t.s", DEEP), stdout=head("t.o") + "0\nBad stab: *\n1\n"),
]

if __name__ == "__main__":
    run_table(cases)
