"""Relaxation and section-removal inputs that kymat does not write.

    python3 relax_gc_fixtures.py --all DIR   writes every fixture to DIR/NAME.o
"""

import os
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures"))
from elfbuild import Elf  # noqa: E402

AX, WA = 6, 3
STB_GLOBAL = 1
STT_FUNC = 2
R_UJMP, R_CJMP, R_CALLR = 18, 19, 20
NOP = 0x0001883A
# movhi at,0; ori at,at,0; jmp at: the long sequence as kymat writes it.
LONG = [0x00400034, 0x08400014, 0x0800683A]


def words(ws):
    return b"".join(struct.pack("<I", w) for w in ws)


def with_target(text, relocs):
    """`.text` holding `text`, a global `near` at its end, and the relocations
    (offset, type) against it."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=words(text + [NOP]))
    near = e.add_symbol("near", value=4 * len(text), bind=STB_GLOBAL, type=STT_FUNC,
                        section=".text")
    e.add_symbol("_start", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    for offset, kind in relocs:
        e.add_rela(".text", offset, sym=near, type=kind)
    return e


def fx_cjmp_at_zero():
    """A CJMP on the first word: there is no branch before it."""
    return with_target(LONG, [(0, R_CJMP)]).build()


def fx_cjmp_after_nop():
    """A CJMP whose word before is a nop, not a conditional branch."""
    return with_target([NOP] + LONG, [(4, R_CJMP)]).build()


def fx_past_the_end():
    """A UJMP, a CALLR and a CJMP (after a `bne`) at 4 in a 12-byte `.text`:
    the two words the final link fills fit, the third word of the sequence
    would lie past the end."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4,
                  data=words([0x10C0031E, LONG[0], LONG[1]]))
    e.add_section(".data", flags=WA, align=4, data=words([NOP]))
    e.add_symbol("near", bind=STB_GLOBAL, type=STT_FUNC, section=".data")
    e.add_symbol("_start", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    for kind in (R_UJMP, R_CALLR, R_CJMP):
        e.add_rela(".text", 4, sym=1, type=kind)
    return e.build()


def fx_no_entry():
    """sh_info 1, yet symbol 1 (loc) is local, so no entry stands for it: a
    UJMP against it."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=words(LONG + [NOP]))
    loc = e.add_symbol("loc", value=12, bind=0, type=STT_FUNC, section=".text")
    e.add_rela(".text", 0, sym=loc, type=R_UJMP)
    e._finish_tables()
    e.shdr_patch(e.index(".symtab"), sh_info=1)
    return e.build()


def fx_no_entry_gc():
    """`_start` in `.text` refers to loc in `.text.x`, but loc is a local
    symbol among the globals (sh_info 1), so no entry stands for it."""
    e = Elf()
    e.add_section(".text", flags=AX, align=4, data=words([0]))
    e.add_section(".text.x", flags=AX, align=4, data=words([NOP]))
    loc = e.add_symbol("loc", bind=0, type=STT_FUNC, section=".text.x")
    e.add_symbol("_start", bind=STB_GLOBAL, type=STT_FUNC, section=".text")
    e.add_rela(".text", 0, sym=loc, type=4)
    e._finish_tables()
    e.shdr_patch(e.index(".symtab"), sh_info=1)
    return e.build()


FIXTURES = {name[3:]: fn for name, fn in globals().items() if name.startswith("fx_")}


def main(argv):
    if len(argv) != 3 or argv[1] != "--all":
        sys.stderr.write(__doc__)
        return 2
    for name, fn in FIXTURES.items():
        with open(os.path.join(argv[2], name + ".o"), "wb") as f:
            f.write(fn())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
