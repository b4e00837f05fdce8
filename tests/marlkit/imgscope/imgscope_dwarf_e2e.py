"""imgscope end to end: hex dumps and the DWARF displays, on sections
assembled byte by byte with the fixture builder."""
import os
import random
import struct

import elfbuild
from elfbuild import Elf, uleb128 as U, sleb128 as S, with_length
from kite2e import Case, run_table

IMG = "{bin}/imgscope"


def files(**named):
    def setup(d):
        for name, data in named.items():
            with open(os.path.join(d, name.replace("__", ".")), "wb") as fh:
                fh.write(data() if callable(data) else data)
    return setup


def grep(name, args, pattern, stdout, setup=None, stderr="", status=0):
    cmd = "set -o pipefail; %s %s | grep -E -- '%s'" % (IMG, args, pattern)
    return Case(name, ["bash", "-c", cmd], stdout=stdout, stderr=stderr, status=status, setup=setup)


def lines(*ls):
    return "".join(l + "\n" for l in ls)


def obj(sections, cls=32, endian="<", machine=113, build=True, relocs=()):
    """An object with the named sections (name -> bytes or (bytes, dict))."""
    e = Elf(cls=cls, endian=endian, machine=machine)
    for name, data in sections:
        extra = {}
        if isinstance(data, tuple):
            data, extra = data
        e.add_section(name, data=data, **extra)
    for r in relocs:
        e.add_rela(**r)
    return e.build() if build else e


# --- hex dumps -----------------------------------------------------------------

DATA20 = b"0123456789abcdefghij"


def data_object(endian="<"):
    return obj([(".data", (DATA20, dict(flags=3, addr=0x1000))), (".bss", (b"", dict(type=8, flags=3, size=16)))],
               endian=endian)


def many_sections():
    return obj([(".s%d" % i, bytes([i]) * 4) for i in range(1, 18)])


cases = [
    Case("-x: little-endian columns run from the last byte", [IMG, "-x", "1", "t.o"],
         stdout=lines("", "Hex dump of section '.data':",
                      "  0x00001000 66656463 62613938 37363534 33323130 0123456789abcdef",
                      "  0x00001010                            6a696867 ghij"),
         setup=files(t__o=data_object)),
    Case("-x: big-endian columns in file order", [IMG, "-x", "1", "t.o"],
         stdout=lines("", "Hex dump of section '.data':",
                      "  0x00001000 30313233 34353637 38396162 63646566 0123456789abcdef",
                      "  0x00001010 6768696a                            ghij"),
         setup=files(t__o=lambda: data_object(">"))),
    Case("-x: a missing section warns once, after the others", [IMG, "-x", "1", "-x", "99", "-x", "98", "t.o"],
         stdout=lines("", "Hex dump of section '.data':",
                      "  0x00001000 66656463 62613938 37363534 33323130 0123456789abcdef",
                      "  0x00001010                            6a696867 ghij"),
         stderr="imgscope: Warning: Some sections were not dumped because they do not exist!\n",
         setup=files(t__o=data_object)),
    grep("-x 0x10 dumps section 16", "-x 0x10 t.o", "Hex", lines("Hex dump of section '.s16':"),
         files(t__o=many_sections)),
    Case("-x: a NOBITS section has no data", [IMG, "-x", "2", "t.o"],
         stdout=lines("", "Section '.bss' has no data to dump."), setup=files(t__o=data_object)),
]

# A line's address is the section's plus the line's offset: it wraps at 32
# bits in a 32-bit object and not in a 64-bit one.
cases += [
    grep("%s: the line address of a %d-bit object" % (opt, cls), "%s t.o" % opt, "^  0x",
         lines(*("  0x%s %s" % (a, dump) for a, dump in zip(addrs, dumps))),
         files(t__o=lambda cls=cls, name=name: obj([(name, (DATA20 + DATA20[:12], dict(addr=0xfffffff0)))], cls=cls)))
    for opt, name, dumps in [
        ("-x 1", ".data", ["66656463 62613938 37363534 33323130 0123456789abcdef",
                           "62613938 37363534 33323130 6a696867 ghij0123456789ab"]),
        ("-ws", ".debug_str", ["30313233 34353637 38396162 63646566 0123456789abcdef",
                               "6768696a 30313233 34353637 38396162 ghij0123456789ab"])]
    for cls, addrs in [(32, ["fffffff0", "00000000"]), (64, ["fffffff0", "100000000"])]
]


# --- .debug_info and .debug_abbrev ------------------------------------------------

ABBREV_CU = U(1) + U(0x11) + b"\0" + U(0x13) + U(0x0b) + b"\0\0" + b"\0"


def cu(body, version=2, abbrev_offset=0, address_size=4, endian="<"):
    return with_length(struct.pack(endian + "HIB", version, abbrev_offset, address_size) + body, endian)


INFO_CU = cu(U(1) + b"\x01")

INFO_BLOCK = lines(
    "The section .debug_info contains:", "",
    "  Compilation Unit @ 0:",
    "   Length:        9",
    "   Version:       2",
    "   Abbrev Offset: 0",
    "   Pointer Size:  4",
    " <0><b>: Abbrev Number: 1 (DW_TAG_compile_unit)",
    "     DW_AT_language    : 1\t(ANSI C)", "")

# Abbreviation 2: a variable with a ref4 type and a strp name.
ABBREV_VAR = U(2) + U(0x34) + b"\0" + U(0x49) + U(0x13) + U(0x03) + U(0x0e) + b"\0\0" + b"\0"


def two_units():
    first = cu(b"\0" * (0x100 - 11), version=4)
    assert len(first) == 0x100
    second = cu(U(2) + struct.pack("<II", 0x2d, 0) + U(7))
    return obj([(".debug_abbrev", ABBREV_VAR), (".debug_info", first + second)])


def relocated_info(symbol_type):
    e = obj([(".debug_abbrev", b"\0" * 0x40 + ABBREV_CU), (".debug_info", INFO_CU)], build=False)
    if symbol_type == 3:
        sym = e.add_symbol("", type=3, section=".debug_abbrev")
    else:
        sym = e.add_symbol("f", type=symbol_type, bind=1, section=".debug_abbrev")
    e.add_rela(".debug_info", 6, sym=sym, type=1, addend=0x40)
    return e.build()


cases += [
    Case("-wi: a DWARF 2 compilation unit", [IMG, "-wi", "t.o"], stdout=INFO_BLOCK,
         setup=files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU)]))),
    Case("-wa: the abbreviation table", [IMG, "-wa", "t.o"],
         stdout=lines("Contents of the .debug_abbrev section:", "", "  Number TAG",
                      "   1      DW_TAG_compile_unit    [no children]",
                      "    DW_AT_language     DW_FORM_data1", ""),
         setup=files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU)]))),
    Case("-wi: a later version is skipped; ref4 adds the unit offset; strp without .debug_str; a missing abbreviation",
         [IMG, "-wi", "t.o"],
         stdout=lines("The section .debug_info contains:", "",
                      "  Compilation Unit @ 0:", "   Length:        252", "   Version:       4",
                      "   Abbrev Offset: 0", "   Pointer Size:  4",
                      "  Compilation Unit @ 100:", "   Length:        17", "   Version:       2",
                      "   Abbrev Offset: 0", "   Pointer Size:  4",
                      " <0><10b>: Abbrev Number: 2 (DW_TAG_variable)",
                      "     DW_AT_type        : <12d>\t",
                      "     DW_AT_name        : (indirect string, offset: 0x0): <no .debug_str section>\t"),
         stderr="imgscope: Warning: Only version 2 and 3 DWARF debug information is currently supported.\n"
                "imgscope: Warning: Unable to locate entry 7 in the abbreviation table\n",
         setup=files(t__o=two_units)),
    grep("-wi: a unit with an unusable pointer size is skipped", "-wi t.o", "Compilation|Pointer|<0>",
         lines("  Compilation Unit @ 0:", "   Pointer Size:  3", "  Compilation Unit @ d:", "   Pointer Size:  4",
               " <0><18>: Abbrev Number: 1 (DW_TAG_compile_unit)"),
         files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU),
                                 (".debug_info", cu(U(1) + b"\x01", address_size=3) + INFO_CU)])),
         stderr="imgscope: Warning: Pointer size 3 of the unit at offset 0x0 of section .debug_info is not supported\n"),
    grep("-wlo: line programs and location lists of a unit with an unusable pointer size are skipped",
         "-wlo t.o", "Expression|Pointer size|Statements",
         lines("    Offset   Begin    End      Expression", "  (Pointer size:               3)"),
         files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".debug_info", cu(U(1) + b"\x01", address_size=3)),
                                 (".debug_loc", loc_list((0x10, 0x20, b"\x50"))),
                                 (".debug_line", line_unit(b"\x00\x05\x02\x00\x10\x00\x00\x01"))])),
         stderr="imgscope: Warning: Address size 3 of the list at offset 0x0 of section .debug_loc is not supported\n"
                "imgscope: Warning: Address size 3 of the unit at offset 0x0 of section .debug_line is not supported\n"),
    grep("-wi: a section-symbol relocation writes the abbreviation offset", "-wi t.o", "Abbrev Offset|DW_AT",
         lines("   Abbrev Offset: 64", "     DW_AT_language    : 1\t(ANSI C)"),
         files(t__o=lambda: relocated_info(3))),
    grep("-wi: a relocation against a function symbol is skipped", "-wi t.o", "Abbrev Offset",
         lines("   Abbrev Offset: 0"), files(t__o=lambda: relocated_info(2)),
         stderr="imgscope: Warning: Skipping unexpected symbol type 2\n"
                "imgscope: Warning: Unable to locate entry 1 in the abbreviation table\n"),
    # A linked file's words are final: the relocations a link with -q keeps
    # describe them, and writing their addends in would undo the link.
    Case("-wi: a link keeping its relocations shows the addresses of the link without -q",
         ["sh", "-c", "printf '.text\\nnop\\n' > a.s && printf 'nop\\nnop\\n' > b.s"
          " && {bin}/kymat --gdwarf2 -o a.o a.s && {bin}/kymat --gdwarf2 -o b.o b.s"
          " && for q in '' -q; do {bin}/vork $q -e 0x100 -Ttext 0x100 -o p a.o b.o"
          " && %s -wi p | grep -E 'Abbrev Offset|_pc'; done" % IMG],
         stdout=lines("   Abbrev Offset: 0", "     DW_AT_low_pc      : 0x100\t",
                      "     DW_AT_high_pc     : 0x104\t", "   Abbrev Offset: 20",
                      "     DW_AT_low_pc      : 0x104\t", "     DW_AT_high_pc     : 0x10c\t") * 2),
    grep("-wi: .gnu.linkonce.wi sections go through the .debug_info display", "-wi t.o", "Compilation|section",
         lines("The section .gnu.linkonce.wi.foo contains:", "  Compilation Unit @ 0:"),
         files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".gnu.linkonce.wi.foo", INFO_CU)]))),
]


def attrs_object(attrs, values, first_unit=b""):
    """A compilation unit whose one DIE has these (attribute, form) pairs and value bytes, after
    `first_unit`."""
    abbrev = U(1) + U(0x11) + b"\0" + b"".join(U(a) + U(f) for a, f in attrs) + b"\0\0" + b"\0"
    return obj([(".debug_abbrev", abbrev), (".debug_info", first_unit + cu(U(1) + values))])


# Values are 32-bit quantities: a signed LEB128 -1 is 0xffffffff, and a
# reference plus its unit's offset wraps.
cases += [
    grep("-wi: " + name, "-wi t.o", "DW_AT", lines(*expected),
         files(t__o=lambda attrs=attrs, values=values, first=first: attrs_object(attrs, values, first)))
    for name, attrs, values, first, expected in [
        ("sdata -1 is 0xffffffff in the explanations", [(0x09, 0x0d), (0x20, 0x0d), (0x13, 0x0d)], b"\x7f" * 3, b"",
         ["     DW_AT_ordering    : -1\t(undefined)",
          "     DW_AT_inline      : -1\t  (Unknown inline attribute value: ffffffff)",
          "     DW_AT_language    : -1\t(Unknown: ffffffff)"]),
        ("sdata of more than 32 bits keeps the low 32", [(0x13, 0x0d), (0x3e, 0x0d)],
         S(-(1 << 40) + 0x8001) + S(0x80), b"",
         ["     DW_AT_language    : 32769\t(MIPS assembler)", "     DW_AT_encoding    : 128\t(user defined type)"]),
        ("data4 and udata 0xffffffff print as signed 32-bit values", [(0x09, 0x06), (0x09, 0x0f)],
         struct.pack("<I", 0xffffffff) + U(0xffffffff), b"",
         ["     DW_AT_ordering    : -1\t(undefined)", "     DW_AT_ordering    : -1\t(undefined)"]),
        ("a reference plus its unit's offset wraps at 32 bits", [(0x49, 0x13), (0x49, 0x15)],
         struct.pack("<I", 0xfffffff8) + U(0xfffffffa), cu(b""),
         ["     DW_AT_type        : <3>\t", "     DW_AT_type        : <5>\t"]),
    ]
]


# --- requests -----------------------------------------------------------------------

def line_unit(program, opcode_base=13, min_insn=4, line_base=-5, line_range=14, version=2):
    lengths = bytes([0, 1, 1, 1, 1, 0, 0, 0, 1, 0, 0, 1][:max(opcode_base - 1, 0)])
    header = struct.pack("<BBbBB", min_insn, 1, line_base, line_range, opcode_base) + lengths + b"\0" + b"\0"
    body = struct.pack("<HI", version, len(header)) + header + program
    return with_length(body)


LINE_HEAD = lines("  Length:                      %d", "  DWARF Version:               2",
                  "  Prologue Length:             %d", "  Minimum Instruction Length:  4",
                  "  Initial value of 'is_stmt':  1", "  Line Base:                   -5",
                  "  Line Range:                  14", "  Opcode Base:                 13",
                  "  (Pointer size:               4)")

cases += [
    Case("--debug-dump: an unknown word is skipped up to its comma", [IMG, "--debug-dump=line,bogus,info", "t.o"],
         stdout=None, stderr="imgscope: Warning: Unrecognized debug option 'bogus,info'\n",
         setup=files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU)]))),
    grep("--debug-dump=line,bogus,info shows .debug_line and .debug_info only",
         "--debug-dump=line,bogus,info t.o 2>discard.err", "section|Contents",
         lines("The section .debug_info contains:", "Dump of debug contents of section .debug_line:"),
         files(t__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU),
                                 (".debug_line", line_unit(b"\x01")), (".debug_str", b"x\0")]))),
    grep("-wf: .eh_frame but not .eh_frame_hdr", "-wf t.o", "section",
         lines("The section .eh_frame contains:"),
         files(t__o=lambda: obj([(".eh_frame_hdr", b"\1\2\3\4"), (".eh_frame", b"\0\0\0\0")]))),
    Case("-w: unsupported and unknown debugging sections", [IMG, "-w", "t.o"],
         stdout=lines("Displaying the debug contents of section .debug_ranges is not yet supported.",
                      "Unrecognized debug section: .debug_zzz"),
         setup=files(t__o=lambda: obj([(".debug_ranges", b"\0" * 8), (".debug_zzz", b"z")]))),
    grep("-wi a.o b.o: requests made for one file's sections do not carry over", "-wi a.o b.o",
         "File|section", lines("File: a.o", "The section .debug_info contains:", "File: b.o"),
         files(a__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU)]),
               b__o=lambda: obj([(".debug_abbrev", ABBREV_CU), (".plain", INFO_CU)]))),
]


# --- location expressions and .debug_loc -------------------------------------------------

def loc_list(*entries):
    out = b""
    for begin, end, expr in entries:
        out += struct.pack("<IIH", begin, end, len(expr)) + expr
    return out + struct.pack("<II", 0, 0)


def loc_object(nlists=3, units=2):
    lists = [loc_list((0x10, 0x20, b"\x50\x93\x04"), (0x20, 0x30, b"\x91\x7c")),
             loc_list((0, 4, b"\x09\xff\x08\xff"), (4, 8, b"\x05\x12")),
             loc_list((8, 9, b"\x30"))][:nlists]
    return obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU * units), (".debug_loc", b"".join(lists))])


cases += [
    Case("-wo: expressions, and more lists than units", [IMG, "-wo", "t.o"],
         stdout=lines("Contents of the .debug_loc section:", "",
                      "    Offset   Begin    End      Expression",
                      "    00000000 00000010 00000020 (DW_OP_reg0; DW_OP_piece: 4)",
                      "    00000000 00000020 00000030 (DW_OP_fbreg: -4)", "",
                      "    00000021 00000000 00000004 (DW_OP_const1s: -1; DW_OP_const1u: 255)",
                      "    00000021 00000004 00000008 ((Unknown location op))", ""),
         stderr="imgscope: Error: Not enough comp units for .debug_loc section\n",
         setup=files(t__o=loc_object)),
]


# --- .debug_line ----------------------------------------------------------------------------

def line_object(units, info_units=1):
    return obj([(".debug_abbrev", ABBREV_CU), (".debug_info", INFO_CU * info_units),
                (".debug_line", b"".join(units))])


cases += [
    Case("-wl: a special opcode advances address and line", [IMG, "-wl", "t.o"],
         stdout=lines("", "Dump of debug contents of section .debug_line:", "")
         + LINE_HEAD % (29, 19) + lines(
             "", " Opcodes:", "  Opcode 1 has 0 args", "  Opcode 2 has 1 args", "  Opcode 3 has 1 args",
             "  Opcode 4 has 1 args", "  Opcode 5 has 1 args", "  Opcode 6 has 0 args", "  Opcode 7 has 0 args",
             "  Opcode 8 has 0 args", "  Opcode 9 has 1 args", "  Opcode 10 has 0 args", "  Opcode 11 has 0 args",
             "  Opcode 12 has 1 args", "", " The Directory Table is empty.", "", " The File Name Table is empty.",
             "", " Line Number Statements:",
             "  Special opcode 62: advance Address by 16 to 0x10 and Line by 1 to 2",
             "  Extended opcode 1: End of Sequence", "", ""),
         setup=files(t__o=lambda: line_object([line_unit(b"\x4b\x00\x01\x01")]))),
    grep("-wl: with opcode base 10, opcodes 10 to 12 are special", "-wl t.o", "Special",
         lines("  Special opcode 0: advance Address by 0 to 0x0 and Line by -5 to -4",
               "  Special opcode 2: advance Address by 0 to 0x0 and Line by -3 to -7"),
         files(t__o=lambda: line_object([line_unit(b"\x0a\x0c", opcode_base=10)]))),
    grep("-wl: an extended opcode of length 0", "-wl t.o", "Statements|Copy",
         lines(" Line Number Statements:", "  Copy"),
         files(t__o=lambda: line_object([line_unit(b"\x00\x00\x01")])),
         stderr="imgscope: Warning: badly formed extended line op encountered!\n"),
    grep("-wl: more line units than compilation units", "-wl t.o", "^  Length",
         lines("  Length:                      26"),
         files(t__o=lambda: line_object([line_unit(b"\x01"), line_unit(b"\x01")])),
         stderr="imgscope: Error: Not enough comp units for .debug_lines section\n"),
    grep("-wl: each file counts its own compilation units", "-wl a.o b.o", "^File|^  Length",
         lines("File: a.o", "  Length:                      26", "  Length:                      26",
               "File: b.o", "  Length:                      26"),
         files(a__o=lambda: line_object([line_unit(b"\x01"), line_unit(b"\x01")], info_units=2),
               b__o=lambda: line_object([line_unit(b"\x01"), line_unit(b"\x01")], info_units=1)),
         stderr="imgscope: Error: Not enough comp units for .debug_lines section\n"),
    grep("-wl: a unit longer than what is left of the section", "-wl t.o", "^  Length",
         lines("  Length:                      26"),
         files(t__o=lambda: line_object([line_unit(b"\x01"), line_unit(b"\x01")[:-2]], info_units=2)),
         stderr="imgscope: Warning: The line info appears to be corrupt - the section is too small\n"),
]


# --- frames ---------------------------------------------------------------------------------------

def debug_frame(extra_fde=b""):
    cie = with_length(struct.pack("<I", 0xffffffff) + b"\x01" + b"\0" + U(4) + S(-4) + b"\x1f"
                      + b"\x0c" + U(27) + U(0) + b"\x9f" + U(1) + b"\0\0")
    assert len(cie) == 0x14
    fde = with_length(struct.pack("<III", 0, 0x1000, 0x20) + b"\x41\x0e\x10" + extra_fde + b"\0")
    return obj([(".debug_frame", cie + fde)])


def eh_frame():
    cie = with_length(struct.pack("<I", 0) + b"\x01" + b"zR\0" + U(1) + S(-4) + b"\x08" + U(1) + b"\x1b"
                      + b"\0" * 7)
    assert len(cie) == 0x18
    fde = with_length(struct.pack("<IiI", 0x1c, -0x1020, 0x10) + U(0) + b"\0" * 7)
    assert len(cie + fde) == 0x30
    return obj([(".eh_frame", (cie + fde + b"\0\0\0\0", dict(addr=0x2000)))])


cases += [
    Case("-wF: CIE and FDE as a table of rules", [IMG, "-wF", "t.o"],
         stdout=lines("The section .debug_frame contains:", "",
                      '00000000 00000010 ffffffff CIE "" cf=4 df=-4 ra=31',
                      "   LOC   CFA      ra   ",
                      "00000000 r27+0    c-4  ", "",
                      "00000014 00000010 00000000 FDE cie=00000000 pc=00001000..00001020",
                      "   LOC   CFA      ra   ",
                      "00001000 r27+0    c-4  ",
                      "00001004 r27+16   c-4  ", ""),
         setup=files(t__o=debug_frame)),
    grep("-wf: instructions one per line", "-wf t.o", "DW_CFA_(offset|advance|def_cfa_offset)",
         lines("  DW_CFA_offset: r31 at cfa-4", "  DW_CFA_advance_loc: 4 to 00001004", "  DW_CFA_def_cfa_offset: 16"),
         files(t__o=debug_frame)),
    grep("-wf: a pc-relative FDE pointer and a ZERO terminator", "-wf t.o", "FDE|ZERO",
         lines("00000018 00000014 0000001c FDE cie=00000000 pc=00001000..00001010", "00000030 ZERO terminator"),
         files(t__o=eh_frame)),
    grep("-wF: restore_state with nothing remembered", "-wF t.o", "Mismatched",
         lines("Mismatched DW_CFA_restore_state"), files(t__o=lambda: debug_frame(b"\x0b"))),
    grep("-wf: restore_state with nothing remembered is only printed", "-wf t.o", "Mismatched|restore_state",
         lines("  DW_CFA_restore_state"), files(t__o=lambda: debug_frame(b"\x0b"))),
    grep("-wf: an unknown instruction ends its entry", "-wf t.o", "DW_CFA_(def_cfa_offset|nop)",
         lines("  DW_CFA_nop", "  DW_CFA_nop", "  DW_CFA_def_cfa_offset: 16"),
         files(t__o=lambda: debug_frame(b"\x30\x00\x00")),
         stderr="unsupported or unknown DW_CFA_48\n"),
    grep("-wF: remembered states are bounded", "-wF t.o", "FDE",
         lines("00000014 00001398 00000000 FDE cie=00000000 pc=00001000..00001020"),
         files(t__o=lambda: debug_frame(b"\x0a" * 5000)),
         stderr="imgscope: Warning: More than 4096 remembered states in section .debug_frame; later ones are dropped\n"),
    grep("-wF: a register far past any machine's is refused", "-wF t.o", "FDE",
         lines("00000014 00000016 00000000 FDE cie=00000000 pc=00001000..00001020"),
         files(t__o=lambda: debug_frame(b"\x07" + U(1 << 28))),
         stderr="imgscope: Warning: Register 268435456 in the entry at offset 0x14 of section .debug_frame is out of range\n"),
]


def cie_entry(program, cf=1, df=-4, ra=1):
    return with_length(struct.pack("<I", 0xffffffff) + b"\x01\0" + U(cf) + S(df) + bytes([ra]) + program)


def fde_entry(cie_offset, pc, pc_range, program):
    return with_length(struct.pack("<III", cie_offset, pc, pc_range) + program)


# A state remembered in one CIE and restored in the next: columns named since
# keep their rules.
REMEMBER_CIE = cie_entry(b"\x0a\0\0")
RESTORE_CIE = cie_entry(b"\x85\x02\x0b")
RESTORE_FDE = fde_entry(0x10, 0x100, 0x10, b"\xc5\x06\x3f\x0a\x41\x90\x01\x0b")

cases += [
    Case("-wF: restore_state keeps the columns named after the remembered state", [IMG, "-wF", "t.o"],
         stdout=lines("The section .debug_frame contains:", "",
                      '00000000 0000000c ffffffff CIE "" cf=1 df=-4 ra=1',
                      "   LOC   CFA      ",
                      "00000000 r0+0     ", "",
                      '00000010 0000000c ffffffff CIE "" cf=1 df=-4 ra=1',
                      "   LOC   CFA      r5   ",
                      "00000000 r0+0     c-8  ", ""),
         setup=files(t__o=lambda: obj([(".debug_frame", REMEMBER_CIE + RESTORE_CIE)]))),
    grep("-wF: an FDE restores a rule its CIE kept over restore_state", "-wF t.o", "^0000010|r16",
         lines("   LOC   CFA      r5   r16  r63  ",
               "00000100 r0+0     c-8  u    u    ",
               "00000101 r0+0     c-8  u    u    "),
         files(t__o=lambda: obj([(".debug_frame", REMEMBER_CIE + RESTORE_CIE + RESTORE_FDE)]))),
]


# Random call-frame programs over CIEs and FDEs of one section against a model
# of the interpreted table: one stack of remembered states for the section,
# restore_state putting the saved columns back over the current ones.
UNREF, UNDEF, SAME, REGISTER, OFFSET = "unref", "u", "s", "reg", "off"


def frame_program(rng, in_fde):
    """A program as (bytes, steps): a step is (what, register, operand)."""
    code, steps = b"", []
    kinds = ["adv", "adv1", "offset", "offset_ext", "offset_sf", "undef", "same", "register", "remember",
             "restore_state", "restore_state", "def_cfa", "def_cfa_offset", "nop"]
    if in_fde:
        kinds += ["restore", "restore_ext"]
    for _ in range(rng.randint(0, 14)):
        what, reg, n = rng.choice(kinds), rng.randint(0, rng.choice([8, 40])), rng.randint(0, 40)
        code += {
            "adv": bytes([0x40 | (n & 0x3f)]), "adv1": b"\x02" + bytes([n]),
            "offset": bytes([0x80 | reg]) + U(n), "offset_ext": b"\x05" + U(reg) + U(n),
            "offset_sf": b"\x11" + U(reg) + S(n - 20), "undef": b"\x07" + U(reg), "same": b"\x08" + U(reg),
            "register": b"\x09" + U(reg) + U(n), "remember": b"\x0a", "restore_state": b"\x0b",
            "def_cfa": b"\x0c" + U(reg) + U(n), "def_cfa_offset": b"\x0e" + U(n), "nop": b"\0",
            "restore": bytes([0xc0 | reg]), "restore_ext": b"\x06" + U(reg),
        }[what]
        steps.append((what, reg, n))
    return code, steps


NAMING = {"offset", "offset_ext", "offset_sf", "undef", "same", "register", "restore", "restore_ext"}


def model_frames(entries):
    """The -wF text of entries ("cie", cf, df, ra, steps) or ("fde", cie index, pc, range, steps) laid out
    one after another from offset 0."""
    out = ["The section .debug_frame contains:"]
    widest, stack, cies = 0, [], []
    offset = 0
    for e in entries:
        if e[0] == "cie":
            _, cf, df, ra, steps, size = e
            st = dict(cols=[(UNREF, 0)] * widest, pc=0, cfa=(0, 0), cf=cf, df=df, ra=ra)
            out += ["", '%08x %08x ffffffff CIE "" cf=%d df=%d ra=%d' % (offset, size - 4, cf, df, ra)]
            st["cols"] += [(UNREF, 0)] * (ra + 1 - len(st["cols"]))
            cie = None
        else:
            _, which, pc, pc_range, steps, size = e
            cie_offset, cie = cies[which]
            st = dict(cie, cols=list(cie["cols"]), pc=pc)
            st["cols"] += [(UNREF, 0)] * (widest - len(st["cols"]))
            out += ["", "%08x %08x %08x FDE cie=%08x pc=%08x..%08x" % (offset, size - 4, cie_offset, cie_offset,
                                                                       pc, pc + pc_range)]
        cols = st["cols"]
        for what, reg, _ in steps:
            if what in NAMING:
                cols += [(UNREF, 0)] * (reg + 1 - len(cols))
                cols[reg] = (UNDEF, cols[reg][1])
        header = [True]

        def row():
            nonlocal widest
            widest = max(widest, len(cols))
            if header[0]:
                header[0] = False
                out.append("   LOC   CFA      " + "".join(
                    ("ra   " if i == st["ra"] else "r%-4d" % i) for i, c in enumerate(cols) if c[0] != UNREF))
            text = {UNDEF: lambda v: "u", SAME: lambda v: "s", REGISTER: lambda v: "r%d" % v,
                    OFFSET: lambda v: "c%+d" % v}
            out.append("%08x %-8s " % (st["pc"], "r%d%+d" % st["cfa"]) + "".join(
                "%-5s" % text[k](v) for k, v in cols if k != UNREF))
        for what, reg, n in steps:
            if what in ("adv", "adv1"):
                row()
                st["pc"] = (st["pc"] + (n & 0x3f if what == "adv" else n) * st["cf"]) & 0xffffffff
            elif what in ("offset", "offset_ext"):
                cols[reg] = (OFFSET, n * st["df"])
            elif what == "offset_sf":
                cols[reg] = (OFFSET, (n - 20) * st["df"])
            elif what in ("undef", "same"):
                cols[reg] = (UNDEF if what == "undef" else SAME, 0)
            elif what == "register":
                cols[reg] = (REGISTER, n)
            elif what in ("restore", "restore_ext"):
                cols[reg] = cie["cols"][reg] if reg < len(cie["cols"]) else (UNDEF, 0)
            elif what == "remember":
                stack.append(list(cols))
            elif what == "restore_state":
                if stack:
                    saved = stack.pop()
                    cols += [(UNREF, 0)] * (len(saved) - len(cols))
                    cols[:len(saved)] = saved
                else:
                    out.append("Mismatched DW_CFA_restore_state")
            elif what == "def_cfa":
                st["cfa"] = (reg, n)
            elif what == "def_cfa_offset":
                st["cfa"] = (st["cfa"][0], n)
        row()
        if e[0] == "cie":
            cies.append((offset, st))
        offset += size
    return lines(*out, "")


def random_frames(seed):
    rng = random.Random(seed)
    entries, data, cie_count = [], b"", 0
    for _ in range(rng.randint(1, 7)):
        if cie_count and rng.random() < 0.6:
            which = rng.randrange(cie_count)
            code, steps = frame_program(rng, True)
            entry = fde_entry(entries_offset(entries, which), 0x1000 * rng.randint(1, 9), rng.randint(1, 0x100),
                              code)
            entries.append(("fde", which, struct.unpack("<I", entry[8:12])[0], struct.unpack("<I", entry[12:16])[0],
                            steps, len(entry)))
        else:
            cf, df, ra = rng.randint(1, 4), rng.choice([-4, -1, 1, 8]), rng.randint(0, 12)
            code, steps = frame_program(rng, False)
            entry = cie_entry(code, cf, df, ra)
            entries.append(("cie", cf, df, ra, steps, len(entry)))
            cie_count += 1
        data += entry
    return obj([(".debug_frame", data)]), model_frames(entries)


def entries_offset(entries, cie_index):
    """The section offset of the CIE of that index among the entries so far."""
    offset = 0
    for e in entries:
        if e[0] == "cie":
            if cie_index == 0:
                return offset
            cie_index -= 1
        offset += e[-1]
    raise ValueError(cie_index)


for seed in range(60):
    elf_bytes, expected = random_frames(seed)
    cases.append(Case("-wF: random call-frame programs, seed %d" % seed, [IMG, "-wF", "t.o"], stdout=expected,
                      setup=files(t__o=elf_bytes)))


# --- pubnames, aranges, macinfo, str ----------------------------------------------------------------

def pubnames(version):
    body = struct.pack("<HII", version, 0, 0x20) + struct.pack("<I", 0xb) + b"main\0" + struct.pack("<I", 0)
    return with_length(body)


def aranges():
    body = struct.pack("<HIBB", 2, 0, 4, 0) + b"\0" * 4 + struct.pack("<IIII", 0x1000, 32, 0, 0)
    return with_length(body)


cases += [
    Case("-wr: aranges pairs start after the padded header", [IMG, "-wr", "t.o"],
         stdout=lines("The section .debug_aranges contains:", "",
                      "  Length:                   28", "  Version:                  2",
                      "  Offset into .debug_info:  0", "  Pointer Size:             4",
                      "  Segment Size:             0", "", "    Address  Length", "    00001000 32", ""),
         setup=files(t__o=lambda: obj([(".debug_aranges", aranges())]))),
    grep("-wr: an address size of 0", "-wr t.o", "Pointer|Address",
         lines("  Pointer Size:             0", "    Address  Length"),
         files(t__o=lambda: obj([(".debug_aranges", with_length(struct.pack("<HIBB", 2, 0, 0, 0) + b"\0" * 8))])),
         stderr="imgscope: Warning: Address size 0 of the set at offset 0x0 of section .debug_aranges is not supported\n"),
    Case("-wm: macro information", [IMG, "-wm", "t.o"],
         stdout=lines("Contents of the .debug_macinfo section:", "",
                      " DW_MACINFO_start_file - lineno: 0 filenum: 1",
                      " DW_MACINFO_define - lineno : 5 macro : FOO",
                      " DW_MACINFO_end_file"),
         setup=files(t__o=lambda: obj([(".debug_macinfo", bytes([3, 0, 1, 1, 5]) + b"FOO\0" + b"\4")]))),
    Case("-wp: pubnames", [IMG, "-wp", "t.o"],
         stdout=lines("Contents of the .debug_pubnames section:", "",
                      "  Length:                              23", "  Version:                             2",
                      "  Offset into .debug_info section:     0", "  Size of area in .debug_info section: 32",
                      "", "    Offset\tName", "    11    \t\tmain", ""),
         setup=files(t__o=lambda: obj([(".debug_pubnames", pubnames(2))]))),
    Case("-wp: a version 4 set warns once per run", [IMG, "-wp", "a.o", "b.o"],
         stdout=lines("", "File: a.o", "Contents of the .debug_pubnames section:", "", "", "",
                      "File: b.o", "Contents of the .debug_pubnames section:", "", ""),
         stderr="imgscope: Warning: Only DWARF 2 and 3 pubnames are currently supported\n",
         setup=files(a__o=lambda: obj([(".debug_pubnames", pubnames(4))]),
                     b__o=lambda: obj([(".debug_pubnames", pubnames(4))]))),
] + [
    Case("-ws: strings in file order, %s" % ("big-endian" if endian == ">" else "little-endian"),
         [IMG, "-ws", "t.o"],
         stdout=lines("Contents of the .debug_str section:", "",
                      "  0x00000000 61626364 65666768 696a6b6c 6d6e6f70 abcdefghijklmnop",
                      "  0x00000010 7f00                                \x7f."),
         setup=files(t__o=lambda endian=endian: obj([(".debug_str", b"abcdefghijklmnop\x7f\0")], endian=endian)))
    for endian in (">", "<")
] + [
    Case("-ws: an empty .debug_str", [IMG, "-ws", "t.o"],
         stdout=lines("", "Section '.debug_str' has no debugging data."),
         setup=files(t__o=lambda: obj([(".debug_str", b"")]))),
]


# --- IA-64 unwind tables ------------------------------------------------------------------------------

def ia64_object(descriptors, version=1, with_info=True, reloc_offset=None, reloc_sym=None):
    e = Elf(cls=64, machine=50)
    text = e.add_section(".text.foo", flags=6, addr=0x100, data=bytes(0x40))
    table = struct.pack("<QQQ", 0x110, 0x120, 0x2000)
    e.add_section(".IA_64.unwind.text.foo", type=0x70000001, flags=2, addr=0x1000, data=table)
    if with_info:
        header = struct.pack("<Q", (version << 48) | (3 << 32) | 1)
        e.add_section(".IA_64.unwind_info.text.foo", flags=2, addr=0x2000, data=header + descriptors.ljust(8, b"\x81"))
    e.add_section(".IA_64.unwind.text.bar", type=0x70000001, flags=2, data=table)
    e.add_symbol("foo", value=0x100, size=0x40, type=2, bind=1, section=text)
    sec = e.add_symbol("", type=3, section=text)
    if reloc_offset is not None:
        e.add_rela(".IA_64.unwind.text.foo", reloc_offset, sym=sec if reloc_sym is None else reloc_sym,
                   type=95, addend=8)
    return e.build()


cases += [
    Case("-u: no unwind sections on Nios II", [IMG, "-u", "t.o"],
         stdout=lines("", "There are no unwind sections in this file."),
         setup=files(t__o=lambda: obj([(".text", b"\0" * 4)]))),
    grep("-u: an IA-64 table entry with its function, header and descriptors", "-u t.o", "Unwind|<foo|v1|R1|B1|Could",
         "\n".join(["Unwind section '.IA_64.unwind.text.foo' at offset 0x80 contains 1 entries:",
                    "<foo+10>: [0x110-0x120], info at +0x0",
                    "  v1, flags=0x3 ( ehandler uhandler), len=8 bytes",
                    "    R1:prologue(rlen=3)",
                    "    R1:body(rlen=1)",
                    "\tB1:label_state(label=1)",
                    "\tB1:label_state(label=1)",
                    "\tB1:label_state(label=1)",
                    "\tB1:label_state(label=1)",
                    "\tB1:label_state(label=1)",
                    "\tB1:label_state(label=1)",
                    "Could not find unwind info section for '.IA_64.unwind.text.bar'"]) + "\n",
         files(t__o=lambda: ia64_object(b"\x03\x21"))),
    grep("-u: a spill mask over a region of length 5", "-u t.o", "R1:prologue\\(rlen=5|P4",
         lines("    R1:prologue(rlen=5)", "\tP4:spill_mask(imask=[rfb,-f])"), files(t__o=lambda: ia64_object(b"\x05\xb8\x9c\x40\x00\x00\x00\x00"))),
    grep("-u: an unknown information block version", "-u t.o", "Unknown|v2",
         lines("  v2, flags=0x3 ( ehandler uhandler), len=8 bytes", "\tUnknown version."),
         files(t__o=lambda: ia64_object(b"\x03", version=2))),
    grep("-u: a relocation past the table is skipped", "-u t.o", "<foo",
         lines("<foo+10>: [0x110-0x120], info at +0x0"), files(t__o=lambda: ia64_object(b"\x03", reloc_offset=0x100)),
         stderr="imgscope: Warning: Skipping relocation at offset 0x100, past the unwind table\n"),
    grep("-u: a relocation against a symbol past the symbols is skipped", "-u t.o", "<foo",
         lines("<foo+10>: [0x110-0x120], info at +0x0"),
         files(t__o=lambda: ia64_object(b"\x03", reloc_offset=0, reloc_sym=500)),
         stderr="imgscope: Warning: Skipping relocation against symbol 500, past the symbols\n"),
    grep("-u: a SEGREL relocation adds its addend", "-u t.o", "<foo",
         lines("<foo+18>: [0x118-0x120], info at +0x0"), files(t__o=lambda: ia64_object(b"\x03", reloc_offset=0))),
]


def seed_files():
    """The DWARF fixtures of this table, for the fuzz target's seeds."""
    return {
        "data.o": data_object(), "info.o": two_units(), "reloc_info.o": relocated_info(3),
        "loc.o": loc_object(), "line.o": line_object([line_unit(b"\x4b\x00\x01\x01\x02\x05\x09\x01\x00")]),
        "frame.o": debug_frame(b"\x0a\x0b\x0b\x10\x01\x02\x91\x7c"), "eh.o": eh_frame(),
        "ia64.o": ia64_object(bytes([5, 0xb8, 0x9c, 0x40, 0xf0, 2, 0xf9, 0x81]), reloc_offset=8),
        "misc.o": obj([(".debug_aranges", aranges()), (".debug_pubnames", pubnames(2)),
                       (".debug_macinfo", bytes([3, 0, 1, 1, 5]) + b"FOO\0" + b"\4"), (".debug_str", b"ab\0")]),
    }


if __name__ == "__main__":
    run_table(cases)
