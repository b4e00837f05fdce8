"""Every word the driver's built-in specs can hand the compiler proper is
taken by it. The rows are made from the specs tcprep dumps (the groups of the
preprocessor's specs, every switch they pass and every word their bodies
write), the words tcbody names within those families, and the driver's long
options, in each form the driver gives them: alone, with a joined value,
with a separate one where the driver takes it. Each row runs tcprep with the real tcbody, checks with -### that the word
reaches tcbody, and expects the run to succeed, or to be refused as the
README says for the options tcbody cannot follow."""
import atexit
import os
import re
import shlex
import shutil
import subprocess
import tempfile

from kite2e import Case, run_table, table_places, write_files

_known = table_places()
TCPREP = os.path.join(_known.bin, "tcprep")

# The specs of a preprocessor run (the language rows of .c, .S and standard
# input run these with -E).
ROOTS = ["trad_capable_cpp", "cpp_options", "cpp_debug_options"]
# Cells the interpreter reads for its escapes.
CELLS = {"1": "tcbody", "C": "cpp"}
SAMPLE = "x"
# -o is every row's own; -E is always given, so what needs its absence never runs.
OWN = {"o", "E"}
# Switches that need another to mean anything.
CONTEXT = {"MF": ["-M"], "MT": ["-M"], "MQ": ["-M"], "MP": ["-M"]}
# Options tcbody cannot follow: refused with a message (see the README).
REFUSED = re.compile(r"-(CC|H|MG|A.*|I-|std.*|d[MNIU]|fpreprocessed|fdirectives-only"
                     r"|f(input|exec|wide-exec)-charset=.*|fextended-identifiers"
                     r"|fdollars-in-identifiers)")


def dumped_specs():
    out = subprocess.run([TCPREP, "-dumpspecs"], capture_output=True, text=True, check=True).stdout
    return dict(re.findall(r"^\*([^:\n]+):\n(.*?)\n\n", out, re.M | re.S))


def spec_texts(specs):
    """The preprocessor's spec texts, following %(name) and the cells."""
    seen, todo, texts = set(), list(ROOTS), []
    while todo:
        name = todo.pop(0)
        if name in seen:
            continue
        seen.add(name)
        text = specs.get(name, "")
        texts.append(text)
        todo += re.findall(r"%\(([^)]+)\)", text)
        todo += [CELLS[c] for c in re.findall(r"%([1C])", text)]
    return texts


def group_end(text, i):
    """The index after the '}' that closes the group whose body starts at i."""
    depth = 1
    while depth:
        if text[i] == "{":
            depth += 1
        elif text[i] == "}":
            depth -= 1
        i += 1
    return i


class Entry:
    """A switch named by a group: passed on itself, or a condition whose
    body writes literal words; `given` are the switches that reach it."""

    def __init__(self, name, starred, passes, words, given):
        self.name, self.starred, self.passes, self.words, self.given = \
            name, starred, passes, words, given

    def matches(self, word):
        return word == self.name or (self.starred and word.startswith(self.name))


ATOM = re.compile(r"\s*(!?)(\.?)([\w$+,\-.=@]*)(\*?)\s*")


def walk(text, given, entries):
    """Reads every group of text; `given` are the switches the enclosing
    conditions need."""
    i = 0
    while i < len(text):
        m = re.compile(r"%W?\{").search(text, i)
        if not m:
            return
        i = parse_group(text, m.end(), given, entries)


def parse_group(text, i, given, entries):
    end = group_end(text, i)
    members = []
    while i < end:
        m = ATOM.match(text, i)
        neg, suffix, name, star = m.groups()
        i = m.end()
        sep = text[i]
        members.append((neg, suffix, name, star))
        i += 1
        if sep in "&}":
            if sep == "}":
                for _, _, n, s in members:
                    if n not in OWN:
                        entries.append(Entry(n, bool(s), True, [], given))
                return end
            continue
        if sep == "|":
            continue
        # ':': the body runs up to ';' or '}' at this level.
        start, depth = i, 0
        while depth or text[i] not in ";}":
            depth += {"{": 1, "}": -1}.get(text[i], 0)
            i += 1
        body = text[start:i]
        neg, suffix, name, star = members[0]
        if not suffix and not (neg and name == "E"):
            inner = given if neg or name in OWN else given + ["-" + name]
            flat = re.sub(r"%W?\{.*", "", body)
            words = [w for w in flat.split() if w.startswith("-") and "%" not in w]
            if not neg and name not in OWN and words:
                entries.append(Entry(name, bool(star), False, words, given))
            walk(body, inner, entries)
        members = []
        i += 1
        if text[i - 1] == "}":
            return end
    return end


def entries_from_specs():
    entries = []
    for text in spec_texts(dumped_specs()):
        walk(text, [], entries)
    return entries


FILES = write_files({"a.S": "\tnop\n", SAMPLE: ""})
# Where the rows are made: the driver looks at its inputs.
PROBE = tempfile.mkdtemp(prefix="spec-words-")
atexit.register(shutil.rmtree, PROBE, True)
FILES(PROBE)


def tcbody_commands(words, tmp=PROBE):
    """tcbody's argument vectors in tcprep -###'s account of WORDS a.S."""
    run = subprocess.run([TCPREP, "-###"] + words + ["a.S"], capture_output=True, text=True,
                         cwd=tmp)
    return [shlex.split(line) for line in run.stderr.splitlines()
            if line.startswith(' "') and "a.S" in shlex.split(line)]


def takes_separate(option):
    """Whether the driver gives `option` the next word as its value."""
    for argv in tcbody_commands([option, SAMPLE]):
        for k, w in enumerate(argv[:-1]):
            if w == option and argv[k + 1] == SAMPLE:
                return True
    return False


def long_options():
    """(long word, argument letters, short equivalent) of the driver's table."""
    with open(os.path.join(_known.src, "driver", "driver_tables.cpp")) as f:
        text = f.read()
    table = text[text.index("option_aliases"):]
    table = table[:table.index("};")]
    return [(lng, None if letters == "nullptr" else letters.strip('"'), short)
            for lng, short, letters in
            re.findall(r'\{"(--[^"]*)", "([^"]*)", (nullptr|"[^"]*")\}', table)]


def named_words():
    """Every option word tcbody's own source names: a starred family's
    sample stands for the words tcbody treats alike, these are the rest."""
    with open(os.path.join(_known.src, "tcbody", "options.cpp")) as f:
        text = f.read()
    rows = set(re.findall(r'\{"(-[^"]+)", arg_kind::', text))
    words = set(re.findall(r'"(-[\w$+,\-.=@]+)"', text)) - rows
    # Each -f, -W and -m word with its negation, which the same family passes.
    flipped = {w[:2] + (w[5:] if w[2:5] == "no-" else "no-" + w[2:]) for w in words
               if w[1] in "fWm"}
    return words | flipped


def forms(entries):
    """(tcprep words, the word tcbody must get) for every form."""
    result = []
    named = named_words()
    for e in entries:
        opt = "-" + e.name
        if not e.starred:
            result.append((e.given + [opt], e))
            continue
        for word in sorted(w for w in named if w.startswith(opt) and w != opt):
            result.append((e.given + [word + SAMPLE if word.endswith("=") else word], e))
        result.append((e.given + [opt + SAMPLE], e))
        if takes_separate(opt):
            result.append((e.given + [opt, SAMPLE], e))
        else:
            result.append((e.given + [opt], e))
    for lng, letters, short in long_options():
        word = lng + SAMPLE if letters and "*" in letters else lng
        args = [SAMPLE] if letters and "a" in letters else []
        joined = short + SAMPLE if (letters and "j" in letters and (args or "*" in letters)) \
            else short
        for e in entries:
            if e.matches(joined[1:]):
                result.append((e.given + [word] + args, e))
    return result


def reaches(words, e):
    def check(tmp):
        argvs = tcbody_commands(words, tmp)
        if len(argvs) != 1:
            return "tcprep -### gave %d tcbody commands" % len(argvs)
        argv = argvs[0]
        if e.passes:
            if not any(e.matches(w[1:]) for w in argv if w.startswith("-")):
                return "no word of -%s%s reached tcbody: %s" % (e.name, "*" * e.starred, argv)
        else:
            missing = [w for w in e.words if w not in argv]
            if missing:
                return "%s did not reach tcbody: %s" % (missing, argv)
        if os.path.exists(os.path.join(tmp, "a.s")) == refused(argv):
            return "a.s is %s" % ("left behind" if refused(argv) else "missing")
        return None
    return check


def refused_word(argv):
    for w in argv[1:]:
        if REFUSED.fullmatch(w):
            return w
    return None


def two_outputs(argv):
    """Whether the driver handed tcbody two different -o files (a word it
    took for a second plain word besides the row's own -o)."""
    return len({argv[k + 1] for k, w in enumerate(argv[:-1]) if w == "-o"}) > 1


def refused(argv):
    # The probes run without the row's own -o.
    return refused_word(argv) is not None or two_outputs(argv + ["-o", "a.s"])


def row(words, e):
    argv = tcbody_commands(words)
    bad = refused_word(argv[0]) if argv else None
    stderr = "tcbody: `%s' is not supported by this preprocessor\n" % bad if bad else ""
    if not bad and argv and two_outputs(argv[0] + ["-o", "a.s"]):
        bad, stderr = "-o", "tcbody: too many output files\n"
    if "-v" in (argv[0] if argv else []):
        stderr = None  # the version and the search list
    return Case("tcprep " + " ".join(words), ["{bin}/tcprep", "-B", "{build}/tcbody/"] + words +
                ["a.S", "-o", "a.s"], setup=FILES,
                stderr=stderr, status=1 if bad else 0, check=reaches(words, e))


cases, names = [], set()
for words, e in forms(entries_from_specs()):
    words = CONTEXT.get(e.name, []) + words
    name = " ".join(words)
    if name not in names:
        names.add(name)
        cases.append(row(words, e))

run_table(cases)
