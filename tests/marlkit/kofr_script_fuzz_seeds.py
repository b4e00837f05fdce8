"""Seeds of the librarian-script fuzz target (tests/fuzz/fuzzrun.py): scripts
over the target's own folder, which holds a.o, b.o and lib.a (a.o and b.o)."""

SEEDS = [
    b"create new.a\naddmod a.o,b.o\nsave\nend\n",
    b"open lib.a\ndelete a.o\nreplace b.o\naddmod a.o\nlist\nsave\n",
    b"create x.a\naddlib lib.a (b.o a.o)\nextract a.o\nsave\n",
    b"directory lib.a (a.o b.o) out.txt\ndirectory lib.a\nverbose\nclear\nend\n",
    b"open lib.a\nextract a.o,b.o\nclear\nsave\n",
    b"open nosuch.a\nsave\n",
    b"addmod a.o\n",
    b"create lib.a\naddmod nosuch.o\nsave\n",
]

OPTIONS = ["-max_len=2048", "-close_fd_mask=3"]


def seeds(tmp, args):
    return {"s%d" % i: data for i, data in enumerate(SEEDS)}
