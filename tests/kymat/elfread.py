"""A small reader of 32-bit little-endian ELF relocatable files, for the
assembler's tests: the header, the sections and the symbol table."""
import struct


class Section:
    def __init__(self, name, type_, flags, offset, size, link, info, entsize, data):
        self.name, self.type, self.flags = name, type_, flags
        self.offset, self.size, self.link, self.info = offset, size, link, info
        self.entsize, self.data = entsize, data


class Symbol:
    def __init__(self, name, value, size, info, other, shndx):
        self.name, self.value, self.size = name, value, size
        self.bind, self.type, self.other, self.shndx = info >> 4, info & 15, other, shndx


class Elf:
    def __init__(self, data):
        if data[:4] != b"\x7fELF":
            raise ValueError("not an ELF file")
        self.ident = data[:16]
        (self.type, self.machine, self.version, self.entry, self.phoff, self.shoff, self.flags,
         _ehsize, _phentsize, _phnum, shentsize, shnum, shstrndx) = struct.unpack_from(
            "<HHIIIIIHHHHHH", data, 16)
        raw = []
        for i in range(shnum):
            raw.append(struct.unpack_from("<IIIIIIIIII", data, self.shoff + i * shentsize))
        names = raw[shstrndx]
        self.sections = []
        for (name, type_, flags, _addr, offset, size, link, info, _align, entsize) in raw:
            body = data[offset:offset + size] if type_ != 8 else b""
            nm = data[names[4] + name:data.index(b"\0", names[4] + name)].decode()
            self.sections.append(Section(nm, type_, flags, offset, size, link, info, entsize, body))
        self.symbols = []
        for sec in self.sections:
            if sec.type == 2:
                strtab = self.sections[sec.link].data
                for off in range(0, len(sec.data), 16):
                    n, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", sec.data, off)
                    self.symbols.append(Symbol(strtab[n:strtab.index(b"\0", n)].decode("latin-1"),
                                               value, size, info, other, shndx))

    def section(self, name):
        for s in self.sections:
            if s.name == name:
                return s
        return None

    def symbol(self, name):
        for s in self.symbols:
            if s.name == name:
                return s
        return None

    def section_name(self, index):
        return self.sections[index].name if index < len(self.sections) else None


def read(path):
    with open(path, "rb") as f:
        return Elf(f.read())
