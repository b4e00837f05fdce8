"""transel converting to and from raw binary, S-records, Intel hex and
Tektronix hex: sections picked, gaps filled, padding, interleaving, the
binary input's architecture, round trips through each text format and the
addresses of Tektronix symbols written by transel and vork."""
import os
import random
import struct
import subprocess

from kite2e import Case, run_table
from transel_util import BIN, ENV, assemble, contents, read, write


def sh(name, script, setup=None, check=None, stdout="", stderr="", status=0):
    return Case(name, ["sh", "-c", script], env=ENV, setup=setup, check=check, stdout=stdout,
                stderr=stderr, status=status)


def with_g(d):
    assemble(d, "g.s", "d5.s")


def bytes_are(name, expected):
    def check(d):
        got = read(d, name)
        return None if got == expected else "%s holds %s, not %s" % (name, got.hex(),
                                                                    expected.hex())
    return check


NOPS = bytes.fromhex("3a880100") * 4
GAP = "--change-section-address .data=0x20 --gap-fill 0xff"


def text_is_contents(d):
    want = contents(read(d, "s", "r"), ".text")
    got = read(d, "g.bin")
    return None if want == got and len(got) == 16 else "g.bin %s, .text %s" % (got.hex(),
                                                                            want.hex())


def blob_checks(d):
    if contents(read(d, "s", "r"), ".data") != b"abcde":
        return ".data does not hold the blob"
    if "architecture: nios2" not in read(d, "f", "r"):
        return "no nios2 architecture:\n" + read(d, "f", "r")
    return None


cases = [
    sh("-O binary -j .text gives the section's bytes",
       "transel -O binary -j .text g.o g.bin && peekel -s g.o > s", setup=with_g,
       check=text_is_contents),
    sh("-I binary -B nios2 makes a .data section of the file",
       "transel -I binary -O elf32-littlenios2 -B nios2 blob.bin blob.o && "
       "peekel -s blob.o > s && peekel -f blob.o > f",
       setup=lambda d: write(d, "blob.bin", b"abcde"), check=blob_checks),
    sh("gap fill between .text and .data", "transel -O binary %s g.o o.bin" % GAP,
       setup=with_g, check=bytes_are("o.bin", NOPS + b"\xff" * 16 + b"\1\2\3\4")),
    sh("padding after the last section uses the gap byte",
       "transel -O binary %s --pad-to 0x28 g.o o.bin" % GAP, setup=with_g,
       check=bytes_are("o.bin", NOPS + b"\xff" * 16 + b"\1\2\3\4" + b"\xff" * 4)),
    sh("padding below the end changes nothing",
       "transel -O binary %s --pad-to 0x10 g.o o.bin" % GAP, setup=with_g,
       check=bytes_are("o.bin", NOPS + b"\xff" * 16 + b"\1\2\3\4")),
    # An image has no zero-initialised sections: the fill runs across .bss.
    sh("gap fill runs across a zero-initialised section",
       "kymat -o gb.o gb.s && transel -O binary --change-section-address .bss=0x18 %s gb.o o.bin"
       % GAP, setup=lambda d: write(d, "gb.s", ".text\nnop\nnop\nnop\nnop\n"
                                   ".section .bss,\"aw\",@nobits\n.space 8\n"
                                   ".data\n.byte 1, 2, 3, 4\n"),
       check=bytes_are("o.bin", NOPS + b"\xff" * 16 + b"\1\2\3\4")),
    sh("padding alone fills with zero bytes",
       "transel -O binary -j .data --pad-to 8 d5.o o.bin", setup=with_g,
       check=bytes_are("o.bin", b"\1\2\3\4\5\0\0\0")),
]
for args, expected in [("-i 4 -b 0", b"\1\5"), ("-i 4 -b 1", b"\2"), ("-i 4 -b 3", b"\4"),
                       ("-i 2", b"\1\2\3\4\5")]:
    cases.append(sh("interleave %s" % args, "transel -O binary -j .data %s d5.o o.bin" % args,
                    setup=with_g, check=bytes_are("o.bin", expected)))
for target in ["srec", "symbolsrec", "ihex", "tekhex"]:
    cases.append(sh("round trip through " + target,
                    "transel -O %s %s g.o g.x && transel -I %s -O binary g.x o.bin" %
                    (target, GAP, target), setup=with_g,
                    check=bytes_are("o.bin", NOPS + b"\xff" * 16 + b"\1\2\3\4")))
# A linked program whose .bss lies between two loaded sections, and one that
# ends in it: each image is filled or padded across it.
GB = {"gb.s": ".section .a,\"ax\"\n.word 1,2,3,4\n.section .bss\n.space 16\n"
              ".section .c,\"aw\"\n.word 5\n",
      "gb.ld": "SECTIONS { .a 0x1000 : { *(.a) } .bss 0x1010 : { *(.bss) } "
               ".c 0x1040 : { *(.c) } }\n"}
GB_LINK = "kymat -o gb.o gb.s && vork -T gb.ld -o gbx gb.o && "
WORDS = bytes.fromhex("01000000020000000300000004000000")
for option, expected in [
        ("--gap-fill 0xee", WORDS + b"\xee" * 0x30 + b"\5\0\0\0"),
        ("--gap-fill 0xee --pad-to 0x1048", WORDS + b"\xee" * 0x30 + b"\5\0\0\0" + b"\xee" * 4),
        # The link's empty .text and .data lie after .c.
        ("-R .c -R .text -R .data --pad-to 0x1030", WORDS + b"\0" * 0x20),
        ("-R .c -R .text -R .data --gap-fill 0xee --pad-to 0x1030", WORDS + b"\xee" * 0x20)]:
    cases.append(sh("binary %s across .bss" % option,
                    GB_LINK + "transel -O binary %s gbx o.bin" % option,
                    setup=lambda d: [write(d, n, t) for n, t in GB.items()],
                    check=bytes_are("o.bin", expected)))
    for target in ["srec", "ihex", "tekhex"]:
        cases.append(sh("%s %s across .bss" % (target, option),
                        GB_LINK + "transel -O %s %s gbx o.x && transel -I %s -O binary o.x o.bin"
                        % (target, option, target),
                        setup=lambda d: [write(d, n, t) for n, t in GB.items()],
                        check=bytes_are("o.bin", expected)))
# A Tektronix symbol is written at the address it has where its section
# lands: after a moved section (transel) and after a link (vork), the
# symbols read back as the ELF copy or link has them.
TK_SOURCES = {"tk.s": ".text\nnop\n.globl f\nf: nop\n",
              "ta.s": ".text\nnop\nnop\n.globl fa\nfa: nop\n",
              "tb.s": ".text\nnop\n.globl fb\nfb: nop\n.data\n.long 1\n.globl d\nd: .long 2\n",
              "fixed.ld": "SECTIONS {\n.text 0x1000 : { *(.text) }\n.data 0x2000 : { *(.data) }\n}\n"}


def with_tk(d):
    for name, text in TK_SOURCES.items():
        write(d, name, text)


TK_BUILD = "kymat -o tk.o tk.s && kymat -o ta.o ta.s && kymat -o tb.o tb.s && "
cases += [
    sh("tekhex: a symbol of a moved section is written at its new address",
       TK_BUILD + "transel -O tekhex --change-section-address .text=0x1000 tk.o tk.tek && "
       "transel --change-section-address .text=0x1000 tk.o tk.x && symdex tk.x && "
       "symdex tk.tek | grep ' f$' && "
       "transel -O symbolsrec --change-section-address .text=0x1000 tk.o tk.sym && "
       "tr -d '\\r' < tk.sym | grep '^  f '",
       setup=with_tk, stdout="00001004 T f\n" * 2 + "  f $1004\n"),
    # Read back, a section of a name the reader does not know has no class.
    sh("tekhex: a symbol of a renamed section is written with the section's new name",
       TK_BUILD + "transel -O tekhex --rename-section .text=.code "
       "--change-section-address .text=0x1000 tk.o tk.tek && symdex tk.tek | grep ' f$'",
       setup=with_tk, stdout="00001004 ? f\n"),
    sh("vork --oformat tekhex writes each symbol at its linked address",
       TK_BUILD + "vork -T fixed.ld -o a.x tb.o && symdex a.x && "
       "vork -T fixed.ld --oformat tekhex -o a.tek tb.o && symdex a.tek | grep -v ' [$]$'",
       setup=with_tk, stdout="00002004 D d\n00001004 T fb\n" * 2),
]

# Output sections made of several input sections, with gaps between them,
# across the writers' 8 KB and 64 KB steps: every format holds the bytes of
# the ELF link at their addresses, and the Tektronix section records give
# each section's range.  A small reader per format, checksums included.
PIECES_S = (".text\n.globl _start\n_start: nop\n.section .text.a,\"ax\"\n.word 0x11223344\n"
            ".section .text.b,\"ax\"\n.balign 16\n.word 0x55667788\n.data\n.byte 1, 2, 3\n"
            ".section .data.b,\"aw\"\n.byte 0, 9\n.section .rodata\n.ascii \"ro\"\n")
PIECES_B = ".text\nnop\n.data\n.word 0xdeadbeef\n"
PIECES_LD = ("SECTIONS {\n.text 0x1ff0 : { *(.text) *(.text.a) . = . + 20; *(.text.b) }\n"
             ".data 0x3001 : { *(.data) *(.data.b) }\n.rodata 0xffff : { *(.rodata) }\n}\n")


def with_pieces(d):
    write(d, "m.s", PIECES_S)
    write(d, "b.s", PIECES_B)
    write(d, "s.ld", PIECES_LD)


def elf_sections(data):
    """(name, address, bytes) of the loaded sections with contents of an ELF file."""
    shoff, = struct.unpack_from("<I", data, 0x20)
    shnum, shstrndx = struct.unpack_from("<HH", data, 0x30)
    heads = [struct.unpack_from("<10I", data, shoff + 40 * i) for i in range(shnum)]
    names = heads[shstrndx][4]
    out = []
    for h in heads:
        if h[1] == 1 and h[2] & 2 and h[5]:
            name = data[names + h[0]:data.index(b"\0", names + h[0])].decode()
            out.append((name, h[3], data[h[4]:h[4] + h[5]]))
    return out


TEK_WEIGHT = {c: i for i, c in enumerate("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ$%._"
                                         "abcdefghijklmnopqrstuvwxyz")}


def tek_number(text, i):
    n = int(text[i], 16) or 16
    return int(text[i + 1:i + 1 + n], 16), i + 1 + n


def tek_name(text, i):
    n = int(text[i], 16) or 16
    return text[i + 1:i + 1 + n], i + 1 + n


def read_tekhex(text):
    """{address: byte} of the data records, [(name, start, end)] of the section records."""
    memory, ranges = {}, []
    for line in text.split("\n")[:-1]:
        if line[0] != "%" or int(line[1:3], 16) != len(line) - 1:
            raise ValueError("bad record " + line)
        payload = line[6:]
        if sum(TEK_WEIGHT.get(c, 0) for c in line[1:4] + payload) % 256 != int(line[4:6], 16):
            raise ValueError("bad checksum " + line)
        if line[3] == "6":
            address, i = tek_number(payload, 0)
            for k in range(i, len(payload), 2):
                memory[address] = int(payload[k:k + 2], 16)
                address += 1
        elif line[3] == "3":
            name, i = tek_name(payload, 0)
            if payload[i] == "1":
                start, i = tek_number(payload, i + 1)
                end, i = tek_number(payload, i)
                ranges.append((name, start, end))
    return memory, ranges


def read_srec(text):
    memory = {}
    for line in text.split("\r\n")[:-1]:
        if not line[:2].startswith("S") or not line[1:2].isdigit():
            continue  # the symbol lines of symbolsrec
        raw = bytes.fromhex(line[2:])
        if raw[0] != len(raw) - 1 or sum(raw) % 256 != 0xff:
            raise ValueError("bad record " + line)
        width = {"1": 2, "2": 3, "3": 4}.get(line[1])
        if width:
            address = int.from_bytes(raw[1:1 + width], "big")
            for k, b in enumerate(raw[1 + width:-1]):
                memory[address + k] = b
    return memory


def read_ihex(text):
    memory, base = {}, 0
    for line in text.split("\r\n")[:-1]:
        raw = bytes.fromhex(line[1:])
        if line[0] != ":" or raw[0] != len(raw) - 5 or sum(raw) % 256 != 0:
            raise ValueError("bad record " + line)
        address, kind, data = int.from_bytes(raw[1:3], "big"), raw[3], raw[4:-1]
        if kind == 0:
            for k, b in enumerate(data):
                memory[base + ((address + k) & 0xffff)] = b
        elif kind == 2:
            base = int.from_bytes(data, "big") << 4
        elif kind == 4:
            base = int.from_bytes(data, "big") << 16
    return memory


def same_image(fmt, out):
    def check(d):
        sections = elf_sections(read(d, "p.elf"))
        want = {a + k: b for _, a, data in sections for k, b in enumerate(data)}
        low = min(want)
        try:
            if fmt == "binary":
                got = {low + k: b for k, b in enumerate(read(d, out))}
            elif fmt == "tekhex":
                got, ranges = read_tekhex(read(d, out, "r"))
                if ranges[:len(sections)] != [(n, a, a + len(b)) for n, a, b in sections]:
                    return "section records %s" % ranges
            else:
                got = (read_ihex if fmt == "ihex" else read_srec)(read(d, out).decode())
        except ValueError as err:
            return str(err)
        # Tektronix hex leaves zero bytes out; binary fills the gaps with them.
        if fmt in ("tekhex", "binary"):
            want = {a: b for a, b in want.items() if b}
            got = {a: b for a, b in got.items() if b}
        if got != want:
            diff = sorted(set(got.items()) ^ set(want.items()))[:8]
            return "%s differs from the ELF link at %s" % (out, diff)
        return None
    return check


PIECES_BUILD = "kymat -o m.o m.s && kymat -o b.o b.s && vork -T s.ld -o p.elf m.o b.o && "
for fmt in ["tekhex", "srec", "symbolsrec", "ihex", "binary"]:
    cases.append(sh("vork --oformat %s: sections of several pieces hold the linked bytes" % fmt,
                    PIECES_BUILD + "vork -T s.ld --oformat %s -o p.%s m.o b.o" % (fmt, fmt),
                    setup=with_pieces, check=same_image(fmt, "p." + fmt)))
    cases.append(sh("transel -O %s of a linked program of several pieces" % fmt,
                    PIECES_BUILD + "transel -O %s p.elf p.x" % fmt, setup=with_pieces,
                    check=same_image(fmt, "p.x")))


def filled_tekhex(d):
    got, ranges = read_tekhex(read(d, "g.x", "r"))
    want = {a: b for a, b in enumerate(NOPS + b"\xff" * 16 + b"\1\2\3\4" + b"\xff" * 4) if b}
    if ranges != [(".text", 0, 0x20), (".data", 0x20, 0x28), (".bss", 0, 0)]:
        return "section records %s" % ranges
    got = {a: b for a, b in got.items() if b}
    return None if got == want else "data records %s" % sorted(got.items())


cases.append(sh("tekhex: gap fill and padding",
                "transel -O tekhex %s --pad-to 0x28 g.o g.x" % GAP, setup=with_g,
                check=filled_tekhex))

cases += [
    sh("--srec-forceS3 and --srec-len",
       "transel -O srec --srec-forceS3 --srec-len 4 -j .data d5.o o.srec && "
       "tr -d '\\r' < o.srec | grep -c '^S3' && tr -d '\\r' < o.srec | grep '^S3' | head -1", setup=with_g,
       stdout="2\nS3090000000001020304EC\n"),
    # The header's name is cut so its count still fits one byte, and the
    # file reads back.
    sh("a 255-character output name in the S0 record",
       "N=$(printf 'n%.0s' $(seq 250)).srec && "
       "transel -I binary -O srec --srec-len 300 b.bin $N && head -c 8 $N && echo && "
       "tr -d '\\r' < $N | head -1 | wc -c && transel -I srec -O binary $N back.bin",
       setup=lambda d: write(d, "b.bin", b"abc"), stdout="S0FF0000\n%d\n" % (8 + 252 * 2 + 2 + 1),
       check=bytes_are("back.bin", b"abc")),
]

PROG_S = (".text\n.globl _start\n_start:\n" + "nop\n" * 12 + ".section .rodata\n.ascii \"rodata\"\n"
          ".data\n.byte 1, 2, 3, 4\n")


def linked_prog(d):
    write(d, "p.s", PROG_S)
    subprocess.run([os.path.join(BIN, "kymat"), "-o", "p.o", "p.s"], cwd=d, check=True)
    subprocess.run([os.path.join(BIN, "vork"), "-Ttext", "0x8000", "-o", "prog", "p.o"], cwd=d,
                   check=True)


def interleaved_back(d):
    whole, e0, e1 = read(d, "all.bin"), read(d, "e0.bin"), read(d, "e1.bin")
    back = bytes(b for pair in zip(e0, e1) for b in pair)
    if len(e0) != len(e1) or back != whole:
        return "e0 (%d bytes) and e1 (%d bytes) do not interleave to the %d of all.bin: %s" % (
            len(e0), len(e1), len(whole), back[:80].hex())
    return None


# Byte-wide ROM images: each section at its load address divided by the
# interleave, the same for every output format.
cases += [
    sh("-O binary -i 2: the byte images interleave back to the whole program",
       "transel -O binary prog all.bin && transel -O binary -i 2 -b 0 prog e0.bin && "
       "transel -O binary -i 2 -b 1 prog e1.bin", setup=linked_prog, check=interleaved_back),
    sh("-O srec -i 2: the records at the divided addresses",
       "transel -O srec -i 2 -b 0 prog e0.srec && tr -d '\\r' < e0.srec | cut -c 1-8",
       setup=linked_prog, stdout="S00A0000\nS1134000\nS10B4010\nS1064018\nS105401C\nS9038000\n"),
]

# Each start option stores its number: the last one given counts, in the
# S-record start record and in the ELF entry alike.
for args, start in [("--change-start 4 --change-start 4", 0x8004),
                    ("--change-addresses 0x100 --change-start 4", 0x8004),
                    ("--change-start 4 --change-addresses 0x100", 0x8100),
                    ("--set-start 0x9000 --change-start 8 --change-start 4", 0x9004),
                    # A negative number is taken modulo 2^32, as on a 32-bit host.
                    ("--change-start -4", 0x7ffc),
                    ("--change-start -0xffffffff", 0x8001)]:
    cases.append(sh("the last start change counts: " + args,
                    "transel -O srec %s prog p.srec && tr -d '\\r' < p.srec | tail -1 | cut -c 1-8 && "
                    "transel %s prog p.x && peekel -f p.x | grep start" % (args, args),
                    setup=linked_prog,
                    stdout="S903%04X\nstart address 0x%08x\n" % (start, start)))

# The S-record type fits the start address as well as the data: a start
# past 16 or 24 bits makes the file S2/S8 or S3/S7, so it is kept when
# written and when converted on to Intel hex and back.
def srec_records(text):
    """(data record type, {address: byte}, terminator type, start) of an S-record file."""
    kinds, memory, end = set(), {}, None
    for line in text.split("\r\n")[:-1]:
        raw = bytes.fromhex(line[2:])
        if line[0] != "S" or raw[0] != len(raw) - 1 or sum(raw) % 256 != 0xff:
            raise ValueError("bad record " + line)
        kind = int(line[1])
        width = {1: 2, 2: 3, 3: 4, 7: 4, 8: 3, 9: 2}.get(kind)
        if not width:
            continue
        address = int.from_bytes(raw[1:1 + width], "big")
        if kind >= 7:
            end = (kind, address)
            break
        kinds.add(kind)
        for k, b in enumerate(raw[1 + width:-1]):
            memory[address + k] = b
    if len(kinds) > 1 or end is None:
        raise ValueError("record types %s, terminator %s" % (kinds, end))
    return (kinds.pop() if kinds else None), memory, end[0], end[1]


def ihex_start(text):
    for line in text.split("\r\n")[:-1]:
        raw = bytes.fromhex(line[1:])
        if raw[3] == 3:
            return (int.from_bytes(raw[4:6], "big") << 4) + int.from_bytes(raw[6:8], "big")
        if raw[3] == 5:
            return int.from_bytes(raw[4:8], "big")
    return 0


def start_kept(address, data, start):
    need = max(address + len(data) - 1, start)
    kind = 1 if need <= 0xffff else 2 if need <= 0xffffff else 3
    want = {address + k: b for k, b in enumerate(data)}

    def check(d):
        for name in ["x.srec", "y.srec"]:
            try:
                got = srec_records(read(d, name).decode())
            except ValueError as err:
                return "%s: %s" % (name, err)
            if got != (kind, want, 10 - kind, start):
                return "%s: S%s data, S%d terminator at %#x, %d bytes; want S%d, S%d, %#x" % (
                    name, got[0], got[2], got[3], len(got[1]), kind, 10 - kind, start)
        if ihex_start(read(d, "x.hex").decode()) != start:
            return "x.hex starts at %#x" % ihex_start(read(d, "x.hex").decode())
        return None
    return check


START_ROUND = ("transel -I binary -O srec --change-section-address .data={a:#x} --set-start {s:#x} b.bin x.srec && "
               "transel -I srec -O ihex x.srec x.hex && transel -I ihex -O srec x.hex y.srec && "
               "peekel -f y.srec | grep start")
START_PAIRS = [(0x8000, 0x12345678), (0x8000, 0x123456), (0x8000, 0x10000), (0x10000, 0xffff),
               (0x8000, 0xffffff), (0x8000, 0x1000000), (0x1000000, 0x100)]
rng = random.Random(74)
for _ in range(16):
    width = rng.choice([0xffff, 0xffffff, 0xffffffff])
    data = bytes(rng.randrange(256) for _ in range(rng.randint(1, 40)))
    START_PAIRS.append((rng.randint(0, width - len(data) + 1),
                        rng.randint(0, rng.choice([0xffff, 0xffffff, 0xffffffff]))))
for i, (address, start) in enumerate(START_PAIRS):
    data = bytes((i * 7 + k) & 0xff for k in range(1 + i % 20))
    cases.append(sh("srec and ihex keep the start %#x of data at %#x" % (start, address),
                    START_ROUND.format(a=address, s=start),
                    setup=lambda d, data=data: write(d, "b.bin", data),
                    check=start_kept(address, data, start),
                    stdout="start address 0x%08x\n" % start))
# An ELF or Intel hex input with a start past 24 bits and data below them.
cases += [
    sh("transel -O srec of a program starting at 0x12345678",
       "transel --set-start 0x12345678 -O srec prog p.srec && tr -d '\\r' < p.srec | tail -1 && "
       "transel --set-start 0x12345678 -O ihex prog p.hex && transel -I ihex -O srec p.hex q.srec && "
       "tr -d '\\r' < q.srec | tail -1 && transel -I srec -O ihex q.srec r.hex && "
       "tr -d '\\r' < r.hex | tail -2 && peekel -f q.srec | grep start",
       setup=linked_prog,
       stdout="S70512345678E6\n" * 2 + ":0400000512345678E3\n:00000001FF\n"
              "start address 0x12345678\n"),
    sh("symbolsrec keeps a start past 16 bits",
       "transel --set-start 0x123456 -O symbolsrec prog p.srec && tr -d '\\r' < p.srec | tail -1 && "
       "tr -d '\\r' < p.srec | grep '^S' | cut -c 1-2 | sort -u",
       setup=linked_prog, stdout="S8041234565F\nS0\nS2\nS8\n"),
]

# The library's own reports carry its prefix, not the program's name.
BAD_SREC = "S1060000010203F3\r\nS106000301s203F3\r\nS9030000FC\r\n"
BAD_IHEX = ":0300000001020300\r\n:00000001FF\r\n"
for program, script in [("transel", "transel -O binary bad.x x.bin"),
                        ("strip", "strip -O binary bad.x")]:
    for kind, text, message in [
            ("srec", BAD_SREC, "bad.x:2: Unexpected character `s' in S-record file\n"),
            ("ihex", BAD_IHEX, "bad.x:1: bad checksum in Intel Hex file (expected 247, found 0)")]:
        cases.append(sh("%s: a bad %s input is reported by the library" % (program, kind), script,
                        setup=lambda d, text=text: write(d, "bad.x", text),
                        stderr="XOF: %s\n%s: bad.x: Bad value\n" % (message, program), status=1))

run_table(cases)
