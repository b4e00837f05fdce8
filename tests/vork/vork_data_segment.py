"""DATA_SEGMENT_ALIGN and DATA_SEGMENT_END: the data segment moves up to end
at a page's end when that saves a page (the second sizing pass), and stays
where the first pass put it otherwise.  Each program reads the first word of
its .data and exits with it under qemu-nios2; the symbols at both ends are
checked against the rule's formula."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, all_of, run_table  # noqa: E402
from vork_linkrun import ElfFile  # noqa: E402

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
HEADERS = 0x54      # the ELF header and one program header
CODE = 0x14         # the instructions of _start


def align_up(v, a):
    return v if a <= 1 else (v + a - 1) // a * a


def data_segment(dot, maxp, commonp, size):
    """(start, end, moved) of a data segment of size bytes that the rule
    places after dot."""
    m = 0xffffffff
    base = align_up(dot, maxp) + (dot & (maxp - 1))
    end = base + size
    first = -base & (commonp - 1)
    last = end & (commonp - 1)
    if first and last and base & ~(commonp - 1) & m != end & ~(commonp - 1) & m \
            and first + last <= commonp:
        base = align_up(dot, maxp)
        if commonp < maxp:
            base += (dot + commonp - 1) & (maxp - commonp)
        return base, base + size, True
    return base, end, False


def program(pad, size, mark):
    return ("\t.global _start\n\t.text\n_start:\tmovia r8, val\n\tldw r4, 0(r8)\n"
            "\tmovi r2, 93\n\ttrap\n" + ("\t.space %d\n" % pad if pad else "") +
            "\t.data\nval:\t.long %d\n" % mark + ("\t.space %d\n" % (size - 4) if size > 4 else ""))


def script(maxp, commonp, head="", text_region=""):
    # With a region in the script, .data names its address (the location
    # counter), as a section without one would need a region too.
    return (head + "ENTRY(_start)\nPHDRS { image PT_LOAD FILEHDR PHDRS FLAGS (7); }\n"
            "SECTIONS\n{\n" + ("" if text_region else "  . = 0x10000 + SIZEOF_HEADERS;\n") +
            "  .text : { *(.text) } %s:image\n"
            "  . = DATA_SEGMENT_ALIGN(%#x, %#x);\n  dsa = .;\n  .data %s: { *(.data) }\n"
            "  . = DATA_SEGMENT_END(.);\n  dse = .;\n}\n"
            % (text_region, maxp, commonp, ". " if text_region else ""))


def ends_at(text, start, end):
    def check(tmp):
        path = os.path.join(tmp, "p")
        if not os.path.exists(path):
            return "p was not written"
        elf = ElfFile(path)
        syms = elf.symbols()
        got = (elf.section(".text")[3], syms.get("dsa", (None,))[0],
               elf.section(".data")[3], syms.get("dse", (None,))[0])
        wanted = (text, start, start, end)
        if got != wanted:
            return ".text, dsa, .data, dse: %s, wanted %s" % (
                [hex(g) if g is not None else None for g in got], [hex(w) for w in wanted])
        return None
    return check


def map_shows(*lines):
    def check(tmp):
        path = os.path.join(tmp, "p.map")
        if not os.path.exists(path):
            return "p.map was not written"
        text = open(path).read().splitlines()
        missing = [line for line in lines if line not in text]
        return "p.map lacks %s" % missing if missing else None
    return check


def write(files):
    def setup(d):
        for name, text in files.items():
            with open(os.path.join(d, name), "w") as fh:
                fh.write(text)
    return setup


def run_case(name, pad, maxp, commonp, size, moved=None, mark=42, head="", text_region=""):
    """A program whose data segment the rule places; moved, when given, is
    whether the row means the second pass to move it."""
    dot = 0x10000 + HEADERS + CODE + pad
    start, end, did_move = data_segment(dot, maxp, commonp, size)
    if moved is not None and moved != did_move:
        raise AssertionError("row %r does not %s the data segment" %
                             (name, "move" if moved else "keep"))
    return Case(name, ["sh", "-c", "kymat -o m.o m.s && vork -T t.ld -o p m.o && qemu-nios2 ./p"],
                env=ENV, status=mark,
                setup=write({"m.s": program(pad, size, mark),
                             "t.ld": script(maxp, commonp, head, text_region)}),
                check=ends_at(0x10000 + HEADERS, start, end))


cases = [
    # The first pass puts the data at 0x11234..0x11310;
    # it fits below 0x11400 and moves there.
    Case("a data segment moved to end at its page's end: dsa 0x11300, dse 0x113dc",
         ["sh", "-c", "kymat -o m.o m.s && vork -T t.ld -Map p.map -o p m.o"], env=ENV,
         setup=write({"m.s": "\t.text\n\tnop\n\t.data\n\t.space 0xdc\n",
                      "t.ld": "SECTIONS\n{\n  .text 0x10230 : { *(.text) }\n"
                              "  . = DATA_SEGMENT_ALIGN(0x1000, 0x100);\n  dsa = .;\n"
                              "  .data : { *(.data) }\n  . = DATA_SEGMENT_END(.);\n"
                              "  dse = .;\n}\n"}),
         check=all_of(ends_at(0x10230, 0x11300, 0x113dc), map_shows(
             "                0x00011300                . = (0x1000 DATA_SEGMENT_ALIGN 0x100)",
             "                0x000113dc                . = DATA_SEGMENT_END (.)"))),
    run_case("moved: the start and end pages have room for each other", 0, 0x1000, 0x100, 0xdc,
             moved=True),
    run_case("moved: the two parts fill the page exactly", 0, 0x1000, 0x100, 0x100, moved=True),
    run_case("kept: the parts need more than one page", 0, 0x1000, 0x100, 0x104, moved=False),
    run_case("kept: the start is on a page boundary", 0x98, 0x1000, 0x100, 0x80, moved=False),
    run_case("kept: the end is on a page boundary", 0, 0x1000, 0x100, 0x98, moved=False),
    run_case("kept: start and end in one page", 0, 0x1000, 0x100, 0x10, moved=False),
    run_case("moved with the common page as large as the maximum", 0, 0x1000, 0x1000, 0xfa0,
             moved=True),
    run_case("moved with 64 KiB pages of 4 KiB", 0x200, 0x10000, 0x1000, 0xe98, moved=True),
    run_case("kept with 64 KiB pages of 4 KiB", 0x200, 0x10000, 0x1000, 0x400, moved=False),
    # The second pass starts where the first did: a region's sections do not
    # move on by what the first pass used.
    run_case("moved with .text in a memory region", 0, 0x1000, 0x100, 0xdc, moved=True,
             head="MEMORY { ram : ORIGIN = 0x10054, LENGTH = 0x10000 }\n", text_region="> ram "),
]

# Random layouts against the formula.
rnd = random.Random(6805)
for i in range(24):
    maxp = rnd.choice([0x1000, 0x2000, 0x10000])
    commonp = rnd.choice([p for p in (0x100, 0x400, 0x1000) if p <= maxp])
    pad = rnd.randrange(0, 0x800, 4)
    size = rnd.randrange(4, 0x2000, 4)
    cases.append(run_case("random layout %d: pages %#x/%#x, .text %#x, .data %#x bytes"
                          % (i, maxp, commonp, CODE + pad, size), pad, maxp, commonp, size,
                          mark=1 + i))

if __name__ == "__main__":
    run_table(cases)
