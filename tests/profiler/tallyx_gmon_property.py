"""tallyx on random profile data files against a model of what they hold.

Each run reads one to four files: tagged ones mixing histogram records
(of no bins or of the run's bins), arc records and at times a histogram of
another size, and headerless ones (BSD and 4.4BSD headers) of no bins or of
the run's bins, with arcs and at times a partial arc after them.  For every
run the model gives:
  -i      the record counts of each file (and the error of an incompatible
          histogram, after the files before it);
  -s      gmon.sum read back: the histogram's range, bin count and summed
          bins, and the arcs summed per caller and callee, in table order;
  -b -p, -b -q   the reports of one plain tagged file holding the summed
          histogram and every arc in the order read (a histogram of no bins
          holds no time: the flat profile of zero bins, the call graph of
          the arcs alone).
stdout, stderr and status are compared for every run.  Fixed seed.

usage: tallyx_gmon_property.py --bin DIR"""
import os
import random
import shutil
import struct
import subprocess
import sys
import tempfile

import tallyx_fixtures as fx
from gmonbuild import Gmon

if "--bin" in sys.argv:
    os.environ["TALLYX_BIN"] = os.path.abspath(sys.argv[sys.argv.index("--bin") + 1])

SEED = 12102
RUNS = 150
# t.s linked at 0x1000: the entries of _start, main, a and b; the end.
ENTRIES = [0x1000, 0x1008, 0x1014, 0x101c]
END = 0x1024
LOW = 0x1000
SHAPES = [(LOW, END, 9), (LOW, END, 18), (LOW, END, 0), (LOW, LOW, 0)]
HANG = 60 * float(os.environ.get("KIT_TIME_SCALE") or 1)  # seconds: a hang guard only


def symbol_of(pc):
    return max(e for e in ENTRIES if e <= pc)


class Run:
    """One random run: its files and what the model says of them."""

    def __init__(self, rng, number):
        self.rng = rng
        self.number = number
        self.shape = rng.choice(SHAPES)
        self.files = []     # (name, bytes)
        self.infos = []     # -i text of each file read whole
        self.error = None   # the message of the file that stops the run
        self.hist = None    # (low, high, bins) of the first histogram
        self.sums = None
        self.arcs = []      # (frompc, selfpc, count) in the order read
        self.version = 0    # of the last tagged header read
        self.any_headerless = False  # the arcs are present even when none is read
        self.rate_carried = False
        self.build()

    def other_shape(self):
        return self.rng.choice([s for s in SHAPES if s != self.hist])

    def bins(self, shape):
        return [self.rng.choice((0, 0, 1, 2, 7, 30)) for _ in range(shape[2])]

    def arc(self):
        frompc = self.rng.randrange(LOW, END, 4)
        return frompc, self.rng.choice(ENTRIES), self.rng.randrange(1, 9)

    def take_hist(self, shape, bins):
        """The model's side of reading a histogram; False when incompatible."""
        if self.hist is None:
            self.hist = shape
            self.sums = [0] * shape[2]
        elif self.hist != shape:
            return False
        self.sums = [a + b for a, b in zip(self.sums, bins)]
        return True

    def tagged(self, name):
        g = Gmon()
        counts = [0, 0, 0]
        arcs = []
        failed = False
        for _ in range(self.rng.randrange(0, 7)):
            kind = self.rng.random()
            if kind < 0.3:
                shape = self.hist or self.rng.choice(SHAPES)
                if self.hist and self.rng.random() < 0.08:
                    shape = self.other_shape()
                bins = self.bins(shape)
                g.hist(shape[0], shape[1], bins)
                if not failed:
                    self.rate_carried = True
                    if self.take_hist(shape, bins):
                        counts[0] += 1
                    else:
                        failed = True
                        self.error = "tallyx: `%s' is incompatible with first gmon file\n" % name
            else:
                a = self.arc()
                g.arc(*a)
                if not failed:
                    arcs.append(a)
                    counts[1] += 1
        self.version = 1
        return g.build(), counts, arcs, failed

    def headerless(self, name):
        layout = self.rng.choice(("bsd", "bsd44"))
        g = Gmon(layout=layout)
        shape = self.hist or self.rng.choice(SHAPES)
        if self.hist and self.rng.random() < 0.08:
            shape = self.other_shape()
        bins = self.bins(shape)
        g.hist(shape[0], shape[1], bins)
        arcs = [self.arc() for _ in range(self.rng.randrange(0, 5))]
        for a in arcs:
            g.arc(*a)
        data = g.build()
        if self.rng.random() < 0.2:
            data += bytes(self.rng.randrange(1, 12))  # a partial arc, ignored
        self.any_headerless = True
        if len(data) < 20:
            self.error = "%s: file too short to be a gmon file\n" % name
            return data, None, [], True
        if layout == "bsd44":
            self.rate_carried = True
        if not self.take_hist(shape, bins):
            self.error = "%s: incompatible with first gmon file\n" % name
            return data, None, [], True
        return data, [1 if shape[2] else 0, len(arcs), 0], arcs, False

    def build(self):
        for i in range(self.rng.randrange(1, 5)):
            name = "g%d.out" % i
            if self.rng.random() < 0.6:
                data, counts, arcs, failed = self.tagged(name)
            else:
                data, counts, arcs, failed = self.headerless(name)
            self.files.append((name, data))
            if failed:
                return
            self.arcs += arcs
            self.infos.append("File `%s' (version %d) contains:\n" % (name, self.version)
                              + "".join("\t%d %s record%s\n" % (n, what, "" if n == 1 else "s")
                                        for n, what in zip(counts, ("histogram", "call-graph",
                                                                    "basic-block count"))))

    def names(self):
        return [n for n, _ in self.files]

    def plain(self, report):
        """The plain file the reports must equal those of: tagged, or when
        a headerless file was read and no arc, one 4.4BSD file (a headerless
        file brings arcs, even none)."""
        rate = 100 if self.rate_carried else 0
        if not self.arcs and self.any_headerless and report == "-q":
            g = Gmon(layout="bsd44")
            g.hist(self.hist[0], self.hist[1], self.sums, rate=rate)
            return g.build()
        g = Gmon()
        if self.hist is not None:
            low, high, n = self.hist
            if n:
                g.hist(low, high, self.sums, rate=rate)
            elif report == "-p":
                g.hist(LOW, END, [0] * 9, rate=rate)
        for a in self.arcs:
            g.arc(*a)
        return g.build()

    def summed_arcs(self):
        """The arcs of gmon.sum: one per caller and callee, the callers in
        address order, each one's callees newest first."""
        children = {}
        for frompc, selfpc, count in self.arcs:
            kids = children.setdefault(symbol_of(frompc), {})
            key = symbol_of(selfpc)
            kids[key] = kids.get(key, 0) + count
        return [(p, c, n) for p in sorted(children) for c, n in reversed(list(children[p].items()))]


def read_sum(data):
    """gmon.sum as written: (histograms, arcs, other tags), or an error text."""
    if data[:4] != b"gmon" or struct.unpack_from("<I", data, 4)[0] != 1:
        return "bad header %r" % data[:20]
    at, hists, arcs = 20, [], []
    while at < len(data):
        tag = data[at]
        at += 1
        if tag == 0:
            if at + 32 > len(data):
                return "cut histogram at %d" % at
            low, high, n, rate = struct.unpack_from("<IIII", data, at)
            dimen = data[at + 16:at + 32]
            at += 32
            if at + 2 * n > len(data):
                return "cut bins at %d" % at
            bins = list(struct.unpack_from("<%dH" % n, data, at))
            at += 2 * n
            hists.append((low, high, n, rate, dimen, bins))
        elif tag == 1:
            if at + 12 > len(data):
                return "cut arc at %d" % at
            arcs.append(struct.unpack_from("<III", data, at))
            at += 12
        else:
            return "tag %d at %d" % (tag, at - 1)
    return hists, arcs


def run(tmp, argv):
    try:
        p = subprocess.run(["tallyx"] + argv, executable=os.path.join(fx.bindir(), "tallyx"), cwd=tmp,
                           capture_output=True, text=True, timeout=HANG)
    except subprocess.TimeoutExpired:
        return None, "", "timed out"
    return p.returncode, p.stdout, p.stderr


def check_run(tmp, r):
    for name, data in r.files:
        fx.write(tmp, name, data)
    problems = []

    def compare(what, got, want):
        if got != want:
            problems.append("%s: got %r\n  want %r" % (what, got, want))

    fail = (1, "", r.error) if r.error else None
    # -i
    status, out, err = run(tmp, ["-i", "t.exe"] + r.names())
    compare("-i", (status, out, err), (1 if r.error else 0, "".join(r.infos), r.error or ""))
    # -s, and gmon.sum read back
    if os.path.exists(os.path.join(tmp, "gmon.sum")):
        os.remove(os.path.join(tmp, "gmon.sum"))
    got = run(tmp, ["-s", "t.exe"] + r.names())
    compare("-s", got, fail or (0, "", ""))
    written = os.path.exists(os.path.join(tmp, "gmon.sum"))
    if r.error:
        compare("gmon.sum written after an error", written, False)
    elif not written:
        problems.append("-s wrote no gmon.sum")
    else:
        with open(os.path.join(tmp, "gmon.sum"), "rb") as f:
            back = read_sum(f.read())
        if isinstance(back, str):
            problems.append("gmon.sum: " + back)
        else:
            hists, arcs = back
            want_hists = [] if r.hist is None else [
                (r.hist[0], r.hist[1], r.hist[2], b"seconds".ljust(15, b"\0") + b"s", r.sums)]
            compare("gmon.sum histograms", [h[:3] + h[4:] for h in hists], want_hists)
            # A rate no file carried is the host's.
            if r.rate_carried:
                compare("gmon.sum rates", [h[3] for h in hists], [100] * len(hists))
            compare("gmon.sum arcs", arcs, r.summed_arcs())
    # -b -p and -b -q against the plain file
    for report in ("-p", "-q"):
        got = run(tmp, ["-b", report, "t.exe"] + r.names())
        if fail:
            compare("-b " + report, got, fail)
            continue
        fx.write(tmp, "plain.out", r.plain(report))
        compare("-b %s against the plain file" % report, got, run(tmp, ["-b", report, "t.exe", "plain.out"]))
    for name, _ in r.files:
        os.remove(os.path.join(tmp, name))
    return problems


def main():
    rng = random.Random(SEED)
    tmp = tempfile.mkdtemp(prefix="tallyx gmon ")
    os.chmod(tmp, 0o700)
    failures = 0
    try:
        fx.link(tmp, "t.exe", {"t.s": fx.T_S})
        for k in range(RUNS):
            r = Run(rng, k)
            problems = check_run(tmp, r)
            if problems:
                failures += 1
                print("run %d (files %r):\n  %s\n" % (k, [(n, d.hex()) for n, d in r.files],
                                                       "\n  ".join(problems)))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d of %d runs differ from the model" % (failures, RUNS))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
