"""Small Nios II objects for peekel's end-to-end tables, packed by hand."""
import struct

from elfbuild import Elf

NOP, RET = 0x0001883A, 0xF800283A
R_NIOS2_CALL26, R_NIOS2_HIADJ16 = 4, 11


def words(*ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def t_o():
    """.text (nop, ret), .sdata, global function foo."""
    e = Elf()
    text = e.add_section(".text", type=1, flags=6, align=4, data=words(NOP, RET))
    e.add_section(".sdata", type=1, flags=0x10000003, align=4, data=b"\1\2\3\4")
    e.add_symbol("foo", value=0, size=8, bind=1, type=2, section=text)
    return e.build()


def c_o(types=(R_NIOS2_CALL26, R_NIOS2_HIADJ16)):
    """A call and a movhi, relocated against the undefined bar."""
    e = Elf()
    text = e.add_section(".text", type=1, flags=6, align=4, data=words(0, 0x00800034, RET))
    e.add_symbol("foo", value=0, size=12, bind=1, type=2, section=text)
    bar = e.add_symbol("bar", bind=1)
    e.add_rela(".text", offset=0, sym=bar, type=types[0], addend=0)
    e.add_rela(".text", offset=4, sym=bar, type=types[1], addend=4)
    return e.build()


def code(data, name="foo"):
    """One .text section holding data, with a function symbol at 0."""
    e = Elf()
    text = e.add_section(".text", type=1, flags=6, align=4, data=data)
    e.add_symbol(name, value=0, size=len(data), bind=1, type=2, section=text)
    return e.build()


def empty_rela():
    """.data whose .rela.data holds no entries."""
    e = Elf()
    data = e.add_section(".data", type=1, flags=3, align=4, data=b"ABC\0\1", addr=0x10)
    e.add_symbol("x", section=data)
    e.add_section(".rela.data", type=4, align=4, link=".symtab", info=".data", entsize=12)
    return e.build()


def d_o():
    """.data = 41 42 43 00 01 at 0x10."""
    e = Elf()
    e.add_section(".data", type=1, flags=3, align=4, data=b"ABC\0\1", addr=0x10)
    return e.build()


def stab(strx, type_, desc, value):
    return struct.pack("<IBBHI", strx, type_, 0, desc, value)


def stabs(with_strings=True):
    e = Elf()
    e.add_section(".stab", type=1, align=4, data=stab(1, 0, 1, 5) + stab(1, 0x64, 0, 0))
    if with_strings:
        e.add_section(".stabstr", type=3, data=b"\0t.s\0")
    return e.build()


def exec_file():
    """ET_EXEC with a PT_LOAD and a PT_GNU_STACK header."""
    e = Elf(type=2)
    e.add_section(".text", type=1, flags=6, addr=0x1000, align=4, data=b"\0" * 16, offset=0x74)
    e.add_phdr(1, flags=0x80000005, offset=0x74, vaddr=0x1000, paddr=0x1000, filesz=0x10,
               memsz=0x20, align=4)
    e.add_phdr(0x6474E551, flags=6, offset=0, vaddr=0, paddr=0, filesz=0, memsz=0, align=16)
    return e.build()


def crafted():
    """Malformed objects: (name, bytes)."""
    out = []
    e = Elf()
    text = e.add_section(".text", type=1, flags=6, align=4, data=words(NOP, RET, 0, 0))
    e.add_symbol("foo", size=16, bind=1, type=2, section=text)
    e.add_rela(".text", offset=0, sym=1, type=R_NIOS2_CALL26)
    good = e.build()
    out.append(("truncated header", good[:40]))
    out.append(("truncated sections", good[: len(good) // 2]))
    for name, patch in [
        ("section header table past the end", {"e_shoff": 0x7FFFFFF0}),
        ("string table index out of range", {"e_shstrndx": 0x7F}),
        ("huge section count", {"e_shnum": 0xFFFF}),
    ]:
        e = Elf()
        text = e.add_section(".text", type=1, flags=6, align=4, data=words(NOP, RET))
        e.add_symbol("foo", size=8, bind=1, type=2, section=text)
        e.header = patch
        out.append((name, e.build()))
    for name, fields in [
        ("section contents past the end", {"sh_offset": 0x7FFFFF00, "sh_size": 0x1000}),
        ("section size past the end", {"sh_size": 0xFFFFFF00}),
    ]:
        e = Elf()
        e.add_section(".text", type=1, flags=6, align=4, data=words(NOP, RET))
        e.shdr_patch(1, **fields)
        out.append((name, e.build()))
    e = Elf()
    text = e.add_section(".text", type=1, flags=6, align=4, data=words(NOP))
    e.add_symbol("foo", size=4, bind=1, type=2, section=text)
    e.add_rela(".text", offset=0, sym=1, type=R_NIOS2_CALL26)
    e.build()
    rela = [i for i, s in enumerate(e.sections) if s.name == ".rela.text"][0]
    for name, fields in [("relocation entry size 0", {"sh_entsize": 0}),
                         ("relocation entry size 16", {"sh_entsize": 16}),
                         ("relocations beyond the section", {"sh_size": 0x7FFFFFF0})]:
        e2 = Elf()
        t2 = e2.add_section(".text", type=1, flags=6, align=4, data=words(NOP))
        e2.add_symbol("foo", size=4, bind=1, type=2, section=t2)
        e2.add_rela(".text", offset=0, sym=1, type=R_NIOS2_CALL26)
        e2.shdr_patch(rela, **fields)
        out.append((name, e2.build()))
    e = Elf()
    e.add_section(".stab", type=1, align=4, data=stab(0x7FFFFFF0, 0x64, 0, 0) + b"\1\2\3")
    e.add_section(".stabstr", type=3, data=b"\0abc")
    out.append(("stabs with a ragged tail and strings without a NUL", e.build()))
    return out
