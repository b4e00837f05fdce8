"""Fixtures and readers shared by the transel and strip tables.

Objects come from kymat (run from the build tree named by --bin) or from
elfbuild; archives from arbuild.  Outputs are judged through peekel dumps
that the case's shell script writes next to them.
"""

import os
import re
import struct
import subprocess
import sys

from elfbuild import Elf

BIN = sys.argv[sys.argv.index("--bin") + 1] if "--bin" in sys.argv else ""
ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}

SOURCES = {
    "t.s": ".text\n.globl main\nmain:\ncall puts\nret\n.data\n.byte 1, 2, 3, 4\n"
           ".section .rodata\n.ascii \"ro\\0\"\n.section .bss\n.space 16\n",
    "g.s": ".text\nnop\nnop\nnop\nnop\n.data\n.byte 1, 2, 3, 4\n",
    "d5.s": ".data\n.byte 1, 2, 3, 4, 5\n",
    "a.s": ".text\n.globl fa\nfa:\nret\n",
    "a2.s": ".text\n.globl fa2\nfa2:\nnop\nret\n",
    "b.s": ".data\n.globl vb\nvb:\n.byte 7\n",
}

R_NIOS2_CALL26 = 4


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)

NOP, RET = 0x0001883A, 0xF800283A


def assemble(d, *names):
    """Writes the named sources and assembles each to its .o."""
    for name in names:
        with open(os.path.join(d, name), "w") as f:
            f.write(SOURCES[name])
        subprocess.run([os.path.join(BIN, "kymat"), "-o", name[:-2] + ".o", name], cwd=d,
                       check=True)


def write(d, name, data):
    with open(os.path.join(d, name), "wb" if isinstance(data, bytes) else "w") as f:
        f.write(data)


def read(d, name, mode="rb"):
    with open(os.path.join(d, name), mode) as f:
        return f.read()


def s_object(relocs=True):
    """Globals foo1 foo2 bar1 main, weak w, locals lused lunused .L1 and
    undefined puts, with CALL26 relocations against lused, main and puts."""
    e = Elf()
    text = e.add_section(".text", type=1, flags=6, align=4, data=words(*[NOP] * 7, RET))
    e.add_section(".data", type=1, flags=3, align=4, data=b"\1\2\3\4")
    index = {}
    for name, value, bind in [("lused", 0, 0), ("lunused", 4, 0), (".L1", 8, 0),
                              ("foo1", 12, 1), ("foo2", 16, 1), ("bar1", 20, 1),
                              ("main", 24, 1), ("w", 28, 2)]:
        index[name] = e.add_symbol(name, value=value, bind=bind, type=2 if bind else 0,
                                   section=text)
    index["puts"] = e.add_symbol("puts", bind=1)
    if relocs:
        for offset, name in [(0, "lused"), (4, "main"), (8, "puts")]:
            e.add_rela(".text", offset=offset, sym=index[name], type=R_NIOS2_CALL26)
    return e.build()


def symbols(text):
    """peekel -t text -> {name: (binding letter, weak letter, section)},
    section symbols left out."""
    out = {}
    for line in text.splitlines():
        m = re.match(r"^[0-9a-f]{8} (.)(.)(.....) (\S+)\t[0-9a-f]{8} ?(.*)$", line)
        if not m or not m.group(5):
            continue
        out[m.group(5)] = (m.group(1), m.group(2), m.group(4))
    return out


def sections(text):
    """peekel -h text -> {name: (size, vma, lma, flags text)} in order."""
    out = {}
    lines = text.splitlines()
    for i, line in enumerate(lines):
        m = re.match(r"^ *\d+ (\S+) +([0-9a-f]{8})  ([0-9a-f]{8})  ([0-9a-f]{8})", line)
        if m:
            flags = lines[i + 1].strip() if i + 1 < len(lines) else ""
            out[m.group(1)] = (int(m.group(2), 16), int(m.group(3), 16), int(m.group(4), 16),
                               flags)
    return out


def contents(text, section):
    """The bytes peekel -s shows for one section."""
    data = b""
    inside = False
    for line in text.splitlines():
        if line.startswith("Contents of section "):
            inside = line == "Contents of section %s:" % section
            continue
        if inside:
            m = re.match(r"^ [0-9a-f]{4,} ((?:[0-9a-f]{2,8} ?)+)", line)
            if m:
                data += bytes.fromhex(m.group(1).replace(" ", ""))
    return data


def reloc_symbols(text):
    """The symbol column of every relocation peekel -r shows."""
    return [l.split()[2] for l in text.splitlines()
            if re.match(r"^[0-9a-f]{8} R_", l) and len(l.split()) > 2]


def members(data):
    """(name, bytes) of every member of an archive, index and name table
    left out."""
    assert data.startswith(b"!<arch>\n")
    at, out, table = 8, [], b""
    while at + 60 <= len(data):
        head = data[at:at + 60]
        size = int(head[48:58])
        body = data[at + 60:at + 60 + size]
        name = head[:16].rstrip(b" ")
        if name == b"//":
            table = body
        elif name not in (b"/", b"__.SYMDEF"):
            if name.startswith(b"/"):
                off = int(name[1:])
                name = table[off:table.index(b"\n", off)]
            out.append((name.rstrip(b"/").decode(), body))
        at += 60 + size + (size & 1)
    return out
