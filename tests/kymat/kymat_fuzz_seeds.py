"""Seeds of the kymat fuzz target (tests/fuzz/fuzzrun.py): small sources that
reach the statement reader, expressions, directives, macros, debugging
information and the Nios II instructions."""

# The first byte picks the options: none, --gdwarf2, --gstabs, -a, -R, -M,
# -relax-all (in that order, modulo 7).
SEEDS = {
    "insn": "\0fn: movia r2, x+4\n addi r3, r2, %lo(y)\n br 1f\n1: call fn\n ret\n",
    "data": "\0 .data\nx: .word 1, x, .data+8\n .byte 1,2,3\n .align 2\n .short -1\n"
            " .ascii \"a\\n\"\n .asciz \"b\"\n .space 3, 7\n .org 20\n",
    "expr": "\0a = (1 + 2) * 3 << 1\nb = ~a | 0x10 & 077\n .long a - b, a / 3, -a % 5, 0f1.5\n"
            " .if a > b\n .byte 1\n .else\n .byte 2\n .endif\n",
    "macro": "\0 .macro m a, b=2\n .byte \\a, \\b\n .endm\n m 1\n m 3, 4\n"
             " .rept 3\n .byte 9\n .endr\n .irp r, 1, 2\n .byte \\r\n .endr\n .irpc c, 123\n .byte \\c\n .endr\n",
    "float": "\0 .float 1.5, -0.0, 3.4e38\n .double 1e-300, 2.5\n .single 0f1e\n",
    "dwarf": "\x01 .file 1 \"a.c\"\n .loc 1 3\n nop\n .loc 1 4 2\n ret\n"
             " .cfi_startproc\n .cfi_def_cfa_offset 8\n .cfi_offset 31, -4\n nop\n .cfi_endproc\n",
    "stabs": "\x02 .stabs \"a.c\",100,0,0,0\n .stabn 68,0,2,0\n nop\n .stabd 68,0,3\n",
    "listing": "\x03 .title \"t\"\n .psize 60\nx: .word 1\n .eject\n nop\n",
    "mri": "\x05 dc.l 1\nlab equ 3\n .byte lab\n",
    "relax": "\x06 br far\n .space 40000\nfar: call far\n",
    "sections": "\0 .section .foo,\"aw\"\nfoo: .word 1\n .pushsection .bar\n .word 2\n .popsection\n"
                " .comm c, 4, 4\n .lcomm l, 8\n .globl g\n .weak w\n .type g, @function\n .size g, 4\ng: nop\n",
}


OPTIONS = ["-max_len=4096", "-close_fd_mask=3"]


def seeds(tmp, args):
    return {name: text.encode("latin-1") for name, text in SEEDS.items()}
