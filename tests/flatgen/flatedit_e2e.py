"""flatedit end to end on flat files written by flatread.make_flat.  Cases that
need gzip or gunzip are in flat_gzip_e2e.py."""

import os
import stat

from kite2e import Case, all_of, run_table
from flatread import make_flat, read_flat

PATH = {"PATH": "{bin}:" + os.environ.get("PATH", "/usr/bin:/bin")}
USAGE = """usage: flatedit [options] flat-file
       Allows you to change an existing flat file

       -p      : print current settings
       -z      : compressed flat file
       -d      : compressed data-only flat file
       -Z      : un-compressed flat file
       -r      : ram load
       -R      : do not RAM load
       -k      : kernel traced load (for debug)
       -K      : normal non-kernel traced load
       -s size : stack size
       -o file : output-file
                 (default is to modify input file)
"""

# 0x100 bytes of text, 0x20 of data, 3 words: the header values of the issue.
BODY = bytes((i * 7 + 3) & 0xff for i in range(0x120))
WORDS = [0x40000008, 0x20000010, 0x24]


def sample(**fields):
    h = dict(entry=0x40, data_start=0x140, data_end=0x160, bss_end=0x170, reloc_start=0x160,
             flags=1)
    h.update(fields)
    return make_flat(BODY, WORDS, **h)


def files(mode=None, **contents):
    """Writes name=bytes files (a dot in a name written as _ in the key)."""
    def setup(tmp):
        for key, data in contents.items():
            path = os.path.join(tmp, key.replace("_", "."))
            with open(path, "wb") as fh:
                fh.write(data)
            if mode is not None:
                os.chmod(path, mode)
    return setup


def content_is(name, data):
    def check(tmp):
        with open(os.path.join(tmp, name), "rb") as fh:
            got = fh.read()
        if got != data:
            return "%s differs:\n got      %s\n expected %s" % (name, got[:80].hex(), data[:80].hex())
    return check


def only(*names):
    def check(tmp):
        left = sorted(os.listdir(tmp))
        if left != sorted(names):
            return "files left: %s" % left
    return check



UMASK = os.umask(0)
os.umask(UMASK)


def mode_is(name, mode):
    def check(tmp):
        got = stat.S_IMODE(os.stat(os.path.join(tmp, name)).st_mode)
        if got != mode:
            return "%s has mode %o, expected %o" % (name, got, mode)
    return check


DETAILS = """p.bflt
    Magic:        bFLT
    Rev:          4
    Build Date:   not specified
    Entry:        0x40
    Data Start:   0x140
    Data End:     0x160
    BSS End:      0x170
    Stack Size:   0x1000
    Reloc Start:  0x160
    Reloc Count:  0x3
    Flags:        0x1 ( Load-to-Ram )
"""
TABLE = ("Flag Rev   Text   Data    BSS  Stack Relocs    RAM Filename\n" + "-" * 59 + "\n")
ROW_P = "-r     4    256     32     16   4096     12   4464 p.bflt\n"


def stack_2000(data):
    out = bytearray(data)
    out[24:28] = (0x2000).to_bytes(4, "big")
    return bytes(out)


# Flat file big enough to hit a small file-size limit while being copied.
BIG_BODY = bytes(200000)
BIG = make_flat(BIG_BODY)
# Runs flatedit with a 64 KiB file-size limit and SIGXFSZ ignored: as root,
# read-only modes prove nothing, but a refused write does.
LIMITED = ["python3", "-c",
           "import os, resource, signal, sys\n"
           "signal.signal(signal.SIGXFSZ, signal.SIG_IGN)\n"
           "resource.setrlimit(resource.RLIMIT_FSIZE, (65536, 65536))\n"
           "os.execvp(sys.argv[1], sys.argv[1:])\n"]

CASES = [
    Case("one file: the detailed header", ["flatedit", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample()), stdout=DETAILS),
    Case("-p with flags 0", ["flatedit", "-p", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample(flags=0)),
         stdout=DETAILS.replace("0x1 ( Load-to-Ram )", "0x0 ( )")),
    Case("every flag named", ["flatedit", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample(flags=0x1f)),
         stdout=DETAILS.replace("0x1 ( Load-to-Ram )", "0x1f ( Load-to-Ram Has-PIC-GOT "
                                "Gzip-Compressed Gzip-Data-Compressed Kernel-Traced-Load )")),
    Case("two files: the table", ["flatedit", "p.bflt", "q.bflt"], env=PATH,
         setup=files(p_bflt=sample(), q_bflt=sample(flags=0x17)),
         stdout=TABLE + ROW_P + "-krp   4    256     32     16   4096     12   4464 q.bflt\n"),
    Case("table: d, and RAM without the load flag", ["flatedit", "p.bflt", "q.bflt"], env=PATH,
         setup=files(p_bflt=sample(flags=0x8), q_bflt=sample(flags=0, reloc_count=2000)),
         stdout=TABLE + "-d     4    256     32     16   4096     12   4144 p.bflt\n"
                        "-      4    256     32     16   4096   8000   8032 q.bflt\n"),

    # A new file is a new executable: 0777 less the umask, whatever the input's mode.
    Case("-s -o: a new file, the old one kept", ["flatedit", "-s", "8192", "-o", "new.bflt",
                                                "old.bflt"], env=PATH,
         setup=files(mode=0o640, old_bflt=sample()),
         check=all_of(content_is("old.bflt", sample()), content_is("new.bflt", stack_2000(sample())),
                      mode_is("new.bflt", 0o777 & ~UMASK), only("new.bflt", "old.bflt"))),
    Case("in place: the permission bits stay", ["flatedit", "-s", "8192", "p.bflt"], env=PATH,
         setup=files(mode=0o751, p_bflt=sample()),
         check=all_of(content_is("p.bflt", stack_2000(sample())), mode_is("p.bflt", 0o751),
                      only("p.bflt"))),
    # -o naming the input is the edit in place flatedit makes by default.
    Case("-o naming the input edits it in place", ["flatedit", "-s", "8192", "-o", "p.bflt",
                                                  "p.bflt"], env=PATH,
         setup=files(mode=0o751, p_bflt=sample()),
         check=all_of(content_is("p.bflt", stack_2000(sample())), mode_is("p.bflt", 0o751),
                      only("p.bflt"))),
    Case("-o naming the input: a refused write leaves the file",
         LIMITED + ["flatedit", "-s", "8192", "-o", "big.bflt", "big.bflt"],
         env=PATH, setup=files(big_bflt=BIG), stderr="Write failed :-(\n", status=1,
         check=all_of(content_is("big.bflt", BIG), only("big.bflt"))),
    Case("-R -k: flags changed", ["flatedit", "-R", "-k", "-K", "-k", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample()), check=content_is("p.bflt", sample(flags=0x10))),
    Case("nothing to change: nothing written", ["flatedit", "-r", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample()), check=all_of(content_is("p.bflt", sample()), only("p.bflt"))),

    Case("no file", ["flatedit"], env=PATH, stderr="No input files provided\n" + USAGE, status=1),
    Case("-o with two files", ["flatedit", "-o", "x", "a", "b"], env=PATH,
         stderr="-o can only be used with a single file\n" + USAGE, status=1),
    Case("unknown option", ["flatedit", "-x", "p.bflt"], env=PATH,
         stderr="invalid option\n" + USAGE, status=1),
    Case("missing and non-flat files: the others still done",
         ["flatedit", "missing", "notflat", "p.bflt"], env=PATH,
         setup=files(notflat=b"#!/bin/sh\n" * 10, p_bflt=sample()),
         stdout=TABLE + ROW_P,
         stderr="Cannot open missing\nCannot read header of notflat\n", status=1),
    Case("short file", ["flatedit", "short"], env=PATH, setup=files(short=b"bFLT\0\0\0\4"),
         stderr="Cannot read header of short\n", status=1),
    Case("data start inside the header", ["flatedit", "-s", "64", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample(data_start=0x20)),
         stderr="p.bflt: bad header: data start lies inside the header\n", status=1,
         check=all_of(content_is("p.bflt", sample(data_start=0x20)), only("p.bflt"))),
    Case("data start beyond the file", ["flatedit", "-d", "p.bflt"], env=PATH,
         setup=files(p_bflt=sample(data_start=0x10000)),
         stderr="p.bflt: bad header: data start lies beyond the end of the file\n", status=1,
         check=all_of(content_is("p.bflt", sample(data_start=0x10000)), only("p.bflt"))),

    Case("a refused write leaves the file", LIMITED + ["flatedit", "-s", "8192", "big.bflt"],
         env=PATH, setup=files(big_bflt=BIG), stderr="Write failed :-(\n", status=1,
         check=all_of(content_is("big.bflt", BIG), only("big.bflt"))),
    Case("-o into a missing directory", ["flatedit", "-s", "8192", "-o", "nodir/new", "p.bflt"],
         env=PATH, setup=files(p_bflt=sample()),
         stderr="Failed to open nodir/new for writing\n", status=1,
         check=all_of(content_is("p.bflt", sample()), only("p.bflt"))),
]

if __name__ == "__main__":
    run_table(CASES)
