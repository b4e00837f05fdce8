"""transel --debugging: stabs read into the debugging model and written back
as fresh .stab/.stabstr sections; failures leave no output."""
import os
import subprocess

from kite2e import Case, all_of, run_table
import peekel_debug

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
INT = '.stabs "int:t1=r1;-2147483648;2147483647;",128,0,0,0'


def src(*lines):
    return "".join(l + "\n" for l in lines)


T = src('.text', '.space 32', '.stabs "t.c",100,0,0,0', INT, '.stabs "count:G1",32,0,0,4',
        '.stabs "main:F1",36,0,0,16', '.stabn 68,0,3,0', '.stabs "",36,0,0,16')
PRINTED = ("typedef int32 int;\nint count /* 0x4 */;\nint main ()\n{ /* 0x10 */\n"
           "  /* file t.c line 3 addr 0x10 */\n} /* 0x20 */\n")


def printed_g(tmp, file):
    """A saved peekel -g of one file without its heading, which names the file."""
    with open(os.path.join(tmp, file)) as f:
        return f.read().split("\n")[3:]


def same_g(original, copy, out="g"):
    """A script tail saving peekel -g of both files (as <out>1 and <out>2),
    and a check that the copy prints as the original does."""
    def check(tmp):
        want = printed_g(tmp, out + "1")
        got = printed_g(tmp, out + "2")
        if want != got:
            return "peekel -g of %s differs from %s: %r against %r" % (copy, original, got, want)
        return None
    return (" && peekel -g %s > %s1 2>discard.err && peekel -g %s > %s2" % (original, out, copy, out),
            check)


def case(name, source, script, stdout="", stderr="", status=0, flags="", check=None,
         more=None):
    """`more` names further sources by file, for the script to assemble."""
    def setup(tmp):
        for file, text in [("t.s", source)] + sorted((more or {}).items()):
            with open(os.path.join(tmp, file), "w") as f:
                f.write(text)
    return Case(name, ["sh", "-c", "kymat %s t.s -o t.o && cp t.o keep.o && %s" % (flags, script)],
                env=ENV, setup=setup, stdout=stdout, stderr=stderr, status=status,
                check=check)


def section_bytes(name):
    """The bytes of one section of u.o, as hex, from the ELF section table."""
    return ("python3 -c \"import struct,sys; d=open('u.o','rb').read(); "
            "sh=struct.unpack_from('<I',d,32)[0]; n=struct.unpack_from('<H',d,48)[0]; "
            "si=struct.unpack_from('<H',d,50)[0]; h=lambda i: struct.unpack_from('<10I',d,sh+40*i); "
            "so=h(si)[4]; nm=lambda i: d[so+h(i)[0]:d.index(b'\\\\0',so+h(i)[0])].decode(); "
            "[print(d[h(i)[4]:h(i)[4]+h(i)[5]].hex(' ')) for i in range(n) if nm(i)=='%s']\"" % name)


# The unit's N_SO at its lowest address; the block of the type file that
# numbers its types, holding an N_OBJ named after a hash of the stabs (the
# N_BINCL's value is the sum of its characters, as a link reckons it); the
# declarations, and the unit's closing N_SO.
STAB_HEX = ("00 00 00 00 00 00 00 00 59 00 00 00 01 00 00 00 64 00 00 00 10 00 00 00 "
            "01 00 00 00 82 00 00 00 c5 04 00 00 48 00 00 00 38 00 00 00 00 00 00 00 "
            "00 00 00 00 a2 00 00 00 00 00 00 00 05 00 00 00 80 00 00 00 00 00 00 00 "
            "2f 00 00 00 20 00 00 00 04 00 00 00 3c 00 00 00 24 00 00 00 10 00 00 00 "
            "00 00 00 00 44 00 03 00 00 00 00 00 00 00 00 00 24 00 00 00 10 00 00 00 "
            "00 00 00 00 64 00 00 00 20 00 00 00\n")
STABSTR = (b"\0t.c\0int:t(1,1)=r(1,1);-2147483648;2147483647;\0count:G(1,1)\0main:F(1,1)\0"
           b"cb09e3380fb9dc9c\0")

NO_OUTPUT = " ; echo $?; ls u.o 2>discard.err; cmp t.o keep.o && echo same; true"
AS_THEY_WERE = " ; echo $?; transel keep.o plain.o && cmp %s plain.o && echo same"

# Globals, a function stab and a relocation: the copy keeps the symbols and
# relocations, and a linked program still runs (it exits with status 7).
PROG = src('.text', '.globl _start', '.globl foo', '.stabs "t.c",100,0,0,0', INT,
           '.stabs "_start:F1",36,0,0,_start', '.stabn 68,0,3,0', '_start: call foo',
           'movi r4, 7', 'movi r2, 93', 'trap', 'foo: ret', '.stabs "",36,0,0,foo')
cases = [
    case("stabs are rewritten from the model", T,
         "transel --debugging t.o u.o && %s && %s && peekel -h u.o | grep -B1 DEBUGGING"
         " | grep -v '^--' && peekel -g u.o" % (section_bytes(".stab"), section_bytes(".stabstr")),
         stdout=STAB_HEX + STABSTR.hex(" ") + "\n"
         "  3 .stab         00000084  00000000  00000000  00000054  2**2\n"
         "                  CONTENTS, READONLY, DEBUGGING\n"
         "  4 .stabstr      00000059  00000000  00000000  000000d8  2**0\n"
         "                  CONTENTS, READONLY, DEBUGGING\n"
         "\nu.o:     file format elf32-littlenios2\n\nt.c:\n" + PRINTED),
    case("the copy keeps every symbol and relocation", PROG,
         "transel --debugging t.o u.o && symdex u.o && peekel -r u.o | grep CALL26 && "
         "cp t.o v.o && transel --debugging v.o && symdex v.o | grep -c foo" + same_g("t.o", "u.o")[0],
         stdout="00000000 T _start\n00000010 T foo\n00000000 R_NIOS2_CALL26    foo\n1\n",
         # The function's end is relocated, where the reader takes an offset.
         stderr="".join("transel: %s: warning: a .stab relocation at 0x00000044 cannot be kept\n"
                        % f for f in ("t.o", "v.o")),
         check=same_g("t.o", "u.o")[1]),
    case("a linked program copied with --debugging still runs", PROG,
         "vork -N -Ttext 0x10054 t.o -o p && transel --debugging p u.o && symdex u.o | grep ' foo' "
         + same_g("p", "u.o")[0] + " && qemu-nios2 ./u.o; echo $?", stdout="00010064 T foo\n7\n",
         check=same_g("p", "u.o")[1]),
    case("an output format without debugging support fails", T,
         "transel --debugging -O srec t.o t.srec; echo $?; ls t.srec 2>discard.err; true",
         stdout="1\n",
         stderr="transel: t.srec: don't know how to write debugging information for srec\n"),
    case("an integer size stabs cannot express fails the copy",
         src('.stabs "t.c",100,0,0,0', '.stabs "x:G2=bs16;0;128;",32,0,0,0'),
         "transel --debugging t.o u.o" + NO_OUTPUT, stdout="1\nsame\n",
         stderr="stab_int_type: bad size 16\n"),
    # Without a model the copy is still made, its debugging sections as
    # they were: byte for byte what a copy without --debugging writes.
    case("a bad stab leaves the stabs of an in-place copy as they were",
         src('.stabs "t.c",100,0,0,0', '.stabs "x:c=z",128,0,0,0'),
         "transel --debugging t.o" + AS_THEY_WERE % "t.o", stdout="0\nsame\n",
         stderr="Bad stab: x:c=z\nLast stabs entries before error:\n"
         "n_type n_desc n_value  string\nSO     0      00000000 t.c\n"
         "LSYM   0      00000000 x:c=z\n"),
    case("a bad stab in a function with relocated stabs copies them as they were",
         src('.text', '.stabs "t.c",100,0,0,0', '.stabs "f:F1",36,0,0,f', 'f: nop',
             '.stabs "y:c=z",128,0,0,0', '.stabs "",36,0,0,4'),
         "transel --debugging t.o u.o" + AS_THEY_WERE % "u.o" + " && peekel -r u.o | grep -c stab",
         stdout="0\nsame\n1\n",
         stderr="Bad stab: y:c=z\nLast stabs entries before error:\n"
         "n_type n_desc n_value  string\nSO     0      00000000 t.c\n"
         "FUN    0      00000000 f:F1\nLSYM   0      00000000 y:c=z\n"),
    case("DWARF without stabs is copied as it was", "nop\n",
         "transel --debugging t.o u.o" + AS_THEY_WERE % "u.o", flags="--gdwarf2",
         stdout="0\nsame\n", stderr="transel: t.o: no recognized debugging information\n"),
    case("archive members without a model are copied as they were", "nop\n",
         "kymat b.s -o b.o && kofr rc lib.a t.o b.o && transel --debugging lib.a out.a; echo $?;"
         " transel lib.a plain.a && mkdir x y && (cd x && kofr x ../out.a) && (cd y && kofr x"
         " ../plain.a) && cmp x/t.o y/t.o && cmp x/b.o y/b.o && echo same", flags="--gdwarf2",
         more={"b.s": ".data\n.word 1\n"}, stdout="0\nsame\n",
         stderr="transel: t.o: no recognized debugging information\n"
         "transel: b.o: no recognized debugging information\n"),
    case(".stab without .stabstr is copied as it was", T,
         "transel -R .stabstr t.o n.o && cp n.o keep.o && transel --debugging n.o u.o"
         + AS_THEY_WERE % "u.o", stdout="0\nsame\n",
         stderr="transel: n.o: no recognized debugging information\n"),
    case("an object without debugging sections copies", ".data\n.word 1\n",
         "transel --debugging t.o u.o && (peekel -h u.o | grep -c stab; true)",
         stdout="0\n", stderr="transel: t.o: no recognized debugging information\n"),
    case("a member of no visibility is written as public",
         src('.stabs "t.c",100,0,0,0', INT, '.stabs "s:T2=s8a:1,0,32;z:1,0,0;;",128,0,0,0'),
         "transel --debugging t.o u.o && grep -c 'a:(1,1),0,32;z:(1,1),0,32;;' u.o", stdout="1\n"),
    case("a float constant keeps every digit it needs to read back the same",
         src('.stabs "t.c",100,0,0,0', '.stabs "pi:c=r3.14159265358979",128,0,0,0',
             '.stabs "big:c=r1234567",128,0,0,0', '.stabs "h:c=r2.5",128,0,0,0'),
         "transel --debugging t.o u.o && tr '\\0' '\\n' < u.o | grep ':c=f'",
         stdout="pi:c=f3.14159265358979\nbig:c=f1234567\nh:c=f2.5\n"),
    case("a typedef of itself fails with a message",
         src('.stabs "t.c",100,0,0,0', '.stabs "T:t1=*1",128,0,0,0'),
         "transel --debugging t.o u.o" + NO_OUTPUT, stdout="1\nsame\n",
         stderr="stab_typedef_type: typedef T is used before its definition\n"),
]

# Every construct the peekel -g stabs table covers survives the copy, and a
# copy of the copy.
EXCL = "Warning: Undefined N_EXCL: h.h\n"
ROUND_TRIP = [("functions, blocks, locals, parameters and lines", peekel_debug.MAIN, ""),
              ("ranges, floats, arrays, pointers, enums, structs and cross references",
               peekel_debug.TYPES, ""),
              ("units sharing header types", peekel_debug.UNITS, EXCL),
              ("C++ classes, static members, base classes and methods", peekel_debug.CLASSES, ""),
              ("qualified arguments of stub methods", peekel_debug.QUALIFIED, ""),
              ("index types, float constants and ranges of ranges", peekel_debug.WRITER, ""),
              ("a float and a local before any integer typedef",
               src('.stabs "t.c",100,0,0,0', '.stabs ":t2=r2;-2147483648;2147483647;",128,0,0,0',
                   '.stabs "f:G1=r2;4;0;",32,0,0,0', '.stabs "main:F2",36,0,0,16',
                   '.stabs "d:1",128,0,0,-8', '.stabs "i:2",128,0,0,-4',
                   '.stabs "",36,0,0,16'), "")]
for what, source, warning in ROUND_TRIP:
    first, second = same_g("t.o", "u.o"), same_g("u.o", "w.o")
    cases.append(case("copied stabs print as the original: " + what, source,
                      "transel --debugging t.o u.o" + first[0], stderr=warning, check=first[1]))
    cases.append(case("a copy's stabs copy again: " + what, source,
                      "transel --debugging t.o u.o && transel --debugging u.o w.o" + second[0],
                      stderr=warning, check=second[1]))


def same_lines(original, copy, addresses, out="", labels=True):
    """A script tail saving pcwhere -f over `addresses` and peekel -l -d of
    both files, and a check that the copy answers every lookup as the
    original does (the disassembly's first two lines name the file; without
    `labels` its symbol headings, which a copy of fewer symbols changes,
    are left out)."""
    addrs = " ".join("%#x" % a for a in addresses)
    def check(tmp):
        for kind, what, skip in (("l", "pcwhere", 0), ("d", "peekel -l -d", 2)):
            texts = []
            for n in (1, 2):
                with open(os.path.join(tmp, "%s%s%d" % (kind, out, n))) as f:
                    text = f.read().split("\n")[skip:]
                if not labels and kind == "d":
                    text = [l for l in text if l and not l.endswith(">:")]
                texts.append(text)
            if texts[0] != texts[1]:
                return "%s of %s differs from %s: %r against %r" % (what, copy, original,
                                                                    texts[1], texts[0])
        return None
    script = "".join(" && pcwhere -f -e %s %s > l%s%d && peekel -l -d %s > d%s%d"
                     % (f, addrs, out, n, f, out, n) for n, f in ((1, original), (2, copy)))
    return script, check



# Rows of faults that made a copy print or look up otherwise than the input.
ENUMS = src('.stabs "t.c",100,0,0,0', INT, '.stabs "color:T2=eRED:0,GREEN:1,BLUE:5,;",128,0,0,0',
            '.stabs "cv:G2",32,0,0,0', '.stabs "cp:G3=*2",32,0,0,0',
            '.stabs "u:T5=u4a:1,0,32;b:2,0,32;;",128,0,0,0', '.stabs "c1:G24=xufwd:",32,0,0,0',
            '.stabs "ef:G25=xecol:",32,0,0,0', '.stabs "col:T26=eX:1,;",128,0,0,0',
            '.stabs "g:F2",36,0,0,0', '.stabn 68,0,3,0', 'nop', '.stabs "",36,0,0,4',
            '.stabs "ke:c=e2,1",128,0,0,0')
LINKED = src('.text', '.globl _start', '.stabs "bi.c",100,0,0,0', '.stabs "hdr.h",130,0,0,0', INT,
             '.stabs "",162,0,0,0', '.stabs "color:T2=eRED:0,GREEN:1,;",128,0,0,0',
             '.stabs "main:F1",36,0,0,_start', '_start:',
             '.stabn 68,0,5,0', 'nop', '.stabn 68,0,6,4', 'nop', '.stabs "inc.h",132,0,0,L1', 'L1:',
             '.stabn 68,0,20,L1-_start', 'nop', 'nop', '.stabs "bi.c",132,0,0,L2', 'L2:',
             '.stabn 68,0,7,L2-_start', 'nop', '.stabs "",36,0,0,L3-_start', 'L3:',
             '.stabs "kf:c=r2.5",128,0,0,0', '.stabs "ki:c=i7",128,0,0,0',
             '.stabs "ke:c=e2,1",128,0,0,0', '.stabs "f2:F1",36,0,0,L3', '.stabn 68,0,9,0', 'nop',
             'nop', '.stabs "",36,0,0,8', '.stabn 68,0,30,L4', 'L4:')
BUILTINS = src('.stabs "t.c",100,0,0,0', INT, '.stabs "b5:G17=-16",32,0,0,0',
               '.stabs "b6:G18=-21",32,0,0,0', '.stabs "myint:t19=1",128,0,0,0',
               '.stabs "mi:G19",32,0,0,0')
CPP = src('.stabs "c.cc",100,0,0,0', INT, '.stabs "B:Tt3=s4b:1,0,32;;",128,0,0,0',
          '.stabs "D:Tt4=s12!1,020,3;$vf4:5=*6=*7=f1,32;d:1,64,32;;~%4;",128,0,0,0',
          '.stabs "obj:G4",32,0,0,0')
BLOCKS = src('.stabs "t.c",100,0,0,0', INT, '.stabs "f:F1",36,0,0,0', '.stabn 68,0,1,0',
             '.stabs "a:1",128,0,0,-4', '.stabn 192,0,0,0', '.stabs "k:c=i3",128,0,0,0',
             '.stabn 68,0,2,4', '.stabn 224,0,0,8', '.stabs "o:1",128,0,0,-8', 'nop', 'nop', 'nop',
             '.stabs "",36,0,0,12')
TAKEN = src('.stabs "t.c",100,0,0,0', INT, '.stabs "pi:t2=*1",128,0,0,0', '.stabs "p:G3=*1",32,0,0,0',
            '.stabs "T:t4=xeE:",128,0,0,0', '.stabs "v:G5=xeE:",32,0,0,0')
VBASE = src('.stabs "c.cc",100,0,0,0', INT, '.stabs "B:Tt2=s4b:1,0,32;;",128,0,0,0',
            '.stabs "D:Tt3=s8!1,1200,2;$vb2:4=*2,0;d:1,32,32;;",128,0,0,0',
            '.stabs "E:Tt5=s8$vb1:6=*1,32;e:1,0,32;;",128,0,0,0',
            '.stabs "F:Tt7=s8$vb8=*1:9=*1,32;e:1,0,32;;",128,0,0,0')
UNDEFINED = src('.stabs "t.c",100,0,0,0', INT, '.stabs "f:F1",36,0,0,0', '.stabs "a:2=xsA:",128,0,0,-4',
                '.stabs "b:3=xuB:",128,0,0,-8', '.stabn 192,0,0,0', '.stabn 224,0,0,4',
                '.stabs "c:2",128,0,0,-12', 'nop', '.stabs "",36,0,0,4')
OPERATOR = src('.stabs "c.cc",100,0,0,0', INT,
               '.stabs "Op:Tt15=s4x:1,0,32;op$::+.16=#15,1,17=*15,1,3;:_ZN2OpplEi;2A.;;",128,0,0,0')
# A local after a nested block: the reader gives it to the outer block.
AFTER_NESTED = src('.stabs "t.c",100,0,0,0', INT, '.stabs "f:F1",36,0,0,0', '.stabn 192,0,0,0',
                   '.stabs "k:c=i1",128,0,0,0', '.stabs "z:1",128,0,0,-4', '.stabn 192,0,0,4',
                   '.stabn 224,0,0,8', '.stabs "y:1",128,0,0,-8', '.stabn 224,0,0,12',
                   'nop', 'nop', 'nop', 'nop', '.stabs "",36,0,0,16')
# g in .text before _start in .init, which the default script puts first.
OUT_OF_ORDER = src('.stabs "a.c",100,0,0,0', INT, '.text', '.stabs "g:F1",36,0,0,g', 'g:',
                   '.stabn 68,0,30,0', 'nop', '.stabn 68,0,31,4', 'nop', '.stabs "",36,0,0,8',
                   '.section .init,"ax"', '.globl _start', '.stabs "_start:F1",36,0,0,_start',
                   '_start:', '.stabn 68,0,10,0', 'nop', '.stabn 68,0,11,4', 'nop',
                   '.stabs "",36,0,0,8')
DEFAULT_N = ("vork -N t.o -o p", range(0, 0x14, 4))
VB_AT_0 = src('.stabs "c.cc",100,0,0,0', INT,
              '.stabs "G:Tt10=s8$vb11=*1:12=*1,0;e:1,32,32;;",128,0,0,0')
VB_WARN = "Warning: unnamed $vb type: vb%s=*1:%s=*1,0;e:1,32,32;;\n"
VB_COPY_WARN = "Warning: unnamed $vb type: vb(1,3)=*(1,1):(1,3),0;e:(1,1),32,32;;\n"
NO_DOMAIN = src('.stabs "t.c",100,0,0,0', INT, '.stabs "mv:G3=##1;",32,0,0,0')
# A directory N_SO before the unit's: a header named after it is looked up
# in that directory.
DIRECTORY = src('.text', '.globl _start', '.stabs "/home/u/",100,0,0,_start',
                '.stabs "t.c",100,0,0,_start', INT, '.stabs "_start:F1",36,0,0,_start', '_start:',
                '.stabn 68,0,5,0', 'nop', '.stabs "inc.h",132,0,0,L1', 'L1:',
                '.stabn 68,0,20,L1-_start', 'nop', '.stabs "",36,0,0,8')
# Two units whose functions both have lines in inc.h: each unit has its own.
TWO_UNITS = "".join(src('.text', '.globl %s' % f, '.stabs "%s",100,0,0,%s' % (u, f), INT,
                        '.stabs "%s:F1",36,0,0,%s' % (f, f), '%s:' % f, '.stabn 68,0,5,0', 'nop',
                        '.stabs "inc.h",132,0,0,1f', '1:', '.stabn 68,0,20,1b-%s' % f, 'nop',
                        '.stabs "",36,0,0,8', '.stabs "",100,0,0,2f', '2:')
                    for u, f in (("e1.c", "_start"), ("e2.c", "f")))
for what, source, link, *warning in [
        ("a header named relative to the unit's directory", DIRECTORY, True),
        ("two units with lines in one header", TWO_UNITS, True),
        ("an operator method", OPERATOR, False),
        ("a block's local after a nested block", AFTER_NESTED, False),
        ("functions out of address order", OUT_OF_ORDER, DEFAULT_N),
        ("a method type of neither domain nor arguments", NO_DOMAIN, False),
        # Each read of the copy warns as one of the input does.
        ("a virtual base pointer at bit 0 of a type of no name", VB_AT_0, False,
         VB_WARN % (11, 12) + VB_COPY_WARN * 3),
        ("undefined tags named first by locals of several blocks", UNDEFINED, False),
        ("a block's constant and a function's own local after a block", BLOCKS, False),
        ("typedefs of a pointer and of an undefined enum", TAKEN, False),
        ("virtual base pointers at bit 0, of a typedef and of no name", VBASE, False,
         "Warning: unnamed $vb type: vb8=*1:9=*1,32;e:1,0,32;;\n"),
        ("enums and bodiless tags keep their types", ENUMS, False),
        ("header files, file changes and constants after a function", LINKED, True),
        ("predefined booleans and typedefs of numbered types", BUILTINS, False),
        ("a C++ class and its base named by typedef", CPP, False)]:
    # A copy prints as its input, and a copy of the copy as the copy; in a
    # linked program every lookup of a copy answers as for its input too.
    original = "p" if link else "t.o"
    if link is True:
        link = ("vork -N -Ttext 0x10054 t.o -o p", range(0x10050, 0x10084, 4))
    first, second = same_g(original, "u.o"), same_g("u.o", "w.o", "h")
    script = (link[0] + " && " if link else "") + \
        "transel --debugging %s u.o && transel --debugging u.o w.o" % original + first[0] + second[0]
    checks = [first[1], second[1]]
    if link:
        for n, pair in enumerate(((original, "u.o"), ("u.o", "w.o"))):
            lines = same_lines(pair[0], pair[1], link[1], str(n))
            script += lines[0]
            checks.append(lines[1])
    cases.append(case("a copy prints and looks up as the original: " + what, source, script,
                      stderr="".join(warning), check=all_of(*checks)))

# A relocatable object's copy keeps its stab relocations: a program linked
# from it answers every lookup as one linked from the original.
START = src('.text', '.globl _start', '_start:', 'call main', 'movi r2, 93', 'trap')
TWO_FUNCTIONS = src('.stabs "b.c",100,0,0,.Ltext0', '.text', '.Ltext0:', INT, '.globl main',
                    '.stabs "main:F1",36,0,0,main', 'main:', '.stabn 68,0,7,.LM1-main',
                    '.LM1: nop', 'nop', '.stabs "",36,0,0,.LE1-main', '.LE1:',
                    '.stabs "g:F1",36,0,0,g', 'g:', '.stabn 68,0,20,.LM2-g', '.LM2: nop', 'ret',
                    '.stabs "",36,0,0,.LE2-g', '.LE2:', '.stabs "sv:S1",38,0,0,sv', '.data',
                    'sv: .word 3')
linked = same_lines("q", "qc", range(0x10050, 0x10070, 4))
objects = same_g("t.o", "u.o")
cases.append(case(
    "a program linked from a copied object looks up as one linked from the original",
    TWO_FUNCTIONS, "kymat a.s -o a.o && transel --debugging t.o u.o && "
    "vork -N -Ttext 0x10054 -o q a.o t.o && vork -N -Ttext 0x10054 -o qc a.o u.o && "
    "peekel -r u.o | grep -c R_NIOS2" + objects[0] + linked[0], stdout="5\n",
    more={"a.s": START}, check=all_of(objects[1], linked[1])))

# Relocatable objects whose stabs a link reads otherwise than a plain
# read: each copy prints as its input, a copy of the copy as the copy, and
# the object and a program linked from each answer every lookup alike.
SOL_AT_0 = src('.text', '.globl _start', '.stabs "t.c",100,0,0,.Ltext0', '.Ltext0:', INT,
               '.stabs "_start:F1",36,0,0,_start', '_start:', '.stabn 68,0,3,0', 'nop', 'nop',
               '.stabs "",36,0,0,8', '.stabs "f:F1",36,0,0,f', 'f:', '.stabn 68,0,5,0', 'nop',
               '.stabs "inc.h",132,0,0,0', '.stabn 68,0,20,L1-f', 'L1: nop', 'nop',
               '.stabs "",36,0,0,12')
UNCLOSED = src('.text', '.globl _start', '.stabs "t.c",100,0,0,0', INT, '_start: nop',
               '.stabs "f:F1",36,0,0,f', 'f:', '.stabn 68,0,5,0', 'nop', '.stabn 68,0,6,4', 'nop')
# main is ended by the nested function inner, not by an N_FUN of its own.
NESTED = src('.text', '.globl _start', '.stabs "t.c",100,0,0,0', INT, '_start: nop',
             '.stabs "main:F1",36,0,0,main', 'main:', '.stabn 68,0,7,0', '.stabn 68,0,8,0', 'nop',
             '.stabs "inner:f1",36,0,0,inner', 'inner:', '.stabn 68,0,9,0', 'nop',
             '.stabs "",36,0,0,4')
for what, source in [
        ("an N_SOL of value 0 inside a function", SOL_AT_0),
        ("a function ended by a nested function", NESTED),
        ("a function without its closing N_FUN at a non-zero offset", UNCLOSED)]:
    tails = [same_g("t.o", "u.o"), same_g("u.o", "w.o", "h"),
             same_lines("t.o", "u.o", range(0, 0x18, 4), "o"),
             same_lines("q", "qc", range(0x10050, 0x10074, 4)),
             same_lines("p", "pu", range(0x10050, 0x10074, 4), "p")]
    script = ("transel --debugging t.o u.o && transel --debugging u.o w.o && "
              "vork -N -Ttext 0x10054 -o q t.o && vork -N -Ttext 0x10054 -o qc u.o && "
              "cp q p && transel --debugging p pu")
    cases.append(case("a copied object prints and looks up as the original: " + what, source,
                      script + "".join(t[0] for t in tails),
                      check=all_of(*(t[1] for t in tails))))

# Objects whose copies lost or moved lines, relocated values against the
# wrong section or symbol, or failed: the object, the copy, the copy of the
# copy, the program linked from the object and the one linked from the
# copy, and a copy of that program, all print and look up alike.
def unit(name, *lines):
    return src('.text', '.stabs "%s",100,0,0,.Ltext0' % name, '.Ltext0:', INT, *lines)


START_FN = ('.globl _start', '.stabs "_start:F1",36,0,0,_start', '_start: .stabn 68,0,3,0',
            'nop', 'nop', '.stabs "",36,0,0,8')
# dend at the end of .data, b0 at the start of .bss, dz at .data's start.
SECTION_EDGES = unit("d.c", *START_FN, '.stabs "dz:S1",38,0,0,dz', '.stabs "dend:S1",38,0,0,dend',
                     '.stabs "b0:S1",40,0,0,b0', '.stabs "bend:S1",40,0,0,bend', '.data',
                     'dz: .word 1', '.word 2', 'dend:', '.section .bss,"aw",@nobits',
                     'b0: .space 4', 'bend:')
# An N_SOL at _start's end label, then g at the start of .init.
SOL_AT_END = unit("j.c", *START_FN, '.stabs "j.c",132,0,0,Lend', 'Lend:', '.section .init,"ax"',
                  '.stabs "g:F1",36,0,0,g', 'g: .stabn 68,0,10,0', 'nop', '.stabn 68,0,11,4',
                  'nop', '.stabs "",36,0,0,8')
# _start ends in inc.h; b changes back to k.c, the inline inl into h.h.
AFTER_HEADER = unit("k.c", '.globl _start', '.stabs "_start:F1",36,0,0,_start',
                    '_start: .stabn 68,0,3,0', 'nop', '.stabs "inc.h",132,0,0,L1',
                    'L1: .stabn 68,0,20,L1-_start', 'nop', '.stabs "",36,0,0,8',
                    '.stabs "b:F1",36,0,0,b', 'b: .stabs "k.c",132,0,0,b', '.stabn 68,0,10,0',
                    'nop', '.stabn 68,0,11,4', 'nop', '.stabs "",36,0,0,8',
                    '.stabs "inl:f1",36,0,0,inl', 'inl: .stabs "h.h",132,0,0,inl',
                    '.stabn 68,0,10,0', 'nop', '.stabn 68,0,11,4', 'nop', '.stabs "",36,0,0,8',
                    '.stabs "c:F1",36,0,0,c', 'c: .stabn 68,0,30,0', 'nop', '.stabs "",36,0,0,4')
# g in .text.z and _start in .text, neither closed by an N_FUN.
UNCLOSED_TWO = src('.stabs "v.c",100,0,0,0', INT, '.section .text.z,"ax"', '.stabs "g:F1",36,0,0,g',
                   'g: .stabn 68,0,10,0', 'nop', '.stabn 68,0,11,4', 'nop', '.text',
                   '.globl _start', '.stabs "_start:F1",36,0,0,_start', '_start: .stabn 68,0,1,0',
                   'nop', '.stabn 68,0,2,4', 'nop')
# Statics of a common symbol and of an undefined one (defined by x.s).
OUTSIDE = unit("s.c", *START_FN, '.stabs "gc:S1",38,0,0,gc', '.stabs "ex:S1",38,0,0,extv+4',
               '.comm gc,4,4')
EXTV = {"x.s": src('.data', '.globl extv', 'extv: .word 1', '.word 2')}
# A function inside a header's block, with no N_SOL.
IN_BINCL = unit("b.c", '.globl _start', '.stabs "h.h",130,0,0,0', '.stabs "inl:f1",36,0,0,_start',
                '_start: .stabn 68,0,7,0', 'nop', '.stabs "",36,0,0,4', '.stabs "",162,0,0,0',
                '.stabs "f:F1",36,0,0,f', 'f: .stabn 68,0,9,0', 'nop', '.stabs "",36,0,0,4')
# A unit of lines and no functions, with an N_SOL among them.
NO_FUNCTIONS = src('.stabs "l.c",100,0,0,.Ltext0', '.text', '.globl _start', '.Ltext0:', '_start:',
                   '.stabn 68,0,26,L1', 'L1: nop', '.stabs "inc.h",132,0,0,L2',
                   '.stabn 68,0,33,L2', 'L2: nop')
# Linked after a.o: an N_SOL of value 0 in a function, and a function left
# open, at non-zero offsets.
SOL_0_LATER = unit("b.c", '.globl main', '.stabs "main:F1",36,0,0,main', 'main: .stabn 68,0,3,0',
                   'nop', 'nop', '.stabs "",36,0,0,8', '.stabs "f:F1",36,0,0,f',
                   'f: .stabn 68,0,5,0', 'nop', '.stabs "inc.h",132,0,0,0',
                   '.stabn 68,0,20,L1-f', 'L1: nop', 'nop', '.stabs "",36,0,0,12')
OPEN_LATER = unit("b.c", '.globl main', 'main: nop', '.stabs "f:F1",36,0,0,f', 'f: .stabn 68,0,5,0',
                  'nop', '.stabn 68,0,6,4', 'nop')
# A function in a header's block after _start ended in inc.h, and g after
# a header block of types: a lookup names inc.h for both (only N_SOL
# changes its file), the model their own files.
BLOCK_AFTER_HEADER = unit("k.c", '.globl _start', '.stabs "_start:F1",36,0,0,_start',
                          '_start: .stabn 68,0,3,0', 'nop', '.stabs "inc.h",132,0,0,L1',
                          'L1: .stabn 68,0,20,L1-_start', 'nop', '.stabs "",36,0,0,8',
                          '.stabs "hb.h",130,0,0,0', '.stabs "f:f1",36,0,0,f', 'f: .stabn 68,0,7,0',
                          'nop', '.stabs "",36,0,0,4', '.stabs "",162,0,0,0',
                          '.stabs "ty.h",130,0,0,0', '.stabs "t2:t2=1",128,0,0,0',
                          '.stabs "",162,0,0,0', '.stabs "g:F2",36,0,0,g', 'g: .stabn 68,0,9,0',
                          'nop', '.stabs "",36,0,0,4')
# f, left open in .text's second subsection, ends in inc.h; g lies below it.
OPEN_ABOVE = unit("o.c", '.globl _start', '.stabs "_start:F1",36,0,0,_start',
                  '_start: .stabn 68,0,3,0', 'nop', '.stabs "",36,0,0,4', '.text 1',
                  '.stabs "f:f1",36,0,0,f', 'f: .stabn 68,0,5,0', 'nop',
                  '.stabs "inc.h",132,0,0,L1', 'L1: .stabn 68,0,6,L1-f', 'nop', 'nop', 'nop',
                  '.text 0', '.stabs "g:F1",36,0,0,g', 'g: .stabs "o.c",132,0,0,g',
                  '.stabn 68,0,9,0', 'nop', 'nop')
# Lines without functions after a static, the last file change into inc.h.
NO_FUNCTIONS_STATIC = src('.stabs "l.c",100,0,0,.Ltext0', INT, '.stabs "st:S1",38,0,0,L1', '.text',
                          '.globl _start', '.Ltext0:', '_start:', '.stabn 68,0,26,L1', 'L1: nop',
                          '.stabs "inc.h",132,0,0,L2', '.stabn 68,0,33,L2', 'L2: nop')
# f0 left open in .text.z with a nested block of no locals around its
# lines, f1 in .text after it.
OPEN_EMPTY_BLOCK = unit("nb.c", '.globl _start', '_start: nop', '.section .text.z,"ax"',
                        '.stabs "f0:f1",36,0,0,f0',
                        'f0: .stabn 192,0,0,L2-f0', 'L2: .stabn 68,0,10,L3-f0', 'L3: nop',
                        '.stabn 68,0,11,L4-f0', 'L4: nop', '.stabn 224,0,0,L5-f0', 'L5: ret',
                        '.text', '.stabs "f1:f1",36,0,0,f1', 'f1: .stabn 68,0,20,L11-f1',
                        'L11: nop', '.stabn 68,0,21,L12-f1', 'L12: ret',
                        'L20: .stabs "",36,0,0,L20-f1')
# A line in .init whose value is its address, while f in .text is open.
LINE_IN_OPEN = unit("lr.c", '.stabs "f:f1",36,0,0,f', '.globl _start', '_start:', 'f: ret',
                    '.section .init,"ax"', '.stabn 68,0,67,L37', 'L37: nop')
A_START = {"a.s": START}
SPAN = range(0, 0x14, 4)
TEXT = range(0x10050, 0x10084, 4)
DATA = "-Tdata 0x20000 -Tbss 0x30000"
for what, source, more, flags, objects, addresses in [
        ("statics at the ends and starts of .data and .bss", SECTION_EDGES, None, DATA, "", TEXT),
        ("a function in .init after a file change at .text's end", SOL_AT_END, None, "", "",
         list(SPAN) + list(TEXT)),
        ("functions after a header's lines", AFTER_HEADER, None, "", "", TEXT),
        ("functions without a closing N_FUN in two sections", UNCLOSED_TWO, None, "", "", TEXT),
        ("statics of a common and of an undefined symbol", OUTSIDE, EXTV, "", "x.o", TEXT),
        ("a function in a header's block", IN_BINCL, None, "", "", TEXT),
        ("a unit without functions with a file change", NO_FUNCTIONS, None, "", "", TEXT),
        ("a unit without functions with a static and a file change", NO_FUNCTIONS_STATIC, None,
         "", "", TEXT),
        ("functions after a header's lines and after header blocks", BLOCK_AFTER_HEADER, None,
         "", "", TEXT),
        ("a function left open above the next, ending in a header", OPEN_ABOVE, None, "", "",
         TEXT),
        ("an N_SOL of value 0 in a function linked after another object", SOL_0_LATER, A_START,
         "", "a.o", TEXT),
        ("a function left open at a non-zero offset linked after another object", OPEN_LATER,
         A_START, "", "a.o", TEXT),
        ("a function left open with a nested block of no locals", OPEN_EMPTY_BLOCK, None, "",
         "", TEXT),
        ("a line with an address of another section in an open function", LINE_IN_OPEN, None,
         "", "", list(SPAN) + list(TEXT))]:
    tails = [same_g("t.o", "u.o"), same_g("u.o", "w.o", "h"),
             same_lines("t.o", "u.o", SPAN, "o"), same_lines("u.o", "w.o", SPAN, "w"),
             same_g("q", "qc", "k"), same_lines("q", "qc", addresses),
             same_g("q", "pu", "m"), same_lines("q", "pu", addresses, "p")]
    script = "".join("kymat %s -o %s.o && " % (f, f[:-2]) for f in sorted(more or {}))
    link = "vork -N -Ttext 0x10054 %s -o" % flags
    script += ("transel --debugging t.o u.o && transel --debugging u.o w.o && "
               "%s q %s t.o && %s qc %s u.o && transel --debugging q pu"
               % (link, objects, link, objects))
    cases.append(case("a copied object prints and looks up as the original: " + what, source,
                      script + "".join(t[0] for t in tails), more=more,
                      check=all_of(*(t[1] for t in tails))))

# Symbol options with --debugging on an object: the copy keeps a relocation
# for every address (against the section symbols and the undefined and
# common symbols they name), and a program linked from it looks up as one
# linked from the original.
SYMBOLS = unit("y.c", *START_FN, '.globl f', '.stabs "f:F1",36,0,0,f', 'f: .stabn 68,0,9,0',
               'nop', '.stabs "",36,0,0,4', '.stabs "sv:S1",38,0,0,sv', '.stabs "gc:S1",38,0,0,gc',
               '.stabs "ex:S1",38,0,0,extv+4', '.stabs "lb:S1",40,0,0,lb', '.comm gc,4,4',
               '.data', 'sv: .word 3', '.section .bss,"aw",@nobits', 'lb: .space 4')
for option in ("-S", "--strip-unneeded", "-x", "-X", "-N sv", "-L f", "--strip-debug",
               "-K f"):
    tails = [same_g("t.o", "u.o"), same_lines("t.o", "u.o", SPAN, "o", labels=False),
             same_g("q", "qc", "k"), same_lines("q", "qc", TEXT, labels=False)]
    link = "vork -N -Ttext 0x10054 %s -o" % DATA
    script = ("kymat x.s -o x.o && kymat a.s -o a.o && transel --debugging %s t.o u.o && "
              "%s q a.o x.o t.o && %s qc a.o x.o u.o && peekel -r u.o | grep -c VOD"
              % (option, link, link))
    cases.append(case("--debugging %s on an object keeps every stab relocation" % option,
                      SYMBOLS.replace(".globl _start", "").replace("_start", "st"),
                      script + "".join(t[0] for t in tails), stdout="8\n",
                      more={"a.s": START.replace("call main", "nop"), **EXTV},
                      check=all_of(*(t[1] for t in tails))))

# Symbol and section options that drop what a stab's address is relocated
# against: a stab's value is the variable's, whatever sections the copy
# keeps, so the stab keeps its value without a relocation, the copy is made
# and prints as the original, and the other stabs keep theirs.
DROPPED = unit("c1.c", '.globl f', '.stabs "f:F1",36,0,3,f', 'f: .stabn 68,0,4,L1-f', 'L1: nop',
               '.stabs "",36,0,0,L2-f', 'L2:', '.stabs "tend:S1",38,0,0,L2', '.data',
               '.stabs "d0:S1",38,0,0,d0', 'd0: .long 1', 'dend:', '.stabs "dend:S1",38,0,0,dend',
               '.section .rodata', 'r0: .long 3', '.stabs "r0:S1",38,0,0,r0',
               '.section .bss,"aw",@nobits', 'b0: .space 4', '.stabs "b0:S1",40,0,0,b0',
               '.comm cc,4,4', '.stabs "cc:G1",32,0,0,0', '.stabs "ccs:S1",40,0,0,cc',
               '.stabs "ext:S1",38,0,0,ext', '.stabs "ext4:S1",38,0,0,ext+4')
STAB_RELOCS = " && peekel -r -j .stab u.o | tail -n +6"
KEPT = [(0x14, ".text"), (0x50, ".text"), (0x74, ".text+0x00000004"), (0x80, ".data"),
        (0x8c, ".data+0x00000004"), (0x98, ".rodata"), (0xa4, ".bss"), (0xbc, "cc"), (0xc8, "ext"),
        (0xd4, "ext+0x00000004"), (0xe0, ".text+0x00000004")]
for option, lost in [("-N ext", ("ext",)), ("-N cc", ("cc",)), ("-R .data", (".data",)),
                     ("-R .bss", (".bss",)), ("-R .rodata", (".rodata",)),
                     ("-j .text -j .data", (".rodata", ".bss"))]:
    tail = same_g("t.o", "u.o")
    relocs = "".join("%08x R_NIOS2_VOD_RELOC32  %s\n" % (at, to) for at, to in KEPT
                     if to.split("+")[0] not in lost)
    cases.append(case("--debugging %s keeps the value of a stab whose address is lost" % option,
                      DROPPED, "transel --debugging %s t.o u.o" % option + STAB_RELOCS + tail[0],
                      stdout=relocs + "\n\n", check=tail[1]))
# A static in .data, copying .text alone.
cases.append(case("--debugging -j .text keeps a static of .data with its value",
                  src('.text', '.Lt: .stabs "t.c",100,0,0,.Lt', INT, '.stabs "s:S1",38,0,0,s', 'nop',
                      '.data', '.long 0', 's: .long 0'),
                  "transel --debugging -j .text t.o u.o && peekel -h u.o | grep -c data;"
                  " peekel -r -j .stab u.o | tail -n +6" + same_g("t.o", "u.o")[0],
                  stdout="0\n00000014 R_NIOS2_VOD_RELOC32  .text\n\n\n",
                  check=same_g("t.o", "u.o")[1]))

# A unit with lines and no functions (kymat --gstabs) beside one with
# functions, linked in either order: the program, its copy and a program
# linked from copied objects answer alike.
GSTABS = src('.text', '.globl _start', '_start:', 'nop', 'nop', 'nop', 'nop')
for first, second in (("a.o", "t.o"), ("t.o", "a.o")):
    objects = ["a.o", "t.o"]
    script = ("kymat --gstabs a.s -o a.o && vork -N -Ttext 0x10054 -o p %s %s && "
              "transel --debugging p u.o && transel --debugging a.o ca.o && "
              "transel --debugging t.o ct.o && vork -N -Ttext 0x10054 -o pc c%s c%s"
              % (first, second, first, second))
    addresses = range(0x10054, 0x10078, 4)
    tails = [same_g("p", "u.o"), same_g("a.o", "ca.o", "k"), same_lines("p", "u.o", addresses),
             same_lines("p", "pc", addresses, "c")]
    cases.append(case("a unit without functions keeps its lines, linked %s first" % first,
                      TWO_FUNCTIONS, script + "".join(t[0] for t in tails), more={"a.s": GSTABS},
                      check=all_of(*(t[1] for t in tails))))

# kymat --gstabs over code in .text and .init: a lookup in the unit starts
# at its N_SO, which the copy keeps where the input had it, below lines
# that the link leaves at small addresses.
GSTABS_INIT = src('.text', '.globl _start', '_start: nop', 'nop', '.section .init,"ax"', 'nop',
                  'nop')
tails = [same_g("p", "u.o"), same_g("u.o", "w.o", "h"),
         same_lines("p", "u.o", [0, 4] + list(range(0x10050, 0x10064, 4))),
         same_lines("u.o", "w.o", [0, 4] + list(range(0x10050, 0x10064, 4)), "w")]
cases.append(case("a unit of kymat --gstabs over two sections looks up as the original",
                  GSTABS_INIT, "vork -N -Ttext 0x10054 t.o -o p && transel --debugging p u.o && "
                  "transel --debugging u.o w.o" + "".join(t[0] for t in tails), flags="--gstabs",
                  check=all_of(*(t[1] for t in tails))))

# Copies of two objects whose units have one name, linked: the link keeps
# each copy's type file apart, so no copy's types take the other's numbers.
SAME_NAME = {"x.s": src('.text', '.globl _start', '.stabs "x.c",100,0,0,_start', INT,
                        '.stabs "S:T2=s8a:1,0,32;next:3=*2,32,32;;",128,0,0,0',
                        '.stabs "xs:G2",32,0,0,0', '.stabs "_start:F1",36,0,0,_start', '_start:',
                        '.stabn 68,0,5,0', 'nop', '.stabs "",36,0,0,4'),
             "y.s": src('.text', '.globl f', '.stabs "x.c",100,0,0,f',
                        '.stabs "char:t1=r1;0;127;",128,0,0,0', '.stabs "T:T2=s1c:1,0,8;;",128,0,0,0',
                        '.stabs "yc:G2",32,0,0,0', '.stabs "f:F1",36,0,0,f', 'f:',
                        '.stabn 68,0,9,0', 'nop', '.stabs "",36,0,0,4')}
programs = same_g("p", "pc")
cases.append(case("a program linked from copies of units of one name prints as the original",
                  T, "kymat x.s -o x.o && kymat y.s -o y.o && transel --debugging x.o cx.o && "
                  "transel --debugging y.o cy.o && vork -N -Ttext 0x10054 -o p x.o y.o && "
                  "vork -N -Ttext 0x10054 -o pc cx.o cy.o" + programs[0], more=SAME_NAME,
                  check=programs[1]))

# The writer's own forms of what it reads: a signed 1-byte range by its
# bounds, and a tagged enum by its body, then declared by its tag; read
# again they are the same types, and a copy of the copy writes them alike.
OWN_FORMS = src('.stabs "t.c",100,0,0,0', INT, '.stabs "char:t2=r2;0;127;",128,0,0,0',
                '.stabs "color:T3=eRED:0,GREEN:1,;",128,0,0,0', '.stabs "c:G3",32,0,0,0',
                '.stabs "k:G2",32,0,0,0')
again = same_g("t.o", "w.o")
cases.append(case("a copy writes a char range by its bounds and an enum tag with its body",
                  OWN_FORMS, "transel --debugging t.o u.o && transel --debugging u.o w.o && "
                  "peekel -G u.o | grep -E 'char|color' && peekel -G u.o | tail -n +3 > s1 && "
                  "peekel -G w.o | tail -n +3 > s2 && cmp s1 s2 && echo same" + again[0],
                  stdout="5      LSYM   0      0      00000000 47     "
                  "char:t(1,2)=r(1,2);-128;127;\n"
                  "6      LSYM   0      0      00000000 76     color:T(1,3)=eRED:0,GREEN:1,;\n"
                  "7      LSYM   0      0      00000000 106    color:T(1,3)\nsame\n",
                  check=again[1]))

# A stab pair under the LC_SYMTAB names beside .stab: both are read, and the
# copy's new .stab replaces them both.
LC_SYMTAB = src('.stabs "t.c",100,0,0,0', INT, '.section LC_SYMTAB.stabs', '.word 1',
                '.byte 100, 0', '.short 0', '.word 0', '.word 0', '.byte 100, 0', '.short 0',
                '.word 0', '.section LC_SYMTAB.stabstr', '.byte 0',
                '.asciz "b.c"')
twice = same_g("u.o", "w.o")
cases.append(case("a copy replaces an LC_SYMTAB stab pair as well", LC_SYMTAB,
                  "transel --debugging t.o u.o && transel --debugging u.o w.o && "
                  "peekel -g t.o | grep -c 'b.c:' && peekel -g u.o | grep -c 'b.c:' && "
                  "(peekel -h u.o | grep -c LC_SYMTAB; true)" + twice[0],
                  stdout="1\n1\n0\n", check=twice[1]))

if __name__ == "__main__":
    run_table(cases)
