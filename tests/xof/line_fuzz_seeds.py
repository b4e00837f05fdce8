"""Seeds of the nearest-line fuzz target (tests/fuzz/fuzzrun.py): the
sections of the line fixtures and of objects that kymat, the argument, writes
with line information."""
import os
import struct
import subprocess

import line_fixtures

SELECTORS = [
    (0, [".debug_info", ".debug_abbrev", ".debug_line", ".debug_str"]),
    (1, [".stab", ".stabstr"]),
    (2, [".debug", ".line"]),
]

SOURCES = {
    "dwarf2": (["--gdwarf2"], "nop\nnop\ncall f\nnop\n"),
    "stabs": (["--gstabs"], "nop\nnop\n"),
    "stabs_func": (["--gstabs+"], "nop\n.func main\nmain:\nnop\nnop\n.endfunc\n"),
    "stabs_sol": ([], "\t.text\n\t.space 0x100\nmain:\tnop\n\tnop\n\tnop\n"
                  "\t.stabs \"/home/u/\",100,0,0,0\n\t.stabs \"t.c\",100,0,0,0\n"
                  "\t.stabs \"main:F1\",36,0,0,main\n\t.stabn 68,0,5,0\n"
                  "\t.stabs \"inc.h\",132,0,0,main+4\n\t.stabn 68,0,6,8\n"),
}


def sections(elf):
    """{name: bytes} of a little-endian ELF32 file."""
    shoff, = struct.unpack_from("<I", elf, 32)
    shnum, shstrndx = struct.unpack_from("<HH", elf, 48)
    headers = [struct.unpack_from("<10I", elf, shoff + 40 * i) for i in range(shnum)]
    strtab = headers[shstrndx]
    names = elf[strtab[4]:strtab[4] + strtab[5]]
    out = {}
    for h in headers:
        name = names[h[0]:names.index(b"\0", h[0])].decode()
        out[name] = elf[h[4]:h[4] + h[5]] if h[1] != 8 else b""
    return out


def seeds_of(elf):
    secs = sections(elf)
    for selector, names in SELECTORS:
        if names[0] not in secs:
            continue
        parts = [secs.get(n, b"") for n in names] + [secs.get(".rela" + names[0], b"")]
        yield bytes([selector]) + b"".join(struct.pack("<I", len(p)) + p for p in parts)


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    kymat = args[0] if args else None
    objects = {name: fn() for name, fn in line_fixtures.FIXTURES.items()}
    if kymat and os.path.exists(kymat):
        for name, (flags, text) in SOURCES.items():
            src = os.path.join(tmp, name + ".s")
            obj = os.path.join(tmp, name + ".o")
            with open(src, "w") as f:
                f.write(text)
            # Names relative to the folder: its own name changes from run to run.
            if subprocess.call([kymat] + flags + [name + ".s", "-o", name + ".o"], cwd=tmp) == 0:
                with open(obj, "rb") as f:
                    objects["kymat_" + name] = f.read()
    return {"%s_%d" % (name, i): seed
            for name, elf in objects.items() for i, seed in enumerate(seeds_of(elf))}
