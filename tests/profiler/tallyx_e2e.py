"""tallyx end to end: reports, data files, sums and errors on t.s linked at
0x1000 (_start 0x1000, main 0x1008, a 0x1014, b 0x101c, end 0x1024)."""
import os
import struct
import sys

import tallyx_fixtures as fx
from kite2e import Case, bug_report_address, run_table

if "--bin" in sys.argv:
    os.environ["TALLYX_BIN"] = os.path.abspath(sys.argv[sys.argv.index("--bin") + 1])

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", ""), "LC_ALL": "C"}


def setup(exe_source=fx.T_S, debug=False, **files):
    """t.exe (tg.exe with debug) from exe_source, plus data files by name;
    a name's underscores stand for dots."""
    def run(d):
        fx.link(d, "tg.exe" if debug else "t.exe", {"t.s": exe_source}, debug=debug)
        for name, data in files.items():
            fx.write(d, name.replace("_", "."), data)
    return run


FLAT_HEAD = ("Flat profile:\n\nEach sample counts as 0.01 seconds.\n"
             "  %   cumulative   self              self     total           \n"
             " time   seconds   seconds    calls  ms/call  ms/call  name    \n")
FLAT_ROWS = (" 50.00      0.30     0.30        1   300.00   600.00  main\n"
             " 33.33      0.50     0.20        2   100.00   100.00  a\n"
             " 16.67      0.60     0.10        4    25.00    25.00  b\n")
START_ROW = "  0.00      0.60     0.00                             _start\n"
DASHES = "-" * 47 + "\n"
SPONT = " " * 49 + "<spontaneous>\n"


def graph(granularity, entries, index):
    return ("\t\t\tCall graph\n\n\ngranularity: each sample hit covers 4 byte(s)" + granularity
            + "\nindex % time    self  children    called     name\n"
            + "".join(e + DASHES for e in entries)
            + "\f\nIndex by function name\n\n" + index)


G1_GRAPH = graph(
    " for 1.67% of 0.60 seconds\n",
    ["                0.30    0.30       1/1           _start [2]\n"
     "[1]    100.0    0.30    0.30       1         main [1]\n"
     "                0.20    0.00       2/2           a [3]\n"
     "                0.10    0.00       4/4           b [4]\n",
     SPONT + "[2]    100.0    0.00    0.60                 _start [2]\n"
     "                0.30    0.30       1/1           main [1]\n",
     "                0.20    0.00       2/2           main [1]\n"
     "[3]     33.3    0.20    0.00       2         a [3]\n",
     "                0.10    0.00       4/4           main [1]\n"
     "[4]     16.7    0.10    0.00       4         b [4]\n"],
    "   [3] a                       [4] b                       [1] main\n")

G2_CYCLE = ("[3]     50.0    0.30    0.00       1+3       <cycle 1 as a whole> [3]\n"
            "                0.20    0.00       2             a <cycle 1> [4]\n"
            "                0.10    0.00       2             b <cycle 1> [5]\n")


def contains(*pieces, file=None):
    """A check that the output (or a file) holds every piece."""
    def check(d):
        text = open(os.path.join(d, file or "out.txt")).read()
        for p in pieces:
            if p not in text:
                return "missing %r in %r" % (p, text)
        return None
    return check


def two_sources(d):
    fx.link(d, "x.exe", {"src/a.s": "\t.text\n\t.global _start\n_start:\tret\n",
                         "lib/a.s": "\t.text\n\t.global f\nf:\tret\n"}, debug=True)
    fx.write(d, "h.gmon", fx.Gmon().build())


def to_file(argv):
    return ["sh", "-c", '"$@" > out.txt', "sh"] + argv


MCOUNT_S = fx.T_S + "\t.global mcount\nmcount:\tret\n\tnop\n"
RENAMED_MAIN = fx.T_S.replace("main", "_main")
MANGLED_A = fx.T_S.replace("global a\na:", "global _Z1fv\n_Z1fv:").replace("call a", "call _Z1fv")

G1 = fx.g1()
G1B = fx.g1b()
G4 = fx.gmon().blocks([(0x1008, 7), (0x100c, 3)]).build()
MAP = "x.o: 00001008 T main\nx.o: 00001014 T a\ny.o: 0000101c t b\nw.o: 00000000 T nosuch\n"

ANNOTATED = ("\t.text\n\t.global _start\n_start:\tcall main\n\tbr _start\n\t.global main\n"
             "main:\tcall a\n\tcall b\n\tret\n\t.global a\na:\tret\n\tnop\nb:\tret\n\tnop\n")
MARGINS = {3: "       ##### -> ", 6: "           1 -> ", 10: "           2 -> ", 12: "           4 -> "}


def annotated(margins=MARGINS, table=True):
    lines = ANNOTATED.splitlines(True)
    body = "".join(margins.get(i + 1, " " * 16) + line for i, line in enumerate(lines))
    if table:
        body += ("\n\nTop 10 Lines:\n\n     Line      Count\n\n"
                 "       12          4\n       10          2\n        6          1\n")
    return body + ("\nExecution Summary:\n\n        4   Executable lines in this file\n"
                   "        4   Lines executed\n   100.00   Percent of the file executed\n\n"
                   "        7   Total number of line executions\n     1.75   Average executions per line\n")


def annotated_stdout(margins=MARGINS, table=True):
    def check(d):
        text = open(os.path.join(d, "out.txt")).read()
        head, _, rest = text.partition("\n")
        if not (head.startswith("*** File ") and head.endswith("t.s:")):
            return "first line %r" % head
        if rest != annotated(margins, table):
            return "annotation differs:\n%s" % rest
        return None
    return check


def same_file(name, expected):
    def check(d):
        path = os.path.join(d, name)
        if not os.path.exists(path):
            return "%s not written" % name
        actual = open(path, "rb").read()
        if actual != expected:
            return "%s: expected %s, got %s" % (name, expected.hex(), actual.hex())
        return None
    return check


def same_output(argv_a, argv_b):
    """Two runs print the same standard output."""
    return Case("same output: %s / %s" % (" ".join(argv_a), " ".join(argv_b)),
                ["sh", "-c", '"$@" > a.txt && ' + " ".join(argv_b) + " > b.txt && cmp a.txt b.txt",
                 "sh"] + argv_a, env=ENV, setup=setup(g1=G1, g1b=G1B))


SUM_G1G1 = (fx.gmon(bins=[2 * b for b in fx.BINS],
                    arcs=[(0x1000, 0x1008, 2), (0x1008, 0x101c, 8), (0x1008, 0x1014, 4)]).build())
SUM_G1BG1B = (fx.gmon(layout="bsd44", bins=[2 * b for b in fx.BINS],
                      arcs=[(0x1000, 0x1008, 2), (0x1008, 0x101c, 8), (0x1008, 0x1014, 4)]).build())
# main calls the cycle a <-> b once and the cycle c <-> d 50 times; no time
# anywhere, so the calls put cycle 2 first.
TWO_CYCLES_S = ("\t.text\n\t.global _start\n_start:\tcall main\n\tbr _start\n\t.global main\n"
                "main:\tcall a\n\tcall c\n\tret\n"
                + "".join("\t.global %s\n%s:\tret\n\tnop\n" % (f, f) for f in "abcd"))
TWO_CYCLES = fx.gmon(bins=[0] * 13, high=0x1034, arcs=[
    (0x1000, 0x1008, 1), (0x1008, 0x1014, 1), (0x1014, 0x101c, 1), (0x101c, 0x1014, 1),
    (0x100c, 0x1024, 50), (0x1024, 0x102c, 50), (0x102c, 0x1024, 50)]).build()
TWO_CYCLES_GRAPH = graph(" no time propagated", [
    "[1]      0.0    0.00    0.00      50+100     <cycle 2 as a whole> [1]\n"
    "                0.00    0.00     100             c <cycle 2> [3]\n"
    "                0.00    0.00      50             d <cycle 2> [4]\n",
    "[2]      0.0    0.00    0.00       1+2       <cycle 1 as a whole> [2]\n"
    "                0.00    0.00       2             a <cycle 1> [5]\n"
    "                0.00    0.00       1             b <cycle 1> [6]\n",
    "                                  50             d <cycle 2> [4]\n"
    "                0.00    0.00      50/50          main [7]\n"
    "[3]      0.0    0.00    0.00     100         c <cycle 2> [3]\n"
    "                                  50             d <cycle 2> [4]\n",
    "                                  50             c <cycle 2> [3]\n"
    "[4]      0.0    0.00    0.00      50         d <cycle 2> [4]\n"
    "                                  50             c <cycle 2> [3]\n",
    "                                   1             b <cycle 1> [6]\n"
    "                0.00    0.00       1/1           main [7]\n"
    "[5]      0.0    0.00    0.00       2         a <cycle 1> [5]\n"
    "                                   1             b <cycle 1> [6]\n",
    "                                   1             a <cycle 1> [5]\n"
    "[6]      0.0    0.00    0.00       1         b <cycle 1> [6]\n"
    "                                   1             a <cycle 1> [5]\n",
    "                0.00    0.00       1/1           _start [10]\n"
    "[7]      0.0    0.00    0.00       1         main [7]\n"
    "                0.00    0.00      50/50          c <cycle 2> [3]\n"
    "                0.00    0.00       1/1           a <cycle 1> [5]\n"],
    "   [5] a                       [4] d                       [1] <cycle 2>\n"
    "   [6] b                       [7] main\n"
    "   [3] c                       [2] <cycle 1>\n")

H40K = fx.gmon(bins=[0, 0, 0, 40000, 0, 20, 0, 0, 10], arcs=[]).build()
H40K_B = fx.gmon(layout="bsd44", bins=[0, 0, 0, 40000, 0, 20, 0, 0, 10], arcs=[]).build()

R0 = fx.gmon(rate=0).build()
R0B = fx.gmon(layout="bsd44", rate=0).build()

USAGE = ("Usage: tallyx [-[abcDhilLsTvwxyz]] [-[ACeEfFJnNOpPqQZ][name]] [-I dirs]\n"
         "\t[-d[num]] [-k from/to] [-m min-count] [-t table-length]\n"
         "\t[--[no-]annotated-source[=name]] [--[no-]exec-counts[=name]]\n"
         "\t[--[no-]flat-profile[=name]] [--[no-]graph[=name]]\n"
         "\t[--[no-]time=name] [--all-lines] [--brief] [--debug[=level]]\n"
         "\t[--function-ordering] [--file-ordering]\n"
         "\t[--directory-path=dirs] [--display-unused-functions]\n"
         "\t[--file-format=name] [--file-info] [--help] [--line] [--min-count=n]\n"
         "\t[--no-static] [--print-path] [--separate-files]\n"
         "\t[--static-call-graph] [--sum] [--table-length=len] [--traditional]\n"
         "\t[--version] [--width=n] [--ignore-non-functions]\n"
         "\t[--demangle[=STYLE]] [--no-demangle]\n"
         "\t[image-file] [profile-file...]\n")


# An arc count of 0xffffffff and one of 5, and a block count of 0xffffffff,
# per input layout: every sum of two passes 32 bits.
ARC_MAX = {layout: fx.gmon(layout=layout, arcs=[(0x1008, 0x1014, 0xffffffff)]).build()
           for layout in ("tagged", "bsd", "bsd44")}
ARC_FIVE = {layout: fx.gmon(layout=layout, arcs=[(0x1008, 0x1014, 5)]).build()
            for layout in ("tagged", "bsd", "bsd44")}
BLOCK_MAX = fx.gmon().blocks([(0x1008, 0xffffffff)]).build()


def same_as(name, argv_a, argv_b, **files):
    """Both command lines succeed and print the same standard output."""
    return Case(name, ["sh", "-c", '"$@" > a.txt && ' + " ".join(argv_b) + " > b.txt && cmp a.txt b.txt",
                       "sh"] + argv_a, env=ENV, setup=setup(**files))


def usage_on_stderr(d):
    text = open(os.path.join(d, "err.txt")).read()
    return None if text == USAGE else "stderr is %r" % text[:200]


def err(name, argv, stderr, **files):
    return Case(name, ["tallyx"] + argv, env=ENV, setup=setup(**files), stdout=None, stderr=stderr,
                status=1)


cases = [
    Case("-v: banner and the kit's notice", ["tallyx", "-v"], env=ENV,
         stdout="ORVEL tallyx 2.15\nCopyright 2004 the ORVEL kit developers.\n"
                "This is free software without any warranty; see the kit's README for its terms.\n"),
    # Flat profile.
    Case("-b -p: the flat profile", ["tallyx", "-b", "-p", "t.exe", "g1"], env=ENV, setup=setup(g1=G1),
         stdout=FLAT_HEAD + FLAT_ROWS),
    Case("-z lists _start, never the sentinels", ["tallyx", "-b", "-p", "-z", "t.exe", "g1"], env=ENV,
         setup=setup(g1=G1), stdout=FLAT_HEAD + FLAT_ROWS + START_ROW),
    Case("without -b the explanation follows the table", to_file(["tallyx", "-p", "t.exe", "g1"]), env=ENV,
         setup=setup(g1=G1),
         check=contains(FLAT_HEAD + FLAT_ROWS + "\n %         the percentage of the total running time of the\n")),
    Case("mcount's share leaves the total", ["tallyx", "-b", "-p", "t.exe", "g"], env=ENV,
         setup=setup(MCOUNT_S, g=fx.gmon(bins=fx.BINS + [40, 0], high=0x102c).build()),
         stdout=FLAT_HEAD + FLAT_ROWS),
    Case("no main: one underscore is stripped", ["tallyx", "-b", "-p", "-z", "t.exe", "g1"], env=ENV,
         setup=setup(RENAMED_MAIN, g1=G1),
         stdout=FLAT_HEAD + FLAT_ROWS + START_ROW.replace("_start", "start")),
    Case("_Z1fv demangles", ["tallyx", "-b", "-p", "t.exe", "g1"], env=ENV, setup=setup(MANGLED_A, g1=G1),
         stdout=FLAT_HEAD + FLAT_ROWS.replace("  a\n", "  f()\n")),
    Case("--no-demangle keeps _Z1fv", ["tallyx", "-b", "-p", "--no-demangle", "t.exe", "g1"], env=ENV,
         setup=setup(MANGLED_A, g1=G1), stdout=FLAT_HEAD + FLAT_ROWS.replace("  a\n", "  _Z1fv\n")),
    # Call graph.
    Case("-b -q: the call graph and its index", ["tallyx", "-b", "-q", "t.exe", "g1"], env=ENV,
         setup=setup(g1=G1), stdout=G1_GRAPH),
    Case("g2: a and b make cycle 1", to_file(["tallyx", "-b", "-q", "t.exe", "g2"]), env=ENV,
         setup=setup(g2=fx.gmon(arcs=fx.G2_ARCS).build()),
         check=contains(G2_CYCLE, "                0.30    0.00       1/1           a <cycle 1> [4]\n"
                        "-----")),
    Case("cycles of equal time: the one called more often comes first", ["tallyx", "-b", "-q", "c.exe", "c"],
         env=ENV, setup=lambda d: (fx.link(d, "c.exe", {"c.s": TWO_CYCLES_S}), fx.write(d, "c", TWO_CYCLES)),
         stdout=TWO_CYCLES_GRAPH),
    Case("g3: a calls itself", to_file(["tallyx", "-b", "-q", "t.exe", "g3"]), env=ENV,
         setup=setup(g3=fx.gmon(arcs=fx.G3_ARCS).build()),
         check=contains("\n[3]     33.3    0.20    0.00       3+5       a [3]\n")),
    Case("-E a: a's time stays out", to_file(["tallyx", "-b", "-q", "-E", "a", "t.exe", "g1"]), env=ENV,
         setup=setup(g1=G1),
         check=contains(" for 2.50% of 0.40 seconds\n",
                        "[1]    100.0    0.30    0.10       1         main [1]\n",
                        "                0.00    0.00       2/2           a (4)\n")),
    Case("-k main/a: the arc is gone", to_file(["tallyx", "-b", "-q", "-k", "main/a", "t.exe", "g1"]), env=ENV,
         setup=setup(g1=G1),
         check=contains("[1]     66.7    0.30    0.10       1         main [1]\n"
                        "                0.10    0.00       4/4           b [4]\n" + DASHES,
                        SPONT + "[3]     33.3    0.20    0.00                 a [3]\n")),
    Case("default reports: flat profile, then the graph", to_file(["tallyx", "-b", "t.exe", "g1"]), env=ENV,
         setup=setup(g1=G1), check=contains(FLAT_HEAD + FLAT_ROWS + "\f\n" + G1_GRAPH)),
    Case("-P alone leaves the graph", ["tallyx", "-b", "-P", "t.exe", "g1"], env=ENV, setup=setup(g1=G1),
         stdout=G1_GRAPH),
    Case("-w 40: index columns 13 apart", to_file(["tallyx", "-b", "-q", "-w", "40", "t.exe", "g1"]), env=ENV,
         setup=setup(g1=G1), check=contains("\n   [3] a          [4] b          [1] main\n")),
    Case("-T: the traditional flat profile", ["tallyx", "-T", "-b", "-p", "t.exe", "g1"], env=ENV, setup=setup(g1=G1),
         stdout="\ngranularity: each sample hit covers 4 byte(s) for 1.67% of 0.60 seconds\n\n"
                + FLAT_HEAD.split("\n", 3)[3]
                + " 50.0       0.30     0.30        1   300.00   600.00  main [1]\n"
                  " 33.3       0.50     0.20        2   100.00   100.00  a [3]\n"
                  " 16.7       0.60     0.10        4    25.00    25.00  b [4]\n"),
    Case("-c: no call scanner for this architecture", ["tallyx", "-c", "-b", "-p", "t.exe", "g1"], env=ENV,
         setup=setup(g1=G1), stdout=FLAT_HEAD + FLAT_ROWS,
         stderr="tallyx: -c not supported on architecture nios2\n"),
    Case("-d2 -d4: the level grows", ["sh", "-c", "tallyx -d2 -d4 -v | head -2"], env=ENV,
         stdout="[main] debug-level=0x3\n[main] debug-level=0x7\n"),
    Case("no arguments: a.out and gmon.out", ["sh", "-c", "cp t.exe a.out && cp g1 gmon.out && tallyx -b -p"],
         env=ENV, setup=setup(g1=G1), stdout=FLAT_HEAD + FLAT_ROWS),
    Case("-Z with block counts only prints nothing", ["tallyx", "-Z", "t.exe", "bb"], env=ENV,
         setup=setup(bb=fx.Gmon().blocks([(0x1008, 7)]).build()), stdout="",
         stderr="tallyx: warning: ignoring basic-block exec counts (use -l or --line)\n"),
    # Data files, -i and -s.
    Case("-i describes a file", ["tallyx", "-i", "t.exe", "g1"], env=ENV, setup=setup(g1=G1),
         stdout="File `g1' (version 1) contains:\n\t1 histogram record\n\t3 call-graph records\n"
                "\t0 basic-block count records\n"),
    Case("-s sums into gmon.sum", ["tallyx", "-s", "t.exe", "g1", "g1"], env=ENV, setup=setup(g1=G1),
         check=same_file("gmon.sum", SUM_G1G1)),
    Case("-s -O 4 writes the 4.4BSD layout", ["tallyx", "-s", "-O", "4", "t.exe", "g1b", "g1b"], env=ENV,
         setup=setup(g1b=G1B), check=same_file("gmon.sum", SUM_G1BG1B)),
    same_output(["tallyx", "-b", "-p", "t.exe", "g1", "g1"], ["tallyx", "-b", "-p", "t.exe", "g1", "g1b"]),
    same_output(["tallyx", "-b", "-p", "t.exe", "g1", "g1"], ["tallyx", "-b", "-p", "t.exe", "g1b", "g1"]),
    # A rate of 0 carries no rate: only the rates files carry are compared.
    same_as("two files of rate 0 sum", ["tallyx", "-b", "-p", "t.exe", "r0", "r0"],
            ["tallyx", "-b", "-p", "t.exe", "r0", "g1"], r0=R0, g1=G1),
    same_as("a file of rate 0 after one of rate 100", ["tallyx", "-b", "-p", "t.exe", "g1", "r0"],
            ["tallyx", "-b", "-p", "t.exe", "g1", "g1"], r0=R0, g1=G1),
    same_as("a file of rate 100 after one of rate 0", ["tallyx", "-b", "-p", "t.exe", "r0", "g1"],
            ["tallyx", "-b", "-p", "t.exe", "g1", "g1"], r0=R0, g1=G1),
    same_as("4.4BSD files of rate 0 sum", ["tallyx", "-b", "-p", "t.exe", "r0b", "r0b"],
            ["tallyx", "-b", "-p", "t.exe", "r0", "r0"], r0=R0, r0b=R0B),
    same_as("-s sums two files of rate 0", ["sh", "-c", "tallyx -s t.exe r0 r0 && tallyx -b -p t.exe gmon.sum"],
            ["tallyx", "-b", "-p", "t.exe", "r0", "r0"], r0=R0),
    Case("a data file from standard input", ["sh", "-c", "tallyx -b -p t.exe - < g1b"], env=ENV,
         setup=setup(g1b=G1B), stdout=FLAT_HEAD + FLAT_ROWS),
    # A histogram of no bins holds no time: the flat profile is that of bins
    # holding nothing, the call graph that of the arcs alone.
] + [same_as("a histogram of 0 bins, %s" % shown, ["tallyx", "-b", opt, "t.exe", "z.gmon"],
             ["tallyx", "-b", opt, "t.exe", "like.gmon"], z_gmon=zero,
             like_gmon=fx.gmon(bins=[0] * len(fx.BINS)).build() if opt == "-p"
             else fx.gmon(hist=False).build())
     for opt in ("-p", "-q")
     for shown, zero in (
         ("tagged " + opt, fx.gmon(bins=[]).build()),
         ("BSD " + opt, fx.gmon(bins=[], layout="bsd").build()),
         ("4.4BSD " + opt, fx.gmon(bins=[], layout="bsd44").build()),
         # A byte count one past the header holds no whole bin.
         ("BSD with an odd byte " + opt,
          (lambda g: g[:8] + (int.from_bytes(g[8:12], "little") + 1).to_bytes(4, "little") + g[12:])(
              fx.gmon(bins=[], layout="bsd").build())))] + [
    Case("-i counts no histogram record in a headerless file of 0 bins",
         ["tallyx", "-i", "t.exe", "z.gmon"], env=ENV, setup=setup(z_gmon=fx.gmon(bins=[], layout="bsd").build()),
         stdout="File `z.gmon' (version 0) contains:\n\t0 histogram records\n\t%d call-graph records\n"
                "\t0 basic-block count records\n" % len(fx.G1_ARCS)),
    # Errors.
    err("10-byte file", ["t.exe", "s.gmon"], "s.gmon: file too short to be a gmon file\n", s_gmon=b"0123456789"),
    err("version 2", ["t.exe", "v2.gmon"], "tallyx: file `v2.gmon' has unsupported version 2\n",
        v2_gmon=(lambda g: (g.header.update(version=2), g.build())[1])(fx.gmon())),
    err("tag 7", ["t.exe", "t7.gmon"], "tallyx: t7.gmon: found bad tag 7 (file corrupted?)\n",
        t7_gmon=fx.gmon().tag(7).build()),
    err("cut after 4 bins", ["t.exe", "cut.gmon"], "tallyx: cut.gmon: unexpected EOF after reading 4 of 9 samples\n",
        cut_gmon=fx.gmon().build(cut=20 + 1 + 8 + 8 + 16 + 8)),
    err("a bin count past the end of the file", ["t.exe", "big.gmon"],
        "tallyx: big.gmon: unexpected EOF after reading 9 of 1000000000 samples\n",
        big_gmon=fx.Gmon().hist(0x1000, 0x1024, fx.BINS, nbins=1000000000).build()),
    err("low pc above high pc", ["t.exe", "r.gmon"], "tallyx: file 'r.gmon' does not appear to be in gmon.out format\n",
        r_gmon=fx.Gmon().hist(0x1024, 0x1000, fx.BINS).build()),
    err("short arc record", ["t.exe", "a.gmon"], "tallyx: a.gmon: unexpected end of file\n",
        a_gmon=fx.gmon().build(cut=110 - 3)),
    # A cut block count is the record's end; a cut entry is a failed read of the file.
    err("short block count", ["-l", "t.exe", "b.gmon"], "tallyx: b.gmon: unexpected end of file\n",
        b_gmon=fx.gmon().tag(2, b"\3\0").build()),
    err("short block entry", ["-l", "t.exe", "b.gmon"], "b.gmon: No data available\n",
        b_gmon=fx.gmon().blocks([(0x1008, 7)], count=3).build()),
    err("short block entry, version 0", ["-l", "t.exe", "b.gmon"], "b.gmon: No data available\n",
        b_gmon=(lambda g: (g.header.update(version=0), g.tag(2, struct.pack("<I", 2) + b"t.s\0" + struct.pack(
            "<II", 7, 0x1008) + b"t.s\0main\0" + bytes(4) + struct.pack("<II", 3, 0x100c) + b"t.s"),
            g.build())[2])(fx.gmon())),
    err("-O m on a headerless file", ["-O", "m", "t.exe", "g1b"], "tallyx: file `g1b' has bad magic cookie\n",
        g1b=G1B),
    err("-O 4 on a plain BSD file", ["-O", "4", "t.exe", "p.gmon"], "tallyx: file `p.gmon' has bad magic cookie\n",
        p_gmon=fx.gmon(layout="bsd").build()),
    err("a second histogram of 18 bins", ["t.exe", "g1", "g18"], "tallyx: `g18' is incompatible with first gmon file\n",
        g1=G1, g18=fx.gmon(bins=[0] * 18).build()),
    err("a headerless file after a tagged one of another size", ["t.exe", "g18", "g1b"],
        "g1b: incompatible with first gmon file\n", g18=fx.gmon(bins=[0] * 18).build(), g1b=G1B),
    err("another rate in a 4.4BSD file", ["t.exe", "g1", "r50"], "r50: profiling rate incompatible with first gmon file\n",
        g1=G1, r50=fx.gmon(layout="bsd44", rate=50).build()),
    err("arcs only, -p", ["-p", "t.exe", "g"], "tallyx: gmon.out file is missing histogram\n",
        g=fx.gmon(hist=False).build()),
    err("no arcs, -q", ["-q", "t.exe", "g"], "tallyx: gmon.out file is missing call-graph data\n",
        g=fx.gmon(arcs=[]).build()),
    err("a text file as the executable", ["notes.txt", "g1"], "tallyx: notes.txt: not in a.out format\n",
        notes_txt="notes\n", g1=G1),
    err("a missing executable", ["nosuch.exe", "g1"], "nosuch.exe: No such file or directory\n", g1=G1),
    err("a missing data file", ["t.exe", "nosuch"], "nosuch: No such file or directory\n"),
    err("both orderings", ["--function-ordering", "--file-ordering", "m.txt"],
        "tallyx: Only one of --function-ordering and --file-ordering may be specified.\n"),
    err("-r -R", ["-r", "-R", "m.txt", "t.exe", "g1"],
        "tallyx: Only one of --function-ordering and --file-ordering may be specified.\n"),
    err("-O x", ["-O", "x", "t.exe", "g1"], "tallyx: unknown file format x\n"),
    err("-O p", ["-O", "p", "t.exe", "g1"], "tallyx: sorry, file format `prof' is not yet supported\n", g1=G1),
    err("--demangle=bogus", ["--demangle=bogus", "t.exe", "g1"], "tallyx: unknown demangling style `bogus'\n"),
    Case("-j: the usage on stderr", ["sh", "-c", 'tallyx -j 2>err.txt'], env=ENV, status=1,
         check=usage_on_stderr),
    Case("-n without a spec: the usage", ["sh", "-c", 'tallyx -n t.exe 2>err.txt'], env=ENV, status=1,
         check=usage_on_stderr),
    Case("-h: the usage on stdout", ["tallyx", "-h"], env=ENV,
         stdout=USAGE + "Report bugs to %s\n" % bug_report_address()),
    # Block counts.
    Case("-l -C: calls and blocks", ["tallyx", "-l", "-C", "t.exe", "g4"], env=ENV, setup=setup(g4=G4),
         stdout="<unknown>:0: (main:0x1008) 1 executions\n<unknown>:0: (main:0x1008) 7 executions\n"
                "<unknown>:0: (main:0x100c) 3 executions\n<unknown>:0: (a:0x1014) 2 executions\n"
                "<unknown>:0: (b:0x101c) 4 executions\n"),
    Case("-l -Cmain: main's calls and blocks", ["tallyx", "-l", "-Cmain", "t.exe", "g4"], env=ENV,
         setup=setup(g4=G4),
         stdout="<unknown>:0: (main:0x1008) 1 executions\n<unknown>:0: (main:0x1008) 7 executions\n"
                "<unknown>:0: (main:0x100c) 3 executions\n"),
    same_as("-Cmain is --exec-counts=main", ["tallyx", "-l", "-Cmain", "t.exe", "g4"],
            ["tallyx", "-l", "--exec-counts=main", "t.exe", "g4"], g4=G4),
    Case("-C without -l: the blocks are dropped, once", ["tallyx", "-C", "t.exe", "g4", "g4"], env=ENV,
         setup=setup(g4=G4),
         stdout="<unknown>:0: (main:0x1008) 2 executions\n<unknown>:0: (a:0x1014) 4 executions\n"
                "<unknown>:0: (b:0x101c) 8 executions\n",
         stderr="tallyx: warning: ignoring basic-block exec counts (use -l or --line)\n"),
    # Annotated source.
    Case("-A: the annotated source", to_file(["tallyx", "-A", "tg.exe", "g1"]), env=ENV,
         setup=setup(debug=True, g1=G1), check=annotated_stdout()),
    Case("-A -m 2", to_file(["tallyx", "-A", "-m", "2", "tg.exe", "g1"]), env=ENV,
         setup=setup(debug=True, g1=G1), check=annotated_stdout({**MARGINS, 6: "       ##### -> "})),
    Case("-A -t 0", to_file(["tallyx", "-A", "-t", "0", "tg.exe", "g1"]), env=ENV,
         setup=setup(debug=True, g1=G1), check=annotated_stdout(table=False)),
    Case("-A -y writes t.s-ann", ["tallyx", "-A", "-y", "tg.exe", "g1"], env=ENV,
         setup=setup(debug=True, g1=G1), check=same_file("t.s-ann", annotated().encode())),
    Case("-y never overwrites an annotation of this run", ["sh", "-c",
         "tallyx -A -y -z x.exe h.gmon 2>err.txt; s=$?; ls *-ann; cat err.txt; exit $s"], env=ENV,
         setup=two_sources,
         stdout="a.s-ann\ntallyx: lib/a.s: not annotated, a.s-ann already holds another source's annotation\n"),
    Case("a source that cannot be found is reported", ["sh", "-c", "rm t.s && tallyx -A tg.exe g1"], env=ENV,
         setup=setup(debug=True, g1=G1), stderr="tallyx: could not locate `{tmp}/t.s'\n"),
    Case("-I: the base name is looked for in the search path", to_file(
         ["sh", "-c", "mkdir src && mv t.s src/ && tallyx -A -I nowhere:src tg.exe g1"]), env=ENV,
         setup=setup(debug=True, g1=G1), check=annotated_stdout()),
    # Orderings.
    Case("--function-ordering", ["tallyx", "--function-ordering", "t.exe", "g1"], env=ENV, setup=setup(g1=G1),
         stdout="a\nmain\nb\n_start\n"),
    Case("--file-ordering", ["tallyx", "--file-ordering", "m.txt", "t.exe", "g1"], env=ENV,
         setup=setup(g1=G1, m_txt=MAP), stdout="x.o\ny.o\nw.o\n"),
    Case("-r", ["tallyx", "-r", "t.exe", "g1"], env=ENV, setup=setup(g1=G1), stdout="a\nmain\nb\n_start\n"),
    Case("-R", ["tallyx", "-R", "m.txt", "t.exe", "g1"], env=ENV, setup=setup(g1=G1, m_txt=MAP),
         stdout="x.o\ny.o\nw.o\n"),
    Case("-Rm.txt after the file names", ["tallyx", "t.exe", "g1", "-Rm.txt"], env=ENV,
         setup=setup(g1=G1, m_txt=MAP), stdout="x.o\ny.o\nw.o\n"),
    err("a missing map", ["--file-ordering", "nomap.txt", "t.exe", "g1"], "tallyx: could not open nomap.txt.\n",
        g1=G1),
    err("a map line starting with a colon", ["--file-ordering", "bad.txt", "t.exe", "g1"],
        "tallyx: unable to parse mapping file bad.txt.\n", g1=G1, bad_txt=":x\n"),
    Case("-s keeps block counts", ["sh", "-c", "tallyx -s t.exe g4 && tallyx -l -C t.exe gmon.sum"], env=ENV,
         setup=setup(g4=G4),
         stdout="<unknown>:0: (main:0x1008) 1 executions\n<unknown>:0: (main:0x1008) 7 executions\n"
                "<unknown>:0: (main:0x100c) 3 executions\n<unknown>:0: (a:0x1014) 2 executions\n"
                "<unknown>:0: (b:0x101c) 4 executions\n"),
    # Sums above 16 bits.
    Case("-s splits large sums over histogram records", ["sh", "-c",
         "tallyx -s t.exe h40k h40k && tallyx -i t.exe gmon.sum | sed -n 2p && "
         "tallyx -b -p t.exe gmon.sum > a.txt && tallyx -b -p t.exe h40k h40k > b.txt && cmp a.txt b.txt"],
         env=ENV, setup=setup(h40k=H40K), stdout="\t2 histogram records\n"),
    # The refusal's advice works: without -O the same inputs are summed.
    *[Case("-s -O %s refuses sums above 16 bits" % layout, ["sh", "-c",
         "tallyx -s -O %s t.exe h h; s=$?; test -e gmon.sum && echo written; " % layout +
         "tallyx -s t.exe h h && tallyx -b -p t.exe gmon.sum > a.txt && tallyx -b -p t.exe h h > b.txt && "
         "cmp a.txt b.txt && grep main a.txt; exit $s"], env=ENV,
         setup=setup(h=H40K_B), status=1,
         stdout=" 99.93    800.00   800.00                             main\n",
         stderr="tallyx: gmon.sum: a bin sums to 80000, more than this layout's 65535; "
                "without -O it is written in the tagged layout, which holds it\n") for layout in "4b"],
    # Counts above 32 bits: no layout holds them, so the sum is refused and
    # the old gmon.sum kept; the reports add them without wrapping.
    *[Case("-s %s refuses an arc count summing past 32 bits" % (opt or "without -O"), ["sh", "-c",
         "tallyx -s %s t.exe big five; s=$?; cat gmon.sum; exit $s" % opt], env=ENV,
         setup=setup(big=ARC_MAX[layout], five=ARC_FIVE[layout], gmon_sum="old\n"), status=1, stdout="old\n",
         stderr="tallyx: gmon.sum: an arc count sums to 4294967300, more than the 4294967295 a count holds\n")
      for opt, layout in (("", "tagged"), ("-Om", "tagged"), ("-Ob", "bsd"), ("-O4", "bsd44"))],
    Case("-s refuses a block count summing past 32 bits", ["sh", "-c",
         "tallyx -s t.exe big big; s=$?; cat gmon.sum; exit $s"], env=ENV,
         setup=setup(big=BLOCK_MAX, gmon_sum="old\n"), status=1, stdout="old\n",
         stderr="tallyx: gmon.sum: a block count sums to 8589934590, more than the 4294967295 a count holds\n"),
    Case("-l -C adds block counts past 32 bits", ["tallyx", "-l", "-C", "t.exe", "big", "big"], env=ENV,
         setup=setup(big=BLOCK_MAX),
         stdout="<unknown>:0: (main:0x1008) 2 executions\n<unknown>:0: (main:0x1008) 8589934590 executions\n"
                "<unknown>:0: (a:0x1014) 4 executions\n<unknown>:0: (b:0x101c) 8 executions\n"),
    Case("-p -q add arc counts past 32 bits", ["sh", "-c",
         "tallyx -b -p -q t.exe big five | grep -E ' a( \\[[0-9]+\\])?$'"], env=ENV,
         setup=setup(big=ARC_MAX["tagged"], five=ARC_FIVE["tagged"]),
         stdout=" 33.33      1.00     0.40 4294967300    93.13    93.13  a\n"
                "                0.40    0.00 4294967300/4294967300     a [2]\n"
                "[2]     33.3    0.40    0.00 4294967300         a [2]\n"),
]

if __name__ == "__main__":
    sys.exit(run_table(cases))
