"""Small objects shared by the size, strings and kofr tables, built by hand."""
import os

from arbuild import Archive
from elfbuild import Elf, SHT_NOBITS

SHF_WRITE, SHF_ALLOC, SHF_EXECINSTR = 1, 2, 4


def sized_object(text=8, data=4, bss=16):
    """.text (code), .data and .bss (no contents) of the given sizes."""
    e = Elf()
    e.add_section(".text", flags=SHF_ALLOC | SHF_EXECINSTR, align=4, data=b"\0" * text)
    e.add_section(".data", flags=SHF_ALLOC | SHF_WRITE, align=4, data=b"\1" * data)
    e.add_section(".bss", type=SHT_NOBITS, flags=SHF_ALLOC | SHF_WRITE, align=4, size=bss)
    e.add_shstrtab()
    return e.build()


def write(directory, name, data):
    with open(os.path.join(directory, name), "wb") as f:
        f.write(data)


def sized_archive(directory):
    """lib.a holding a.o and b.o, both sized objects."""
    a = Archive()
    a.add("a.o", sized_object())
    a.add("b.o", sized_object(text=4, data=0, bss=0))
    a.write(os.path.join(directory, "lib.a"))


def defining(name):
    """An object whose .text defines the global `name` at 0."""
    e = Elf()
    e.add_section(".text", flags=SHF_ALLOC | SHF_EXECINSTR, align=4, data=b"\0" * 4)
    e.add_symbol(name, bind=1, type=2, section=".text")
    return e.build()


def has_index(path):
    """Whether an archive's first member is a symbol index."""
    data = open(path, "rb").read()
    return data[8:10] == b"/ " or data[8:17] == b"__.SYMDEF"


def symbols_object():
    """Global main at 0 in .text, local tmp at 0x10 in .data, undefined puts."""
    e = Elf()
    e.add_section(".text", flags=SHF_ALLOC | SHF_EXECINSTR, align=4, data=b"\0" * 8)
    e.add_section(".data", flags=SHF_ALLOC | SHF_WRITE, align=4, data=b"\0" * 0x20)
    e.add_symbol("tmp", value=0x10, bind=0, type=0, section=".data")
    e.add_symbol("main", bind=1, type=0, section=".text")
    e.add_symbol("puts", bind=1, type=0, shndx=0)
    return e.build()
