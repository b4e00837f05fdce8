"""tallyx's call graph on random profiles against a model of its rules: which
functions form cycles, the numbers the cycles get, the order of the listing
(equal totals among cycles included), the order of each cycle's members,
the cycles' calls and the index numbers.

The model walks the graph the slow way, searching the depth-first stack at
every arc back into it, so it also checks that the fast walk finds the same
cycles, heads and member chains.  Fixed seed; many profiles have no time at
all, so that ties decide the order.

usage: tallyx_cycles.py --bin DIR"""
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

import tallyx_fixtures as fx
from gmonbuild import Gmon

if "--bin" in sys.argv:
    os.environ["TALLYX_BIN"] = os.path.abspath(sys.argv[sys.argv.index("--bin") + 1])

SEED = 7300
PROGRAMS = 6
PROFILES = 60  # per program
BASE = 0x1000


class Sym:
    def __init__(self, i, name):
        self.i, self.name = i, name
        self.ncalls = self.self_calls = 0
        self.time = self.child_time = 0.0
        self.children, self.parents = [], []  # arcs, newest first
        self.top = 0
        self.head, self.next = self, None
        self.num = 0
        self.flag, self.fract = 0, 0.0
        self.pself = self.pchild = 0.0
        self.index = 0
        self.header = False


class Arc:
    def __init__(self, parent, child, count):
        self.parent, self.child, self.count = parent, child, count


def model(names, times, arcs):
    """The entries of the listing and the index of a program whose functions
    are `names` in address order."""
    funcs = [Sym(i, n) for i, n in enumerate(names)]
    for s, t in zip(funcs, times):
        s.time = float(t)
    # The bounds of the core image are symbols too, never shown in the graph.
    low, high = Sym(-1, "<locore>"), Sym(-1, "<hicore>")
    syms = [low] + funcs + [high]
    for p, c, n in arcs:
        parent, child = funcs[p], funcs[c]
        child.ncalls += n
        found = next((a for a in parent.children if a.child is child), None)
        if found:
            found.count += n
        else:
            a = Arc(parent, child, n)
            parent.children.insert(0, a)
            child.parents.insert(0, a)
    for s in syms:
        self_arc = next((a for a in s.children if a.child is s), None)
        if self_arc:
            s.self_calls = self_arc.count
            s.ncalls -= self_arc.count

    stack, counter = [None], [0]

    def find_cycle(child):
        top = len(stack) - 1
        while top > 0:
            if stack[top] is child or (child.head is not child and child.head is stack[top]):
                break
            top -= 1
        assert top > 0
        if top == len(stack) - 1:
            return
        tail = stack[top]
        while tail.next:
            tail = tail.next
        head = stack[top].head
        for s in stack[top + 1:]:
            if s.head is s:
                tail.next = s
                s.head = head
                tail = s
                while tail.next:
                    tail.next.head = head
                    tail = tail.next
            else:
                assert s.head is head

    def dfn(s):
        if s.top not in (0, -1):
            return
        if s.top == -1:
            find_cycle(s)
            return
        stack.append(s)
        s.top = -1
        for a in s.children:
            dfn(a.child)
        if s.head is s:
            counter[0] += 1
            m = s
            while m:
                m.top = counter[0]
                m = m.next
        stack.pop()

    for s in syms:
        if s.top == 0:
            dfn(s)

    headers = []
    for s in syms:
        if s.head is s and s.next:
            h = Sym(-1, "")
            h.header, h.num, h.flag = True, len(headers) + 1, 1
            h.head, h.next = h, s
            headers.append(h)
            m = s
            while m:
                m.num, m.head = h.num, h
                m = m.next
            m = s
            while m:
                for a in m.parents:
                    if a.parent is m:
                        continue
                    if a.parent.num == h.num:
                        h.self_calls += a.count
                    else:
                        h.ncalls += a.count
                m = m.next

    def members(h):
        m, out = h.next, []
        while m:
            out.append(m)
            m = m.next
        return out

    order = sorted(syms, key=lambda s: s.top)
    old = None
    for s in reversed(order):
        if s.head is not old:
            if s.head is s:
                s.flag, s.fract = 0, 0.0
                for a in s.parents:
                    if a.parent is s:
                        continue
                    s.flag |= a.parent.flag
                    if s.ncalls:
                        s.fract += a.parent.fract * (a.count / s.ncalls)
            else:
                h = s.head
                h.flag, h.fract = 0, 0.0
                for m in members(h):
                    for a in m.parents:
                        if a.parent.head is h:
                            continue
                        h.flag |= a.parent.flag
                        if h.ncalls:
                            h.fract += a.parent.fract * (a.count / h.ncalls)
                for m in members(h):
                    m.flag, m.fract = h.flag, h.fract
        old = s.head
        s.flag = 0 if s in (low, high) else 1
        if s.fract == 0:
            s.fract = 1.0
        s.pself = s.time * s.fract
    for h in headers:
        h.time = 0.0
        for m in members(h):
            if m.fract != 0:
                h.time += m.time
        h.pself = h.fract * h.time
    for parent in order:
        if parent.fract == 0:
            continue
        for a in parent.children:
            child = a.child
            if a.count == 0 or child is parent or child.fract == 0:
                continue
            if child.head is not child:
                if parent.num == child.num:
                    continue
                child = child.head
            elif parent.top <= child.top:
                continue
            if child.ncalls == 0:
                continue
            ratio = a.count / child.ncalls
            share = child.time * ratio + child.child_time * ratio
            parent.child_time += share
            parent.pchild += parent.fract * share
            if parent.head is not parent:
                parent.head.child_time += share
                parent.head.pchild += parent.fract * share

    def key(s):
        # Larger totals first; on equal totals cycles, then nameless
        # symbols, then names not beginning with "_", more calls, the name.
        t = s.pself + s.pchild
        return (-t, not s.header, s.name != "", s.name.startswith("_"), -s.ncalls, s.name.encode())

    listing = sorted(syms + headers, key=key)
    for i, s in enumerate(listing):
        s.index = i + 1

    def label(s):
        # Names are shown without a leading "_".
        return "<cycle %d>" % s.num if s.header else s.name[s.name.startswith("_"):]

    entries = []
    for s in listing:
        if s.ncalls == 0 and s.self_calls == 0 and s.pself == 0 and s.pchild == 0 or not s.flag:
            continue
        if s.header:
            ms = sorted(members(s), key=lambda m: (-(m.pself + m.pchild), -(m.ncalls + m.self_calls)))
            entries.append((s.index, label(s), s.ncalls, s.self_calls,
                            [(label(m), m.num, m.index) for m in ms]))
        else:
            entries.append((s.index, label(s), s.num))
    index = sorted((s for s in syms if not (s.ncalls == 0 and s.time == 0)), key=lambda s: s.name.encode())
    return entries, sorted(((s.index, "[]" if s.flag else "()"), label(s)) for s in index + headers)


PRIMARY = re.compile(r"^\[(\d+)\]\s+\S+\s+\S+\s+\S+\s+.*?(\S+)(?: <cycle (\d+)>)? \[(\d+)\]$")
CYCLE = re.compile(r"^\[(\d+)\]\s+\S+\s+\S+\s+\S+\s+(\d+)(?:\+(\d+))?\s+<cycle (\d+) as a whole> \[(\d+)\]$")
MEMBER = re.compile(r"^\s+\S+\s+\S+\s+\d+(?:\+\d+)?\s+(\S+) <cycle (\d+)> \[(\d+)\]$")
LABEL = re.compile(r"([\[(])(\d+)([\])]) (<cycle \d+>|\S+)")


def parse(text):
    graph, _, index = text.partition("\f\nIndex by function name\n\n")
    entries = []
    for block in graph.split("-" * 47 + "\n")[:-1]:
        lines = block.rstrip("\n").split("\n")
        at = next(i for i, l in enumerate(lines) if l.startswith("["))
        c = CYCLE.match(lines[at])
        if c:
            ms = []
            for l in lines[at + 1:]:
                m = MEMBER.match(l)
                assert m, l
                ms.append((m.group(1), int(m.group(2)), int(m.group(3))))
            entries.append((int(c.group(1)), "<cycle %s>" % c.group(4), int(c.group(2)),
                            int(c.group(3) or 0), ms))
        else:
            p = PRIMARY.match(lines[at])
            assert p, lines[at]
            entries.append((int(p.group(1)), p.group(2), int(p.group(3) or 0)))
    return entries, sorted(((int(n), a + b), l) for a, n, b, l in LABEL.findall(index))


def profile(rng, n):
    """Arcs (parent, child, count) making rings, random arcs among them and
    self calls, and a time per function (often none at all)."""
    arcs = []
    order = list(range(n))
    rng.shuffle(order)
    at = 0
    while at < n:
        size = rng.choice((1, 2, 2, 3, 4, 6))
        ring = order[at:at + size]
        at += size
        for j, f in enumerate(ring):
            if len(ring) > 1:
                arcs.append((f, ring[(j + 1) % len(ring)], rng.choice((1, 1, 2, 3, 50))))
    for _ in range(rng.randrange(n * 2)):
        arcs.append((rng.randrange(n), rng.randrange(n), rng.choice((0, 1, 1, 2, 5))))
    rng.shuffle(arcs)
    mode = rng.random()
    if mode < 0.5:
        times = [0] * n
    else:
        times = [rng.choice((0, 0, 0, 1, 2, 4)) if mode < 0.8 else rng.randrange(40) for _ in range(n)]
    return arcs, times


def main():
    rng = random.Random(SEED)
    tallyx = os.path.join(fx.bindir(), "tallyx")
    tmp = tempfile.mkdtemp(prefix="tallyx cycles ")
    failures = 0
    try:
        for prog in range(PROGRAMS):
            n = rng.randrange(4, 24)
            names = [("_" if rng.random() < 0.25 else "") + "f%d" % i for i in range(n)]
            src = "\t.text\n" + "".join("\t.global %s\n%s:\tret\n\tnop\n" % (s, s) for s in names)
            exe = "p%d.exe" % prog
            fx.link(tmp, exe, {"p%d.s" % prog: src})
            for k in range(PROFILES):
                arcs, times = profile(rng, n)
                bins = []
                for t in times:
                    half = rng.randrange(t + 1)
                    bins += [half, t - half]
                g = Gmon().hist(BASE, BASE + 8 * n, bins)
                for p, c, count in arcs:
                    g.arc(BASE + 8 * p + 4, BASE + 8 * c, count)
                g.write(os.path.join(tmp, "g"))
                run = subprocess.run([tallyx, "-b", "-q", exe, "g"], cwd=tmp, capture_output=True,
                                     text=True)
                want = model(names, times, arcs)
                problem = None
                if run.returncode != 0 or run.stderr:
                    problem = "status %d, stderr %r" % (run.returncode, run.stderr)
                else:
                    got = parse(run.stdout)
                    if got != want:
                        problem = "got %r\nwant %r" % (got, want)
                if problem:
                    failures += 1
                    print("program %d profile %d (names %r, times %r, arcs %r):\n%s\n"
                          % (prog, k, names, times, arcs, problem))
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("%d of %d profiles differ from the model" % (failures, PROGRAMS * PROFILES))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
