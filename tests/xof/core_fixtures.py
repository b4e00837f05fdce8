"""ELF core files (and neighbours) for the core-file tests, packed with elfbuild.

    python3 core_fixtures.py DIR   writes every fixture to DIR/NAME
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf, note  # noqa: E402

PT_LOAD, PT_NOTE = 1, 4


def core(notes, load=True):
    e = Elf(type=4)
    e.no_section_headers()
    e.add_phdr(PT_NOTE, data=b"".join(notes))
    if load:
        e.add_phdr(PT_LOAD, vaddr=0x8000, memsz=0x2000, data=bytes(range(256)) * 16)
    return e.build()


def netbsd_desc(size=160, signal=11, pid=100, command=b"prog"):
    d = bytearray(size)
    if size >= 12:
        struct.pack_into("<I", d, 8, signal)
    if size >= 84:
        struct.pack_into("<I", d, 80, pid)
    if size >= 124 + len(command):
        d[124:124 + len(command)] = command
    return bytes(d)


def fx_linux():
    return core([note("CORE", 2, b"\1" * 0x44), note("CORE", 6, b"\2" * 8)])


def fx_two_reg2():
    return core([note("CORE", 2, b"\1" * 0x10), note("CORE", 2, b"\3" * 0x20)], load=False)


def fx_empty_note():
    return core([note(b"", 0, b""), note("CORE", 2, b"\1" * 8)], load=False)


def fx_netbsd():
    return core([note("NetBSD-CORE@7", 1, netbsd_desc())], load=False)


def fx_netbsd_short():
    return core([note("NetBSD-CORE", 1, netbsd_desc(16))], load=False)


def fx_netbsd_big_lwp():
    return core([note("NetBSD-CORE@40000", 1, netbsd_desc()),
                 note("NetBSD-CORE@99999999999", 33, b"\0" * 8)], load=False)


def fx_qnx():
    status = struct.pack("<IIIhh", 5, 3, 0, 0, 11)
    return core([note("QNX", 8, status), note("QNX", 9, b"\0" * 8), note("QNX", 7, b"\0" * 4)],
                load=False)


def fx_qnx_short():
    # A status descriptor of one word: the process id and nothing more.
    return core([note("QNX", 8, struct.pack("<I", 5))], load=False)


def fx_note_past_end():
    # The second note claims more descriptor than the segment holds.
    return core([note("CORE", 2, b"\1" * 8), note("CORE", 6, b"\2" * 4, desc_size=0x1000)],
                load=False)


def fx_unpadded_end():
    # The range ends right after a 1-byte descriptor, before its padding.
    e = Elf(type=4)
    e.no_section_headers()
    e.add_phdr(PT_NOTE, data=note("CORE", 6, b"\2"), filesz=21)
    return e.build()


def fx_object():
    e = Elf(type=1)
    e.add_section(".text", flags=6, align=4, data=b"\0" * 8)
    return e.build()


def fx_exec():
    # One load segment from offset 0 that covers the section headers too.
    e = Elf(type=2, entry=0x40)
    e.add_section(".text", flags=6, addr=0x40, align=4, data=b"\x3a\x88\x00\x00" * 4)
    e.add_section(".data", flags=3, addr=0x80, align=4, data=b"\1\2\3\4")
    e.add_phdr(PT_LOAD, offset=0, vaddr=0, filesz=0x1000, memsz=0x1000, align=0)
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    if len(argv) != 2:
        sys.stderr.write("usage: core_fixtures.py DIR\n")
        return 2
    for name, fn in FIXTURES.items():
        with open(os.path.join(argv[1], name), "wb") as f:
            f.write(fn())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
