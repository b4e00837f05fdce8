"""Programs linked by vork with -q (relocations kept in the output) look up
as the same link without -q: random stabs programs (tests/fixtures/stabs_gen.py)
at a random text address give the same pcwhere answers over every text
address, the same peekel -d -l and the same peekel -g; random DWARF 2 units
of functions and lines give, in both links, the line the model puts at each
address and the function whose symbol covers it, and the same imgscope -wi.
Seeds are fixed: --count programs from --first."""
import difflib
import os
import random
import subprocess
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "copier"))
import stabs_gen  # noqa: E402
from seeded_checks import SCALE, in_tmp, main  # noqa: E402


def run(bin_dir, argv, cwd):
    p = subprocess.run([os.path.join(bin_dir, argv[0])] + argv[1:], cwd=cwd,
                       capture_output=True, timeout=60 * SCALE)
    if p.returncode != 0 or p.stderr:
        raise RuntimeError("%s: status %d: %s" % (" ".join(argv), p.returncode,
                                                  p.stderr.decode(errors="replace")))
    return p.stdout.decode(errors="replace")


def differ(seed, what, want, got):
    diff = difflib.unified_diff(want.split("\n"), got.split("\n"), "without -q", "with -q",
                                lineterm="", n=1)
    return "seed %d: %s differs\n%s" % (seed, what, "\n".join(list(diff)[:40]))


def body(text):
    # Past the heading, which names the file.
    return text.split("\n", 3)[3]


def link_both(bin_dir, tmp, start, objects, entry):
    for q, out in (([], "n.x"), (["-q"], "q.x")):
        run(bin_dir, ["vork"] + q + ["-N", "-e", entry, "-Ttext", "%#x" % start, "-o", out]
            + objects, tmp)


def stabs_program(bin_dir, seed, tmp, r):
    sources, size = stabs_gen.program(seed)
    objects = []
    for i, text in enumerate(sources):
        with open(os.path.join(tmp, "u%d.s" % i), "w") as f:
            f.write(text)
        run(bin_dir, ["kymat", "u%d.s" % i, "-o", "u%d.o" % i], tmp)
        objects.append("u%d.o" % i)
    start = r.randrange(0, 0x800000, 4)
    link_both(bin_dir, tmp, start, objects, "%#x" % start)
    addrs = ["%#x" % a for a in range(max(start - 4, 0), start + size + 8, 4)]
    looks = (("pcwhere", lambda x: run(bin_dir, ["pcwhere", "-f", "-e", x] + addrs, tmp)),
             ("peekel -d -l", lambda x: body(run(bin_dir, ["peekel", "-d", "-l", x], tmp))),
             ("peekel -g", lambda x: body(run(bin_dir, ["peekel", "-g", x], tmp))))
    for what, look in looks:
        want, got = look("n.x"), look("q.x")
        if want != got:
            return differ(seed, "stabs program: " + what, want, got)
    return None


def dwarf_program(bin_dir, seed, tmp, r):
    """Units of nops with blank lines and global functions between them; the
    model: the file and line of each instruction, and the function of the
    latest function symbol at or below it."""
    objects, model, functions = [], [], []
    address = 0
    for u in range(r.randint(1, 4)):
        lines = [".text"]
        for _ in range(r.randint(1, 12)):
            if r.random() < 0.3:
                name = "f%d_%d" % (u, len(functions))
                lines += [".globl %s" % name, "%s:" % name]
                functions.append((address, name))
            lines += [""] * r.randint(0, 3)
            lines.append("nop")
            model.append(("d%d.s" % u, len(lines)))
            address += 4
        with open(os.path.join(tmp, "d%d.s" % u), "w") as f:
            f.write("\n".join(lines) + "\n")
        run(bin_dir, ["kymat", "--gdwarf2", "d%d.s" % u, "-o", "d%d.o" % u], tmp)
        objects.append("d%d.o" % u)
    start = r.randrange(0, 0x800000, 4)
    link_both(bin_dir, tmp, start, objects, "%#x" % start)
    want = []
    for i, (name, line) in enumerate(model):
        covering = [f for a, f in functions if a <= 4 * i]
        want.append("%s\n%s:%d\n" % (covering[-1] if covering else "??", name, line))
    addrs = ["%#x" % (start + 4 * i) for i in range(len(model))]
    for out in ("n.x", "q.x"):
        got = run(bin_dir, ["pcwhere", "-s", "-f", "-e", out] + addrs, tmp)
        if got != "".join(want):
            return differ(seed, "DWARF program: pcwhere of " + out + " against the model",
                          "".join(want), got)
    for what, argv in (("peekel -d -l", ["peekel", "-d", "-l"]), ("imgscope -wi", ["imgscope", "-wi"])):
        want_text = run(bin_dir, argv + ["n.x"], tmp).replace("n.x", "")
        got_text = run(bin_dir, argv + ["q.x"], tmp).replace("q.x", "")
        if want_text != got_text:
            return differ(seed, "DWARF program: " + what, want_text, got_text)
    return None


def check(args, seed):
    """None, or what went wrong with the programs of this seed."""
    def both(tmp):
        r = random.Random(seed)
        return stabs_program(args.bin, seed, tmp, r) or dwarf_program(args.bin, seed, tmp, r)
    return in_tmp("kept_relocs", seed, args.keep, both)


if __name__ == "__main__":
    main(check, 150, 40)
