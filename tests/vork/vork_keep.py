"""KEEP under --gc-sections: the sections KEEP keeps are the ones its rule
selects when it places them (literal files, archive members, files INPUT
finds through -L, EXCLUDE_FILE), checked against the map file and the
output's sections; and a fixed-seed generator over random rule shapes
against a model of selection and of the references."""
import fnmatch
import os
import random
import re
import struct
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
from vork_linkrun import ElfFile  # noqa: E402

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
ARFIX = "python3 {src}/tests/vork/vork_arfix.py --archive"

START = "\t.global _start\n\t.text\n_start:\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\n"


def section_src(name, words):
    return '\t.section %s,"a"\n' % name + "".join("\t.long %s\n" % w for w in words)


def map_entries(text):
    """(output section, input section, file) of every input section of a
    non-zero size the map lists."""
    entries = set()
    out = None
    started = False
    for line in text.splitlines():
        if line.startswith("Linker script and memory map"):
            started = True
            continue
        if not started:
            continue
        m = re.match(r"^(\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+)$", line)
        if m:
            out = m.group(1)
            continue
        m = re.match(r"^ (\S+)\s+0x([0-9a-f]+)\s+0x([0-9a-f]+) (\S+)$", line)
        if m and out and int(m.group(3), 16):
            entries.add((out, m.group(1), m.group(4)))
    return entries


def words_by_section(path):
    """The words each allocated output section of the program holds."""
    elf = ElfFile(path)
    out = {}
    for name, s in zip(elf.names, elf.sections):
        if s[1] == 1 and s[2] & 2 and name != ".text":
            data = elf.data[s[4]:s[4] + s[5]]
            out[name] = sorted(struct.unpack("<%dI" % (len(data) // 4), data))
    return out


def check_link(prog, mapname, wanted, words):
    """The map lists exactly wanted; each section of words holds them."""
    def check(tmp):
        for f in (prog, mapname):
            if not os.path.exists(os.path.join(tmp, f)):
                return "%s was not written" % f
        got = map_entries(open(os.path.join(tmp, mapname)).read())
        if got != set(wanted):
            return "map of %s: %s, wanted %s (missing %s, extra %s)" % (
                prog, sorted(got), sorted(wanted), sorted(set(wanted) - got),
                sorted(got - set(wanted)))
        held = words_by_section(os.path.join(tmp, prog))
        want_words = {k: sorted(v) for k, v in words.items() if v}
        held = {k: v for k, v in held.items() if v}
        if held != want_words:
            return "words of %s: %s, wanted %s" % (prog, held, want_words)
        return None
    return check


def write(files):
    def setup(d):
        for name, text in files.items():
            path = os.path.join(d, name)
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as fh:
                fh.write(text)
    return setup


def assemble(names):
    return " && ".join("kymat -o %s.o %s.s" % (n, n) for n in names)


# ---------------------------------------------------------------------------
# The table: one KEEP rule of each form, with and without --gc-sections.

LD = ("ENTRY(_start)\n%sSECTIONS\n{\n  .text 0x10000 : { *(.text) }\n  .o : { %s }\n}\n")

FORMS = [
    # name, script head, rule, objects, archive members, link inputs,
    # entries placed by the rule, entries left as orphans
    ("a literal file", "", "KEEP(a.o(.k))", ["a", "b"], [], "main.o a.o b.o",
     [("a.o", 0xa1)], [("b.o", 0xb1)]),
    ("an archive member", "", "KEEP(libk.a(.k))", ["b"], ["m1", "m2"],
     "main.o b.o --whole-archive libk.a",
     [("libk.a(m1.o)", 0xc1), ("libk.a(m2.o)", 0xc2)], [("b.o", 0xb1)]),
    ("a file INPUT finds through -L", "INPUT(x.o)\n", "KEEP(x.o(.k))", ["b"], [],
     "-L sub main.o b.o", [("sub/x.o", 0xd1)], [("b.o", 0xb1)]),
    ("EXCLUDE_FILE of a file", "", "KEEP(*(EXCLUDE_FILE(b.o) .k))", ["a", "b"], [],
     "main.o a.o b.o", [("a.o", 0xa1)], [("b.o", 0xb1)]),
    ("EXCLUDE_FILE of an archive", "", "KEEP(*(EXCLUDE_FILE(libk.a) .k))", ["a"],
     ["m1", "m2"], "main.o a.o --whole-archive libk.a",
     [("a.o", 0xa1)], [("libk.a(m1.o)", 0xc1), ("libk.a(m2.o)", 0xc2)]),
]
WORD = {"a": 0xa1, "b": 0xb1, "m1": 0xc1, "m2": 0xc2}


def form_cases():
    cases = []
    for name, head, rule, objs, members, inputs, placed, orphans in FORMS:
        files = {"main.s": START, "t.ld": LD % (head, rule), "sub/x.s": section_src(".k", [0xd1])}
        for o in objs + members:
            files[o + ".s"] = section_src(".k", [WORD[o]])
        build = assemble(["main", "sub/x"] + objs + members)
        if members:
            build += " && %s libk.a %s && rm %s" % (
                ARFIX, " ".join(m + ".o" for m in members), " ".join(m + ".o" for m in members))
        for gc in (False, True):
            wanted = [(".text", ".text", "main.o")]
            wanted += [(".o", ".k", f) for f, _ in placed]
            words = {".o": [w for _, w in placed]}
            if not gc:
                wanted += [(".k", ".k", f) for f, _ in orphans]
                words[".k"] = [w for _, w in orphans]
            flag = " --gc-sections" if gc else ""
            command = "%s && vork -T t.ld%s -Map p.map -o p %s" % (build, flag, inputs)
            cases.append(Case("KEEP of %s, %s --gc-sections" % (name, "with" if gc else "without"),
                              ["sh", "-c", command], env=ENV,
                              setup=write(files), check=check_link("p", "p.map", wanted, words)))
    return cases


# ---------------------------------------------------------------------------
# The generator: random files, sections, references and rules.

PLAIN = ["a", "b", "c"]
MEMBERS = ["m1", "m2"]
SECTION_NAMES = [".k1", ".k2", ".ka", ".kb"]
FILE_PATTERNS = ["*", "a.o", "b.o", "libk.a", "x.o", "?.o", "[ab].o", "m*", "*.o", "c*",
                 "sub/*", "*/x.o"]
SECTION_PATTERNS = [".k1", ".k2", ".ka", ".kb", ".k*", ".k[12]", ".k?", ".k[a-z]"]
EXCLUDES = ["a.o", "b.o", "libk.a", "m1.o", "x.o", "*.a", "[bc].o", "m*", "*x.o", "sub/x.o"]


class File:
    def __init__(self, name, shown, archive=None, lookup=None):
        self.name = name          # the name patterns match: where it was found
        self.shown = shown        # the name the map shows
        self.archive = archive
        self.lookup = lookup or name  # the name a literal rule finds it by
        self.sections = []        # names


def path_match(name, pattern):
    """fnmatch with FNM_PATHNAME: no wildcard crosses a "/"."""
    names, patterns = name.split("/"), pattern.split("/")
    return len(names) == len(patterns) and all(
        fnmatch.fnmatchcase(n, p) for n, p in zip(names, patterns))


def model(files, rules, refs, unique, roots):
    """Where each section goes, and the sections --gc-sections keeps: those
    a KEEP rule selects (--unique names too), the roots, and what they
    reference."""
    def selects(rule, f, s):
        pattern = rule["file"]
        if pattern == "*":
            pass  # a rule of "*" names no file: it walks every file
        elif not any(c in pattern for c in "*?["):
            if f.archive:
                if pattern != f.archive:
                    return False
            elif pattern != f.lookup:
                return False
        elif not path_match(f.name, pattern):
            return False
        for spec in rule["specs"]:
            if any(fnmatch.fnmatchcase(f.name, e) or
                   (f.archive and fnmatch.fnmatchcase(f.archive, e)) for e in spec["exclude"]):
                continue
            if fnmatch.fnmatchcase(s, spec["name"]):
                return True
        return False

    placed = {}
    for rule in rules:
        for f in files:
            for s in f.sections:
                if s not in unique and (f.shown, s) not in placed and selects(rule, f, s):
                    placed[(f.shown, s)] = rule["out"]
    for f in files:
        for s in f.sections:
            placed.setdefault((f.shown, s), s)
    kept = set()
    todo = [("main.o", ".text")] + roots
    for rule in rules:
        if rule["keep"]:
            todo += [(f.shown, s) for f in files for s in f.sections if selects(rule, f, s)]
    while todo:
        key = todo.pop()
        if key in kept:
            continue
        kept.add(key)
        todo += refs.get(key, [])
    return placed, kept


def symbol(f, s):
    return "s_%s_%s" % (re.sub(r"\W", "_", f.name), s[1:])


def generated_case(seed):
    rnd = random.Random(seed)
    files = [File(n + ".o", n + ".o") for n in PLAIN]
    files += [File(m + ".o", "libk.a(%s.o)" % m, "libk.a") for m in MEMBERS]
    files.append(File("sub/x.o", "sub/x.o", lookup="x.o"))
    for f in files:
        f.sections = rnd.sample(SECTION_NAMES, rnd.randint(1, 3))
    every = [(f, s) for f in files for s in f.sections]
    ident = {}
    for k, (f, s) in enumerate(every):
        ident[(f.shown, s)] = 0x10 + k
    refs = {}
    sources = {}
    for f in files:
        text = ""
        for s in f.sections:
            words = [str(ident[(f.shown, s)])]
            if rnd.random() < 0.3:
                g, t = rnd.choice(every)
                words.append(symbol(g, t))
                refs.setdefault((f.shown, s), []).append((g.shown, t))
            text += '\t.section %s,"a"\n\t.global %s\n%s:\n' % (s, symbol(f, s), symbol(f, s))
            text += "".join("\t.long %s\n" % w for w in words)
        path = f.name[:-2] + ".s"
        sources[path] = text
    start = "\t.global _start\n\t.text\n_start:\n"
    for g, t in rnd.sample(every, rnd.randint(0, 2)):
        start += "\tmovia r8, %s\n" % symbol(g, t)
        refs.setdefault(("main.o", ".text"), []).append((g.shown, t))
    sources["main.s"] = start + "\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\n"
    rules = []
    for i in range(rnd.randint(1, 4)):
        specs = []
        for _ in range(rnd.randint(1, 2)):
            exclude = rnd.sample(EXCLUDES, rnd.randint(1, 2)) if rnd.random() < 0.4 else []
            specs.append({"name": rnd.choice(SECTION_PATTERNS), "exclude": exclude,
                          "sorted": not exclude and rnd.random() < 0.25})
        # Some rules share the output section of the rule before them.
        out = rules[-1]["out"] if rules and rnd.random() < 0.3 else ".o%d" % i
        rules.append({"keep": rnd.random() < 0.6, "file": rnd.choice(FILE_PATTERNS),
                      "specs": specs, "out": out, "sorted": rnd.random() < 0.2})
    outputs = []
    for r in rules:
        pats = " ".join(("EXCLUDE_FILE(%s) " % " ".join(p["exclude"]) if p["exclude"] else "") +
                        ("SORT(%s)" % p["name"] if p["sorted"] else p["name"])
                        for p in r["specs"])
        sel = "%s(%s)" % ("SORT(%s)" % r["file"] if r["sorted"] else r["file"], pats)
        sel = "KEEP(%s)" % sel if r["keep"] else sel
        if outputs and outputs[-1][0] == r["out"]:
            outputs[-1][1].append(sel)
        else:
            outputs.append((r["out"], [sel]))
    body = "".join("  %s : { %s }\n" % (o, " ".join(sels)) for o, sels in outputs)
    sources["t.ld"] = ("ENTRY(_start)\nINPUT(x.o)\nSECTIONS\n{\n  .text 0x10000 : { *(.text) }\n"
                       + body + "}\n")
    # --unique leaves a name to orphan placement; -u makes a root.
    unique = set(rnd.sample(SECTION_NAMES, 1)) if rnd.random() < 0.25 else set()
    roots = [rnd.choice(every) for _ in range(rnd.randint(0, 1))]
    placed, kept = model(files, rules, refs, unique, [(g.shown, t) for g, t in roots])
    options = "".join(" --unique=%s" % u for u in sorted(unique))
    options += "".join(" -u %s" % symbol(g, t) for g, t in roots)

    def expected(gc):
        wanted = [(".text", ".text", "main.o")]
        words = {}
        for (shown, s), out in placed.items():
            if gc and (shown, s) not in kept:
                continue
            wanted.append((out, s, shown))
            words.setdefault(out, []).append(ident[(shown, s)])
        return wanted, words

    build = assemble(["main", "sub/x"] + [n for n in PLAIN + MEMBERS])
    build += " && %s libk.a m1.o m2.o && rm m1.o m2.o" % ARFIX
    inputs = options + " -L sub main.o a.o b.o c.o --whole-archive libk.a"
    command = ("%s && vork -T t.ld -Map p.map -o p %s && vork -T t.ld --gc-sections -Map g.map "
               "-o g %s" % (build, inputs, inputs))
    plain_wanted, plain_words = expected(False)
    gc_wanted, gc_words = expected(True)

    def address_free(words):
        # References add the addresses they name: keep only the marks.
        return {k: [w for w in v if w < 0x10000] for k, v in words.items()}

    def check(tmp):
        for prog, mapname, wanted, words in (("p", "p.map", plain_wanted, plain_words),
                                             ("g", "g.map", gc_wanted, gc_words)):
            if not os.path.exists(os.path.join(tmp, mapname)):
                return "%s was not written" % mapname
            got = map_entries(open(os.path.join(tmp, mapname)).read())
            if got != set(wanted):
                return "seed %d, options%s, script:\n%s\nmap %s: missing %s, extra %s" % (
                    seed, options, sources["t.ld"], mapname, sorted(set(wanted) - got),
                    sorted(got - set(wanted)))
            held = address_free(words_by_section(os.path.join(tmp, prog)))
            held = {k: v for k, v in held.items() if v}
            want = {k: sorted(v) for k, v in words.items()}
            if held != want:
                return "seed %d: words of %s: %s, wanted %s" % (seed, prog, held, want)
        return None

    return Case("generated KEEP rules, seed %d" % seed, ["sh", "-c", command], env=ENV,
                setup=write(sources), check=check)


cases = form_cases() + [generated_case(6800 + i) for i in range(60)]

if __name__ == "__main__":
    run_table(cases)
