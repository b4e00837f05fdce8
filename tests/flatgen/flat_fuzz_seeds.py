"""Seeds of a flat tool's fuzz target (tests/fuzz/fuzzrun.py): flatfix.py's
executables (flatgen) or flat files (flatedit); the argument names the tool."""

import flatfix
from flatread import make_flat


def seeds(tmp, args):
    kind = args[0]
    if kind == "flatgen":
        return {name: fn().build() for name, fn in flatfix.FIXTURES.items()}
    body = bytes(range(256)) * 2
    return {"plain": make_flat(body, [0x40000008, 0x24], data_start=0x140),
            "gzip": make_flat(b"\x1f\x8b\x08\x00" + bytes(40), flags=5, data_start=0x400),
            "gzdata": make_flat(body, flags=9, data_start=0x100),
            "low": make_flat(body, data_start=0x10)}


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536", "-close_fd_mask=2"]


def environ(tmp, args):
    return {"FLAT_FUZZ_TMP": tmp}
