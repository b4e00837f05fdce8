"""transel --gap-fill and --pad-to over random section layouts: loaded
sections, zero-initialised ones and sections that are not allocated, with
gaps, overlaps and equal addresses, each section moved with
--change-section-address.  The model: sections without loaded contents take
no part; the others, in order of address and then size, each grow up to the
next one's address and the last up to --pad-to, the new bytes being the fill
byte (0 with padding alone); in an ELF file no further than the next section
the program occupies.  Each copy is read back as ELF (every section's size
and bytes) and, where no two loaded sections overlap, as a raw binary image
and as S-records or Intel hex turned back into one.  Seeds are fixed: --count layouts from --first."""
import os
import random
import struct
import subprocess

from seeded_checks import in_tmp, main

KINDS = ("load", "load", "load", "nobits", "unalloc")


def layout(rng):
    """[(name, kind, address, bytes)], with at least one loaded section."""
    count = rng.randint(1, 6)
    out = []
    for i in range(count):
        kind = "load" if i == 0 else rng.choice(KINDS)
        size = rng.randint(1, 12)
        address = rng.choice(range(0, 0x40, rng.choice((1, 4, 8))))
        data = bytes(rng.randrange(1, 256) for _ in range(size))
        out.append((".s%d" % i, kind, address, data))
    rng.shuffle(out)
    return out


def source(sections):
    lines = []
    for name, kind, _, data in sections:
        flags = {"load": '"aw"', "nobits": '"aw",@nobits', "unalloc": '""'}[kind]
        lines.append(".section %s,%s" % (name, flags))
        if kind == "nobits":
            lines.append(".space %d" % len(data))
        else:
            lines.append(".byte " + ", ".join(str(b) for b in data))
    return "\n".join(lines) + "\n"


def model(sections, fill, pad_to, elf):
    """{name: bytes after the copy} of the loaded sections.  In an ELF file
    a section grows no further than the next section the program occupies,
    a zero-initialised one too."""
    grown = {name: bytearray(data) for name, kind, _, data in sections if kind == "load"}
    address = {name: a for name, _, a, _ in sections}

    def limit(here, end):
        if not elf:
            return end
        return min([end] + [a for name, kind, a, _ in sections
                            if kind != "unalloc" and name != here and a >= address[here]])
    order = sorted(range(len(sections)),
                   key=lambda i: (sections[i][1] == "load", sections[i][2], len(sections[i][3])))
    order = [sections[i][0] for i in order]
    byte = fill if fill is not None else 0
    if fill is not None:
        for here, after in zip(order, order[1:]):
            end = limit(here, address[after])
            if here in grown and address[here] + len(grown[here]) < end:
                grown[here] += bytes([byte]) * (end - address[here] - len(grown[here]))
    last = order[-1]
    end = limit(last, pad_to) if pad_to is not None else None
    if end is not None and address[last] + len(grown[last]) < end:
        grown[last] += bytes([byte]) * (end - address[last] - len(grown[last]))
    return grown, address


def image(grown, address):
    """The raw image of the loaded sections, or None when two overlap."""
    spans = sorted((address[n], address[n] + len(b), n) for n, b in grown.items())
    for (_, end, _), (start, _, _) in zip(spans, spans[1:]):
        if start < end:
            return None
    base = spans[0][0]
    out = bytearray(spans[-1][1] - base)
    for start, end, name in spans:
        out[start - base:end - base] = grown[name]
    return bytes(out)


def elf_sections(data):
    """{name: (type, size, bytes or None)} of a little-endian ELF32 file."""
    def field(fmt, at):
        if at < 0 or at + struct.calcsize(fmt) > len(data):
            raise RuntimeError("ELF read past the end at %#x" % at)
        return struct.unpack_from(fmt, data, at)
    shoff, = field("<I", 0x20)
    shentsize, shnum, shstrndx = field("<HHH", 0x2e)
    headers = [field("<IIIIIIIIII", shoff + i * shentsize) for i in range(shnum)]

    def body(h):
        if h[1] == 8:
            return None
        if h[4] + h[5] > len(data):
            raise RuntimeError("section past the end of the file")
        return data[h[4]:h[4] + h[5]]
    names = body(headers[shstrndx])
    out = {}
    for h in headers[1:]:
        name = names[h[0]:names.index(b"\0", h[0])].decode()
        out[name] = (h[1], h[5], body(h))
    return out


def check(args, seed):
    rng = random.Random(seed)
    sections = layout(rng)
    fill = rng.choice((None, 0xee, rng.randrange(256)))
    pad_to = rng.choice((None, rng.randrange(0, 0x60)))
    if fill is None and pad_to is None:
        fill = 0xee
    grown, address = model(sections, fill, pad_to, True)
    want_image = image(*model(sections, fill, pad_to, False))
    transel = os.path.join(args.bin, "transel")

    def body(tmp):
        with open(os.path.join(tmp, "l.s"), "w") as f:
            f.write(source(sections))
        subprocess.run([os.path.join(args.bin, "kymat"), "-o", "l.o", "l.s"], cwd=tmp, check=True,
                       timeout=30)
        options = ["-R", ".text", "-R", ".data", "-R", ".bss"]
        for name, _, a, _ in sections:
            options += ["--change-section-address", "%s=%#x" % (name, a)]
        if fill is not None:
            options += ["--gap-fill", "%#x" % fill]
        if pad_to is not None:
            options += ["--pad-to", "%#x" % pad_to]
        shown = "transel " + " ".join(options)
        runs = [[transel] + options + ["-O", "elf32-littlenios2", "l.o", "c.o"]]
        if want_image is not None:
            runs.append([transel] + options + ["-O", "binary", "l.o", "c.bin"])
            # The text formats carry the same image, read back by the kit.
            text = rng.choice(("srec", "ihex"))
            runs.append([transel] + options + ["-O", text, "l.o", "c.txt"])
            runs.append([transel, "-I", text, "-O", "binary", "c.txt", "t.bin"])
        for run in runs:
            r = subprocess.run(run, cwd=tmp, capture_output=True, text=True, timeout=30)
            if r.returncode != 0 or r.stdout or r.stderr:
                return "%s: status %d\n%s%s" % (" ".join(run[1:]), r.returncode, r.stdout,
                                                 r.stderr)
        with open(os.path.join(tmp, "c.o"), "rb") as f:
            elf = elf_sections(f.read())
        for name, kind, _, data in sections:
            if name not in elf:
                return "%s: %s is gone" % (shown, name)
            _, size, got = elf[name]
            want = bytes(grown[name]) if kind == "load" else data
            if size != len(want) or (kind != "nobits" and got != want):
                return "%s: %s holds %d bytes %s, the model %s" % (
                    shown, name, size, got.hex() if got else "-", want.hex())
        for out in ("c.bin", "t.bin") if want_image is not None else ():
            with open(os.path.join(tmp, out), "rb") as f:
                got = f.read()
            if got != want_image:
                return "%s, image %s: %s, the model %s" % (shown, out, got.hex(),
                                                           want_image.hex())
        return None

    return in_tmp("gapgen", seed, args.keep, body)


if __name__ == "__main__":
    main(check, 300, 60)
