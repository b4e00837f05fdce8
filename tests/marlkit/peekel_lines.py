"""peekel -l, -S and -r -l: source positions and lines from the debugging
information that kymat writes (DWARF 2 line programs and stabs)."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
HEAD = "\n%s:     file format elf32-littlenios2\n\nDisassembly of section .text:\n\n"
NOP = "   0:\t0001883a \tnop\n"
NOP4 = "   4:\t0001883a \tnop\n"
NOP8 = "   8:\t0001883a \tnop\n"
RET4 = "   4:\tf800283a \tret\n"
S_LINES = "".join("# line %d\n" % i for i in range(1, 8)) + "nop\nret\n"


# g at line 42, then 43 four bytes on; the unit ends past the function.
Q_STABS = """\t.text
.Lt: .stabs "q.c",100,0,0,.Lt
.stabs "g:F1",36,0,0,g
.globl g
g: .stabn 68,0,42,0
nop
.stabn 68,0,43,4
nop
nop
.stabs "",36,0,0,12
"""
Q_STABS_OUT = (HEAD % "q.x" + "00000100 <g>:\ng():\nq.c:42\n 100:\t0001883a \tnop\nq.c:43\n"
               " 104:\t0001883a \tnop\n 108:\t0001883a \tnop\n"
               "\nq.x:     file format elf32-littlenios2\n\nq.c:\n<undefined> g ()\n{ /* 0x100 */\n"
               "  /* file q.c line 42 addr 0x100 */\n  /* file q.c line 43 addr 0x104 */\n"
               "} /* 0x10c */\n")
# Two units: the second's line program is relocated against .text at an
# offset.
D1 = ".text\nnop\n.globl f\nf:\nnop\nnop\n"
D2 = ".text\nnop\nnop\n.globl g\ng:\nnop\nnop\n"
Q_DWARF_OUT = (HEAD % "d.x" + "00000100 <f-0x4>:\n{tmp}/d1.s:2\n 100:\t0001883a \tnop\n\n"
               "00000104 <f>:\nf():\n{tmp}/d1.s:5\n 104:\t0001883a \tnop\n{tmp}/d1.s:6\n"
               " 108:\t0001883a \tnop\n{tmp}/d2.s:2\n 10c:\t0001883a \tnop\n{tmp}/d2.s:3\n"
               " 110:\t0001883a \tnop\n\n00000114 <g>:\ng():\n{tmp}/d2.s:6\n"
               " 114:\t0001883a \tnop\n{tmp}/d2.s:7\n 118:\t0001883a \tnop\n")


def write(name, text):
    def setup(tmp):
        path = os.path.join(tmp, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
    return setup


def no_symbols(tmp):
    """b.o: one nop in .text and no symbol table."""
    from elfbuild import Elf
    e = Elf()
    e.add_section(".text", flags=6, align=4, data=bytes.fromhex("3a880100"))
    e.write(os.path.join(tmp, "b.o"))


def shell(script):
    return ["sh", "-c", script]


cases = [
    Case("dwarf2 lines before each instruction",
         shell("kymat --gdwarf2 t.s -o t.o && peekel -d -l t.o"), env=ENV,
         setup=write("t.s", "nop\nnop\n"),
         stdout=HEAD % "t.o" + "00000000 <.text>:\n{tmp}/t.s:1\n" + NOP + "{tmp}/t.s:2\n" + NOP4),
    Case("stabs lines of a file without functions",
         shell("kymat --gstabs t.s -o t.o && peekel -d -l t.o"), env=ENV,
         setup=write("t.s", "nop\nnop\n"),
         stdout=HEAD % "t.o" + "00000000 <.text>:\nt.s:1\n" + NOP + "t.s:2\n" + NOP4),
    Case("stabs+ function: nothing before it, its name at its start",
         shell("kymat --gstabs+ f.s -o f.o && peekel -d -l f.o"), env=ENV,
         setup=write("f.s", "nop\n.func main\nmain:\nnop\nnop\n.endfunc\n"),
         stdout=HEAD % "f.o" + "00000000 <main-0x4>:\n" + NOP + "\n00000004 <main>:\nmain():\n"
         "{tmp}/f.s:4\n" + NOP4 + "{tmp}/f.s:5\n" + NOP8),
    # A link that keeps its relocations (-q) holds the debugging sections'
    # final words: relocating them again would move every line.
    Case("stabs lines and model of a link keeping its relocations are those without -q",
         shell("kymat -o q.o q.s && for q in '' -q; do vork $q -e g -Ttext 0x100 -o q.x q.o"
               " && peekel -d -l q.x && peekel -g q.x; done"), env=ENV,
         setup=write("q.s", Q_STABS), stdout=Q_STABS_OUT * 2),
    Case("DWARF 2 lines of a link keeping its relocations are those without -q",
         shell("kymat --gdwarf2 -o d1.o d1.s && kymat --gdwarf2 -o d2.o d2.s && for q in '' -q;"
               " do vork $q -e f -Ttext 0x100 -o d.x d1.o d2.o && peekel -d -l d.x; done"),
         env=ENV, setup=lambda d: (write("d1.s", D1)(d), write("d2.s", D2)(d)),
         stdout=Q_DWARF_OUT * 2),
    Case("a file without symbols after one with them: no stale symbols",
         shell("kymat a.s -o a.o && peekel -d -l a.o b.o"), env=ENV,
         setup=lambda tmp: (write("a.s", "f: nop\nnop\n")(tmp), no_symbols(tmp)),
         stdout=HEAD % "a.o" + "00000000 <f>:\nf():\n" + NOP + NOP4 + HEAD % "b.o"
         + "00000000 <.text>:\n" + NOP),
    Case("relocation records show their source line",
         shell("kymat --gdwarf2 c.s -o c.o && peekel -r -l -j .text c.o"), env=ENV,
         setup=write("c.s", "nop\ncall f\n"),
         stdout="\nc.o:     file format elf32-littlenios2\n\nRELOCATION RECORDS FOR [.text]:\n"
         "OFFSET   TYPE              VALUE \n{tmp}/c.s:2\n00000004 R_NIOS2_CALL26    f\n\n\n"),
    Case("source: context up to the first line, then each line",
         shell("kymat --gdwarf2 s.s -o s.o && peekel -S s.o"), env=ENV,
         setup=write("s.s", S_LINES),
         stdout=HEAD % "s.o" + "00000000 <.text>:\n# line 4\n# line 5\n# line 6\n# line 7\nnop\n"
         + NOP + "ret\n" + RET4),
    Case("source: --file-start-context shows the file from its start",
         shell("kymat --gdwarf2 s.s -o s.o && peekel -S --file-start-context s.o"), env=ENV,
         setup=write("s.s", S_LINES),
         stdout=HEAD % "s.o" + "00000000 <.text>:\n" + S_LINES.replace("ret\n", "") + NOP
         + "ret\n" + RET4),
    Case("source: a removed file shows no lines",
         shell("kymat --gdwarf2 s.s -o s.o && rm s.s && peekel -S s.o"), env=ENV,
         setup=write("s.s", S_LINES),
         stdout=HEAD % "s.o" + "00000000 <.text>:\n" + NOP + RET4),
    Case("source: -I finds a moved file",
         shell("kymat --gdwarf2 s.s -o s.o && mkdir sub && mv s.s sub/ && peekel -S -I sub s.o"),
         env=ENV, setup=write("s.s", S_LINES),
         stdout=HEAD % "s.o" + "00000000 <.text>:\n# line 4\n# line 5\n# line 6\n# line 7\nnop\n"
         + NOP + "ret\n" + RET4),
]

if __name__ == "__main__":
    run_table(cases)
