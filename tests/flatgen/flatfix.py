"""Linked Nios II executables for the flat tools' tests, written byte by byte
with elfbuild.py: sections at their addresses with the fields resolved as the
linker resolves them, the symbol table, and the SHT_RELA sections that
`vork -q` keeps (r_offset holds the address; relocations against local
symbols refer to the section symbol plus an addend).

    python3 flatfix.py --all DIR     writes every fixture as DIR/<name>.elf
    python3 flatfix.py --bench N OUT an executable with N relocations

Instruction words are put together here from the Nios II formats; the
comments show the source each program stands for.
"""

import struct
import sys

from elfbuild import Elf, SHT_NOBITS, SHT_PROGBITS

# Nios II instruction formats.
def itype(op, a=0, b=0, imm=0):
    return (a << 27) | (b << 22) | ((imm & 0xffff) << 6) | op


def jtype(op, target):
    return ((target >> 2) & 0x3ffffff) << 6 | op


NOP = 0x0001883a          # add r0, r0, r0
RET = 0xf800283a          # ret
OP_CALL, OP_ADDI, OP_BR, OP_LDW, OP_ORI, OP_MOVHI = 0x00, 0x04, 0x06, 0x17, 0x14, 0x34
R_AT, R_GP = 1, 26


def br(pc, target):
    return itype(OP_BR, imm=target - (pc + 4))


def call(target):
    return jtype(OP_CALL, target)


def movhi(reg, imm):
    return itype(OP_MOVHI, 0, reg, imm)


def addi(dst, src, imm):
    return itype(OP_ADDI, src, dst, imm)


def hiadj(value):
    return ((value >> 16) + ((value >> 15) & 1)) & 0xffff


def words(*ws):
    return struct.pack("<%dI" % len(ws), *[w & 0xffffffff for w in ws])


# Relocation types.
R_PCREL16, R_CALL26, R_HI16, R_LO16, R_HIADJ16, R_32, R_16, R_GPREL, R_UJMP, R_ALIGN = (
    3, 4, 9, 10, 11, 12, 13, 15, 18, 21)

CODE, DATA, BSS = "code", "data", "bss"


def executable(sections, symbols=(), relocs=(), entry=0, keep_relocs=True):
    """sections: (name, address, kind, bytes or bss size); symbols: (name,
    section name or None for absolute, address, global?); relocs: (section,
    address, symbol or section name, type, addend).  Returns the Elf."""
    e = Elf(type=2, entry=entry)
    for name, addr, kind, content in sections:
        if kind == BSS:
            e.add_section(name, type=SHT_NOBITS, flags=3, addr=addr, align=4, size=content)
        else:
            e.add_section(name, type=SHT_PROGBITS, flags=6 if kind == CODE else 3, addr=addr,
                          align=4, data=content)
    index = {}
    for name, addr, kind, content in sections:
        index[name] = e.add_symbol("", type=3, section=name)
    ordered = [s for s in symbols if not s[3]] + [s for s in symbols if s[3]]
    for name, sec, addr, is_global in ordered:
        index[name] = e.add_symbol(name, value=addr, bind=1 if is_global else 0,
                                   section=sec, shndx=0xfff1 if sec is None else None)
    if keep_relocs:
        for sec, addr, sym, type_, addend in relocs:
            e.add_rela(sec, offset=addr, sym=index[sym], type=type_, addend=addend)
    return e


def p_program(zero_fields=False, keep_relocs=True):
    """crt.s + main.s of the acceptance test, as linked by the built-in script:
        .section .init,"ax"            .global main / .global v / .text
        _start: br go                  main: movhi r4, %hiadj(v+0x8000)
        .text                                addi  r4, r4, %lo(v+0x8000)
        nop                                  ldw   r5, %gprel(s)(gp)
        go: call main                        ret
            ret                        .data  v: .long 1 / .long main
                                       .sdata s: .long 2;  .bss .space 16
    .init 0x0, .text 0x4 (crt's 12 bytes, then main at 0x10), .data 0x20,
    .sdata 0x28, .bss 0x2c; _gp = ALIGN(16) + 0x7ff0 = 0x8020.
    zero_fields leaves every relocated field zero (flatgen must rebuild it)."""
    v, main, go, s, gp = 0x20, 0x10, 0x8, 0x28, 0x8020
    z = (lambda value: 0) if zero_fields else (lambda value: value)
    init = words(itype(OP_BR, imm=z(go - 4)))
    text = words(NOP, jtype(OP_CALL, z(main)), RET,
                 movhi(4, z(hiadj(v + 0x8000))), addi(4, 4, z(v + 0x8000)),
                 itype(OP_LDW, R_GP, 5, z(s - gp)), RET)
    data = words(1, z(main))
    return executable(
        [(".init", 0x0, CODE, init), (".text", 0x4, CODE, text), (".data", 0x20, DATA, data),
         (".sdata", 0x28, DATA, words(2)), (".bss", 0x2c, BSS, 16)],
        [("go", ".text", go, False), ("s", ".sdata", s, False), ("_start", ".init", 0, True),
         ("main", ".text", main, True), ("v", ".data", v, True), ("_gp", ".sdata", gp, True)],
        [(".init", 0x0, ".text", R_PCREL16, 4),
         (".text", 0x8, "main", R_CALL26, 0),
         (".text", 0x10, "v", R_HIADJ16, 0x8000),
         (".text", 0x14, "v", R_LO16, 0x8000),
         (".text", 0x18, ".sdata", R_GPREL, 0),
         (".data", 0x24, "main", R_32, 0)],
        keep_relocs=keep_relocs)


def plain_program():
    """plain.s linked with SECTIONS { .text 0x1000 : ... .data : ... .bss : ... }:
        _start: movia r4, v / call f / f: ret;  .data v: .long f;  .bss .space 8"""
    v, f = 0x1010, 0x100c
    text = words(movhi(4, hiadj(v)), addi(4, 4, v), call(f), RET)
    return executable(
        [(".text", 0x1000, CODE, text), (".data", 0x1010, DATA, words(f)),
         (".bss", 0x1014, BSS, 8)],
        [("f", ".text", f, False), ("_start", ".text", 0x1000, True), ("v", ".data", v, True)],
        [(".text", 0x1000, "v", R_HIADJ16, 0), (".text", 0x1004, "v", R_LO16, 0),
         (".text", 0x1008, ".text", R_CALL26, 0xc), (".data", 0x1010, ".text", R_32, 0xc)],
        entry=0x1000)


def small(text, relocs, data=b"", symbols=()):
    """.text at 0 with the given words, .data after it (empty in kymat's
    objects, but present), an empty .bss."""
    end = len(text)
    return executable(
        [(".text", 0, CODE, text), (".data", end, DATA, data), (".bss", end + len(data), BSS, 0)],
        [("_start", ".text", 0, True)] + list(symbols), relocs)


def ujmp_program():
    """_start: br L / L: nop / .set relaxall -> movhi at / ori at / jmp at."""
    text = words(movhi(R_AT, 0), itype(OP_ORI, R_AT, R_AT, 0xc), 0x0800683a, NOP)
    return small(text, [(".text", 0, ".text", R_UJMP, 0xc)])


def short_program():
    """_start: nop;  .data  .global v  v: .short v"""
    return small(words(NOP), [(".data", 4, "v", R_16, 0)], data=struct.pack("<HH", 4, 0),
                 symbols=[("v", ".data", 4, True)])


def hilo_apart_program():
    """movhi r4, %hiadj(v) / nop / addi r4, r4, %lo(v);  .data v: .long 0"""
    text = words(movhi(4, 0), NOP, addi(4, 4, 0xc))
    return small(text, [(".text", 0, "v", R_HIADJ16, 0), (".text", 8, "v", R_LO16, 0)],
                 data=words(0), symbols=[("v", ".data", 0xc, True)])


def hi_last_program():
    """nop / movhi r4, %hi(v): the last relocation of .text;  .data v: .long 0"""
    return small(words(NOP, movhi(4, 0)), [(".text", 4, "v", R_HI16, 0)], data=words(0),
                 symbols=[("v", ".data", 8, True)])


def gp_only_program():
    """Only position-independent fields: a branch and a gp-relative load."""
    text = words(br(0, 8), NOP, itype(OP_LDW, R_GP, 5, 0x10 - 0x8010))
    return executable(
        [(".text", 0, CODE, text), (".data", 0xc, DATA, words(0)), (".sdata", 0x10, DATA, words(7))],
        [("_start", ".text", 0, True), ("_gp", None, 0x8010, True)],
        [(".text", 0, ".text", R_PCREL16, 8), (".text", 8, ".sdata", R_GPREL, 0)])


def empty_data_program():
    """_start: nop / call _start, with the empty .data and .bss kymat's
    objects carry."""
    return small(words(NOP, call(0)), [(".text", 4, "_start", R_CALL26, 0)])


def got_program():
    """A global offset table of two words and its end marker at the start of
    the data; the relocation's offset moves past the table in GOT mode."""
    return small(words(NOP), [(".data", 0x8, "_start", R_32, 0)],
                 data=words(0, 0, 0xffffffff, 0, 0))


def relocatable_p():
    """An object file (not linked) with a relocation."""
    e = Elf()
    e.add_section(".text", flags=6, align=4, data=words(NOP, call(0)))
    e.add_section(".data", flags=3, align=4, data=words(0))
    sym = e.add_symbol("main", bind=1, type=2, section=".text")
    e.add_rela(".text", offset=4, sym=sym, type=R_CALL26)
    return e


# Crafted inputs that no linker writes.

def offset_past_end():
    return small(words(NOP, NOP), [(".text", 8, "_start", R_32, 0)], data=words(0))


def at_end(rtype):
    """_start: ret, and a relocation of the type at the end of .text, where
    kymat -relax-all leaves its R_NIOS2_ALIGN."""
    return lambda: small(words(RET), [(".text", 4, "_start", rtype, 0)], data=words(0))


def no_got_marker():
    return small(words(NOP), [(".data", 4, "_start", R_32, 0)], data=words(1, 2, 3))


def reloc_too_high():
    """Text just below 0x10000000 running past it; a word at 0x10000000."""
    return executable(
        [(".text", 0x0ffffff8, CODE, words(NOP, NOP, NOP, NOP)),
         (".data", 0x10000008, DATA, words(0))],
        [("_start", ".text", 0x0ffffff8, True)],
        [(".text", 0x10000000, "_start", R_CALL26, 0)], entry=0x0ffffff8)


def unknown_type():
    return small(words(NOP), [(".text", 0, "_start", 40, 0)], data=words(0))


def bad_symtab():
    """p.elf with its symbol table placed past the end of the file."""
    e = p_program()
    e.build()
    e.shdr_patch(next(i for i, s in enumerate(e.sections) if s.name == ".symtab"),
                 sh_offset=0x100000)
    return e


def data_below_text():
    return executable(
        [(".text", 0x100, CODE, words(NOP)), (".data", 0x80, DATA, words(0))],
        [("_start", ".text", 0x100, True)], [(".data", 0x80, "_start", R_32, 0)])


def text_only():
    return executable([(".text", 0, CODE, words(NOP))], [("_start", ".text", 0, True)],
                      [(".text", 0, "_start", R_32, 0)])


FIXTURES = {
    "p": lambda: p_program(),
    "p_zeroed": lambda: p_program(zero_fields=True),
    "p_norel": lambda: p_program(keep_relocs=False),
    "plain": plain_program,
    "ujmp": ujmp_program,
    "short": short_program,
    "hilo_apart": hilo_apart_program,
    "hi_last": hi_last_program,
    "gp_only": gp_only_program,
    "got": got_program,
    "empty_data": empty_data_program,
    "offset_past_end": offset_past_end,
    "no_got_marker": no_got_marker,
    "align_end": at_end(R_ALIGN),
    "lo_end": at_end(R_LO16),
    "gprel_end": at_end(R_GPREL),
    "call_end": at_end(R_CALL26),
    "reloc_too_high": reloc_too_high,
    "unknown_type": unknown_type,
    "data_below_text": data_below_text,
    "bad_symtab": bad_symtab,
    "text_only": text_only,
}


def write(name, path):
    FIXTURES[name]().write(path)


def bench_program(n):
    """n relocations over about 42 bytes of program each: half of them in the
    text (a call, then a movhi/addi pair, in turn), half as 32-bit words at
    the start of the data, whose zero rest makes up the size (relocated
    fields must stay below 0x10000000).  Built with array slices: a Python
    loop per relocation would cost more than flatgen's whole run."""
    from array import array
    units = (n // 2) // 3
    data_count = n - 3 * units
    unit = words(call(0), movhi(4, 0), addi(4, 4, 0x40))
    text = unit * units
    data_at = len(text)
    data = bytes(max(42 * n - len(text), 4 * data_count))
    e = executable([(".text", 0, CODE, text), (".data", data_at, DATA, data),
                    (".bss", data_at + len(data), BSS, 64)],
                   [("_start", ".text", 0, True)])
    start = 4  # three section symbols, then _start

    def table(columns, count):
        out = array("I", bytes(4 * len(columns) * count))
        for i, column in enumerate(columns):
            out[i::len(columns)] = column if isinstance(column, array) else array("I", [column]) * count
        if sys.byteorder != "little":
            out.byteswap()
        return out.tobytes()

    text_rel = table([array("I", range(0, 12 * units, 12)), start << 8 | R_CALL26, 0,
                      array("I", range(4, 12 * units, 12)), start << 8 | R_HIADJ16, 0x40,
                      array("I", range(8, 12 * units, 12)), start << 8 | R_LO16, 0x40], units)
    data_rel = table([array("I", range(data_at, data_at + 4 * data_count, 4)),
                      start << 8 | R_32, array("I", range(data_count))], data_count)
    e.add_section(".rela.text", type=4, link=".symtab", info=".text", align=4, entsize=12,
                  data=text_rel)
    e.add_section(".rela.data", type=4, link=".symtab", info=".data", align=4, entsize=12,
                  data=data_rel)
    return e


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--all":
        import os
        for key in FIXTURES:
            write(key, os.path.join(sys.argv[2], key + ".elf"))
    elif len(sys.argv) == 4 and sys.argv[1] == "--bench":
        bench_program(int(sys.argv[2])).write(sys.argv[3])
    else:
        sys.exit(__doc__)
