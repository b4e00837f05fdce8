"""The tests' own view of flat executables and of the ELF files they come
from, written from the formats with no code shared with the kit.

    read_flat(data)        -> (header dict, body bytes after the header)
    make_flat(body, words, **fields) -> bytes of a flat file (flatedit's fixtures)
    Exe(path)              sections and SHT_RELA entries of a linked executable
      .memory_image()      bytes from address 0 to the end of the data sections
      .symbol_value(name)  st_value of the first symbol of that name
      .expected_words()    the relocation words flatgen must give
"""

import struct

HEADER = struct.Struct(">4s10I20x")
FIELDS = ("magic", "rev", "entry", "data_start", "data_end", "bss_end", "stack_size",
          "reloc_start", "reloc_count", "flags", "build_date")


def read_flat(data):
    values = HEADER.unpack_from(data, 0)
    return dict(zip(FIELDS, values)), data[HEADER.size:]


def make_flat(body, words=(), **fields):
    """A flat file: the header (fields default to a plain layout of `body`
    with `words` after it), the body and the big-endian words."""
    h = dict(magic=b"bFLT", rev=4, entry=64, data_start=64 + len(body),
             data_end=64 + len(body), bss_end=64 + len(body), stack_size=0x1000,
             reloc_start=64 + len(body), reloc_count=len(words), flags=1, build_date=0)
    h.update(fields)
    head = HEADER.pack(*[h[f] for f in FIELDS])
    assert b"\0" * 20 == head[44:]
    return head + body + struct.pack(">%dI" % len(words), *words)


SHT_PROGBITS, SHT_SYMTAB, SHT_RELA, SHT_NOBITS = 1, 2, 4, 8
SHF_ALLOC, SHF_EXECINSTR = 2, 4


class Exe:
    def __init__(self, path):
        with open(path, "rb") as fh:
            self.data = fh.read()
        d = self.data
        assert d[:4] == b"\x7fELF" and d[4] == 1 and d[5] == 1
        (self.type, _, _, self.entry, _, shoff, _, _, _, _, shentsize, shnum,
         shstrndx) = struct.unpack_from("<HHIIIIIHHHHHH", d, 16)
        self.sections = []
        for i in range(shnum):
            f = struct.unpack_from("<10I", d, shoff + i * shentsize)
            self.sections.append(dict(name_off=f[0], type=f[1], flags=f[2], addr=f[3],
                                      offset=f[4], size=f[5], link=f[6], info=f[7]))
        names = self.sections[shstrndx]
        for s in self.sections:
            start = names["offset"] + s["name_off"]
            s["name"] = d[start:d.index(b"\0", start)].decode()

    def contents(self, s):
        return self.data[s["offset"]:s["offset"] + s["size"]]

    def alloc(self):
        return [s for s in self.sections if s["flags"] & SHF_ALLOC]

    def loaded(self):
        """Text and data sections: allocated, with contents."""
        return [s for s in self.alloc() if s["type"] != SHT_NOBITS]

    def by_name(self, name):
        return next(s for s in self.sections if s["name"] == name)

    def data_start(self):
        return min(s["addr"] for s in self.loaded() if not s["flags"] & SHF_EXECINSTR)

    def bss(self):
        """(lowest address, total length) of the allocated sections without contents."""
        nobits = [s for s in self.alloc() if s["type"] == SHT_NOBITS]
        lo = min(s["addr"] for s in nobits)
        return lo, max(s["addr"] + s["size"] for s in nobits) - lo

    def memory_image(self):
        """Section contents at their addresses from 0, zeros between, up to
        the start of the bss."""
        end = self.bss()[0]
        image = bytearray(end)
        for s in self.loaded():
            image[s["addr"]:s["addr"] + s["size"]] = self.contents(s)
        return bytes(image)

    def symbol_value(self, name):
        symtab = next(s for s in self.sections if s["type"] == SHT_SYMTAB)
        strtab = self.sections[symtab["link"]]
        for name_off, value, _, _, _, _ in struct.iter_unpack("<IIIBBH", self.contents(symtab)):
            start = strtab["offset"] + name_off
            if self.data[start:self.data.index(b"\0", start)] == name.encode():
                return value
        raise KeyError(name)

    def relas(self, index):
        """(r_offset, type, symbol index, addend) of the section's SHT_RELA entries."""
        out = []
        for r in self.sections:
            if r["type"] == SHT_RELA and r["info"] == index:
                body = self.contents(r)
                for off, info, addend in struct.iter_unpack("<IIi", body):
                    out.append((off, info & 0xff, info >> 8, addend))
        return out

    def expected_words(self):
        words = []
        for i, s in enumerate(self.sections):
            if not s["flags"] & SHF_ALLOC or s["type"] == SHT_NOBITS:
                continue
            entries = self.relas(i)
            for k, (off, typ, sym, addend) in enumerate(entries):
                nxt = entries[k + 1] if k + 1 < len(entries) else None
                paired = nxt and nxt[1] == 10 and nxt[2:] == (sym, addend) and nxt[0] == off + 4
                if typ == 4:
                    words.append(off | 0x40000000)
                elif typ == 11 and paired:
                    words.append(off | 0x20000000)
                elif typ == 9 and paired:
                    words.append(off | 0x10000000)
                elif typ == 12:
                    words.append(off)
        return words


    def resolved(self):
        """What -a makes of the executable: (memory image, words).  Every
        relocation keeps the word stored at its field and gives a word of
        kind 0; fields other than CALL26, HI16, HIADJ16 and 32-bit ones are
        turned most significant byte first."""
        image = bytearray(self.memory_image())
        words = []
        for i, s in enumerate(self.sections):
            if not s["flags"] & SHF_ALLOC or s["type"] == SHT_NOBITS:
                continue
            for off, typ, _, _ in self.relas(i):
                if typ not in (4, 9, 11, 12):
                    image[off:off + 4] = image[off:off + 4][::-1]
                words.append(off)
        return bytes(image), words


def words_of(body, header):
    """The relocation words after the data image of an uncompressed body."""
    start = header["reloc_start"] - 64
    return list(struct.unpack_from(">%dI" % header["reloc_count"], body, start))
