"""Seeds of the tcprep command-line fuzz target (tests/fuzz/fuzzrun.py):
command lines, one word a line.  Like the specs target's, its temporary
files go to a folder of their own, which must be empty after a run."""
from tcprep_fuzz_seeds import after, environ  # noqa: F401

SEEDS = [
    ["-E", "-O2", "-DX=1", "-UY", "-Iinc", "-o", "out.i", "a.c"],
    ["-###", "-v", "-E", "-x", "assembler-with-cpp", "a.S", "-x", "none", "b.c"],
    ["-E", "-MD", "-MF", "a.d", "-MT", "t", "-Wp,-MP", "-Xpreprocessor", "-C", "a.c"],
    ["-print-search-dirs"],
    ["-print-file-name=libc.a"],
    ["-print-prog-name=tcbody"],
    ["-print-multi-lib"],
    ["-print-multi-directory", "-msoft-float"],
    ["-dumpspecs"],
    ["-dumpversion"],
    ["--help"],
    ["-B", "prefix/", "-specs=nosuch.specs", "-E", "a.c"],
    ["-save-temps", "-pipe", "-E", "a.c", "-o"],
    ["-E", "-std=c99", "-ansi", "-nostdinc", "-isystem", "sys", "-include", "h.h", "a.c"],
    ["-Wa,-x", "-Wl,-y", "-c", "a.c", "b.o", "-lm"],
    [],
]

OPTIONS = ["-max_len=1024", "-close_fd_mask=3"]
RUN_IN_TMP = True


def seeds(tmp, args):
    return {"s%d" % i: "\n".join(words).encode() for i, words in enumerate(SEEDS)}
