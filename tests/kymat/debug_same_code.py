"""kymat: debugging information never changes the code.  Every source the
kymat tables assemble successfully is assembled again with --gdwarf2,
--gstabs and --gstabs+; each object must hold the same allocated sections
(names, types, flags, bytes), the same relocations against them and the same
symbols outside the debugging sections as the object made without.

The sources are the tables' own: each table is loaded with run_table
replaced, and each case whose program is kymat has its setup run and its
command repeated without any debugging option and with each.  Sources with
.loc, .file or stab directives of their own are compared too.  Left out:
cases expected to fail, cases about sizes of gigabytes (a memory bound),
and commands that write no ELF object."""
import argparse
import glob
import hashlib
import importlib.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import kite2e  # noqa: E402
import elfread  # noqa: E402

DEBUG_OPTIONS = ("--gdwarf2", "--gstabs", "--gstabs+")
SHF_ALLOC = 2
SHT_RELA, SHT_REL = 4, 9
STT_SECTION = 3
SHN_LORESERVE = 0xff00
OBJECT_LIMIT = 64 << 20
# Labels --gstabs makes for its records: kept like any other temporary
# label under -L.
STABS_LABEL = re.compile(r"^\.L(?:F|L|endfunc)\d+$")


class Collected(Exception):
    def __init__(self, cases):
        self.cases = cases


def table_cases(path):
    """The Case rows the table at path hands to run_table."""
    def collect(cases, argv=None):
        raise Collected(list(cases))
    saved = kite2e.run_table
    kite2e.run_table = collect
    try:
        # Some tables hand their rows over only when run as the main program.
        spec = importlib.util.spec_from_file_location("__main__", path)
        try:
            spec.loader.exec_module(importlib.util.module_from_spec(spec))
        except Collected as c:
            return c.cases
        except SystemExit:
            pass
        return []
    finally:
        kite2e.run_table = saved


def code_of(path):
    """What debugging information must leave alone: the allocated sections,
    the relocations against them and the symbols outside non-allocated
    sections (but the labels of stab records), symbols by name (section symbols by their section's).  None
    when path is no ELF object this reader takes."""
    try:
        if os.path.getsize(path) > OBJECT_LIMIT:
            return None
        e = elfread.read(path)
    except (OSError, ValueError, IndexError, struct.error):
        return None

    def allocated(index):
        return index >= SHN_LORESERVE or index == 0 or \
            (index < len(e.sections) and e.sections[index].flags & SHF_ALLOC)

    def name_of(sym):
        return "section " + str(e.section_name(sym.shndx)) if sym.type == STT_SECTION else sym.name

    out = []
    for s in e.sections:
        if s.flags & SHF_ALLOC:
            out.append(("section", s.name, s.type, s.flags, s.data))
        elif s.type in (SHT_RELA, SHT_REL) and s.info and allocated(s.info):
            size = 12 if s.type == SHT_RELA else 8
            rows = []
            for off in range(0, len(s.data) - size + 1, size):
                r_offset, r_info = struct.unpack_from("<II", s.data, off)
                addend = struct.unpack_from("<i", s.data, off + 8)[0] if size == 12 else 0
                index = r_info >> 8
                sym = name_of(e.symbols[index]) if index < len(e.symbols) else "?"
                rows.append((r_offset, r_info & 0xff, sym, addend))
            out.append(("relocations", e.sections[s.info].name, rows))
    out.append(("symbols", sorted(
        (name_of(sym), sym.value, sym.size, sym.bind, sym.type, e.section_name(sym.shndx)
         if sym.shndx < SHN_LORESERVE else sym.shndx)
        for sym in e.symbols if sym.shndx and allocated(sym.shndx) and
        not STABS_LABEL.match(sym.name))))
    return out


def first_difference(a, b):
    for x, y in zip(a, b):
        if x == y:
            continue
        if x[0] == "section" and x[1] == y[1] and x[4] != y[4]:
            at = next((i for i, (p, q) in enumerate(zip(x[4], y[4])) if p != q),
                      min(len(x[4]), len(y[4])))
            return "%s differs at 0x%x (sizes %d and %d)" % (x[1], at, len(x[4]), len(y[4]))
        if x[0] == y[0] and x[0] != "section":
            gone = [r for r in x[-1] if r not in y[-1]]
            new = [r for r in y[-1] if r not in x[-1]]
            return "%s %s: without %r, with %r" % (x[0], x[1] if len(x) > 2 else "",
                                                   gone[:4], new[:4])
        return "%r, with %r" % (x[:4], y[:4])
    return "%d allocated sections and lists, %d with it" % (len(a), len(b))


def run(argv, d, case, places):
    env, stdin = kite2e.environment_and_input(case, places)
    try:
        return subprocess.run(argv, cwd=d, env=env, input=stdin,
                              stdin=None if stdin is not None else subprocess.DEVNULL,
                              capture_output=True, timeout=60 * kite2e.TIME_SCALE).returncode
    except subprocess.TimeoutExpired:
        return "timed out"


def command(case, args, d):
    """The case's command without debugging options, and the object it
    writes."""
    places = kite2e.Places(args.bin, args.src, args.build, d)
    argv = [places.fill(a) for a in case.argv if a not in DEBUG_OPTIONS]
    target = "a.out"
    for i, a in enumerate(argv[:-1]):
        if a == "-o":
            target = argv[i + 1]
    return argv, target, places


def fingerprint(case, args, d):
    """The command and the files the case's setup wrote: cases that share
    them are one source."""
    h = hashlib.sha256(repr([a for a in case.argv if a not in DEBUG_OPTIONS]).encode())
    h.update(repr((case.stdin, sorted(case.env.items()))).encode())
    for root, dirs, names in os.walk(d):
        dirs.sort()
        for n in sorted(names):
            path = os.path.join(root, n)
            h.update(os.path.relpath(path, d).encode() + b"\0")
            if os.path.isfile(path) and not os.path.islink(path):
                with open(path, "rb") as f:
                    h.update(f.read())
    return h.hexdigest()


def compare(case, args, base):
    """None when the plain command writes no object, else the problem or
    "ok"."""
    want = None
    for option in (None,) + DEBUG_OPTIONS:
        d = os.path.join(base, (option or "plain").strip("-"))
        if option:
            os.mkdir(d)
            case.setup(d)
        argv, target, places = command(case, args, d)
        if option:
            argv.insert(1, option)
        status = run(argv, d, case, places)
        got = code_of(os.path.join(d, target)) if status == 0 else None
        if option is None:
            if not got:
                return None
            want = got
        elif status != 0:
            return "%s: exit status %s" % (option, status)
        elif got is None:
            return "%s: no object" % option
        elif got != want:
            return "%s: %s" % (option, first_difference(want, got))
    return "ok"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--src", required=True)
    parser.add_argument("--build", default="")
    args = parser.parse_args()
    tables = sorted(glob.glob(os.path.join(HERE, "*_cases.py")) +
                    [os.path.join(HERE, "nios2_roundtrip.py")])
    work = tempfile.mkdtemp(prefix="samecode-")
    try:
        jobs, seen = [], set()
        for table in tables:
            sys.argv = [table, "--bin", args.bin, "--src", args.src, "--build", args.build]
            for case in table_cases(table):
                if not case.argv or not case.argv[0].endswith("/kymat") or case.setup is None \
                        or case.status != 0 or case.max_rss_mib is not None:
                    continue
                base = os.path.join(work, str(len(jobs)))
                os.makedirs(os.path.join(base, "plain"))
                case.setup(os.path.join(base, "plain"))
                key = fingerprint(case, args, os.path.join(base, "plain"))
                if key in seen:
                    shutil.rmtree(base)
                    continue
                seen.add(key)
                jobs.append(("%s: %s" % (os.path.basename(table), case.name), case, base))

        def one(job):
            name, case, base = job
            try:
                return name, compare(case, args, base)
            finally:
                shutil.rmtree(base, ignore_errors=True)

        checked = failed = 0
        with ThreadPoolExecutor(max_workers=4) as pool:
            for name, result in pool.map(one, jobs):
                if result == "ok":
                    checked += 1
                elif result is not None:
                    failed += 1
                    print("FAIL %s\n  %s" % (name, result))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("%d sources compared, %d differ" % (checked, failed))
    sys.exit(1 if failed or not checked else 0)


if __name__ == "__main__":
    main()
