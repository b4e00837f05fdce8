"""Seeds of the tcbody source fuzz target (tests/fuzz/fuzzrun.py): sources
of the shapes its reading of quotes, comments and line ends handles."""

SEEDS = [
    b"_start: movi r4, 1\n# exit status 7 (not \"1)\nmovi r4, 7\n",
    b"\tmovi r3, 12 # 12\" is one foot\r\n\tnop\r\n",
    b"int a = __LINE__; /* two\n lines */ int b;\n#define C 3 /* a\n b */ + 1\n",
    b"#define V(f, ...) g(f, ##__VA_ARGS__)\n\t.ascii \"a \\\" \x7f '\"\n// it's\n",
    b"\tmovi r2, '\"\n\"open \\\n continued\n/* open",
]

OPTIONS = ["-max_len=4096"]


def seeds(tmp, args):
    return {"s%d" % i: text for i, text in enumerate(SEEDS)}
