"""peekel -C: demangled names in symbol tables, labels and relocations of an
object kymat makes, and --demangle=STYLE."""
import os

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
SOURCE = ("\t.globl _ZN3foo3barEv\n_ZN3foo3barEv:\n\tcall _Z3fooi\n"
          "foo__3Bar:\n\tret\n")


def write_source(tmp):
    with open(os.path.join(tmp, "t.s"), "w") as fh:
        fh.write(SOURCE)


def PeekelCase(name, options, stdout):
    """Assembles t.s with kymat, then runs peekel with the options on t.o."""
    return Case(name, ["sh", "-c", 'kymat -o t.o t.s && peekel "$@" t.o', "sh"] + options,
                env=ENV, setup=write_source, stdout=stdout)


def symbols(names):
    return ("\nt.o:     file format elf32-littlenios2\n\nSYMBOL TABLE:\n"
            "00000000 l    d  .text\t00000000 \n"
            "00000000 l    d  .data\t00000000 \n"
            "00000000 l    d  .bss\t00000000 \n"
            "00000004 l       .text\t00000000 %s\n"
            "00000000 g       .text\t00000000 %s\n"
            "00000000         *UND*\t00000000 %s\n\n\n" % names)


DISASSEMBLY = ("\nt.o:     file format elf32-littlenios2\n\n"
               "Disassembly of section .text:\n\n"
               "00000000 <foo::bar()>:\n"
               "   0:\t00000000 \tcall\t0 <foo::bar()>\n"
               "\t\t\t0: R_NIOS2_CALL26\tfoo(int)\n\n"
               "00000004 <Bar::foo(void)>:\n"
               "   4:\tf800283a \tret\n")

cases = [
    PeekelCase("-t -C", ["-t", "-C"], symbols(("Bar::foo(void)", "foo::bar()", "foo(int)"))),
    PeekelCase("-d -r -C", ["-d", "-r", "-C"], DISASSEMBLY),
    PeekelCase("--demangle=orvel-v3 leaves old-style names", ["--demangle=orvel-v3", "-t"],
               symbols(("foo__3Bar", "foo::bar()", "foo(int)"))),
    PeekelCase("--demangle=none shows every name as it is", ["--demangle=none", "-t"],
               symbols(("foo__3Bar", "_ZN3foo3barEv", "_Z3fooi"))),
    PeekelCase("without -C nothing is demangled", ["-t"],
               symbols(("foo__3Bar", "_ZN3foo3barEv", "_Z3fooi"))),
    # Without 'F' an ARM name is a static data member.
    PeekelCase("--demangle=arm picks the ARM scheme", ["--demangle=arm", "-t"],
               symbols(("Bar::foo", "_ZN3foo3barEv", "_Z3fooi"))),
]

if __name__ == "__main__":
    run_table(cases)
