"""The built uartload file as imgscope shows it: header, segments, sections
and the entry symbol."""
from kite2e import Case, run_table

IMG = "{bin}/imgscope"
FILE = "{bin}/uartload"


def grep(name, args, pattern, stdout):
    cmd = "set -o pipefail; %s %s %s | grep -E -- '%s'" % (IMG, args, FILE, pattern)
    return Case(name, ["bash", "-c", cmd], stdout=stdout)


def lines(*ls):
    return "".join(l + "\n" for l in ls)


CASES = [
    Case("identification bytes",
         ["python3", "-c", "import sys; print(open(sys.argv[1], 'rb').read(8).hex(' '))", FILE],
         stdout="7f 45 4c 46 01 01 01 61\n"),
    grep("file header", "-h",
         "Class|Data|OS/ABI|Type|Machine|Entry|Flags|Number of program", lines(
             "  Class:                             ELF32",
             "  Data:                              2's complement, little endian",
             "  OS/ABI:                            ARM",
             "  Type:                              EXEC (Executable file)",
             "  Machine:                           ARM",
             "  Entry point address:               0xf00000",
             "  Flags:                             0x2, has entry point, GNU EABI",
             "  Number of program headers:         2")),
    grep("segments", "-l", "LOAD|^   0[01] ", lines(
        "  LOAD           0x008000 0x00f00000 0x00f00000 0x00044 0x00044 R E 0x8000",
        "  LOAD           0x008044 0x00f00044 0x00f00044 0x00000 0x00000 RW  0x8000",
        "   00     .text ",
        "   01     ")),
    grep("sections", "-S", r"\] \.(text|data|sbss|bss) ", lines(
        "  [ 1] .text             PROGBITS        00f00000 008000 000044 00  AX  0   0  4",
        "  [ 2] .data             PROGBITS        00f00044 008044 000000 00  WA  0   0  1",
        "  [ 3] .sbss             NOBITS          00f00044 008044 000000 00  WA  0   0  1",
        "  [ 4] .bss              NOBITS          00f00044 008044 000000 00  WA  0   0  1")),
    grep("entry symbol", "-s", "uart_load_loop", lines(
        "     1: 00f00000    68 FUNC    GLOBAL DEFAULT    1 uart_load_loop")),
]

if __name__ == "__main__":
    run_table(CASES)
