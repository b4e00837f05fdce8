"""Runs the IEEE-695 reader's fuzz target for a while, seeded with small
record streams like those of the unit tests.

usage: ieee695_fuzz_run.py FUZZER SECONDS"""
import os
import subprocess
import sys
import tempfile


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
SEEDS = {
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


def main():
    fuzzer, seconds = sys.argv[1], sys.argv[2]
    with tempfile.TemporaryDirectory(prefix="ieee695-fuzz-") as tmp:
        seed_dir = os.path.join(tmp, "seeds")
        corpus = os.path.join(tmp, "corpus")
        os.mkdir(seed_dir)
        os.mkdir(corpus)
        for key, data in SEEDS.items():
            with open(os.path.join(seed_dir, key), "wb") as fh:
                fh.write(data)
        cmd = [fuzzer, "-max_total_time=" + seconds, "-timeout=5", "-rss_limit_mb=2048",
               "-max_len=4096", "-close_fd_mask=2", "-print_final_stats=1",
               "-artifact_prefix=" + os.getcwd() + "/", corpus, seed_dir]
        return subprocess.call(cmd)


if __name__ == "__main__":
    sys.exit(main())
