"""ELF fixtures for the ELF reader tests, packed by hand with elfbuild.

    python3 elf_fixtures.py NAME OUT    writes fixture NAME to OUT
    python3 elf_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
    python3 elf_fixtures.py --list      lists the names
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, StrTab, rel, verdef, verneed  # noqa: E402

SHT_PROGBITS, SHT_SYMTAB, SHT_STRTAB, SHT_RELA, SHT_DYNAMIC = 1, 2, 3, 4, 6
SHT_NOBITS, SHT_GROUP, SHT_SYMTAB_SHNDX = 8, 17, 18
SHT_VERDEF, SHT_VERNEED = 0x6FFFFFFD, 0x6FFFFFFE
AX, WA = 6, 3
R_CALL26, R_HIADJ16 = 4, 11


def t_o(**kw):
    """The basic relocatable object of the tests."""
    e = Elf(flags=0x11, **kw)
    e.add_section(".text", flags=AX, align=4, data=bytes.fromhex("3400800034008000"))
    e.add_section(".data", flags=WA, align=4, data=b"\1\2\3\4\5\6\7\x08")
    e.add_section(".sdata", flags=0x10000003, align=4, data=b"\0" * 4)
    e.add_section(".rela.data", type=SHT_RELA, link=".symtab", info=0, entsize=12, align=4,
                  data=rel([(0, (3 << 8) | 12, 0)]))
    e.add_symbol("t.s", bind=0, type=4, shndx=0xFFF1)
    data_sym = e.add_symbol("", bind=0, type=3, section=".data")
    e.add_symbol("foo", size=8, bind=1, type=2, section=".text")
    e.add_symbol("c", value=4, size=24, bind=1, type=1, shndx=0xFFF2)
    bar = e.add_symbol("bar", bind=1, type=0)
    e.add_rela(".text", 0, sym=bar, type=R_CALL26)
    e.add_rela(".text", 4, sym=data_sym, type=R_HIADJ16, addend=4)
    e.add_rela(".text", 4, sym=6, type=R_HIADJ16)  # one past the last symbol
    e.add_rela(".text", 0, sym=3, type=30)  # no such kind
    return e


def fx_t_o():
    return t_o().build()


def fx_count_index():
    """A relocation whose symbol index equals the symbol count."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * 8)
    e.add_symbol("a", bind=1, section=".text")
    e.add_symbol("b", bind=1, section=".text", value=4)
    e.add_rela(".text", 0, sym=2, type=R_CALL26)
    return e.build()


def simple(machine=113, endian="<", type=1):
    e = Elf(machine=machine, endian=endian, type=type)
    e.add_section(".text", flags=AX, align=4, data=b"\0" * 4)
    return e.build()


def fx_big_rel():
    e = Elf(machine=2, endian=">")
    e.add_section(".text", flags=AX, addr=0, align=4, data=b"\0" * 8)
    e.add_symbol("a", value=4, bind=1, type=2, section=".text")
    e.add_rela(".text", 4, sym=1, type=7, rel=True)
    return e.build()


def fx_big_m2():
    return simple(machine=2, endian=">")


def fx_little_m3():
    return simple(machine=3)


def fx_little_m0():
    return simple(machine=0)


def fx_no_shoff():
    e = Elf()
    e.no_section_headers()
    return e.build()


def fx_shoff_past_end():
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    data = bytearray(e.build())
    struct.pack_into("<I", data, 32, len(data) + 0x1000)
    return bytes(data)


def fx_shnum_in_header0():
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    e.add_section(".data", flags=WA, data=b"\0" * 4)
    data = bytearray(e.build())
    shoff, shnum = struct.unpack_from("<I", data, 32)[0], struct.unpack_from("<H", data, 48)[0]
    struct.pack_into("<H", data, 48, 0)
    struct.pack_into("<I", data, shoff + 20, shnum)
    return bytes(data)


def fx_many_sections():
    e = Elf()
    e.add_shstrtab()  # index 1: file slots past 0xfeff have other numbers here
    for i in range(2, 65300):
        e.add_section("s%d" % i, type=SHT_NOBITS, flags=WA, size=4)
    return e.build()


def fx_exec():
    e = Elf(type=2, entry=0x1000)
    e.add_section(".text", flags=AX, addr=0x1000, align=4, data=b"\0" * 16)
    e.add_symbol("f", value=0x1010, bind=1, type=2, section=".text")
    e.add_rela(".text", 0x1008, sym=1, type=R_CALL26)
    return e.build()


def fx_phdrs():
    e = Elf(type=2, entry=0x1000)
    e.add_section(".text", flags=AX, addr=0x1000, align=4, data=b"\0" * 16)
    e.add_phdr(1, flags=0x80000005, offset=0x74, vaddr=0x1000, paddr=0x1000, filesz=0x10,
               memsz=0x20, align=4)
    e.add_phdr(0x6474E551, flags=6, offset=0, vaddr=0, paddr=0, filesz=0, memsz=0, align=16)
    return e.build()


def versions(defs=None, next_override=None):
    e = Elf(type=3)
    strs = StrTab()
    libt, libu, v1 = strs.add("libt"), strs.add("libu"), strs.add("V1")
    e.add_section(".dynstr", type=SHT_STRTAB, flags=2, data=bytes(strs.data))
    defs = defs if defs is not None else [(1, 1, 1, 0x12345678, [libt])]
    vd = bytearray(verdef(defs))
    if next_override is not None:
        struct.pack_into("<I", vd, 16, next_override)
    e.add_section(".gnu.version_d", type=SHT_VERDEF, flags=2, link=".dynstr", info=len(defs),
                  align=4,
                  data=bytes(vd))
    e.add_section(".gnu.version_r", type=SHT_VERNEED, flags=2, link=".dynstr", info=1, align=4,
                  data=verneed([(1, libu, [(0x1234, 0, 2, v1)])]))
    return e.build()


def fx_versions():
    return versions()


def fx_verdef_ndx0():
    return versions(defs=[(1, 1, 0, 0x12345678, [1])])


def fx_verdef_next_past():
    # Two records, the second said to lie far past the section.
    return versions(defs=[(1, 1, 1, 0x1, [1]), (1, 0, 2, 0x2, [1])], next_override=0x10000)


def fx_strtab_no_nul():
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    e.add_symbol("abcdef", bind=1, section=".text")
    data = bytearray(e.build())
    # .strtab is section 3: its last name loses its final character and NUL.
    shoff = struct.unpack_from("<I", data, 32)[0]
    hdr = shoff + 3 * 40
    size = struct.unpack_from("<I", data, hdr + 20)[0]
    struct.pack_into("<I", data, hdr + 20, size - 2)
    return bytes(data)


def with_text_rela(patch=None, **kw):
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * 8)
    e.add_symbol("a", bind=1, section=".text")
    e.add_rela(".text", 0, sym=1, type=R_CALL26)
    if patch:
        e.shdr_patch(4, **patch)  # .rela.text: null, .text, .symtab, .strtab, .rela.text
    return e.build()


def fx_three_relas():
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=b"\0" * 8)
    e.add_symbol("a", bind=1, section=".text")
    for name in (".rela.a", ".rela.b", ".rela.c"):
        e.add_section(name, type=SHT_RELA, link=".symtab", info=".text", entsize=12, align=4,
                      data=rel([(0, (1 << 8) | 4, 0), (4, (1 << 8) | 4, 0)]))
    return e.build()


def fx_rela_info_out_of_range():
    return with_text_rela({"sh_info": 999})


def fx_rela_info_reserved():
    return with_text_rela({"sh_info": 0xFF10})


def fx_rela_entsize0():
    return with_text_rela({"sh_entsize": 0})


def fx_rela_entsize16():
    return with_text_rela({"sh_entsize": 16})


def fx_symtab_size_past_end():
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    e.add_symbol("a", bind=1, section=".text")
    e.shdr_patch(2, sh_size=0x7FFFFFF0)
    return e.build()


def fx_sym_xindex_no_table():
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    e.add_symbol("a", bind=1, shndx=0xFFFF)
    return e.build()


def fx_extended_numbering():
    """Small, with the escapes of a huge file: the counts in section 0 and the
    symbol's section in .symtab_shndx."""
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    e.add_section(".symtab_shndx", type=SHT_SYMTAB_SHNDX, link=".symtab", entsize=4,
                  data=struct.pack("<2I", 0, 1))
    e.add_symbol("a", bind=1, shndx=0xFFFF)
    e.escape_counts()
    return e.build()


def fx_shndx_link_out_of_range():
    e = Elf()
    e.add_section(".text", flags=AX, data=b"\0" * 4)
    e.add_section(".symtab_shndx", type=SHT_SYMTAB_SHNDX, link=999, entsize=4, data=b"\0" * 8)
    e.add_symbol("a", bind=1, section=".text")
    return e.build()


def fx_dynamic_link_out_of_range():
    e = Elf()
    e.add_section(".dynamic", type=SHT_DYNAMIC, flags=WA, link=999, entsize=8, data=b"\0" * 8)
    return e.build()


def group(link=".symtab", member_flags=0x200):
    e = Elf()
    e.add_section(".group", type=SHT_GROUP, link=link, info=1, entsize=4, align=4,
                  data=struct.pack("<II", 1, 2))
    e.add_section(".text.f", flags=AX | member_flags, align=4, data=b"\0" * 4)
    e.add_symbol("f", bind=1, type=2, section=".text.f")
    return e.build()


def fx_group():
    return group()


def fx_group_overlap():
    # 2000 group sections all over the same 4 KB: far more members than sections.
    e = Elf()
    e.add_section(".text.f", flags=AX | 0x200, align=4, data=b"\0" * 4)
    e.add_symbol("f", bind=1, type=2, section=".text.f")
    for i in range(2000):
        e.add_section(".group", type=SHT_GROUP, link=".symtab", info=1, entsize=4,
                      offset=0, size=4096)
    return e.build()


def fx_group_link_out_of_range():
    return group(link=999)


def fx_shstrndx_out_of_range():
    data = bytearray(simple())
    struct.pack_into("<H", data, 50, 500)
    return bytes(data)


def fx_shnum_huge():
    # 200 bytes: header, then section header 0 saying 0xffffffff sections.
    data = bytearray(200)
    data[0:16] = b"\x7fELF\x01\x01\x01\xff" + b"\0" * 8
    struct.pack_into("<HHIIIIIHHHHHH", data, 16, 1, 113, 1, 0, 0, 52, 0, 52, 0, 0, 40, 0, 0)
    struct.pack_into("<IIIIIIIIII", data, 52, 0, 0, 0, 0, 0, 0xFFFFFFFF, 0, 0, 0, 0)
    return bytes(data)


def fx_dynamic():
    e = Elf(type=3)
    strs = StrTab()
    libc, soname = strs.add("libc.so.0"), strs.add("libt.so")
    e.add_section(".dynstr", type=SHT_STRTAB, flags=2, data=bytes(strs.data))
    entries = [(1, libc), (14, soname), (12, 0x400), (0x70000001, 5), (0, 0), (1, 99)]
    data = b"".join(struct.pack("<II", t, v) for t, v in entries)
    e.add_section(".dynamic", type=SHT_DYNAMIC, flags=WA, link=".dynstr", entsize=8, align=4,
                  data=data)
    return e.build()


def fx_dynamic_relocs_relocated():
    # A dynamic relocation table that is itself the target of ordinary
    # relocations: three records read for it, but room for one entry.
    e = Elf(type=3)
    e.add_symbol("d", dynamic=True)
    e.add_section(".rela.dyn", type=SHT_RELA, flags=2, link=".dynsym", entsize=12,
                  data=struct.pack("<III", 0, 0, 0))
    for off in (0, 4, 8):
        e.add_rela(".rela.dyn", off, sym=0, type=1)
    return e.build()


def fx_linkonce():
    e = Elf()
    e.add_section(".text.g", flags=AX | 0x200, data=b"\0" * 4)  # SHF_GROUP, no group
    e.add_section(".gnu.linkonce.t.f", flags=AX, data=b"\0" * 4)
    e.add_section(".gnu.linkonce.wi.x", data=b"\0" * 4)
    e.add_section(".debug_info", data=b"\0" * 4)
    e.add_rela(".debug_info", 0, sym=0, type=12)
    e.add_section(".rela.keep", type=SHT_RELA, link=".symtab", info=".debug_info", entsize=12,
                  data=b"")
    return e.build()


def fx_segments():
    e = Elf(type=2, entry=0x1000)
    e.add_section(".y", flags=AX, addr=0x1000, data=b"\1" * 16)
    e.add_section(".x", flags=AX, addr=0x1010, data=b"\2" * 8)
    e.add_phdr(1, flags=5, vaddr=0x1000, paddr=0x1000, memsz=0x20, align=4,
               sections=[".y", ".x"])
    return e.build()


def fx_strtab_chain():
    # 20000 string tables, each linked to the one before it.
    e = Elf()
    e.add_shstrtab()
    for i in range(2, 20002):
        e.add_section("t%d" % i, type=SHT_STRTAB, link=i - 1 if i > 2 else 0, data=b"\0")
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    if len(argv) == 2 and argv[1] == "--list":
        print("\n".join(sorted(FIXTURES)))
        return 0
    if len(argv) == 3 and argv[1] == "--all":
        for name, fn in FIXTURES.items():
            with open(os.path.join(argv[2], name + ".o"), "wb") as f:
                f.write(fn())
        return 0
    if len(argv) != 3 or argv[1] not in FIXTURES:
        sys.stderr.write("usage: elf_fixtures.py NAME OUT | --list\n")
        return 2
    with open(argv[2], "wb") as f:
        f.write(FIXTURES[argv[1]]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
