"""Benchmarks of tcprep (the shared growth helper, N against 4N): a specs
file of n definitions chained through %(...) references, and a command line
of n words.  -### prints the commands instead of running them, so only the
driver's own work is measured."""
import os
import resource
import sys

import growth

CHAIN = 50   # definitions per %(...) chain, far below the nesting limit


def specs_input(tcprep):
    def make(n, tmp):
        open(os.path.join(tmp, "a.c"), "w").close()
        out = []
        heads = []
        for i in range(n):
            text = "-Ddefinition_%d_with_a_longer_text=%d" % (i, i)
            if i % CHAIN:
                text += " %%(d%d)" % (i - 1)
            if i % CHAIN == CHAIN - 1 or i == n - 1:
                heads.append("%%(d%d)" % i)
            out.append("*d%d:\n%s\n\n" % (i, text))
        out.append("*cpp:\n%s\n\n" % " ".join(heads))
        path = os.path.join(tmp, "big.specs")
        with open(path, "w") as f:
            f.write("".join(out))
        return [tcprep, "-specs=" + path, "-###", os.path.join(tmp, "a.c")]
    return make


def words_input(tcprep):
    def make(n, tmp):
        open(os.path.join(tmp, "a.c"), "w").close()
        return [tcprep, "-###"] + ["-Dw%d" % i for i in range(n)] + [os.path.join(tmp, "a.c")]
    return make


if __name__ == "__main__":
    # The kernel bounds a command line by a quarter of the stack limit; 4N
    # words need more than the usual 8 MiB gives.
    soft, hard = resource.getrlimit(resource.RLIMIT_STACK)
    want = 256 << 20
    if soft != resource.RLIM_INFINITY and soft < want and (hard == resource.RLIM_INFINITY or hard >= want):
        resource.setrlimit(resource.RLIMIT_STACK, (want, hard))
    tcprep = os.path.join(growth.arguments().bin, "tcprep")
    sys.exit(growth.main([
        growth.Growth("tcprep specs", "definitions", 4000, specs_input(tcprep)),
        growth.Growth("tcprep words", "words", 10000, words_input(tcprep)),
    ]))
