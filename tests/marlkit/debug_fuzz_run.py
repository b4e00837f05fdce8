"""Runs the debugging-information fuzz target for a while, seeded with stabs
like those of the peekel -g tests.

usage: debug_fuzz_run.py FUZZER SECONDS"""
import os
import struct
import subprocess
import sys
import tempfile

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


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="debug-fuzz-") as tmp:
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for name, stabs in SEEDS.items():
            with open(os.path.join(seed_dir, name), "wb") as fh:
                fh.write(payload(stabs))
        with open(os.path.join(seed_dir, "slow_compare"), "wb") as fh:
            fh.write(SLOW_COMPARE)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=5", "-rss_limit_mb=2048",
               "-max_len=8192", "-close_fd_mask=2", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seed_dir]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
