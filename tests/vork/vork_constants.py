"""Constants past the 32 bits expressions have: refused with the script (or
option) and line that gave them, status 1, nothing written; the widest
values that fit are linked as given."""
import os
import random
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
from vork_link import files  # noqa: E402
from vork_linkrun import ElfFile  # noqa: E402

ENV = {"PATH": "{bin}:" + os.environ.get("PATH", "")}
START = "\t.global _start\n\t.text\n_start:\tnop\n"
LINK = "kymat -o main.o main.s && vork -T t.ld -o p main.o"


def nothing_written(tmp):
    return "p was written" if os.path.exists(os.path.join(tmp, "p")) else None


def script(body):
    return "SECTIONS\n{\n  .text 0x10000 : { *(.text) }\n%s}\n" % body


def refused(name, body, constant, line):
    return Case("refused: " + name, ["sh", "-c", LINK], env=ENV,
                setup=files(main_s=START, t_ld=script(body)),
                stderr="vork:t.ld:%d: constant %s does not fit in 32 bits\n" % (line, constant),
                status=1, check=nothing_written)


def option_refused(name, argv, message):
    """message follows "vork:" as the program writes it."""
    return Case("refused: " + name, ["sh", "-c", "kymat -o main.o main.s && vork " + argv],
                env=ENV, setup=files(main_s=START), stderr="vork:" + message + "\n",
                status=1, check=nothing_written)


def holds(section, wanted, symbols=None):
    def check(tmp):
        path = os.path.join(tmp, "p")
        if not os.path.exists(path):
            return "p was not written"
        elf = ElfFile(path)
        got = elf.contents(section).hex()
        if got != wanted:
            return "%s holds %s, wanted %s" % (section, got, wanted)
        syms = elf.symbols()
        for sym, value in (symbols or {}).items():
            if syms.get(sym, (None,))[0] != value:
                return "%s is %r, wanted %#x" % (sym, syms.get(sym), value)
        return None
    return check


def defsym_text_entry(a, text, entry):
    def check(tmp):
        path = os.path.join(tmp, "p")
        if not os.path.exists(path):
            return "p was not written"
        elf = ElfFile(path)
        got = (elf.symbols().get("a", (None,))[0], elf.section(".text")[3], elf.entry)
        wanted = (a, text, entry)
        # None: not looked at.
        if all(w is None or g == w for g, w in zip(got, wanted)):
            return None
        return "a, .text, entry: %r, wanted %r" % (got, wanted)
    return check


def tree(**texts):
    """Files in folders: "__" in a name is "/" and "_" is "." (a__libzz_a is a/libzz.a)."""
    def setup(d):
        for name, text in texts.items():
            path = os.path.join(d, name.replace("__", "/").replace("_", "."))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "w") as fh:
                fh.write(text)
    return setup


def defines(symbol):
    def check(tmp):
        path = os.path.join(tmp, "p")
        if not os.path.exists(path):
            return "p was not written"
        return None if symbol in ElfFile(path).symbols() else "%s is not in p" % symbol
    return check


NOP = "3a880100"
CALLER = START + "\tcall fz\n"
LIB = "\t.global fz\n\t.text\nfz:\tret\n"
FOREIGN = "OUTPUT_FORMAT(elf32-big)\nx = 0x100000000;\n"


def fill_script(fill, statement=""):
    """fill follows the output section; statement (a FILL) comes before the gap."""
    return ("SECTIONS\n{\n  .text 0x10000 : { *(.text) %s. = . + 12; } %s\n}\n"
            % (statement, fill))


def fill_kept(name, fill, gap, statement=""):
    return Case("kept: " + name, ["sh", "-c", LINK], env=ENV,
                setup=files(main_s=START, t_ld=fill_script(fill, statement)),
                check=holds(".text", NOP + gap))


def fill_refused(name, fill, constant, statement=""):
    return Case("refused: " + name, ["sh", "-c", LINK], env=ENV,
                setup=files(main_s=START, t_ld=fill_script(fill, statement)),
                stderr="vork:t.ld:3: constant %s does not fit in 32 bits\n" % constant,
                status=1, check=nothing_written)


cases = [
    refused("QUAD of 0x123456789", "  .q : { QUAD(0x123456789) LONG(0x100000000) }\n",
            "0x123456789", 4),
    refused("LONG of 0x100000000", "  .q : { LONG(0x100000000) }\n", "0x100000000", 4),
    refused("SQUAD of a decimal past 32 bits", "  .q : { SQUAD(4294967296) }\n",
            "4294967296", 4),
    refused("an assignment on a later line", "\n\n  x = 99999999999999999999;\n",
            "99999999999999999999", 6),
    refused("a wide operand of an expression", "  x = 1 + 0x1ffffffff - 2;\n",
            "0x1ffffffff", 4),
    refused("the location counter", "  . = 0x100000000;\n", "0x100000000", 4),
    refused("K past 32 bits", "  x = 4194304K;\n", "4194304K", 4),
    refused("M past 32 bits", "  x = 4096M;\n", "4096M", 4),
    refused("a $ hexadecimal number", "  x = $123456789;\n", "$123456789", 4),
    refused("a number with a base letter", "  x = 1FFFFFFFFh;\n", "1FFFFFFFFh", 4),
    refused("a binary number of 33 digits", "  x = %sb;\n" % ("1" * 33), "1" * 33 + "b", 4),
    refused("an octal number", "  x = 40000000000o;\n", "40000000000o", 4),
    refused("an address of an output section", "  .q 0x100010000 : { LONG(1) }\n",
            "0x100010000", 4),
    Case("refused: a MEMORY length", ["sh", "-c", LINK], env=ENV,
         setup=files(main_s=START, t_ld="MEMORY { ram : ORIGIN = 0, LENGTH = 0x100000001 }\n"
                     + script("")),
         stderr="vork:t.ld:1: constant 0x100000001 does not fit in 32 bits\n", status=1,
         check=nothing_written),
    Case("refused: a number in an MRI script", ["sh", "-c", "kymat -o main.o main.s && "
                                                "vork -c m.mri -o p main.o"], env=ENV,
         setup=files(main_s=START, m_mri="SECT .text 0x123456789\n"),
         stderr="vork:m.mri:1: constant 0x123456789 does not fit in 32 bits\n", status=1,
         check=nothing_written),
    option_refused("--defsym of 0x123456789", "--defsym a=0x123456789 -o p main.o",
                   "--defsym a=0x123456789: constant 0x123456789 does not fit in 32 bits"),
    option_refused("-Ttext past 32 bits", "-Ttext 123456789 -o p main.o",
                   " hex number `123456789' does not fit in 32 bits"),
    option_refused("--section-start past 32 bits", "--section-start=.text=0x100000000 -o p main.o",
                   " hex number `0x100000000' does not fit in 32 bits"),
    option_refused("-G past 32 bits", "-G 4294967296 -o p main.o",
                   " number `4294967296' does not fit in 32 bits"),
    option_refused("-e of a number past 32 bits", "-e 0x123456789 -o p main.o",
                   " number `0x123456789' does not fit in 32 bits"),

    # A fill pattern is its digit text, as long as the text is: only a plain
    # 0x constant; one that takes part in an expression is a value.
    fill_kept("a fill of six bytes after an output section", "=0x112233445566",
              "112233445566" * 2),
    fill_kept("a FILL of six bytes", "", "aabbccddeeff" * 2, "FILL(0xaabbccddeeff) "),
    fill_kept("an odd number of digits, the first byte holding one", "=0x1122334455667",
              "01122334455667" "0112233445"),
    fill_kept("a wide fill in parentheses", "=(0x112233445566)", "112233445566" * 2),
    fill_kept("a wide fill after a unary plus", "=+0x112233445566", "112233445566" * 2),
    fill_refused("a wide fill constant with an operator", "=0x123456789 + 1", "0x123456789"),
    fill_refused("an operator on the next line names the constant's line",
                 "=0x123456789\n  + 1", "0x123456789"),
    fill_refused("a wide fill in parentheses with an operator", "=(0x112233445566) * 2",
                 "0x112233445566"),
    fill_refused("a negated wide fill", "=-0x112233445566", "0x112233445566"),
    fill_refused("a wide fill without digit text", "=$112233445566", "$112233445566"),
    fill_refused("a wide fill with K", "=0x1122334455K", "0x1122334455K"),
    fill_refused("a wide FILL constant in an expression", "", "0x112233445566",
                 "FILL(0x112233445566 ? 1 : 2) "),

    # A candidate found through -L that is only looked at for its OUTPUT_FORMAT
    # is not read for its values: skipped, and the search goes on.
    Case("kept: a library script of another format is skipped, wide constant and all",
         ["sh", "-c", "kymat -o main.o main.s && kymat -o lib.o lib.s && mkdir b && python3 "
                      "{src}/tests/vork/vork_arfix.py --archive b/libzz.a lib.o && "
                      "vork -T t.ld -o p main.o -L a -L b -lzz"], env=ENV,
         setup=tree(main_s=CALLER, lib_s=LIB, t_ld=script(""), a__libzz_a=FOREIGN),
         stderr="vork: skipping incompatible a/libzz.a when searching for -lzz\n",
         check=defines("fz")),
    Case("kept: an INPUT script of another format is skipped, wide constant and all",
         ["sh", "-c", "kymat -o main.o main.s && mkdir b && kymat -o b/in.o lib.s && "
                      "vork -T t.ld -o p main.o -L a -L b"], env=ENV,
         setup=tree(main_s=CALLER, lib_s=LIB, t_ld="INPUT(in.o)\n" + script(""),
                    a__in_o=FOREIGN),
         stderr="vork: skipping incompatible a/in.o when searching for in.o\n",
         check=defines("fz")),
    Case("refused: a library script of this format is read for its values",
         ["sh", "-c", "kymat -o main.o main.s && vork -T t.ld -o p main.o -L a -lzz"], env=ENV,
         setup=tree(main_s=CALLER, t_ld=script(""),
                    a__libzz_a="OUTPUT_FORMAT(elf32-littlenios2)\nx = 0x100000000;\n"),
         stderr="vork:a/libzz.a:2: constant 0x100000000 does not fit in 32 bits\n", status=1,
         check=nothing_written),
    Case("refused: an MRI TRUNCATE length", ["sh", "-c", "kymat -o main.o main.s && "
                                             "vork -c m.mri -o p main.o"], env=ENV,
         setup=files(main_s=START, m_mri="TRUNCATE 0x100000000\n"),
         stderr="vork:m.mri:1: constant 0x100000000 does not fit in 32 bits\n", status=1,
         check=nothing_written),
    Case("refused: an MRI ALIAS number", ["sh", "-c", "kymat -o main.o main.s && "
                                          "vork -c m.mri -o p main.o"], env=ENV,
         setup=files(main_s=START, m_mri="ALIAS .text, 4294967296\n"),
         stderr="vork:m.mri:1: constant 4294967296 does not fit in 32 bits\n", status=1,
         check=nothing_written),

    # The widest values are kept as they are.
    Case("the widest constants are linked as given", ["sh", "-c", LINK], env=ENV,
         setup=files(main_s=START, t_ld=script(
             "  .q : { QUAD(0xffffffff) LONG(4294967295) SQUAD(0x7fffffff) SHORT(0xffff) "
             "BYTE(0xff) BYTE(0) SHORT(0) }\n  x = 4194303K;\n  y = 4095M;\n  z = $ffffffff;\n"
             "  hx = 0FFFFFFFFh;\n  bn = %sb;\n  oc = 37777777777o;\n" % ("1" * 32))),
         check=holds(".q", "ffffffff00000000" "ffffffff" "ffffff7f00000000" "ffff" "ff000000",
                     {"x": 4194303 * 1024, "y": 4095 * 1048576, "z": 0xffffffff,
                      "hx": 0xffffffff, "bn": 0xffffffff, "oc": 0xffffffff})),
    Case("--defsym, -Ttext and -e of the widest values",
         ["sh", "-c", "kymat -o main.o main.s && vork --defsym a=0xffffffff -Ttext fffffff0 "
                      "-e 0xfffffffc -o p main.o"], env=ENV,
         setup=files(main_s=START), check=defsym_text_entry(0xffffffff, 0xfffffff0, 0xfffffffc)),
    Case("-e of a negative number is its 32 bits", ["sh", "-c", "kymat -o main.o main.s && "
                                                    "vork -e -4 -o p main.o"], env=ENV,
         setup=files(main_s=START), check=defsym_text_entry(None, None, 0xfffffffc)),
]


# A fixed-seed generator over fill expressions: a constant of any width and
# form, alone, in parentheses, after a unary plus or taken by an operator.
# The model: a wide constant is refused unless it is a plain 0x constant
# standing for the whole fill, whose digits are the pattern; any other fill
# is the 4 bytes of its 32-bit value.
MASK = 0xffffffff


def random_constant(rng):
    """(text, value, digit text or None)."""
    form = rng.choice(["hex", "hex", "hex", "dollar", "decimal", "hexk"])
    if form == "decimal":
        value = rng.randrange(1, 1 << rng.choice([8, 32, 33, 40]))
        return str(value), value, None
    digits = "".join(rng.choice("0123456789abcdefABCDEF") for _ in range(rng.randrange(1, 17)))
    value = int(digits, 16)
    if form == "dollar":
        return "$" + digits, value, None
    if form == "hexk":
        return "0x%sK" % digits, value * 1024, None
    return "0x" + digits, value, digits


SHAPES = [
    # (text around the constant c, keeps the constant plain, 32-bit model)
    ("%s", True, lambda v: v),
    ("(%s)", True, lambda v: v),
    ("((%s))", True, lambda v: v),
    ("+%s", True, lambda v: v),
    ("+(%s)", True, lambda v: v),
    ("-%s", False, lambda v: -v),
    ("~ %s", False, lambda v: ~v),  # ~0x1 would be a name
    ("%s + 3", False, lambda v: v + 3),
    ("5 + %s", False, lambda v: 5 + v),
    ("(%s) * 2", False, lambda v: v * 2),
    ("%s | 0x10", False, lambda v: v | 0x10),
    ("%s ? 7 : 9", False, lambda v: 7 if v else 9),
]


def fill_row(rng, i):
    text, value, digits = random_constant(rng)
    shape, plain, model = rng.choice(SHAPES)
    fill = shape % text
    statement = ""
    if rng.random() < 0.5:
        statement, fill = "FILL(%s) " % fill, ""
    else:
        fill = "=" + fill
    name = "generated %d: %s" % (i, (statement or fill).strip())
    if value > MASK and not (plain and digits):
        return fill_refused(name, fill, text, statement)
    if plain and digits:
        pattern = bytes.fromhex(("0" if len(digits) % 2 else "") + digits)
    else:
        pattern = (model(value) & MASK).to_bytes(4, "big")
    gap = (pattern * 12)[:12].hex()
    return fill_kept(name, fill, gap, statement)


_rng = random.Random(6813)
cases += [fill_row(_rng, i) for i in range(120)]

# A fixed-seed generator over the functions of the expression language,
# inside an output section (after a move of dot) and outside any: each
# symbol must hold the model's value.  Inside a section a constant is
# relative to it, but an alignment is a number: NEXT(0x100) in a section at
# 0x20004 is 0x20100.
def align_up(value, alignment):
    return value if alignment <= 1 else -(-value // alignment) * alignment


ALIGNMENTS = [1, 2, 3, 4, 8, 0x10, 0x30, 0x100, 0x1000]
FUNCTIONS = [
    # (text, model of (dot, .b's address, load address, size, alignment))
    ("NEXT(%(n)#x)", lambda d, b, l, z, n: align_up(d, n)),
    ("ALIGN(%(n)#x)", lambda d, b, l, z, n: align_up(d, n)),
    ("BLOCK(%(n)#x)", lambda d, b, l, z, n: align_up(d, n)),
    ("ALIGN(. , %(n)#x)", lambda d, b, l, z, n: align_up(d, n)),
    ("ALIGN(ADDR(.b) , %(n)#x)", lambda d, b, l, z, n: align_up(b, n)),
    ("ALIGN(. , %(n)#x) + SIZEOF(.b)", lambda d, b, l, z, n: align_up(d, n) + z),
    ("NEXT(SIZEOF(.b))", lambda d, b, l, z, n: align_up(d, z)),
    ("ADDR(.b)", lambda d, b, l, z, n: b),
    ("LOADADDR(.b)", lambda d, b, l, z, n: l),
    ("SIZEOF(.b)", lambda d, b, l, z, n: z),
    ("ABSOLUTE(.)", lambda d, b, l, z, n: d),
    ("DEFINED(_start)", lambda d, b, l, z, n: 1),
    ("DEFINED(nosuch)", lambda d, b, l, z, n: 0),
    ("MAX(. , ADDR(.b))", lambda d, b, l, z, n: max(d, b)),
    ("MIN(. , ADDR(.b))", lambda d, b, l, z, n: min(d, b)),
    ("MAX(SIZEOF(.b) , %(n)#x)", lambda d, b, l, z, n: max(z, n)),
]


def symbols_hold(wanted):
    def check(tmp):
        path = os.path.join(tmp, "p")
        if not os.path.exists(path):
            return "p was not written"
        syms = ElfFile(path).symbols()
        wrong = ["%s is %s, wanted %#x" % (sym, hex(syms[sym][0]) if sym in syms else "missing",
                                            value)
                 for sym, value in wanted.items() if syms.get(sym, (None,))[0] != value]
        return "; ".join(wrong) or None
    return check


# Moves of dot by a function's result, inside the section: dot becomes the
# address the result stands for.
DOT_MOVES = [
    (". = ALIGN(%(n)#x);", lambda d, b, n: align_up(d, n)),
    (". = ALIGN(. , %(n)#x);", lambda d, b, n: align_up(d, n)),
    (". = NEXT(%(n)#x);", lambda d, b, n: align_up(d, n)),
    (". = MAX(. , %(n)#x);", lambda d, b, n: max(d, n)),
    (". = MIN(. , ADDR(.b));", lambda d, b, n: min(d, b)),
    (". = ABSOLUTE(.);", lambda d, b, n: d),
]


def function_row(rng, i):
    b = 0x30000 + 4 * rng.randrange(0x400)
    load = b if rng.random() < 0.5 else 0x50000 + 4 * rng.randrange(0x400)
    size = 4 * rng.randrange(1, 20)
    a = 0x20000 + rng.choice([1, 4]) * rng.randrange(0x400)
    moved = rng.choice([0, 0, 3, 4, 0x24])
    dot = a + moved
    inside, later, wanted = [], [], []
    for k in range(rng.randrange(1, 6)):
        n = rng.choice(ALIGNMENTS)
        if rng.random() < 0.3:
            text, move = rng.choice(DOT_MOVES)
            inside.append(text % {"n": n})
            dot = move(dot, b, n)
            continue
        text, model = rng.choice(FUNCTIONS)
        name = "s%d" % k
        if rng.random() < 0.7:
            inside.append("%s = %s;" % (name, text % {"n": n}))
            wanted.append((name, model(dot, b, load, size, n)))
        else:
            later.append((name, text % {"n": n}, model, n))
    outside = ["%s = %s;" % (name, text) for name, text, _, _ in later]
    wanted += [(name, model(dot + 4, b, load, size, n)) for name, _, model, n in later]
    at = "" if load == b else " AT(%#x)" % load
    body = ("  .b %#x :%s { LONG(0) . = . + %d; }\n  .a %#x : { %s %s LONG(1) }\n  %s\n"
            % (b, at, size - 4, a, ". = . + %d;" % moved if moved else "", " ".join(inside),
               " ".join(outside)))
    return Case("generated functions %d: %s" % (i, " ".join(inside + outside)), ["sh", "-c", LINK],
                env=ENV, setup=files(main_s=START, t_ld=script(body)),
                check=symbols_hold({k: v & MASK for k, v in wanted}))


cases += [Case("functions in a section at 0x20004: " + text, ["sh", "-c", LINK], env=ENV,
                setup=files(main_s=START, t_ld=script("  .a 0x20004 : { x = %s; LONG(1) }\n"
                                                      "  y = %s;\n" % (text, text))),
                check=symbols_hold({"x": inside, "y": outside}))
          for text, inside, outside in (("NEXT(0x100)", 0x20100, 0x20100),
                                        ("ALIGN(. , 0x100)", 0x20100, 0x20100),
                                        ("MAX(SIZEOF(.a) , 0x10)", 0x10, 0x10))]

_rng = random.Random(7402)
cases += [function_row(_rng, i) for i in range(80)]


if __name__ == "__main__":
    run_table(cases)
