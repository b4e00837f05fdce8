"""Archives for vork's link tables: kymat's objects with a "/" index of their
global symbols, or one foreign (machine 3) object."""
import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))

from arbuild import Archive  # noqa: E402
from elfbuild import Elf  # noqa: E402


def write_archive(path, members):
    """An archive of ELF objects with a "/" index of their global symbols."""
    a = Archive()
    index = []
    for m in members:
        data = open(m, "rb").read()
        member = a.add(os.path.basename(m), data)
        index += [(name, member) for name in global_names(data)]
    a.symbol_index(index)
    a.write(path)


def global_names(data):
    shoff = struct.unpack_from("<I", data, 32)[0]
    shnum = struct.unpack_from("<H", data, 48)[0]
    sections = [struct.unpack_from("<IIIIIIIIII", data, shoff + i * 40) for i in range(shnum)]
    names = []
    for s in sections:
        if s[1] != 2:
            continue
        strs = sections[s[6]]
        for k in range(s[5] // 16):
            n, value, size, info, other, shndx = struct.unpack_from("<IIIBBH", data,
                                                                    s[4] + k * 16)
            if info >> 4 == 1 and shndx != 0:
                start = strs[4] + n
                names.append(data[start:data.index(b"\0", start)].decode())
    return names


def write_foreign(path):
    """An archive whose one member is an ELF object for machine 3."""
    e = Elf(machine=3)
    e.add_section(".text", type=1, flags=6, align=4, data=b"\0" * 4)
    a = Archive()
    m = a.add("f.o", e.build())
    a.symbol_index([("print", m)])
    a.write(path)


if __name__ == "__main__":
    if sys.argv[1] == "--archive":
        write_archive(sys.argv[2], sys.argv[3:])
    else:
        write_foreign(sys.argv[2])
