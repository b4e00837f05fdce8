"""Benchmark of vork's link: CPU time and peak memory of linking N kymat
objects (100 global functions each, calling the next object's functions, and
a .data table of 100 words naming the previous object's; a small object
defines what the last one calls) grow linearly with N: with the built-in
script, with --cref, with a map (-M), and with the objects as members of one
archive pulled in member order; so does linking one object of N sections, each
an orphan whose address the section check compares with the others'; so does
linking under a script of one output section per input section, its rules
naming the sections literally, by patterns, with KEEP under --gc-sections,
or naming each rule's own file among N files, and one sorting rule that
takes N sections (the shared growth helper, N against 4N).

The speed row links 1,000 such objects (100,000 global symbols, 200,000
relocations) and prints its CPU time against the target of 0.2 s and its
peak against 3 times the inputs' size; it fails only far off (over 0.5 s of
CPU at the machine's idle speed, or a peak over 6 times the inputs)."""
import atexit
import concurrent.futures
import os
import shutil
import subprocess
import sys
import tempfile

import growth

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from vork_arfix import write_archive  # noqa: E402

FUNCTIONS = 100


def source(i):
    """Object i: it depends on i alone, so every size shares the objects of
    the smaller ones; the last object's calls go to the size's end object."""
    lines = ["\t.text\n"]
    for k in range(FUNCTIONS):
        lines.append("\t.global f%d_%d\nf%d_%d:\tcall f%d_%d\n\tret\n" % (i, k, i, k, i + 1, k))
    lines.append("\t.data\n")
    lines += ["\t.long f%d_%d\n" % (max(i - 1, 0), k) for k in range(FUNCTIONS)]
    return "".join(lines)


def end_source(n):
    return "\t.text\n" + "".join("\t.global f%d_%d\nf%d_%d:\tret\n" % (n, k, n, k)
                                 for k in range(FUNCTIONS))


# Objects are assembled once and shared by every size and row.
CACHE = tempfile.mkdtemp(prefix="vork-bench-")
atexit.register(shutil.rmtree, CACHE, True)
made = set()


def assemble(bindir, name, text):
    path = os.path.join(CACHE, name)
    if name not in made:
        with open(path + ".s", "w") as f:
            f.write(text)
        subprocess.check_call([os.path.join(bindir, "kymat"), "-o", path + ".o", path + ".s"])
        made.add(name)
    return path + ".o"


def objects(bindir, n):
    """start.o, then the n objects and the end object of size n."""
    # Making the inputs is not what is measured: use every core for it.
    with concurrent.futures.ThreadPoolExecutor(os.cpu_count() or 4) as pool:
        paths = list(pool.map(lambda i: assemble(bindir, "o%d" % i, source(i)), range(n)))
    paths.append(assemble(bindir, "end%d" % n, end_source(n)))
    return assemble(bindir, "start", "\t.global _start\n_start:\tcall f0_0\n"), paths


def link(bindir, extra=(), archive=False):
    def make(n, tmp):
        start, objs = objects(bindir, n)
        out = os.path.join(tmp, "p")
        vork = os.path.join(bindir, "vork")
        if archive:
            lib = os.path.join(tmp, "libbench.a")
            write_archive(lib, objs)
            return [vork, "-o", out, start, lib]
        return [vork, "-o", out] + list(extra) + [start] + objs
    return make


def orphans(bindir):
    """One object of n one-word sections of their own names: each becomes an
    output section, and the section-address check compares them all."""
    def make(n, tmp):
        src, obj = os.path.join(tmp, "o.s"), os.path.join(tmp, "o.o")
        with open(src, "w") as f:
            f.write("".join('\t.section .s%d,"aw"\n\t.long %d\n' % (i, i) for i in range(n)))
        subprocess.check_call([os.path.join(bindir, "kymat"), "-o", obj, src])
        return [os.path.join(bindir, "vork"), "-o", os.path.join(tmp, "p"), obj]
    return make


def write_script(path, count, rule, head="", tail=""):
    with open(path, "w") as f:
        f.write("SECTIONS\n{\n" + head)
        out = []
        for i in range(count):
            out.append(rule(i))
            if len(out) >= 65536:
                f.write("".join(out))
                out = []
        f.write("".join(out) + tail + "}\n")


def one_rule_each(bindir, rule, extra=()):
    """One object of n one-word sections .sI.x and a script that gives each
    its own output section by rule(i): the rules' walk over the sections
    must not look at every section for every rule."""
    def make(n, tmp):
        src, obj = os.path.join(tmp, "o.s"), os.path.join(tmp, "o.o")
        with open(src, "w") as f:
            f.write("".join('\t.section .s%d.x,"aw"\n\t.long %d\n' % (i, i) for i in range(n)))
        subprocess.check_call([os.path.join(bindir, "kymat"), "-o", obj, src])
        write_script(os.path.join(tmp, "one.ld"), n, rule)
        return [os.path.join(bindir, "vork"), "-o", "p", "-T", "one.ld"] + list(extra) + ["o.o"]
    return make


def sorted_rule(bindir):
    """One rule that sorts the n sections of one object by name."""
    def make(n, tmp):
        src, obj = os.path.join(tmp, "o.s"), os.path.join(tmp, "o.o")
        with open(src, "w") as f:
            f.write("".join('\t.section .s%d.x,"aw"\n\t.long %d\n' % ((i * 7919) % n, i)
                            for i in range(n)))
        subprocess.check_call([os.path.join(bindir, "kymat"), "-o", obj, src])
        script = os.path.join(tmp, "sort.ld")
        write_script(script, 0, None, "  .all : { *(SORT(.s*)) }\n")
        return [os.path.join(bindir, "vork"), "-o", os.path.join(tmp, "p"), "-T", script, obj]
    return make


def rule_per_file(bindir):
    """n copies of one object, f0.o to fN.o, and a rule for each naming its
    file: finding a file by its name must not walk every file."""
    def make(n, tmp):
        obj = assemble(bindir, "word", "\t.text\n\t.long 1\n")
        names = []
        for i in range(n):
            names.append("f%d.o" % i)
            shutil.copyfile(obj, os.path.join(tmp, names[-1]))
        write_script(os.path.join(tmp, "files.ld"), n,
                     lambda i: "  .t%d : { f%d.o(.text) }\n" % (i, i))
        return [os.path.join(bindir, "vork"), "-o", "p", "-T", "files.ld"] + names
    return make


SPEED_OBJECTS = 1000
TARGET_SECONDS = 0.2
LIMIT_SECONDS = 0.5
TARGET_PEAK = 3
LIMIT_PEAK = 6


def speed(bindir):
    """Failure texts of the speed row."""
    start, objs = objects(bindir, SPEED_OBJECTS)
    input_kib = sum(os.path.getsize(p) for p in [start] + objs) / 1024.0
    result = growth.speed("vork link of %d objects" % SPEED_OBJECTS, "objects", SPEED_OBJECTS,
                          link(bindir), bindir, reference=True)
    idle_seconds = result.seconds / result.slowdown
    ratio = result.peak_kib / input_kib
    name = "vork link of %d objects" % SPEED_OBJECTS
    print("%s: %.3f s CPU, %.3f s at idle speed (target %.1f, fails over %.1f); peak %.1f MiB, "
          "%.2f times the %.1f MiB of inputs (target %d, fails over %d)"
          % (name, result.seconds, idle_seconds, TARGET_SECONDS, LIMIT_SECONDS,
             result.peak_kib / 1024.0, ratio, input_kib / 1024.0, TARGET_PEAK, LIMIT_PEAK))
    failures = []
    if idle_seconds > LIMIT_SECONDS:
        failures.append("%s: %.3f s CPU at idle speed, over %.1f" % (name, idle_seconds,
                                                                     LIMIT_SECONDS))
    if ratio > LIMIT_PEAK:
        failures.append("%s: peak %.2f times the inputs, over %d" % (name, ratio, LIMIT_PEAK))
    return failures


if __name__ == "__main__":
    bindir = growth.arguments().bin
    status = growth.main([
        growth.Growth("vork link", "objects", 100, link(bindir)),
        growth.Growth("vork link --cref", "objects", 100, link(bindir, ["--cref"])),
        growth.Growth("vork link -M", "objects", 100, link(bindir, ["-M"])),
        growth.Growth("vork link of archive members", "objects", 100,
                      link(bindir, archive=True)),
        growth.Growth("vork link of orphan sections, addresses checked", "sections", 10000,
                      orphans(bindir)),
        growth.Growth("vork link under one output section per section, literal rules",
                      "sections", 10000,
                      one_rule_each(bindir, lambda i: "  .s%d : { *(.s%d.x) }\n" % (i, i)),
                      in_tmp=True),
        growth.Growth("vork link under one output section per section, pattern rules",
                      "sections", 10000,
                      one_rule_each(bindir, lambda i: "  .s%d : { *(.s%d.*) }\n" % (i, i)),
                      in_tmp=True),
        growth.Growth("vork link under one output section per section, rules naming the file",
                      "sections", 10000,
                      one_rule_each(bindir, lambda i: "  .s%d : { o.o(.s%d.x) }\n" % (i, i)),
                      in_tmp=True),
        growth.Growth("vork link under one KEEP rule per section, --gc-sections", "sections",
                      10000, one_rule_each(bindir, lambda i: "  .s%d : { KEEP(*(.s%d.x)) }\n"
                                           % (i, i), ["--gc-sections"]), in_tmp=True),
        growth.Growth("vork link under one rule per file", "files", 2000,
                      rule_per_file(bindir), in_tmp=True),
        growth.Growth("vork link under one sorting rule", "sections", 10000,
                      sorted_rule(bindir)),
    ])
    failures = speed(bindir)
    for f in failures:
        print("FAIL " + f)
    sys.exit(1 if status or failures else 0)
