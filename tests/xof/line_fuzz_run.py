"""Runs the nearest-line fuzz target for a while, seeded with the sections of
the line fixtures and of objects that kymat writes with line information.

usage: line_fuzz_run.py FUZZER SECONDS [KYMAT]"""
import os
import struct
import subprocess
import sys
import tempfile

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


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    kymat = sys.argv[3] if len(sys.argv) > 3 else None
    with tempfile.TemporaryDirectory(prefix="line-fuzz-") as tmp:
        seeds = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seeds)
        os.mkdir(corpus)
        objects = {name: fn() for name, fn in line_fixtures.FIXTURES.items()}
        if kymat and os.path.exists(kymat):
            for name, (flags, text) in SOURCES.items():
                src = os.path.join(tmp, name + ".s")
                obj = os.path.join(tmp, name + ".o")
                with open(src, "w") as f:
                    f.write(text)
                if subprocess.call([kymat] + flags + [src, "-o", obj]) == 0:
                    with open(obj, "rb") as f:
                        objects["kymat_" + name] = f.read()
        for name, elf in objects.items():
            for i, seed in enumerate(seeds_of(elf)):
                with open(os.path.join(seeds, "%s_%d" % (name, i)), "wb") as f:
                    f.write(seed)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=20", "-rss_limit_mb=2048",
               "-malloc_limit_mb=256", "-max_len=65536", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seeds]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
