"""kymat: floating-point data directives, bytes read back from the object."""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kite2e import Case, run_table  # noqa: E402
import elfread  # noqa: E402

K = "{bin}/kymat"

# (directive, expected section bytes)
VALUES = [
    (".float 1.0", "0000803f"),
    (".float -2.5", "000020c0"),
    (".float 0.1", "cdcccc3d"),
    (".float 0", "00000000"),
    (".float -0.0", "00000080"),
    (".float inf", "0000807f"),
    (".float -infinity", "000080ff"),
    (".float nan", "ffffff7f"),
    (".float 1e-40", "c2160100"),
    (".double 1.0", "000000000000f03f"),
    (".double 0.1", "9a9999999999b93f"),
    (".dc.s 1.0", "0000803f"),
    (".single 0f1.0, 0d-2.5", "0000803f000020c0"),
    (".dc.d 1.0", "000000000000f03f"),
    (".dcb.s 2, 1.0", "0000803f0000803f"),
    # Below half the smallest subnormal the value rounds to zero; from half on, to the smallest.
    (".float 3.6e-46, 1.76e-46, 7e-46", "000000000000000000000000"),
    (".float 7.1e-46, 1e-45", "0100000001000000"),
    (".float 1.1754942e-38", "ffff7f00"),
    (".double 1e-324, 2.4e-324", "00000000000000000000000000000000"),
    (".double 2.5e-324", "0100000000000000"),
    # An exponent mark without digits is exponent 0, and read.
    (".float 1e, 1e+, 2E-", "0000803f0000803f00000040"),
]


def text_bytes(expected, section=".text"):
    def check(d):
        try:
            got = elfread.read(os.path.join(d, "t.o")).section(section).data.hex()
        except Exception as err:
            return "t.o: %s" % err
        return None if got == expected else "section bytes %s, expected %s" % (got, expected)
    return check


def files(texts):
    def setup(d):
        for name, text in texts.items():
            with open(os.path.join(d, name), "w") as f:
                f.write(text)
    return setup


ERR = "t.s: Assembler messages:\nt.s:1: Error: %s\n"
WARN = "t.s: Assembler messages:\nt.s:1: Warning: %s\n"

cases = [Case(v, [K, "-o", "t.o", "t.s"], setup=files({"t.s": "\t%s\n" % v}),
              check=text_bytes(b)) for v, b in VALUES]
cases.append(Case("a table in .data", [K, "-o", "t.o", "t.s"],
                  setup=files({"t.s": "\t.data\n" + "".join("\t%s\n" % v for v, _ in VALUES)}),
                  check=text_bytes("".join(b for _, b in VALUES), ".data")))
cases += [
    # Preprocessing would join ".float" and ":" into a label, so these run with -f.
    Case(".float :3f8", [K, "-f", "-o", "t.o", "t.s"], setup=files({"t.s": "\t.float :3f8\n"}),
         check=text_bytes("0000803f")),
    Case(".double :1_2", [K, "-f", "-o", "t.o", "t.s"], setup=files({"t.s": "\t.double :1_2\n"}),
         check=text_bytes("0000000000000012")),
    Case(".double with 17 hex digits", [K, "-f", "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.double :0123456789abcdef0\n"}),
         stderr=WARN % "floating point constant too large", check=text_bytes("")),
    Case(".float 1e39", [K, "-o", "t.o", "t.s"], setup=files({"t.s": "\t.float 1e39\n"}),
         stderr=ERR % "cannot create floating-point number", status=1),
    Case(".float 1e9000", [K, "-o", "t.o", "t.s"], setup=files({"t.s": "\t.float 1e9000\n"}),
         stderr=ERR % "cannot create floating-point number", status=1),
    Case(".float 1e4294967297 does not wrap to 1e1",
         [K, "-Z", "-o", "t.o", "t.s"], setup=files({"t.s": "\t.float 1e4294967297, 2.0\n"}),
         stderr=ERR % "cannot create floating-point number" +
         "t.s:1: Warning: 1 error, 0 warnings, generating bad object file\n",
         status=1, check=text_bytes("ffffff7f00000040")),
    Case(".dc.x 1.0", [K, "-o", "t.o", "t.s"], setup=files({"t.s": "\t.dc.x 1.0\n"}),
         stderr=ERR % "bad floating literal: bad call to md_atof", status=1),
    Case(".dcb.d without a value", [K, "-o", "t.o", "t.s"], setup=files({"t.s": "\t.dcb.d 2\n"}),
         stderr=ERR % "missing value", status=1),
    # ...and do: the blank before a colon after the first word goes.
    Case(".float :3f8 preprocessed is a label", [K, "-o", "t.o", "t.s"],
         setup=files({"t.s": "\t.float :3f8\n"}),
         stderr=ERR % "junk at end of line, first unrecognized character is `3'", status=1),
    Case("an empty .float emits nothing", [K, "-o", "t.o", "t.s"], setup=files({"t.s": "\t.float\n"}),
         check=text_bytes("")),
]

# Floating literals inside expressions are read whole, then refused where an
# integer is needed; "0f" with no literal after it is a local label.
INVALID = ERR % "floating point number invalid"
EXPRESSIONS = [
    ("\t.word 0f1.5\n", INVALID),
    ("\t.word 0finf\n", INVALID),
    ("\t.word -0fnan\n", INVALID),
    ("\t.long 0f1e\n", INVALID),
    ("\t.word 0d1e99999\n",
     ERR % "bad floating-point constant: exponent overflow" + "t.s:1: Error: floating point number invalid\n"),
]
cases += [Case("expression %r" % src.strip(), [K, "-o", "t.o", "t.s"], setup=files({"t.s": src}),
               stderr=err, status=1) for src, err in EXPRESSIONS]
cases.append(Case("0f before a label is a forward reference", [K, "-o", "t.o", "t.s"],
                  setup=files({"t.s": "\tbr 0f\n0:\tnop\n"}), check=text_bytes("060000003a880100")))

run_table(cases)
