"""kymat: branches relax the same with --gdwarf2 and --gstabs as without.
Each source is assembled with the option under test and without any; the
allocated sections, their relocations and the symbols must match (the
same check as debug_same_code.py), the program linked
with examples/qemu-nios2.ld must run to its exit status under qemu-nios2,
and pcwhere and peekel -l -d must name the right line at the instructions
around the relaxed branch."""
import os
import random
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, all_of, run_table, write_files  # noqa: E402
import elfread  # noqa: E402
from debug_same_code import code_of, first_difference  # noqa: E402

K = "{bin}/kymat"
OPTIONS = ["--gdwarf2", "--gstabs"]
EVERY_OPTION = ("--gdwarf2", "--gstabs", "--gstabs+")


def bin_dir():
    return sys.argv[sys.argv.index("--bin") + 1]


def src_dir():
    return sys.argv[sys.argv.index("--src") + 1]


def tool(d, name, *args):
    """Runs a kit program in d: (status, stdout, stderr)."""
    p = subprocess.run([os.path.join(bin_dir(), name)] + list(args), cwd=d,
                       capture_output=True, text=True, timeout=60)
    return p.returncode, p.stdout, p.stderr


def peekel_lines(d, prog, addresses):
    """The file:line peekel -l -d shows above each of the addresses."""
    status, out, err = tool(d, "peekel", "-l", "-d", prog)
    if status or err:
        return "peekel status %d: %s" % (status, err)
    marker, seen = "??:0", {}
    for line in out.splitlines():
        m = re.match(r"^(\S+):(\d+)$", line)
        if m:
            marker = "%s:%s" % (os.path.basename(m.group(1)), m.group(2))
            continue
        m = re.match(r"^ *([0-9a-f]+):\t", line)
        if m:
            seen[int(m.group(1), 16)] = marker
    return [seen.get(a, "not shown") for a in addresses]


def same_code_runs(name, status, where, mode=()):
    """Checks NAME.s assembled into NAME.o with a debugging option: the
    same code and symbol values as NAME.s assembled without (both with the
    relax mode options), the exit status of the program linked from it
    under qemu-nios2, and the "file:line" pcwhere -s and peekel -l -d give
    at each (symbol, offset) of where."""
    def check(d):
        obj, plain, prog = name + ".o", name + "-plain.o", name + "-prog"
        st, out, err = tool(d, "kymat", *mode, "-o", plain, name + ".s")
        if st or out or err:
            return "%s: plain assembly: status %d %s%s" % (name, st, out, err)
        want, got = code_of(os.path.join(d, plain)), code_of(os.path.join(d, obj))
        if want != got:
            return "%s: code differs: %s" % (name, first_difference(want, got))
        st, out, err = tool(d, "vork", "-T", os.path.join(src_dir(), "examples", "qemu-nios2.ld"),
                            "-o", prog, obj)
        if st or out or err:
            return "%s: link: status %d %s%s" % (name, st, out, err)
        run = subprocess.run(["qemu-nios2", "./" + prog], cwd=d, capture_output=True, timeout=60)
        if run.returncode != status or run.stdout or run.stderr:
            return "%s: run: status %d, expected %d %r" % (name, run.returncode, status,
                                                        run.stdout + run.stderr)
        exe = elfread.read(os.path.join(d, prog))
        addresses = [exe.symbol(symbol).value + offset for symbol, offset, _ in where]
        lines = [line for _, _, line in where]
        st, out, err = tool(d, "pcwhere", "-s", "-e", prog, *["0x%x" % a for a in addresses])
        if st or err or out.splitlines() != lines:
            return "%s: pcwhere status %d: %r %s, expected %r" % (name, st, out.splitlines(), err,
                                                               lines)
        shown = peekel_lines(d, prog, addresses)
        if shown != lines:
            return "%s: peekel -l -d: %r, expected %r" % (name, shown, lines)
        return None
    return check


def rows(name, source, where, status=3, options=OPTIONS, mode=()):
    """A case for each debugging option: where maps the option to its
    (symbol, offset, line) rows, or is the rows of all."""
    return [Case("%s, %s" % (name, " ".join((option,) + mode)),
                 [K, option, *mode, "-o", "t.o", "t.s"],
                 setup=write_files({"t.s": source}),
                 check=same_code_runs("t", status, where.get(option) if isinstance(where, dict)
                                      else where, mode))
            for option in options]


GAP = ".text\n.global _start\n_start: br 1f\n.space 70000\n1: movi r4, 3\nmovi r2, 93\ntrap\n"
NOPS = (".text\n.global _start\n_start: br 1f\n" + "nop\n" * 20000 +
        "1: movi r4, 3\nmovi r2, 93\ntrap\n")
# The beq lies 80,016 bytes after its label; the entry point is the beq.
BACK = (".text\n1: movi r4, 3\nmovi r2, 93\ntrap\n.space 80004\n.global _start\n"
        "_start: beq r0, r0, 1b\nmovi r4, 4\nmovi r2, 93\ntrap\n")
LOC = ('\t.file 1 "a.c"\n\t.text\n\t.global _start\n_start:\n\t.loc 1 1\n\tbr 1f\n\t.space 70000\n'
       "1:\n\t.loc 1 2\n\tmovi r4, 3\n\t.loc 1 3\n\tmovi r2, 93\n\ttrap\n")


def at(rows):
    return [("_start", offset, line) for offset, line in rows]


def forward(branch_line, gap, target_line, file="t.s"):
    """A relaxed forward br: its three words, then the three instructions
    at its target."""
    return at([(o, "%s:%d" % (file, branch_line)) for o in (0, 4, 8)] +
              [(12 + gap + 4 * i, "%s:%d" % (file, target_line + i)) for i in range(3)])


cases = (rows("br over .space 70000", GAP, forward(3, 70000, 5)) +
         rows("br over 20,000 nops", NOPS, forward(3, 80000, 20004)) +
         rows("beq 80,016 bytes back", BACK, at(
             [(-80016 + 4 * i, "t.s:%d" % (2 + i)) for i in range(3)] +
             [(o, "t.s:7") for o in (0, 4, 8, 12)] + [(16, "t.s:8")])) +
         # A compiler's .loc rows (the branch relaxes without options);
         # --gstabs adds line records of its own, which the readers take first.
         rows(".file/.loc, br over .space 70000", LOC, {
             "--gdwarf2": at([(0, "a.c:1"), (8, "a.c:1"), (70012, "a.c:2"), (70016, "a.c:3"),
                              (70020, "a.c:3")]),
             "--gstabs": forward(6, 70000, 10)[:4] + at([(70016, "t.s:12"), (70020, "t.s:13")])}))


# A label after unaligned data moves up to the aligned instruction with
# every other label there, though an earlier branch, call or .word named it
# first and so put it far back in the symbol chain (behind a later forward
# reference, and under --gstabs behind the line label of its statement).
# y and w must sit at the movi: the code branches, calls or points there.
def aligned_label_rows():
    leads = {"beq": "beq r0, r0, y\nbne r0, r0, z", "call": "call y\ncall z",
             ".word": "br y\n.word y, z"}
    gaps = {".byte 1": ".byte 1", ".space 5": ".byte 1\n.space 5",
            ".text switch": ".space 1\n.text",
            "two labels": ".byte 1\nw:"}
    out = []
    for mode in ((), ("-relax-all",), ("-no-relax",)):
        # As a user first saw it: a br over a .word, .byte 1 and y.
        out += rows("br y; .word z; .byte 1; y:", ".text\n.global _start\n_start: br y\n.word z\n"
                    ".byte 1\ny: movi r4, 3\nmovi r2, 93\ntrap\nz: nop\n",
                    [("y", 0, "t.s:6"), ("y", 4, "t.s:7")], options=EVERY_OPTION, mode=mode)
        for lead, lead_text in leads.items():
            for gap, gap_text in gaps.items():
                source = (".text\n.global _start\n_start: movi r4, 3\n%s\n%s\ny: movi r2, 93\n"
                          "z: trap\n" % (lead_text, gap_text))
                line = source.split("\n").index("y: movi r2, 93") + 1
                where = [("y", 0, "t.s:%d" % line), ("z", 0, "t.s:%d" % (line + 1))]
                if gap == "two labels":
                    where.append(("w", 0, "t.s:%d" % line))
                out += rows("label after %s, %s" % (gap, lead), source, where,
                            options=EVERY_OPTION, mode=mode)
    return out


cases += aligned_label_rows()

# Functions in a second code section: .init sits below .text in the linked
# program though its stabs come after those of _start.
SECOND_SECTION = (".text\n.global _start\n.func _start\n_start:\ncall _init\nmovi r2, 93\ntrap\n"
                  ".endfunc\n.section .init, \"ax\"\n.global _init\n.func _init\n_init:\n"
                  "movi r4, 3\nret\n.endfunc\n")
cases += rows("a function in .init after one in .text", SECOND_SECTION,
              [("_init", 0, "t.s:13"), ("_init", 4, "t.s:14"), ("_start", 0, "t.s:5"),
               ("_start", 4, "t.s:6")], options=EVERY_OPTION)


# Random programs: calls (one of them nested), data reached through every
# kind of symbol, and one branch over a gap of 100, 40,000 or 70,000 bytes,
# forward or back.  The exit status is the sum of the values read, mod 256.
class Program:
    def __init__(self, seed):
        self.seed = seed
        self.r = random.Random(seed)
        self.data, self.total, self.n = [], 0, 0

    def use(self):
        """Code that adds a value reached through a symbol of a kind chosen
        at random."""
        r, v = self.r, self.r.randrange(1, 200)
        self.total += v
        kind = r.choice(["local", "global", "weak", "rodata", "equate", "absolute", "difference",
                         "comm", "lcomm", "bss", "gprel", "numeric"])
        self.n += 1
        s = "%s%d" % (kind, self.n)
        load = ["\tmovia r8, %s" % s, "\tldw r9, 0(r8)", "\tadd r4, r4, r9"]
        store = ["\tmovia r8, %s" % s, "\tmovi r9, %d" % v, "\tstw r9, 0(r8)",
                 "\tldw r10, 0(r8)", "\tadd r4, r4, r10"]
        if kind in ("local", "global", "weak", "rodata"):
            head = {"global": ["\t.global %s" % s], "weak": ["\t.weak %s" % s]}.get(kind, [])
            self.data += [".section .rodata" if kind == "rodata" else ".data", "\t.align 2"] + \
                head + ["%s:\t.long %d" % (s, v)]
            return load
        if kind == "equate":
            self.data += [".data", "\t.align 2", "%s_base:\t.long 0, %d" % (s, v),
                          "\t.set %s, %s_base + 4" % (s, s)]
            return load
        if kind == "absolute":
            self.data += ["\t.equ %s, %d" % (s, v)]
            return ["\taddi r4, r4, %s" % s]
        if kind == "difference":
            self.data += [".data", "%s_a:\t.space %d" % (s, v), "%s_b:" % s]
            return ["\taddi r4, r4, %s_b - %s_a" % (s, s)]
        if kind in ("comm", "lcomm"):
            self.data += ["\t.%s %s, 4%s" % (kind, s, ", 4" if kind == "comm" else "")]
            return store
        if kind == "bss":
            self.data += [".section .bss", "\t.align 2", "%s:\t.space 4" % s]
            return store
        if kind == "gprel":
            self.data += ['.section .sdata,"aw"', "\t.align 2", "%s:\t.long %d" % (s, v)]
            return ["\tldw r9, %%gprel(%s)(gp)" % s, "\tadd r4, r4, r9"]
        # A numeric label, named backwards by the pointer after it.
        self.data += [".data", "\t.align 2", "1:\t.long %d" % v, "%s:\t.long 1b" % s]
        return ["\tmovia r8, %s" % s, "\tldw r8, 0(r8)", "\tldw r9, 0(r8)", "\tadd r4, r4, r9"]

    def gap_function(self, name):
        """A leaf function whose branch crosses the gap; gap_branch and
        gap_target mark the branch and the instruction it reaches."""
        # Every gap with every kind of branch over the seeds.
        gap = self.gap = [100, 40000, 70000][self.seed % 3]
        fill = self.r.choice(["\t.space %d" % gap, "\t.rept %d\n\tnop\n\t.endr" % (gap // 4)])
        v = self.r.randrange(1, 100)
        self.total += v
        target = ["gap_target:\taddi r4, r4, %d" % v, "\tret"]
        kind = ["br", "beq", "back"][self.seed // 3 % 3]
        if kind == "back":
            # The tail lies before the gap, the entry after it.
            return ["%s_tail:" % name] + target + [fill, "%s:" % name,
                                                   "gap_branch:\tbeq r0, r0, %s_tail" % name]
        return ["%s:" % name, "gap_branch:\t%s 1f" % ("br" if kind == "br" else "beq r4, r4,"),
                fill, "1:"] + target

    def source(self):
        count = self.r.randrange(2, 5)
        nested = self.r.randrange(count)
        functions = []
        for f in range(count):
            body = sum((self.use() for _ in range(self.r.randrange(1, 4))), [])
            if f == nested:
                functions.append(["f%d:" % f, "\taddi sp, sp, -4", "\tstw ra, 0(sp)"] + body +
                                 ["\tcall g%d" % f, "\tldw ra, 0(sp)", "\taddi sp, sp, 4", "\tret"])
                functions.append(self.gap_function("g%d" % f))
            else:
                functions.append(["f%d:" % f] + body + ["\tret"])
        self.r.shuffle(functions)
        start = ["\t.text", "\t.global _start, gap_branch, gap_target", "_start:",
                 "\tmovia gp, _gp", "\tmovi r4, 0"] + ["\tcall f%d" % f for f in range(count)] + \
                ["\tandi r4, r4, 255", "\tmovi r2, 93", "\ttrap"]
        return "\n".join(start + sum(functions, []) + self.data) + "\n"


def line_of(source, label):
    return next(i for i, line in enumerate(source.split("\n"), 1) if line.startswith(label + ":"))


programs = {}
for seed in range(9):
    p, name = Program(seed), "r%d" % seed
    text = p.source()
    branch, target = line_of(text, "gap_branch"), line_of(text, "gap_target")
    # A branch over the short gap stays one word.
    where = [("gap_branch", offset, "%s.s:%d" % (name, branch))
             for offset in ((0, 4, 8) if p.gap > 32764 else (0,))]
    where += [("gap_target", 4 * i, "%s.s:%d" % (name, target + i)) for i in range(2)]
    programs[name] = (text, same_code_runs(name, p.total % 256, where))

for option in OPTIONS:
    cases.append(Case("random programs, %s" % option,
                      ["sh", "-c", "for n in %s; do {bin}/kymat %s -o $n.o $n.s || exit; done" %
                       (" ".join(programs), option)],
                      setup=write_files({n + ".s": text for n, (text, _) in programs.items()}),
                      check=all_of(*(check for _, check in programs.values()))))


if __name__ == "__main__":
    run_table(cases)
