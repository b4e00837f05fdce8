"""Seeds of the debugging-information fuzz target (tests/fuzz/fuzzrun.py):
stabs like those of the peekel -g tests, IEEE-695 record streams like those
of the unit tests and COFF symbol tables like those of debug_coff_test.  The
first byte of a seed chooses the reader (0 stabs, 1 IEEE-695, 2 COFF)."""
import struct

INT = "int:t1=r1;-2147483648;2147483647;"
SEEDS = {
    "main": [(100, 0, 0, "/src/"), (100, 0, 0, "t.c"), (128, 0, 0, INT), (32, 0, 0, "count:G1"),
             (128, 0, 0, "k:c=i-1"), (36, 0, 16, "main:F1"), (160, 0, 8, "argc:p1"),
             (68, 3, 0, ""), (128, 0, 0xfffffffc, "a:1"), (64, 0, 5, "b:r1"), (192, 0, 4, ""),
             (68, 4, 4, ""), (224, 0, 12, ""), (36, 0, 16, "")],
    "types": [(100, 0, 0, "t.c"), (128, 0, 0, INT), (32, 0, 0, "v1:G2=r2;0;127;"),
              (32, 0, 0, "v5:G6=r1;01000000000000000000000;0777777777777777777777;"),
              (32, 0, 0, "v9:G10=ar0;0;A3;1"), (32, 0, 0, "f:G14=*15=f8"),
              (32, 0, 0, "p:G11=*12=ar0;0;9;13=r13;-2147483648;2147483647;"),
              (128, 0, 0, "e:T16=ea:0,b:1,c:5,;"), (32, 0, 0, "n:G18=*19=xsfoo:"),
              (128, 0, 0, "foo:T20=s4a:1,0,32;;"), (32, 0, 0, "s:G21=@s64;S22=bu;0;8;"),
              (32, 0, 0, "r:G23=R3;8;"), (32, 0, 0, "o:G24=@25=xsA:,1")],
    "units": [(100, 0, 0, "u1.c"), (128, 0, 0, INT), (130, 0, 42, "h.h"),
              (128, 0, 0, "hint:t(1,1)=r(1,1);-2147483648;2147483647;"), (162, 0, 0, ""),
              (100, 0, 0, ""), (100, 0, 0, "u2.c"), (194, 0, 42, "h.h"), (32, 0, 0, "x:G(1,1)")],
    "classes": [(100, 0, 0, "c.cc"), (128, 0, 0, INT),
                (128, 0, 0, "B:T2=s4b:1,0,32;s:1:_ZN1B1sE;;"),
                (128, 0, 0, "D:T3=s8!1,020,2;d:1,32,32;;"),
                (128, 0, 0, "Bar:T4=s4x:1,0,32;foo::5=##1;:i;2A.5:i;2B.;Bar::5:i;2A.;;"),
                (128, 0, 0, "V:T6=s8$vf6:7=*1,0;v::8=#6,1,6,1;:_ZN1V1vEi;2A*0;6;;~%6;"),
                (128, 0, 0, "W:Tt9=s4w:1,0,32;f::10=##1;:PFi_vN21e;2A?;op$::+.10:i;2C.;;")],
    "cycle": [(100, 0, 0, "t.c"), (32, 0, 0, "p:G2=*2"), (32, 0, 0, "a:G4=5"),
              (32, 0, 0, "b:G5=4")],
    "bad": [(100, 0, 0, "t.c"), (192, 0, 0, ""), (128, 0, 0, "x:c=z")],
}

# Once took seconds: classes whose methods refer back to them were compared
# over and over.
SLOW_COMPARE = bytes.fromhex(
    "b4000000000000000e005700000001000000641f000000000700000000000700000024000000000000000b00"
    "000080000000000000002d00000020000007002e73746162000024000000000000000b000000800000000000"
    "00002600000020000000000000003f0000008000000000002e68617368002000000000000000360000000000"
    "a0000000000080000000000000ffff5f0070056dde632e636300696e743069ffffffffffffffffff5eff2e62"
    "0d0d0d0d0d0d600d0d0d0d0d0d0d0affffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff"
    "ffffffffffffffffffffffffffffffffffffffffffff7374613a54313d73b234783a312c302c3b33ff5aff0d"
    "0d0d0d0d0d0d0d0d0d0d6f6633326f3a3a353d2323313b3a693b32432e353a30693b32432e353a303b324200"
    "0000240000003100636f3a723100"
)


# Once read a null name list: COFF enums without members compared as two
# structures' members.
ENUM_WITHOUT_BODY = bytes.fromhex(
    "fb67000028000000020500000000002e74646174610000000000000000000218001000000003117006000000"
    "000000000000000000000000000000000209001400000003118ff3fffffffffff7000073b234783a312c302c"
    "3b33ff5aff0d0d0d0d0d0d000000000c0000000000000008180000b4000000000000000e0057000000010000"
    "000028000000020500000000002e746461746100000000000000000002180010000000031170060000000000"
    "00000000000000000000000000000209001400000003118ff3fffffffffff7000073b234783a312c302c3b33"
    "ff5aff0d0d0d0d0d0d000000000c0000000000000008180000b4000000641f00000000070000100000070000"
    "002400000000a800000000000b00000080000000"
)

def num(v):
    if v <= 0x7F:
        return bytes([v])
    b = v.to_bytes((v.bit_length() + 7) // 8, "big")
    return bytes([0x80 + len(b)]) + b


def name(s):
    s = s.encode()
    return bytes([len(s)]) + s


def bb(kind, n):
    return bytes([0xF8, kind, 0]) + name(n)


def atn(var, typ, attr):
    return b"\xf1\xce" + num(var) + num(typ) + num(attr)


def asn(var, value):
    return b"\xe2\xce" + num(var) + num(value)


def nn(i, n):
    return b"\xf0" + num(i) + name(n)


def ty(i, var, code):
    return b"\xf2" + num(i) + b"\xce" + num(var) + code.encode()


def atn65(var, text):
    return atn(var, 0, 65) + name(text)


UNIT = bb(1, "t") + b"\xf9" + bb(3, "t")
IEEE_SEEDS = {
    "main": UNIT + nn(32, "count") + atn(32, 16, 8) + asn(32, 4) + bb(4, "main") + num(0)
    + num(16) + num(0x10) + atn(0, 0, 7) + num(3) + num(0) + asn(0, 0x10) + bb(6, "")
    + num(0) + num(0) + num(0x14) + nn(33, "i") + atn(33, 16, 1) + num(8) + b"\xf9\x18"
    + b"\xf9\x1f\xf9" + bb(5, "t.c") + bb(5, "t.h") + b"\xf9\xf9",
    "types": UNIT + nn(32, "pt") + ty(256, 32, "S") + num(8) + name("x") + num(16) + num(0)
    + name("b") + num(257) + num(5) + nn(33, "") + ty(257, 33, "g") + num(1) + num(3)
    + num(6) + nn(34, "e") + ty(258, 34, "N") + name("A") + num(1) + name("B") + num(2)
    + nn(35, "f") + ty(259, 35, "x") + num(65) + num(0) + num(0) + num(16) + num(2)
    + num(48) + num(33) + num(0) + nn(36, "v") + atn(36, 300, 8) + asn(36, 8)
    + nn(37, "") + ty(300, 37, "Z") + num(16) + num(10) + b"\xf9",
    "cxx": UNIT + nn(32, "C") + ty(256, 32, "S") + num(4) + name("a") + num(16) + num(0)
    + nn(33, "") + atn(33, 0, 62) + num(80) + num(7) + asn(33, ord("T")) + asn(33, ord("o"))
    + atn65(33, "C") + asn(33, ord("d")) + asn(33, 1) + atn65(33, "a") + atn65(33, "a")
    + nn(34, "c") + atn(34, 256, 8) + asn(34, 0) + b"\xf9",
    "expr": UNIT + nn(32, "g") + atn(32, 16, 8) + b"\xe2\xce\x20\xd2\x01\x05\xa5\x03\xa6\x90"
    + atn(0, 0, 62) + num(80) + num(1) + asn(0, ord("T")) + b"\xf9",
}


# COFF records as debug_fuzz.cpp reads them.  Names of its table by index.
COFF_NAMES = {".bf": 0, ".ef": 1, ".bb": 2, ".eb": 3, ".eos": 4, "t.c": 5, "u.c": 6, "main": 7,
              "x": 8, "s": 9, "a": 10, "": 11, "_ZN3Foo3barEi": 12, "e": 13, "T": 14,
              ".text": 15}


def coff_sym(name, sclass, type_, value, aux=(), text=False, lines=()):
    flags = (1 if text else 0) | (len(aux) << 1) | (8 if lines else 0)
    out = struct.pack("<BHIB", sclass, type_, value, flags)
    if name in COFF_NAMES:
        out += bytes([COFF_NAMES[name]])
    else:
        out += bytes([16 + len(name)]) + name.encode()
    for tag, end, misc, dims in aux:
        out += struct.pack("<III4H", tag, end, misc, *(list(dims) + [0] * 4)[:4])
    if lines:
        out += bytes([len(lines)]) + b"".join(struct.pack("<HH", l, o) for l, o in lines)
    return out


def aux(tag=0, end=0, misc=0, dims=()):
    return (tag, end, misc, dims)


def ptr(t):
    return ((t & ~0xF) << 2) | 0x10 | (t & 0xF)


def fcn(t):
    return ((t & ~0xF) << 2) | 0x20 | (t & 0xF)


def ary(t):
    return ((t & ~0xF) << 2) | 0x30 | (t & 0xF)


COFF_SEEDS = {
    "members": [("t.c", 103, 0, 20, [aux()]), ("s", 10, 8, 0, [aux(end=10, misc=8 << 16)]),
                ("a", 8, 4, 0), ("b", 8, 4, 4), ("c", 18, 14, 35, [aux(misc=3 << 16)]),
                (".eos", 102, 0, 8, [aux(misc=8 << 16)]), ("x", 2, 8, 0x10, [aux(tag=2)], True)],
    "types": [("t.c", 103, 0, 20, [aux()]), ("m", 2, ary(ary(4)), 0x20, [aux(dims=(3, 4))], True),
              ("v", 3, ary(2), 0x40, [aux()], True), ("fp", 3, ptr(fcn(7)), 0x44, [], True),
              ("pa", 2, ptr(ary(6)), 0x48, [aux(dims=(2,))], True), ("u8", 13, 12, 0),
              ("w", 127, 13, 0x4C, [], True)],
    "tags": [("t.c", 103, 0, 40, [aux()]), ("p", 2, ptr(8), 0x10, [aux(tag=6)], True),
             ("q", 2, 9, 0x14, [aux(tag=12)], True), ("s", 10, 8, 0, [aux(end=12, misc=4 << 16)]),
             ("next", 8, ptr(8), 0, [aux(tag=6)]), (".eos", 102, 0, 4, [aux(misc=4 << 16)]),
             ("u", 12, 9, 0, [aux(end=18, misc=4 << 16)]), ("i", 11, 4, 0), ("f", 11, 6, 0),
             (".eos", 102, 0, 4, [aux(misc=4 << 16)]), ("e", 15, 10, 0, [aux(end=24, misc=4 << 16)]),
             ("A", 16, 4, 0), ("B", 16, 4, 0xFFFFFFFF), (".eos", 102, 0, 4, [aux(misc=4 << 16)]),
             ("ev", 2, 10, 0x18, [aux(tag=18)], True), ("T", 13, 8, 0, [aux(tag=6)])],
    "function": [("t.c", 103, 0, 20, [aux()]), (".text", 3, 0, 0, [aux()], True),
                 ("main", 2, fcn(4), 0x40, [aux(misc=0x30)], True, [(2, 0x44), (3, 0x4C)]),
                 (".bf", 101, 0, 0x40, [aux(misc=10)], True), ("argc", 9, 4, 8),
                 ("argv", 17, ptr(ptr(2)), 5), (".bb", 100, 0, 0x48, [aux()], True),
                 ("i", 1, 4, 0xFFFFFFFC), ("k", 3, 5, 0x200, [], True), ("r", 4, 15, 7),
                 (".eb", 100, 0, 0x50, [aux()], True), (".ef", 101, 0, 0x60, [aux()], True),
                 ("", 255, 0, 0), ("g", 2, 4, 0x100, [], True), ("h", 3, 4, 0x104, [], True),
                 ("u.c", 103, 0, 0, [aux()]),
                 ("_ZN3Foo3barEi", 2, fcn(4), 0x80, [aux(misc=0x10)], True, [(7, 0x84)]),
                 (".bf", 101, 0, 0x80, [aux(misc=1)], True), (".ef", 101, 0, 0x88, [aux()], True)],
}


def coff_payload(symbols):
    return b"".join(coff_sym(*s) for s in symbols)


def payload(stabs):
    strings = b"\0"
    entries = []
    for type_, desc, value, text in stabs:
        strx = 0
        if text:
            strx = len(strings)
            strings += text.encode() + b"\0"
        entries.append(struct.pack("<IBBHI", strx, type_, 0, desc, value))
    data = struct.pack("<IBBHI", 0, 0, 0, len(entries), len(strings)) + b"".join(entries)
    return struct.pack("<H", len(data)) + data + strings


OPTIONS = ["-max_len=8192", "-close_fd_mask=2"]


def seeds(tmp, args):
    out = {"stabs_" + k: b"\0" + payload(v) for k, v in SEEDS.items()}
    out["stabs_slow_compare"] = b"\0" + SLOW_COMPARE
    out["coff_enum_without_body"] = ENUM_WITHOUT_BODY
    out.update({"ieee_" + k: b"\1" + v for k, v in IEEE_SEEDS.items()})
    out.update({"coff_" + k: b"\2" + coff_payload(v) for k, v in COFF_SEEDS.items()})
    return out
