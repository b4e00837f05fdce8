"""Helpers of the Nios II tables: write a source, read the object back with
peekel (section bytes, relocations, symbols, disassembly)."""
import os
import re
import subprocess
import sys


def bin_dir():
    for i, arg in enumerate(sys.argv):
        if arg == "--bin":
            return sys.argv[i + 1]
    return ""


def peekel(d, *args):
    proc = subprocess.run([os.path.join(bin_dir(), "peekel")] + list(args),
                          cwd=d, capture_output=True, text=True)
    return proc.stdout


def section_bytes(d, obj, section=".text"):
    """The section's contents as one hex string (no blanks)."""
    out = peekel(d, "-s", "-j", section, obj)
    data = ""
    for line in out.splitlines():
        m = re.match(r"^ [0-9a-f]{4,} ((?:[0-9a-f]{2,8} ?)+)", line)
        if m:
            data += m.group(1).replace(" ", "")
    return data


def relocations(d, obj):
    """(offset, type, value) rows of every relocation section, in order."""
    rows = []
    for line in peekel(d, "-r", obj).splitlines():
        m = re.match(r"^([0-9a-f]{8}) (R_\S+)\s+(\S+)$", line)
        if m:
            rows.append((int(m.group(1), 16), m.group(2), m.group(3)))
    return rows


def symbols(d, obj):
    """name -> value of the object's named symbols."""
    table = {}
    for line in peekel(d, "-t", obj).splitlines():
        m = re.match(r"^([0-9a-f]{8}) .*\t[0-9a-f]{8} (\S+)$", line)
        if m:
            table[m.group(2)] = int(m.group(1), 16)
    return table


def disassembly(d, obj):
    """address -> "mnemonic\\toperands" of each instruction line."""
    lines = {}
    for line in peekel(d, "-d", obj).splitlines():
        m = re.match(r"^\s*([0-9a-f]+):\t[0-9a-f]{8} \t(.*)$", line)
        if m:
            lines[int(m.group(1), 16)] = m.group(2)
    return lines


def write_files(texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return setup


def hexstr(spaced):
    return spaced.replace(" ", "")


def expect_object(obj="t.o", text=None, prefix=None, relocs=None, syms=None):
    """A check: .text is exactly `text` (or begins with `prefix`), the
    relocations are exactly `relocs`, and each of `syms` has its value."""
    def check(d):
        problems = []
        if not os.path.exists(os.path.join(d, obj)):
            return "%s was not written" % obj
        data = section_bytes(d, obj)
        if text is not None and data != hexstr(text):
            problems.append(".text %s, expected %s" % (data, hexstr(text)))
        if prefix is not None and not data.startswith(hexstr(prefix)):
            problems.append(".text begins %s, expected %s" % (data[:len(hexstr(prefix)) + 8],
                                                               hexstr(prefix)))
        if relocs is not None:
            got = relocations(d, obj)
            if got != relocs:
                problems.append("relocations %r, expected %r" % (got, relocs))
        if syms:
            got = symbols(d, obj)
            for name, value in syms.items():
                if value is None:
                    if name in got:
                        problems.append("symbol %s present" % name)
                elif got.get(name) != value:
                    problems.append("symbol %s = %r, expected %#x" % (name, got.get(name), value))
        return "; ".join(problems) or None
    return check
