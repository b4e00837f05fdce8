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
