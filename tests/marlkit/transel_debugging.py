"""transel --debugging: stabs read into the debugging model and written back
as fresh .stab/.stabstr sections; failures leave no output."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
INT = '.stabs "int:t1=r1;-2147483648;2147483647;",128,0,0,0'


def src(*lines):
    return "".join(l + "\n" for l in lines)


T = src('.text', '.space 32', '.stabs "t.c",100,0,0,0', INT, '.stabs "count:G1",32,0,0,4',
        '.stabs "main:F1",36,0,0,16', '.stabn 68,0,3,0', '.stabs "",36,0,0,16')
PRINTED = ("typedef int32 int;\nint count /* 0x4 */;\nint main ()\n{ /* 0x10 */\n"
           "  /* file t.c line 3 addr 0x10 */\n} /* 0x20 */\n")


def case(name, source, script, stdout="", stderr="", status=0, flags=""):
    def setup(tmp):
        with open(os.path.join(tmp, "t.s"), "w") as f:
            f.write(source)
    return Case(name, ["sh", "-c", "kymat %s t.s -o t.o && cp t.o keep.o && %s" % (flags, script)],
                env=ENV, setup=setup, stdout=stdout, stderr=stderr, status=status)


def section_bytes(name):
    """The bytes of one section of u.o, as hex, from the ELF section table."""
    return ("python3 -c \"import struct,sys; d=open('u.o','rb').read(); "
            "sh=struct.unpack_from('<I',d,32)[0]; n=struct.unpack_from('<H',d,48)[0]; "
            "si=struct.unpack_from('<H',d,50)[0]; h=lambda i: struct.unpack_from('<10I',d,sh+40*i); "
            "so=h(si)[4]; nm=lambda i: d[so+h(i)[0]:d.index(b'\\\\0',so+h(i)[0])].decode(); "
            "[print(d[h(i)[4]:h(i)[4]+h(i)[5]].hex(' ')) for i in range(n) if nm(i)=='%s']\"" % name)


STAB_HEX = ("00 00 00 00 00 00 00 00 3c 00 00 00 01 00 00 00 64 00 00 00 10 00 00 00 "
            "05 00 00 00 84 00 00 00 00 00 00 00 09 00 00 00 80 00 00 00 00 00 00 00 "
            "2b 00 00 00 20 00 00 00 04 00 00 00 34 00 00 00 24 00 00 00 10 00 00 00 "
            "00 00 00 00 44 00 03 00 00 00 00 00 00 00 00 00 64 00 00 00 20 00 00 00\n")
STABSTR = b"\0u.o\0t.c\0int:t1=r1;-2147483648;2147483647;\0count:G1\0main:F1\0"

NO_OUTPUT = " ; echo $?; ls u.o 2>/dev/null; cmp t.o keep.o && echo same; true"

cases = [
    case("stabs are rewritten from the model", T,
         "transel --debugging t.o u.o && %s && %s && peekel -h u.o | grep -B1 DEBUGGING"
         " | grep -v '^--' && peekel -g u.o" % (section_bytes(".stab"), section_bytes(".stabstr")),
         stdout=STAB_HEX + STABSTR.hex(" ") + "\n"
         "  3 .stab         00000060  00000000  00000000  00000054  2**2\n"
         "                  CONTENTS, READONLY, DEBUGGING\n"
         "  4 .stabstr      0000003c  00000000  00000000  000000b4  2**0\n"
         "                  CONTENTS, READONLY, DEBUGGING\n"
         "\nu.o:     file format elf32-littlenios2\n\nu.o:\n t.c:\n" + PRINTED),
    case("an output format without debugging support fails", T,
         "transel --debugging -O srec t.o t.srec; echo $?; ls t.srec 2>/dev/null; true",
         stdout="1\n",
         stderr="transel: t.srec: don't know how to write debugging information for srec\n"),
    case("an integer size stabs cannot express fails the copy",
         src('.stabs "t.c",100,0,0,0', '.stabs "x:G2=bs16;0;128;",32,0,0,0'),
         "transel --debugging t.o u.o" + NO_OUTPUT, stdout="1\nsame\n",
         stderr="stab_int_type: bad size 16\n"),
    case("a bad stab fails the copy in place and keeps the input",
         src('.stabs "t.c",100,0,0,0', '.stabs "x:c=z",128,0,0,0'),
         "transel --debugging t.o" + NO_OUTPUT, stdout="1\nsame\n",
         stderr="Bad stab: x:c=z\nLast stabs entries before error:\n"
         "n_type n_desc n_value  string\nSO     0      00000000 t.c\n"
         "LSYM   0      00000000 x:c=z\n"),
    case("DWARF without stabs fails rather than losing it", "nop\n",
         "transel --debugging t.o u.o" + NO_OUTPUT, flags="--gdwarf2", stdout="1\nsame\n",
         stderr="transel: t.o: no recognized debugging information\n"),
    case("an object without debugging sections copies", ".data\n.word 1\n",
         "transel --debugging t.o u.o && (peekel -h u.o | grep -c stab; true)",
         stdout="0\n", stderr="transel: t.o: no recognized debugging information\n"),
    case("a member of no visibility is written as public",
         src('.stabs "t.c",100,0,0,0', INT, '.stabs "s:T2=s8a:1,0,32;z:1,0,0;;",128,0,0,0'),
         "transel --debugging t.o u.o && grep -c 'a:1,0,32;z:1,0,32;;' u.o", stdout="1\n"),
    case("a typedef of itself fails with a message",
         src('.stabs "t.c",100,0,0,0', '.stabs "T:t1=*1",128,0,0,0'),
         "transel --debugging t.o u.o" + NO_OUTPUT, stdout="1\nsame\n",
         stderr="stab_typedef_type: typedef T is used before its definition\n"),
]

if __name__ == "__main__":
    run_table(cases)
