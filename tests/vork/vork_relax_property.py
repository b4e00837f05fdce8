"""vork --relax over generated programs (fixed seed): an unconditional jump,
each conditional branch and a call, forward and backward, at distances
around the reach of a 16-bit branch, with and without an alignment later
in the section.  Each link is checked against a model of the rule (a jump
or branch becomes one instruction exactly when its offset v, from the word
after it to the target, lies in -0x8000..0x7ffc; a call becomes `call`
when the target is in its 256 MB segment), word by word, and the program
runs under qemu-nios2: its exit status says whether the branch was taken."""
import os
import random
import struct
import sys

from kite2e import Case, run_table

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
LINK = "kymat -relax-all -o p.o p.s && vork -T '{src}/examples/qemu-nios2.ld' --relax -o p p.o"

NOP, JMP_AT = 0x0001883A, 0x0800683A
OPS = {"beq": 0x26, "bne": 0x1E, "blt": 0x16, "bge": 0x0E, "bltu": 0x36, "bgeu": 0x2E}
# Long forms: br and call three words, a conditional branch four.
LONG = dict({"br": 12, "call": 12}, **{k: 16 for k in OPS})


def u32(x):
    return x & 0xFFFFFFFF


def s32(x):
    x = u32(x)
    return x - (1 << 32) if x & 0x80000000 else x


def taken(kind, a, b):
    return {"br": True, "call": True, "beq": a == b, "bne": a != b, "blt": s32(a) < s32(b),
            "bge": s32(a) >= s32(b), "bltu": u32(a) < u32(b), "bgeu": u32(a) >= u32(b)}[kind]


def source(kind, forward, v, a, b, align):
    """The program and the offset it is built for; the jump site is `jump`,
    the target `far`, which exits 0; falling through exits 3."""
    insn = "call far" if kind == "call" else ("br far" if kind == "br" else
                                              "%s r5, r6, far" % kind)
    head = "\t.text\n\t.global _start\n_start:\tmovi r5, %d\n\tmovi r6, %d\n" % (a, b)
    fall = "\tmovi r4, 3\n\tmovi r2, 93\n\ttrap\n"
    target = "far:\tmovi r4, 0\n\tmovi r2, 93\n\ttrap\n"
    if forward:
        # far - jump = long form + fall (12) + space; v = far - jump - 4
        space = v + 4 - LONG[kind] - 12
        body = "jump:\t%s\n%s\t.space %d\n%s" % (insn, fall, space, target)
    else:
        # far - jump = -(target (12) + space); v = far - jump - 4
        space = -v - 16
        body = "\tbr jump\n%s\t.space %d\njump:\t%s\n%s" % (target, space, insn, fall)
    tail = "\t.balign 16\n\tnop\n" if align else ""
    return head + body + tail


class Elf:
    def __init__(self, data):
        self.data = data
        shoff, = struct.unpack_from("<I", data, 0x20)
        shnum, shstrndx = struct.unpack_from("<HH", data, 0x30)
        self.heads = [struct.unpack_from("<10I", data, shoff + 40 * i) for i in range(shnum)]
        names = self.heads[shstrndx][4]
        self.names = [self._str(names, h[0]) for h in self.heads]

    def _str(self, base, off):
        return self.data[base + off:self.data.index(b"\0", base + off)].decode()

    def symbol(self, name):
        for h in self.heads:
            if h[1] == 2:
                strs = self.heads[h[6]][4]
                for off in range(h[4], h[4] + h[5], 16):
                    st_name, value = struct.unpack_from("<II", self.data, off)
                    if self._str(strs, st_name) == name:
                        return value
        raise KeyError(name)

    def word(self, address):
        for h in self.heads:
            if h[1] == 1 and h[3] <= address < h[3] + h[5]:
                return struct.unpack_from("<I", self.data, h[4] + address - h[3])[0]
        raise KeyError(hex(address))


def branch(op, a, b, v):
    return a << 27 | b << 22 | (v & 0xFFFF) << 6 | op


def judge(kind, v_meant):
    def check(d):
        elf = Elf(open(os.path.join(d, "p"), "rb").read())
        jump, far = elf.symbol("jump"), elf.symbol("far")
        v = s32(far - jump - 4)
        if v != v_meant:
            return "the program has v = %#x, not %#x" % (v, v_meant)
        words = [elf.word(jump + 4 * i) for i in range(LONG[kind] // 4)]
        if kind == "call":
            short = (far & 0xF0000000) == (jump & 0xF0000000)
            want_short = [(far >> 2 & 0x3FFFFFF) << 6, NOP, NOP]
            want_long = [1 << 22 | (far >> 16) << 6 | 0x34, 1 << 27 | 1 << 22 |
                         (far & 0xFFFF) << 6 | 0x14, 0x083EE83A]
        elif kind == "br":
            short = -0x8000 <= v <= 0x7FFC
            want_short = [branch(0x06, 0, 0, v), NOP, NOP]
            want_long = [1 << 22 | (far >> 16) << 6 | 0x34, 1 << 27 | 1 << 22 |
                         (far & 0xFFFF) << 6 | 0x14, JMP_AT]
        else:
            short = -0x8000 <= v <= 0x7FFC
            want_short = [branch(OPS[kind], 5, 6, v), NOP, NOP, NOP]
            # The long form skips the jump on the opposite condition.
            negated = {"beq": "bne", "bne": "beq", "blt": "bge", "bge": "blt",
                       "bltu": "bgeu", "bgeu": "bltu"}[kind]
            want_long = [branch(OPS[negated], 5, 6, 12), 1 << 22 | (far >> 16) << 6 | 0x34,
                         1 << 27 | 1 << 22 | (far & 0xFFFF) << 6 | 0x14, JMP_AT]
        want = want_short if short else want_long
        if words != want:
            return "v = %#x: words %s, the rule gives the %s form %s" % (
                v, [hex(w) for w in words], "short" if short else "long",
                [hex(w) for w in want])
        return None
    return check


def main():
    rng = random.Random(20261225)
    kinds = ["br", "call"] + sorted(OPS)
    cases = []
    for kind in kinds:
        for forward in (True, False):
            edge = 0x7FFC if forward else -0x8000
            # Every offset from two words inside the reach to two outside,
            # and a few further off, each once with an alignment after it.
            offsets = [edge + 4 * k for k in range(-2, 3)]
            offsets += [edge + 4 * rng.randint(-64, 64) for _ in range(2)]
            for v in offsets:
                align = rng.random() < 0.5
                a, b = rng.choice([-1, 0, 1, 2]), rng.choice([-1, 0, 1, 2])
                status = 0 if taken(kind, a, b) else 3
                name = "%s %s v=%#x%s r5=%d r6=%d" % (
                    kind, "forward" if forward else "backward", v,
                    " align" if align else "", a, b)
                src = source(kind, forward, v, a, b, align)
                cases.append(Case(name, ["sh", "-c", LINK + " && qemu-nios2 ./p"], env=ENV,
                                  setup=lambda d, src=src: open(os.path.join(d, "p.s"),
                                                                "w").write(src),
                                  status=status, check=judge(kind, v)))
    return run_table(cases)


if __name__ == "__main__":
    sys.exit(main())
