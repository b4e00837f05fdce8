"""Seeds of the build helpers' fuzz target (tests/fuzz/fuzzrun.py)."""

SEEDS = {
    "include": b'#include "zz.h"\n# include "sub/zz.h"\n#include <stdio.h>\n',
    "self": b'#include "./zz.h"\n#include "../zz.h"\n#include "/zz.h"\n',
    "words": b"\x04\x08\x20alpha beta gamma\n\ndelta " + b"x" * 300 + b"\n",
    "binary": b"#include\x00\"zz.h\"\xff\n#\tinclude\t\"zz.h\n",
}


OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]


def seeds(tmp, args):
    return SEEDS
