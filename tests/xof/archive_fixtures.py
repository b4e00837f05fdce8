"""Archives and ELF members for the archive tests, packed with arbuild/elfbuild.

    python3 archive_fixtures.py --all DIR    writes every fixture into DIR

Archives are written as NAME.a, members on their own as NAME (e.g. a.o).
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from arbuild import Archive, header  # noqa: E402
from elfbuild import Elf  # noqa: E402

AX = 6


def obj(globals_=(), local=None, undefined=None, endian="<", machine=113):
    """A relocatable object defining `globals_` in .text."""
    e = Elf(endian=endian, machine=machine)
    e.add_section(".text", flags=AX, align=4, data=b"\0" * 16)
    if local:
        e.add_symbol(local, bind=0, type=2, section=".text")
    for i, name in enumerate(globals_):
        e.add_symbol(name, value=4 * i, size=4, bind=1, type=2, section=".text")
    if undefined:
        e.add_symbol(undefined, bind=1, type=0)
    return e.build()


A_O = obj(["foo"], local="loc", undefined="bar")
B_O = obj([], local="only_local")
C_O = obj(["baz", "qux"])
BIG_O = obj(["foo"], endian=">", machine=2)

MEMBERS = {
    "a.o": A_O,
    "b_with_a_long_name.o": B_O,
    "c.o": C_O,
    "b.o": B_O,
    "t.txt": b"text\n",
    "abcdefghijklmno": b"fifteen",
    "abcdefghijklmnop": b"sixteen",
    "abcdefghijklmnopq": b"seventeen",
    "__.SYMDEF": b"old index",
}


def names_gnu():
    a = Archive(long_names="gnu")
    a.add("x", b"16 letters", header=header(b"abcdefghijklmnop", len(b"16 letters")))
    a.add("first_long", b"one", long=True)            # table offset 0, 12 bytes with "/\n"
    a.add("second\\name", b"two", long=True)          # offset 12
    a.add("y", b"blank ref", header=header(" 12", len(b"blank ref")))
    a.add("bsd.o", b"hello", bsd_name=True)
    a.add("plain.o", b"p")
    return a


def names_plain():
    a = Archive(long_names="plain")
    a.add("a_plain_long_name_1", b"1")
    a.add("a_plain_long_name_2", b"2")
    return a


def names_none():
    a = Archive()
    a.add("x", b"slash zero", header=header("/0", len(b"slash zero")))
    a.add("y", b"blank ref", header=header(" 12", len(b"blank ref")))
    a.add("#1/x", b"not a bsd name", header=header("#1/x", 14))
    return a


def table_no_line_end():
    """The last table entry has no line end: it ends at the table's end."""
    a = Archive(long_names="gnu")
    a.add("first_long", b"one", long=True)
    a.add("last_long_name", b"two", long=True)
    a.build()
    table_end = 8 + 60 + 28
    a.patches = [(table_end - 2, b"ZZ")]
    return a


def walk():
    a = Archive()
    a.add("five.txt", b"12345")
    a.add("four.txt", b"abcd", date=1234567890, uid=1001, gid=1002, mode=0o750)
    a.add("empty.txt", b"")
    return a


def lib():
    a = Archive(long_names="gnu")
    ma = a.add("a.o", A_O)
    mb = a.add("b_with_a_long_name.o", B_O)
    mc = a.add("c.o", C_O)
    a.add("t.txt", b"text\n")
    a.symbol_index([("foo", ma), ("baz", mc), ("qux", mc)])
    del mb
    return a


def second_slash():
    a = Archive()
    ma = a.add("a.o", A_O)
    a.add("/", b"second index", header=header("/", 12))
    a.members.insert(0, a.members.pop())
    a.symbol_index([("foo", ma)])
    return a


def bsd(endian="<", name=None):
    a = Archive()
    ma = a.add("a.o", A_O)
    a.add("t.txt", b"odd")
    mc = a.add("c.o", C_O)
    a.symbol_index([("foo", ma), ("baz", mc), ("qux", mc)], style="bsd", endian=endian, name=name)
    return a


def wrong_member():
    a = Archive()
    m = a.add("big.o", BIG_O)
    a.symbol_index([("foo", m)])
    return a


def text_member():
    a = Archive()
    m = a.add("t.txt", b"just text\n")
    a.symbol_index([("foo", m)])
    return a


def sym64():
    a = Archive()
    a.add("x", b"\0" * 8, header=header("/SYM64/", 8))
    a.add("a.o", A_O)
    return a


def bsd8():
    a = Archive()
    a.add("abcd.txt", b"member data!", bsd_name=True)
    a.add("plain.txt", b"after")
    return a


def many():
    """10,000 members of 0 to 2 bytes, each defining one indexed symbol."""
    a = Archive()
    members = [a.add("m%05d" % i, b"x" * (i % 3)) for i in range(10000)]
    a.symbol_index([("s%05d" % i, m) for i, m in enumerate(members)])
    return a


def simple(**index_fields):
    """An index over one text member, with `index_fields` overriding it."""
    def make():
        a = Archive()
        m = a.add("t.txt", b"text")
        a.symbol_index([("foo", m)], **index_fields)
        return a
    return make


def with_table(**fields):
    def make():
        a = Archive(long_names="gnu")
        a.add("a_long_member_name.txt", b"x")
        a.name_table_fields = fields
        return a
    return make


def one_member(**fields):
    def make():
        a = Archive()
        over = dict(fields)
        a.add("m.txt", b"0123456789",
              header=header(over.pop("name", "m.txt/"), over.pop("size", 10), **over))
        return a
    return make


def long_ref(ref):
    def make():
        a = Archive(long_names="gnu")
        a.add("a_long_member_name.txt", b"x")  # table of 24 bytes
        a.add("m.txt", b"data", header=header(ref, 4))
        return a
    return make


def two_members(**fields):
    """A first member with the given header fields, then a plain one (so that
    bytes follow the first member's data)."""
    def make():
        a = one_member(**fields)()
        a.add("n.txt", b"x" * 100)
        return a
    return make


def cut(builder, length):
    def make():
        a = builder()
        a.cut = length
        return a
    return make


ARCHIVES = {
    "names_gnu": names_gnu,
    "names_plain": names_plain,
    "names_none": names_none,
    "table_no_line_end": table_no_line_end,
    "walk": walk,
    "lib": lib,
    "second_slash": second_slash,
    "bsd": bsd,
    "bsd_slash": lambda: bsd(name="__.SYMDEF/"),
    "bsd_big": lambda: bsd(endian=">"),
    "wrong_member": wrong_member,
    "text_member": text_member,
    "sym64": sym64,
    "bsd8": bsd8,
    "many": many,
    # The short-count index layout: count, string-area size, strings, entries
    # (name offset, header offset); t.txt's header follows the 18 bytes.
    "short_count": simple(data=struct.pack("<HI", 1, 4) + b"foo\0" + struct.pack("<II", 0, 86)),
    "short_count_bad": simple(data=struct.pack("<HI", 9, 4) + b"foo\0" + struct.pack("<II", 0, 86)),
    # Index and name-table faults.
    "coff_count_too_big": simple(data=struct.pack(">III", 5, 68, 68) + b"foo\0"),
    "coff_names_run_out": simple(data=struct.pack(">III", 2, 68, 68) + b"foo\0"),
    "coff_short_data": simple(data=b"\0\0"),
    "coff_huge_count": simple(data=struct.pack(">I", 0xFFFFFFFF) + b"\0" * 4),
    "bsd_count_too_big": simple(style="bsd", data=struct.pack("<I", 800) + b"\0" * 12),
    "bsd_count_below_4": simple(style="bsd", data=b"\0\0"),
    "bsd_name_outside": simple(style="bsd", data=struct.pack("<IIII", 8, 100, 8, 4) + b"foo\0"),
    "bsd_name_unended": simple(style="bsd", data=struct.pack("<IIII", 8, 0, 8, 4) + b"fooo"),
    "index_past_eof": simple(size="100000"),
    "table_past_eof": with_table(size="100000"),
    # Member-header faults.
    "bad_fmag": one_member(fmag=b"`X"),
    "size_no_digits": one_member(size="abc"),
    "size_minus": one_member(size="-10"),
    "size_trailing": one_member(size="10x"),
    "bsd_name_too_long": two_members(name="#1/50"),
    "bsd_name_past_end": one_member(name="#1/50"),
    "long_ref_past_end": long_ref("/999"),
    "long_ref_at_end": long_ref("/24"),
    "long_ref_minus": long_ref("/-1"),
    "header_cut": cut(one_member(), 8 + 30),
    "data_cut": cut(one_member(), 8 + 60 + 4),
    "bsd_name_cut": cut(one_member(name="#1/8", size="10"), 8 + 60 + 4),
}


def write_all(directory):
    with open(os.path.join(directory, "empty.a"), "wb") as f:
        f.write(b"!<arch>\n")
    with open(os.path.join(directory, "bout.a"), "wb") as f:
        f.write(b"!<bout>\n")
    with open(os.path.join(directory, "not_an_archive.txt"), "wb") as f:
        f.write(b"plain text, no magic\n")
    for name, data in MEMBERS.items():
        with open(os.path.join(directory, name), "wb") as f:
            f.write(data)
    for name, make in ARCHIVES.items():
        make().write(os.path.join(directory, name + ".a"))


def main(argv):
    if len(argv) == 3 and argv[1] == "--all":
        write_all(argv[2])
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
