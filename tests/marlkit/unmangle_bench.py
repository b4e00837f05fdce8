"""The unmangle filter stays linear (the shared growth helper, N against 4N)
over mixed text: plain words, numbers, V3 and old-style names.

usage: unmangle_bench.py --bin DIR"""
import os
import random
import sys

import growth

WORDS = ["call", "main", "12345", "_Z3fooi", "_ZNK3foo3barERKS_", "_Z1fIiEvT_",
         "_ZN3fooIiE3barEv", "_ZTV3foo", "foo__3Bar", "__pl__3BarRC3Bar", "foo__t3Bar1Zi",
         "x__y__z", "hello", "_Z1fPFvicE", "foo__FPM3BarFi_v", "_GLOBAL__I_main"]
SEPARATORS = [" ", "\n", ", ", "(", ")\n", "\t"]


def mixed_text(size):
    """size bytes of words and separators, drawn a few thousand at a time."""
    rng = random.Random(size)
    parts, length = [], 0
    while length < size:
        chunk = "".join(map(str.__add__, rng.choices(WORDS, k=4096),
                            rng.choices(SEPARATORS, k=4096)))
        parts.append(chunk)
        length += len(chunk)
    return "".join(parts)[:size]


def filter_over(unmangle):
    def make(n, tmp):
        path = os.path.join(tmp, "in.txt")
        with open(path, "w") as f:
            f.write(mixed_text(n))
        # The filter reads standard input; exec keeps the measured process
        # the filter itself.
        return ["sh", "-c", 'exec "$0" < "$1"', unmangle, path]
    return make


if __name__ == "__main__":
    unmangle = os.path.join(growth.arguments().bin, "unmangle")
    sys.exit(growth.main([
        growth.Growth("unmangle filter", "bytes", 5 << 20, filter_over(unmangle)),
    ]))
