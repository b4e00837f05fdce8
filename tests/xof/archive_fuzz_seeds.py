"""Seeds of the archive fuzz target (tests/fuzz/fuzzrun.py): archives of
Nios II objects defining what the fixed object of the ELF link fuzz target
refers to, with each kind of symbol index and long-name table."""
import elf_link_fixtures
import elf_link_fuzz_seeds
from arbuild import Archive
from elfbuild import Elf

OPTIONS = ["-malloc_limit_mb=256", "-max_len=65536"]
AX, WA = 6, 3


def defining(name, section, flags, type_):
    e = Elf()
    e.add_section(section, flags=flags, align=4, data=bytes(8))
    e.add_symbol(name, size=4, bind=1, type=type_, section=section)
    return e.build()


def archive(long_names=None, style="gnu", bsd_name=False, long=False):
    a = Archive(long_names=long_names)
    foo = a.add("a_member_with_a_long_name.o" if long else "foo.o",
                defining("foo", ".text", AX, 2), bsd_name=bsd_name, long=long or None)
    val = a.add("val.o", defining("val", ".data", WA, 1), bsd_name=bsd_name)
    a.add("plain.o", elf_link_fixtures.FIXTURES["b_data_reloc"](), bsd_name=bsd_name)
    a.add("notes.txt", b"not an object\n", bsd_name=bsd_name)
    a.symbol_index([("foo", foo), ("val", val), ("missing", 8)], style=style)
    return a.build()


def seeds(tmp, args):
    return {"gnu": archive(), "gnu_names": archive(long_names="gnu", long=True),
            "plain_names": archive(long_names="plain", long=True),
            "bsd": archive(style="bsd", bsd_name=True), "no_index": Archive().build()}


environ = elf_link_fuzz_seeds.environ
