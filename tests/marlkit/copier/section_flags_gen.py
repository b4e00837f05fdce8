"""Every way a copy sets a section's flags, over random objects with
relocations in several sections: transel --rename-section with and without
flags, --set-section-flags, --change-section-address/vma/lma, and
--only-keep-debug; strip --only-keep-debug.  The model: every section keeps
each relocation it had (under its new name when renamed), same offset, type,
symbol and addend.  Copies that keep every name are linked with vork as the
object is, next to an object defining its external symbols: each allocated
section of the two programs holds the same bytes, so each relocation wrote
the same word.  Seeds are fixed: --count objects from --first."""
import os
import random
import struct
import subprocess

from seeded_checks import SCALE, in_tmp, main
from section_removal_gen import elf_relocs, source

WORDS = ["alloc", "load", "readonly", "data", "code", "contents", "noload", "rom", "share"]

# The flags a section already has: re-flagged so, it links as it did.
NATURAL = {".text": "alloc,load,readonly,code,contents", ".data": "alloc,load,data,contents",
           ".rodata": "alloc,load,readonly,data,contents", ".sec1": "alloc,load,data,contents",
           ".sec2": "alloc,load,data,contents"}


def flag_word(rng):
    return ",".join(rng.sample(WORDS, rng.randint(1, 5)))


def edit(rng, present):
    """The argument list of the copy, {old name: new name} and whether the
    copy keeps the object's sections where a link puts them."""
    s = rng.choice([p for p in present if not p.startswith(".debug")])
    kind = rng.randrange(7)
    if kind == 0 and s in NATURAL and rng.random() < 0.5:
        return ["transel", "--rename-section", "%s=%s,%s" % (s, s, NATURAL[s])], {}, True
    if kind == 0:
        new = rng.choice([s, ".renamed"])
        return ["transel", "--rename-section", "%s=%s,%s" % (s, new, flag_word(rng))], \
            {s: new}, False
    if kind == 1:
        return ["transel", "--rename-section", "%s=.renamed" % s], {s: ".renamed"}, False
    if kind == 2:
        return ["transel", "--set-section-flags", "%s=%s" % (s, flag_word(rng))], {}, False
    if kind == 3:
        option = rng.choice(["--change-section-address", "--change-section-vma",
                             "--change-section-lma"])
        return ["transel", option, "%s+0x%x" % (s, 4 * rng.randint(1, 64))], {}, True
    if kind == 4:
        return ["transel", "--only-keep-debug"], {}, False
    if kind == 5:
        return ["strip", "--only-keep-debug"], {}, False
    return ["transel", "--rename-section", "%s=.renamed,%s" % (s, flag_word(rng)),
            "--set-section-flags", ".renamed=%s" % flag_word(rng)], {s: ".renamed"}, False


def run(bin_dir, argv, cwd):
    p = subprocess.run([os.path.join(bin_dir, argv[0])] + argv[1:], cwd=cwd,
                       capture_output=True, timeout=30 * SCALE)
    if p.returncode or p.stderr:
        raise RuntimeError("%s: status %d, %r" % (" ".join(argv), p.returncode,
                                                  p.stderr.decode(errors="replace")))
    return p


def alloc_contents(data):
    """{name: bytes} of the allocated sections holding bytes of an ELF32 file."""
    shoff, = struct.unpack_from("<I", data, 0x20)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x2E)
    heads = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * shentsize)
             for i in range(shnum)]
    strings = heads[shstrndx][4]
    out = {}
    for h in heads:
        if h[2] & 2 and h[1] != 8:
            name = data[strings + h[0]:data.index(b"\0", strings + h[0])].decode()
            out[name] = data[h[4]:h[4] + h[5]]
    return out


def check(args, seed):
    return in_tmp("flags", seed, args.keep,
                  lambda tmp: check_in(args.bin, args.src, seed, tmp))


def check_in(bin_dir, src_dir, seed, tmp):
    rng = random.Random(seed)
    text, chosen, home = source(rng)
    with open(os.path.join(tmp, "in.s"), "w") as f:
        f.write(text)
    run(bin_dir, ["kymat", "-o", "in.o", "in.s"], tmp)
    with open(os.path.join(tmp, "in.o"), "rb") as f:
        before, names = elf_relocs(f.read())
    argv, renames, link = edit(rng, [s for s in chosen if s in names])
    argv += ["-o", "out.o", "in.o"] if argv[0] == "strip" else ["in.o", "out.o"]
    shown = " ".join(argv)
    run(bin_dir, argv, tmp)
    with open(os.path.join(tmp, "out.o"), "rb") as f:
        after, _ = elf_relocs(f.read())
    # A relocation naming a renamed section's symbol names the new name.
    want = {renames.get(t, t): [(o, k, renames.get(n, n), a) for o, k, n, a in e]
            for t, e in before.items()}
    if after != want:
        raise RuntimeError("%s: relocations\n%r\nnot\n%r\n%s" % (shown, after, want, text))
    if not link:
        return None
    externals = sorted(n for n, where in home.items() if where is None)
    with open(os.path.join(tmp, "ext.s"), "w") as f:
        f.write("\t.data\n" + "".join("\t.global %s\n%s: .long %d\n" % (e, e, i)
                                      for i, e in enumerate(externals)))
    run(bin_dir, ["kymat", "-o", "ext.o", "ext.s"], tmp)
    script = os.path.join(src_dir, "examples", "qemu-nios2.ld")
    images = []
    for obj, exe in (("in.o", "a.x"), ("out.o", "b.x")):
        run(bin_dir, ["vork", "-T", script, "-e", "0", "-o", exe, obj, "ext.o"], tmp)
        with open(os.path.join(tmp, exe), "rb") as f:
            images.append(alloc_contents(f.read()))
    if images[0] != images[1]:
        raise RuntimeError("%s: linked sections differ\n%r\n%r\n%s" % (shown, images[0],
                                                                       images[1], text))
    return None


if __name__ == "__main__":
    main(check, 300, 60)
