"""transel --debugging over random stabs programs (tests/fixtures/stabs_gen.py):
each is assembled by kymat, linked by vork, copied, and the copy copied
again; peekel -g of a copy prints what its input prints, and pcwhere over
every text address and peekel -l -d answer as for the input.  Each object
is copied too (with a symbol option of the seed's choosing), and its copy
copied again: each prints and looks up as the object, and the program
linked from the copies answers every lookup as the program linked from the
objects.  Each object is copied once more dropping a section or symbol:
the copy prints as the object, and when the unit's stabs have an address
relocated against what is dropped, those stabs keep their values
unrelocated and the other relocations stay.  One
object, spoilt by a bad stab at a random place or by losing its .stabstr,
gives the reader no model: its copy is still made, the same bytes as a
copy without --debugging under the same symbol option.  Seeds are fixed:
--count programs from --first."""
import difflib
import os
import random
import re
import subprocess

import stabs_gen
from seeded_checks import in_tmp, main


def run(bin_dir, argv, cwd):
    p = subprocess.run([os.path.join(bin_dir, argv[0])] + argv[1:], cwd=cwd,
                       capture_output=True, timeout=60 * float(os.environ.get("KIT_TIME_SCALE") or 1))
    if p.returncode != 0 or p.stderr:
        raise RuntimeError("%s: status %d: %s" % (" ".join(argv), p.returncode,
                                                  p.stderr.decode(errors="replace")))
    return p.stdout.decode(errors="replace")


def printed_g(text):
    # Past the heading, which names the file.
    return text.split("\n")[3:]


# Symbol options a copy of an object may take; those after the first keep
# what a link of the copies needs.
OPTIONS = [["-S"], [], ["-x"], ["-X"], ["--strip-unneeded"], ["--strip-debug"], ["-K", "ext0"]]


def lookups(bin_dir, tmp, name, size, start=stabs_gen.TEXT_START):
    addrs = ["%#x" % a for a in range(max(start - 4, 0), start + size + 8, 4)]
    # Without the symbol headings, which a copy of fewer symbols changes.
    return (run(bin_dir, ["pcwhere", "-f", "-e", name] + addrs, tmp),
            [l for l in run(bin_dir, ["peekel", "-l", "-d", name], tmp).split("\n")[2:]
             if l and not l.endswith(">:")])


def differ(seed, what, copy, orig, want, got):
    if isinstance(want, str):
        want, got = want.split("\n"), got.split("\n")
    diff = difflib.unified_diff(want, got, orig, copy, lineterm="", n=1)
    return "seed %d: %s of %s differs from %s\n%s" % (seed, what, copy, orig,
                                                     "\n".join(list(diff)[:40]))


def check(args, seed):
    """None, or what went wrong with the program of this seed."""
    return in_tmp("stabs_rt", seed, args.keep, lambda tmp: check_in(args.bin, seed, tmp))


def stab_relocs(bin_dir, tmp, name):
    """The targets of name's .stab relocations, by offset."""
    out = run(bin_dir, ["peekel", "-r", "-j", ".stab", name], tmp)
    return [l.split() for l in out.split("\n")[5:] if l]


def dropping(bin_dir, seed, tmp, objects):
    """None, or how a copy dropping what a unit's stabs need went wrong: the
    stabs relocated against what is dropped keep their values unrelocated,
    so the copy prints as the object, and its .stab relocations are those
    of a copy dropping nothing, less those against what is dropped."""
    r = random.Random(seed)
    for o, (needs, commons) in zip(objects, zip(*stabs_gen.program_needs(seed))):
        drop = r.choice([("section", ".data"), ("section", ".rodata"), ("section", ".bss"),
                         ("symbol", "ext0")] + [("symbol", c) for c in commons])
        option = ["-R" if drop[0] == "section" else "-N", drop[1]]
        out = "d" + o
        p = subprocess.run([os.path.join(bin_dir, "transel"), "--debugging"] + option + [o, out],
                           cwd=tmp, capture_output=True,
                           timeout=60 * float(os.environ.get("KIT_TIME_SCALE") or 1))
        err = p.stderr.decode(errors="replace")
        if p.returncode != 0 or err:
            return "seed %d: transel %s %s: status %d: %s" % (seed, " ".join(option), o,
                                                             p.returncode, err)
        want = printed_g(run(bin_dir, ["peekel", "-g", o], tmp))
        got = printed_g(run(bin_dir, ["peekel", "-g", out], tmp))
        if want != got:
            return differ(seed, "peekel -g", out, o, want, got)
        if drop in needs:
            run(bin_dir, ["transel", "--debugging", o, "f" + o], tmp)
            kept = [rel for rel in stab_relocs(bin_dir, tmp, "f" + o)
                    if rel[2].split("+")[0] != drop[1]]
            got = stab_relocs(bin_dir, tmp, out)
            if kept != got:
                return differ(seed, ".stab relocations", out, "f" + o,
                              "\n".join(map(" ".join, kept)), "\n".join(map(" ".join, got)))
    return None


BAD_STAB = (r"Bad stab: y:c=z\nLast stabs entries before error:\nn_type n_desc n_value  string\n"
            r"(?:[^\n]*\n){0,15}LSYM   0      00000000 y:c=z\n")


def without_model(bin_dir, seed, tmp, sources):
    """None, or how the copy of an object the reader gives no model for
    went wrong."""
    r = random.Random(seed * 7 + 1)
    i = r.randrange(len(sources))
    option = r.choice(OPTIONS)
    if r.random() < 0.5:
        lines = sources[i].rstrip("\n").split("\n")
        lines.insert(r.randrange(len(lines) + 1), '.stabs "y:c=z",128,0,0,0')
        with open(os.path.join(tmp, "s.s"), "w") as f:
            f.write("\n".join(lines) + "\n")
        run(bin_dir, ["kymat", "s.s", "-o", "s.o"], tmp)
        want_err = BAD_STAB
    else:
        run(bin_dir, ["transel", "-R", ".stabstr", "u%d.o" % i, "s.o"], tmp)
        want_err = r"[^\n]*transel: s\.o: no recognized debugging information\n"
    run(bin_dir, ["transel"] + option + ["s.o", "plain.o"], tmp)
    p = subprocess.run([os.path.join(bin_dir, "transel"), "--debugging"] + option + ["s.o", "sc.o"],
                       cwd=tmp, capture_output=True,
                       timeout=60 * float(os.environ.get("KIT_TIME_SCALE") or 1))
    err = p.stderr.decode(errors="replace")
    what = "seed %d: transel --debugging %s of u%d.o without a model" % (seed, " ".join(option), i)
    if p.returncode != 0 or not re.fullmatch(want_err, err):
        return "%s: status %d, %r" % (what, p.returncode, err)
    with open(os.path.join(tmp, "plain.o"), "rb") as f, open(os.path.join(tmp, "sc.o"), "rb") as g:
        if f.read() != g.read():
            return what + ": not the copy made without --debugging"
    return None


def check_in(bin_dir, seed, tmp):
    fault = None
    sources, size = stabs_gen.program(seed)
    objects = []
    for i, text in enumerate(sources):
        with open(os.path.join(tmp, "u%d.s" % i), "w") as f:
            f.write(text)
        run(bin_dir, ["kymat", "u%d.s" % i, "-o", "u%d.o" % i], tmp)
        objects.append("u%d.o" % i)
    link = ["vork", "-N", "-Ttext", "%#x" % stabs_gen.TEXT_START, "-o"]
    run(bin_dir, link + ["p"] + objects, tmp)
    run(bin_dir, ["transel", "--debugging", "p", "c1"], tmp)
    run(bin_dir, ["transel", "--debugging", "c1", "c2"], tmp)
    # Each object copied, and copied again, and a program linked from the
    # copies (but for copies without symbols, which no link takes).
    option = OPTIONS[seed % len(OPTIONS)]
    copies = ["c" + o for o in objects]
    again = ["cc" + o for o in objects]
    for o, c, cc in zip(objects, copies, again):
        run(bin_dir, ["transel", "--debugging"] + option + [o, c], tmp)
        run(bin_dir, ["transel", "--debugging", c, cc], tmp)
    pairs = [("p", "c1"), ("c1", "c2")] + list(zip(objects, copies)) + list(zip(copies, again))
    linked = option != ["-S"]
    if linked:
        run(bin_dir, link + ["pc"] + copies, tmp)
        pairs.append(("p", "pc"))
    g = {n: run(bin_dir, ["peekel", "-g", n], tmp) for n in ["p", "c1", "c2"] + objects + copies + again}
    found = {n: lookups(bin_dir, tmp, n, size)
             for n in ["p", "c1", "c2"] + (["pc"] if linked else [])}
    found.update({n: lookups(bin_dir, tmp, n, size, 0) for n in objects + copies + again})
    for orig, copy in pairs:
        # A link gives a header block that several objects repeat once
        # (N_EXCL after its N_BINCL); a copy writes a header's
        # declarations as its own, which the link keeps in every
        # unit: only the lookups of a program of copies are the original's.
        if copy != "pc":
            want, got = printed_g(g[orig]), printed_g(g[copy])
            if want != got:
                fault = differ(seed, "peekel -g", copy, orig, want, got)
        for what, k in (("pcwhere", 0), ("peekel -l -d", 1)):
            if not fault and orig in found and found[orig][k] != found[copy][k]:
                fault = differ(seed, what, copy, orig, found[orig][k], found[copy][k])
        if fault:
            break
    return fault or dropping(bin_dir, seed, tmp, objects) or without_model(bin_dir, seed, tmp,
                                                                             sources)


if __name__ == "__main__":
    main(check, 400, 100)
