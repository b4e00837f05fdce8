"""ELF files for the imgscope tests, written with the fixture builder.

Each function returns the bytes of one file.  Linked images put their
contents at fixed offsets under one PT_LOAD whose addresses equal the file
offsets, so that dynamic-section addresses are easy to write down.
"""
import struct

import elfbuild
from elfbuild import Elf, StrTab

DT_NULL, DT_NEEDED, DT_PLTRELSZ, DT_HASH, DT_STRTAB, DT_SYMTAB = 0, 1, 2, 4, 5, 6
DT_RELA, DT_RELASZ, DT_JMPREL, DT_PLTREL, DT_FLAGS = 7, 8, 23, 20, 30
DT_VERSYM, DT_VERDEF, DT_VERNEED, DT_FLAGS_1 = 0x6ffffff0, 0x6ffffffc, 0x6ffffffe, 0x6ffffffb


def nios2_relocatable(flags=0):
    """.text, .rodata, symbols foo and .rodata's section symbol, a RELA table."""
    e = Elf(flags=flags)
    text = e.add_section(".text", flags=6, align=4, data=bytes(0x20))
    e.add_section(".rodata", flags=2, align=4, data=bytes(8))
    foo = e.add_symbol("foo", section=text)
    rodata_sym = e.add_symbol("", type=3, section=".rodata")
    e.add_rela(".text", 8, sym=foo, type=4)
    e.add_rela(".text", 12, sym=foo, type=0x17)
    e.add_rela(".text", 16, sym=rodata_sym, type=10, addend=-4)
    e.add_rela(".text", 20, info=0x304)
    return e.build()


def image(cls=32, endian="<", machine=113, type=2, sections=(), dynamic=None, interp=None,
          extra_phdrs=(), dynamic_twice=False, load_size=0x1000):
    """A linked image.  `sections`: (name, type, flags, offset, data, extra dict);
    `dynamic`: entries for a .dynamic section at 0x300 with its PT_DYNAMIC."""
    e = Elf(cls=cls, endian=endian, machine=machine, type=type)
    for name, stype, sflags, off, data, extra in sections:
        e.add_section(name, type=stype, flags=sflags, addr=off, offset=off, data=data, **extra)
    if interp is not None:
        e.add_section(".interp", type=1, flags=2, addr=0x180, offset=0x180, data=interp)
    if dynamic is not None:
        e.add_section(".dynamic", type=6, flags=3, addr=0x300, offset=0x300,
                      data=elfbuild.dyn(dynamic, cls, endian), entsize=8 if cls == 32 else 16,
                      link=".dynstr" if any(s[0] == ".dynstr" for s in sections) else 0)
    if interp is not None:
        e.add_phdr(3, flags=4, sections=[".interp"], align=1)
    e.add_phdr(1, flags=5, offset=0, vaddr=0, filesz=load_size, memsz=load_size, align=0x1000)
    if dynamic is not None:
        e.add_phdr(2, flags=6, sections=[".dynamic"], align=4)
        if dynamic_twice:
            e.add_phdr(2, flags=6, sections=[".dynamic"], align=4)
    for ph in extra_phdrs:
        e.add_phdr(**ph)
    return e


def dynamic_image(cls=32):
    strs = StrTab()
    libc = strs.add("libc.so.0")
    entries = [(DT_NEEDED, libc), (DT_FLAGS, 9), (DT_FLAGS_1, 0x100000)]
    return image(cls=cls, sections=[(".dynstr", 3, 2, 0x200, bytes(strs.data), {})],
                 dynamic=entries).build()


def versioned_image(versym_addr=0x200, versions=(0, 2, 3, 0x8002)):
    """.dynsym with foo (defined, version 2 = V1), bar (undefined, needs V2
    as Vernaux other 3) and baz (defined, hidden version 2), with .hash.
    `versym_addr`: what DT_VERSYM says; `versions`: the .gnu.version entries."""
    strs = StrTab()
    names = {n: strs.add(n) for n in ("foo", "bar", "baz", "libt.so", "V1", "V2", "libc.so.0")}
    dynsym = elfbuild.syms([
        dict(name=0), dict(name=names["foo"], value=0x400, size=4, info=0x12, shndx=7),
        dict(name=names["bar"], info=0x12), dict(name=names["baz"], value=0x404, info=0x11, shndx=7),
    ])
    versym = elfbuild.versym(list(versions))
    verdef = elfbuild.verdef([(1, 1, 1, 0, [names["libt.so"]]), (1, 0, 2, 0, [names["V1"]])])
    verneed = elfbuild.verneed([(1, names["libc.so.0"], [(0, 0, 3, names["V2"])])])
    hashtab = elfbuild.hash_table([1, 0], [0, 2, 3, 0])
    sections = [
        (".dynstr", 3, 2, 0x100, bytes(strs.data), {}),
        (".dynsym", 11, 2, 0x180, dynsym, dict(link=1, info=1, entsize=16, align=4)),
        (".gnu.version", 0x6fffffff, 2, 0x200, versym, dict(link=2, entsize=2, align=2)),
        (".gnu.version_d", 0x6ffffffd, 2, 0x220, verdef, dict(link=1, info=2, align=4)),
        (".gnu.version_r", 0x6ffffffe, 2, 0x280, verneed, dict(link=1, info=1, align=4)),
        (".hash", 5, 2, 0x2c0, hashtab, dict(link=2, entsize=4, align=4)),
        (".text", 1, 6, 0x400, bytes(16), dict(align=4)),
    ]
    entries = [(DT_NEEDED, names["libc.so.0"]), (DT_HASH, 0x2c0), (DT_STRTAB, 0x100),
               (DT_SYMTAB, 0x180), (DT_VERSYM, versym_addr), (DT_VERDEF, 0x220), (DT_VERNEED, 0x280),
               (DT_NULL, 0)]
    return image(type=3, sections=sections, dynamic=entries).build()


def hash_image(buckets, chains, nsyms=4, hash_addr=0x280):
    """A shared object whose only interesting part is its DT_HASH table (at
    `hash_addr` as DT_HASH says)."""
    strs = StrTab()
    syms = [dict(name=0)] + [dict(name=strs.add("s%d" % i), value=i, info=0x12, shndx=0xfff1)
                             for i in range(1, nsyms)]
    sections = [(".dynstr", 3, 2, 0x100, bytes(strs.data), {}),
                (".dynsym", 11, 2, 0x180, elfbuild.syms(syms), dict(link=1, info=1, entsize=16)),
                (".hash", 5, 2, 0x280, elfbuild.hash_table(buckets, chains), dict(link=2, entsize=4))]
    entries = [(DT_HASH, hash_addr), (DT_STRTAB, 0x100), (DT_SYMTAB, 0x180), (DT_NULL, 0)]
    return image(type=3, sections=sections, dynamic=entries).build()


def core_file(notes, cls=32, machine=113, endian="<"):
    e = Elf(cls=cls, endian=endian, machine=machine, type=4)
    e.no_section_headers()
    e.add_phdr(4, data=b"".join(notes))
    return e.build()


def extended_numbering():
    """Small, with the escapes of a huge file: the counts in section 0 and the
    symbol's section (.text) in .symtab_shndx."""
    e = Elf()
    e.add_section(".text", flags=6, data=bytes(4))
    e.add_section(".symtab_shndx", type=18, link=".symtab", entsize=4,
                  data=struct.pack("<2I", 0, 1))
    e.add_symbol("a", bind=1, shndx=0xffff)
    e.escape_counts()
    return e.build()


def all_fixtures():
    """Every fixture of the tests, by name: the fuzz target's seeds."""
    out = {
        "reloc.o": nios2_relocatable(0x12345),
        "xindex.o": extended_numbering(),
        "dyn32": dynamic_image(32),
        "dyn64": dynamic_image(64),
        "versions.so": versioned_image(),
        "hash.so": hash_image([0, 1, 2], [0, 0, 3, 0]),
        "core": core_file([elfbuild.note("CORE", 1, bytes(0x94)), elfbuild.note(b"", 3, b"")]),
    }
    return out
