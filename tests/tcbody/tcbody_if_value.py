"""#if and #elif values with `?:': on the right of a binary operator, in
parentheses and from function-like macros, with their messages; then random
expressions of every operator, signed and unsigned constants and macros,
each checked by the group taken against a model of the C preprocessor's
64-bit arithmetic; and random expressions whose messages must be MCPP's own
when tcbody gives the value."""
import random

from kite2e import Case, run_table, write_files

T = "{build}/tcbody/tcbody"
DRIVER = ["{bin}/tcprep", "-B", "{build}/tcbody/"]


def groups(lines):
    """A source of one #if group per expression (the odd ones as #elif after
    a group not taken) and the lines -P writes for it."""
    src, out = "", ""
    for k, (expr, taken) in enumerate(lines):
        head = "#if %s\n" % expr if k % 2 == 0 else "#if 0\nnone\n#elif %s\n" % expr
        src += head + "T%d\n#else\nF%d\n#endif\n" % (k, k)
        out += ("T%d" if taken else "F%d") % k + "\n"
    return src, out


MACROS = ("#define MAX(a,b) ((a) > (b) ? (a) : (b))\n"
          "#define SEL(c,a,b) ((c) ? (a) : (b))\n"
          "#define NEG(x) (-(x))\n")

ROWS = [
    ("0 + (1 ? 0 : 0)", False),
    ("10 + (1 ? 3 : 0) == 13", True),
    ("5 - (1 ? 4 : 0) == 1", True),
    ("2 * (1 ? 3 : 0) == 6", True),
    ("0 + (1u ? 0 : 0)", False),
    ("10 + MAX(2,3) == 13", True),
    ("MAX(2,3) + 10 == 13", True),
    ("5 - SEL(1, 4, 0) == 1", True),
    ("1 && (0 ? 0 : 1)", True),
    ("1 ? 7 : 0 ? 8 : 9", True),
    ("(0 ? 1 : 1 ? 5 : 6) == 5", True),
    ("5 - -(1 ? 4 : 0) == 9", True),
    ("3 - (defined MAX ? 1 : 0) - (defined(NONE) ? 1 : 0) == 2", True),
    ("10 - MAX(MAX(1,2), SEL(0, 9, 3)) == 7", True),
    # The type of `?:' is the unsigned one of its two operands.
    ("0 > (1 ? -1 : 0u) - 1", False),
    ("(1 ? -1 : 0) < 0", True),
    ("1 + (1 ? 2 : 1/0) == 3", True),
    # MCPP's operands misplaced would give 1 % 0.
    ("(1 % (2 != (1 < (5 ? 92 : 0)))) == 0", True),
    # and 1 + 0x7fffffffffffffff.
    ("0 + (0x7fffffffffffffff ? 1 : 0) == 1", True),
]

SRC, OUT = groups(ROWS)
# MCPP's operands misplaced would give 0 / 8, 1 - 0x7fffffffffffffff, and
# a warning of 2 - 4 / 2 as 1 - 2, a division of a negative number.
ERR = ("#define SEL(c) ((c) ? 4 : 0)\n"
       "#if 8 / (0 * SEL(2))\nbad\n#endif\n"
       "#if -0x7fffffffffffffff - (1 ? 0x7fffffffffffffff : 0)\nbad\n#endif\n"
       "#if 1 + (1 ? 2 : 3\nbad\n#endif\n"
       "#if 8 / (2 - SEL(1) / 2)\nbad\n#endif\nend\n")
ASM = ("#define MAX(a,b) ((a) > (b) ? (a) : (b))\n\t.text\n"
       "#if 10 + MAX(2,3) == 13\n\tmovi r4, 0\n#else\n\tmovi r4, 1\n#endif\n")

cases = [
    Case("?: beside binary operators, in parentheses and from macros",
         ["sh", "-c", '"$0" -E -P t.c | grep .', T],
         setup=write_files({"t.c": MACROS + SRC}), stdout=OUT,
         stderr='t.c:88: warning: Negative value "-1" is converted to positive'
                ' "18446744073709551615"\n    #if 0 > (1 ? -1 : 0u) - 1\n'),
    Case("?: whose operand makes a division by zero or an overflow, and one unclosed",
         ["sh", "-c", '"$0" -E -P e.c | grep .', T], setup=write_files({"e.c": ERR}),
         stdout="end\n",
         stderr="e.c:2: error: Division by zero\n    #if 8 / (0 * SEL(2))\n"
                'e.c:5: error: Result of "-" is out of range\n'
                "    #if -0x7fffffffffffffff - (1 ? 0x7fffffffffffffff : 0)\n"
                'e.c:8: error: Missing ")"\n    #if 1 + (1 ? 2 : 3\n'
                "e.c:11: error: Division by zero\n    #if 8 / (2 - SEL(1) / 2)\n"
                "4 errors in preprocessor.\n"),
    Case("through tcprep, an assembler source's #if with a macro's ?:",
         DRIVER + ["-P", "-x", "assembler-with-cpp", "r.S"], setup=write_files({"r.S": ASM}),
         stdout="\n\t.text\n\n\tmovi r4, 0\n"),
]

# The model: C's #if arithmetic in 64 bits, as MCPP does it (a shift has
# its left operand's type).
M = 1 << 64


def s64(v):
    v %= M
    return v - M if v >= 1 << 63 else v


class UB(Exception):
    pass


class V:
    def __init__(self, v, u):
        self.v, self.u = v % M, u

    def sv(self):
        return self.v if self.u else s64(self.v)


def binop(op, a, b):
    if op in ("&&", "||"):
        return V(int((a.v != 0 and b.v != 0) if op == "&&" else (a.v != 0 or b.v != 0)), False)
    if op in ("<<", ">>"):
        n = b.sv()
        if n < 0 or n >= 64:
            raise UB
        if op == "<<":
            if not a.u and (a.sv() < 0 or (a.sv() << n) >= 1 << 63):
                raise UB
            return V(a.v << n, a.u)
        if not a.u and a.sv() < 0:
            raise UB  # not portable: MCPP warns
        return V(a.v >> n, a.u)
    u = a.u or b.u
    x, y = (a.v, b.v) if u else (a.sv(), b.sv())
    if op in ("<", ">", "<=", ">=", "==", "!="):
        return V(int({"<": x < y, ">": x > y, "<=": x <= y, ">=": x >= y, "==": x == y,
                      "!=": x != y}[op]), False)
    if op == "+":
        r = x + y
    elif op == "-":
        r = x - y
    elif op == "*":
        r = x * y
    elif op in ("/", "%"):
        # MCPP refuses 0 / -1 as it does the overflow of the smallest / -1.
        if y == 0 or (not u and y == -1 and x in (0, -(1 << 63))):
            raise UB
        q = abs(x) // abs(y)
        q = q if (x >= 0) == (y >= 0) else -q
        r = q if op == "/" else x - q * y
    elif op == "&":
        r = x & y
    elif op == "|":
        r = x | y
    else:
        r = x ^ y
    if not u and not -(1 << 63) <= r < 1 << 63:
        raise UB
    return V(r, u)


def ternary(c, a, b):
    return V((a if c.v else b).v, a.u or b.u)


def constant(rng):
    n = rng.choice([0, 1, 2, 3, 7, 10, 255, rng.randint(0, 1000), 2**31 - 1, 2**32,
                    2**63 - 1, 2**63, 2**64 - 1, rng.randint(0, 100)])
    text = rng.choice(["%d", "0x%x", "0%o"]) % n
    text = "0" if text == "00" else text
    suffix = rng.choice(["", "", "u", "U", "L", "UL", "LL", "ull"])
    u = "u" in suffix.lower() or n >= 2**63
    return text + suffix, V(n, u)


def gen(rng, depth):
    """An expression and its value; UB where the model has none."""
    if depth == 0 or rng.random() < 0.2:
        return constant(rng)
    k = rng.random()
    if k < 0.12:
        op = rng.choice(["-", "~", "!", "+"])
        s, v = gen(rng, depth - 1)
        if op == "-":
            if not v.u and v.sv() == -(1 << 63):
                raise UB
            r = V(-v.v, v.u)
        elif op == "~":
            r = V(~v.v, v.u)
        elif op == "!":
            r = V(int(v.v == 0), False)
        else:
            r = v
        return "%s(%s)" % (op, s), r
    if k < 0.32:
        c, cv = gen(rng, depth - 1)
        a, av = gen(rng, depth - 1)
        b, bv = gen(rng, depth - 1)
        form = rng.random()
        if form < 0.5:
            return "(%s ? %s : %s)" % (c, a, b), ternary(cv, av, bv)
        if form < 0.75:
            return "SEL(%s, %s, %s)" % (c, a, b), ternary(cv, av, bv)
        return "MAX(%s, %s)" % (a, b), ternary(binop(">", av, bv), av, bv)
    if k < 0.36:
        s, v = gen(rng, depth - 1)
        if not v.u and v.sv() == -(1 << 63):
            raise UB
        return "NEG(%s)" % s, V(-v.v, v.u)
    if k < 0.4:
        name = rng.choice(["MAX", "SEL", "NONE"])
        return rng.choice(["defined %s", "defined(%s)"]) % name, V(int(name != "NONE"), False)
    op = rng.choice(["+", "-", "*", "/", "%", "<<", ">>", "<", ">", "<=", ">=", "==", "!=",
                     "&", "|", "^", "&&", "||"])
    a, av = gen(rng, depth - 1)
    b, bv = gen(rng, depth - 1)
    # Parentheses or none: the operators' precedence then decides.
    return "(%s %s %s)" % (a, op, b), binop(op, av, bv)


def literal(v):
    if v.u:
        return "%du" % v.v
    return "%d" % v.sv() if v.sv() > -(1 << 63) else "(-%d - 1)" % (2**63 - 1)


def generated(count, seed):
    rng = random.Random(seed)
    out = []
    for n in range(count):
        lines = []
        while len(lines) < 40:
            try:
                s, v = gen(rng, 4)
            except UB:
                continue
            if "?" not in s and "SEL" not in s and "MAX(" not in s:
                continue
            lines.append((s, v.v != 0))
            lines.append(("(%s) == %s" % (s, literal(v)), True))
        src, want = groups(lines)
        out.append(Case("generated #if values %d" % n,
                        ["sh", "-c", '"$0" -w -E -P g.c | grep .', T], setup=write_files({"g.c": MACROS + src}), stdout=want))
    return out


cases += generated(25, 7474)


def quirks(rng, depth):
    """An expression without `?:', division by zero, overflows and shifts
    past the width among its operands."""
    if depth == 0 or rng.random() < 0.2:
        n = rng.choice([0, 1, 2, 3, 7, 63, 64, 65, 255, rng.randint(0, 1000), 2**31 - 1, 2**32,
                        2**63 - 1, 2**63, 2**64 - 1])
        return rng.choice(["%d", "0x%x"]) % n + rng.choice(["", "", "u", "L", "UL"])
    if rng.random() < 0.15:
        return "%s(%s)" % (rng.choice(["-", "~", "!", "+"]), quirks(rng, depth - 1))
    op = rng.choice(["+", "-", "*", "/", "%", "<<", ">>", "<", ">", "<=", ">=", "==", "!=",
                     "&", "|", "^", "&&", "||"])
    return "(%s %s %s)" % (quirks(rng, depth - 1), op, quirks(rng, depth - 1))


def messages_as_mcpp(count, seed):
    """tcbody gives `1 ? (E) : 0' its value itself: its messages (warnings of
    negative values made unsigned, shift counts, unsigned results out of
    range, errors) and groups are MCPP's own for E."""
    rng = random.Random(seed)
    out = []
    for n in range(count):
        exprs = [quirks(rng, 4) for _ in range(60)]
        plain = "".join("#if %s\nT%d\n#else\nF%d\n#endif\n" % (e, k, k)
                        for k, e in enumerate(exprs))
        wrapped = "".join("#if 1 ? (%s) : 0\nT%d\n#else\nF%d\n#endif\n" % (e, k, k)
                          for k, e in enumerate(exprs))

        def check(tmp):
            got = {}
            for name in ("p", "w"):
                with open("%s/%s.out" % (tmp, name)) as f:
                    text = f.read()
                with open("%s/%s.err" % (tmp, name)) as f:
                    # The source line a message quotes differs.
                    err = [line.replace(name + ".c:", "") for line in f.read().split("\n")
                           if not line.startswith("    ")]
                got[name] = (text, err)
            if got["p"] != got["w"]:
                bad = [(a, b) for a, b in zip(got["p"][1], got["w"][1]) if a != b][:1]
                return "messages differ: %s" % (bad or "in the groups taken")
            return None
        out.append(Case("generated #if messages %d" % n,
                        ["sh", "-c", '"$0" -E -P p.c > p.out 2> p.err; echo $? >> p.out;'
                         ' "$0" -E -P w.c > w.out 2> w.err; echo $? >> w.out', T],
                        setup=write_files({"p.c": plain, "w.c": wrapped}), check=check))
    return out


cases += messages_as_mcpp(15, 3131)

run_table(cases)
