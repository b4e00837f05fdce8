"""The flat tools with gzip and gunzip: compressed flat files from flatgen
and flatedit, read back with Python's gzip module.  Skipped (status 77)
where gzip or gunzip is not installed."""

import gzip
import os
import shutil
import subprocess
import sys
import zlib

from kite2e import Case, all_of, run_table
import flatfix
from flatread import make_flat, read_flat

if not (shutil.which("gzip") and shutil.which("gunzip")):
    print("SKIP: gzip and gunzip are needed (scripts/install-deps installs them)")
    sys.exit(77)

BIN = sys.argv[sys.argv.index("--bin") + 1]
PATH = {"PATH": "{bin}:" + os.environ.get("PATH", "/usr/bin:/bin")}
RUN_ENV = dict(os.environ, PATH=BIN + ":" + os.environ.get("PATH", "/usr/bin:/bin"))


def run(tmp, *argv):
    subprocess.run(list(argv), cwd=tmp, env=RUN_ENV, check=True, stdout=subprocess.DEVNULL)


def read(tmp, name):
    with open(os.path.join(tmp, name), "rb") as fh:
        return fh.read()


def masked(data):
    """A flat file with build_date (bytes 40-43) zeroed."""
    return data[:40] + bytes(4) + data[44:]


def plain_run(tmp):
    """p.elf and the uncompressed flat file made from it (plain.bflt)."""
    flatfix.write("p", os.path.join(tmp, "p.elf"))
    run(tmp, "flatgen", "-o", "plain.bflt", "p.elf")


def compressed_check(name, flags):
    """The header as the plain run's but for flags; with 0x4 everything after
    it, with 0x8 everything after the text, one gzip stream of the plain body."""
    def check(tmp):
        plain, out = masked(read(tmp, "plain.bflt")), masked(read(tmp, name))
        h, _ = read_flat(plain)
        got, _ = read_flat(out)
        want = dict(h, flags=flags)
        if got != want:
            return "header %r, expected %r" % (got, want)
        split = 64 if flags & 4 else h["data_start"]
        if out[:split] != plain[:split][:36] + flags.to_bytes(4, "big") + plain[40:split]:
            return "stored part differs"
        if out[split:split + 2] != b"\x1f\x8b":
            return "no gzip stream at %d: %s" % (split, out[split:split + 4].hex())
        if gzip.decompress(out[split:]) != plain[split:]:
            return "the stream does not hold the plain run's bytes"
    return check


BODY = bytes((i * 7 + 3) & 0xff for i in range(0x120))
SAMPLE = make_flat(BODY, [0x40000008, 0x20000010, 0x24], entry=0x40, data_start=0x140,
                   data_end=0x160, bss_end=0x170, reloc_start=0x160, flags=1)


def sample(tmp, *steps):
    with open(os.path.join(tmp, "p.bflt"), "wb") as fh:
        fh.write(SAMPLE)
    for step in steps:
        run(tmp, "flatedit", step, "p.bflt")
    st = os.stat(os.path.join(tmp, "p.bflt"))
    with open(os.path.join(tmp, "before"), "w") as fh:
        fh.write("%d %d" % (st.st_ino, st.st_mtime_ns))


def untouched(tmp):
    st = os.stat(os.path.join(tmp, "p.bflt"))
    with open(os.path.join(tmp, "before")) as fh:
        if fh.read() != "%d %d" % (st.st_ino, st.st_mtime_ns):
            return "p.bflt was rewritten"


def only(*names):
    def check(tmp):
        left = sorted(os.listdir(tmp))
        if left != sorted(names):
            return "files left: %s" % left
    return check


def z_check(tmp):
    out = read(tmp, "p.bflt")
    h, rest = read_flat(out)
    if h["flags"] != 0x5 or out[:36] != SAMPLE[:36] or out[40:64] != SAMPLE[40:64]:
        return "header %r" % h
    if gzip.decompress(rest) != SAMPLE[64:]:
        return "the body does not decompress to the original"


def d_on_z_check(tmp):
    out = read(tmp, "p.bflt")
    h, _ = read_flat(out)
    if h["flags"] != 0x9:
        return "flags %#x" % h["flags"]
    if out[64:0x140] != SAMPLE[64:0x140]:
        return "the text is not readable at 64"
    if gzip.decompress(out[0x140:]) != SAMPLE[0x140:]:
        return "the data part does not decompress"


# A gzip that runs and fails, as one writing into a full disk does: its own
# message tells why, and the tools add none (they could start it).
GZIP_FAILED = "gzip: stdout: No space left on device\n"


def fake_gzip(tmp):
    os.mkdir(os.path.join(tmp, "fake"))
    path = os.path.join(tmp, "fake", "gzip")
    with open(path, "w") as fh:
        fh.write("#!/bin/sh\necho '%s' >&2\nexit 1\n" % GZIP_FAILED[:-1])
    os.chmod(path, 0o755)


def corrupt(tmp):
    with open(os.path.join(tmp, "p.bflt"), "wb") as fh:
        fh.write(SAMPLE[:36] + (5).to_bytes(4, "big") + SAMPLE[40:64] + b"\x1f\x8b not a stream")
    sample_state = os.stat(os.path.join(tmp, "p.bflt"))
    with open(os.path.join(tmp, "before"), "w") as fh:
        fh.write("%d %d" % (sample_state.st_ino, sample_state.st_mtime_ns))



CASES = [
    Case("flatgen -z", ["flatgen", "-z", "-o", "z.bflt", "p.elf"], env=PATH, setup=plain_run,
         check=compressed_check("z.bflt", 0x5)),
    Case("flatgen -d", ["flatgen", "-d", "-o", "d.bflt", "p.elf"], env=PATH, setup=plain_run,
         check=compressed_check("d.bflt", 0x9)),
    Case("flatgen -z: the zero fill is compressed too", ["flatgen", "-z", "-o", "z.bflt",
                                                         "plain.elf"], env=PATH,
         setup=lambda tmp: flatfix.write("plain", os.path.join(tmp, "plain.elf")),
         check=lambda tmp: None if len(read(tmp, "z.bflt")) < 0x400 and
         zlib.decompress(read(tmp, "z.bflt")[64:], 31)[:0x1000] == bytes(0x1000)
         else "the zero bytes are not in the stream"),
    Case("an output name with shell syntax", ["flatgen", "-z", "-o", "out; touch pwned", "p.elf"],
         env=PATH, setup=lambda tmp: flatfix.write("p", os.path.join(tmp, "p.elf")),
         check=only("out; touch pwned", "p.elf")),

    Case("flatgen -z: gzip runs and fails", ["flatgen", "-z", "-o", "z.bflt", "p.elf"],
         env={"PATH": "{tmp}/fake:{bin}:/usr/bin:/bin"},
         setup=lambda tmp: (flatfix.write("p", os.path.join(tmp, "p.elf")), fake_gzip(tmp)),
         stderr=GZIP_FAILED, status=4, check=only("p.elf", "fake")),
    Case("flatgen -d: gzip runs and fails", ["flatgen", "-d", "-o", "d.bflt", "p.elf"],
         env={"PATH": "{tmp}/fake:{bin}:/usr/bin:/bin"},
         setup=lambda tmp: (flatfix.write("p", os.path.join(tmp, "p.elf")), fake_gzip(tmp)),
         stderr=GZIP_FAILED, status=4, check=only("p.elf", "fake")),

    Case("flatedit -z", ["flatedit", "-z", "p.bflt"], env=PATH, setup=sample,
         stdout="zflat p.bflt --> p.bflt\n", check=z_check),
    Case("flatedit -z twice: the second rewrites nothing", ["flatedit", "-z", "p.bflt"], env=PATH,
         setup=lambda tmp: sample(tmp, "-z"), check=untouched),
    Case("flatedit -z then -Z: the original bytes", ["flatedit", "-Z", "p.bflt"], env=PATH,
         setup=lambda tmp: sample(tmp, "-z"),
         check=lambda tmp: None if read(tmp, "p.bflt") == SAMPLE else "not the original"),
    Case("flatedit -d on a compressed file", ["flatedit", "-d", "p.bflt"], env=PATH,
         setup=lambda tmp: sample(tmp, "-z"), stdout="zflat-data p.bflt --> p.bflt\n",
         check=d_on_z_check),
    Case("flatedit -d then -z -o", ["flatedit", "-z", "-o", "z.bflt", "p.bflt"], env=PATH,
         setup=lambda tmp: sample(tmp, "-d"), stdout="zflat p.bflt --> z.bflt\n",
         check=lambda tmp: (None if gzip.decompress(read(tmp, "z.bflt")[64:]) == SAMPLE[64:]
                            else "z.bflt does not hold the body")),
    Case("flatedit: a corrupt compressed body", ["flatedit", "-Z", "p.bflt"], env=PATH,
         setup=corrupt, stderr=None, status=1, check=all_of(untouched, only("p.bflt", "before"))),
    Case("flatedit: gzip fails", ["flatedit", "-z", "p.bflt"],
         env={"PATH": "{tmp}/fake:{bin}:/usr/bin:/bin"},
         setup=lambda tmp: (sample(tmp), fake_gzip(tmp)), stdout="zflat p.bflt --> p.bflt\n",
         stderr=GZIP_FAILED, status=1, check=all_of(untouched, only("p.bflt", "before", "fake"))),
    Case("flatedit -o naming the input: gzip fails", ["flatedit", "-z", "-o", "p.bflt", "p.bflt"],
         env={"PATH": "{tmp}/fake:{bin}:/usr/bin:/bin"},
         setup=lambda tmp: (sample(tmp), fake_gzip(tmp)), stdout="zflat p.bflt --> p.bflt\n",
         stderr=GZIP_FAILED, status=1, check=all_of(untouched, only("p.bflt", "before", "fake"))),
    Case("flatedit -o naming the input, compressed", ["flatedit", "-z", "-o", "p.bflt", "p.bflt"],
         env=PATH, setup=sample, stdout="zflat p.bflt --> p.bflt\n", check=z_check),
    Case("flatedit: no gunzip", ["flatedit", "-Z", "p.bflt"], env={"PATH": "{bin}"},
         setup=lambda tmp: sample(tmp, "-z"), stderr="popen: No such file or directory\n",
         status=1, check=all_of(untouched, only("p.bflt", "before"))),
]

if __name__ == "__main__":
    run_table(CASES)
