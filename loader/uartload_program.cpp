// The 17 ARM words of uart_load_loop, at 0xf00000.  Classic 32-bit ARM only
// (no movw/movt, no Thumb) and no literal pool: the UART base 0x3ffe000 is
// two rotated immediates.  Registers: r0 UART base, r1 data, r2 destination,
// r3 byte counter (never read).
#include "loader/uartload.h"

const uint32_t uartload_program[uartload_word_count] = {
    0xe3a0063f,   // mov   r0, #0x3f00000
    0xe3800afe,   // orr   r0, r0, #0xfe000       @ UART base 0x3ffe000
    0xe3a010d9,   // mov   r1, #0xd9
    0xe580101c,   // str   r1, [r0, #0x1c]        @ scratch
    0xe3a01003,   // mov   r1, #3
    0xe580100c,   // str   r1, [r0, #0x0c]        @ line control: 8N1, DLAB clear
    0xe3a02902,   // mov   r2, #0x8000            @ destination
    0xe3a03000,   // mov   r3, #0                 @ byte counter
    0xe5901014,   // 1: ldr r1, [r0, #0x14]       @ line status
    0xe3110001,   // tst   r1, #1                 @ data ready?
    0x0afffffc,   // beq   1b
    0xe5901000,   // ldr   r1, [r0]               @ receive buffer
    0xe20110ff,   // and   r1, r1, #0xff
    0xe5c21000,   // strb  r1, [r2]
    0xe2822001,   // add   r2, r2, #1
    0xe2833001,   // add   r3, r3, #1
    0xeafffff6,   // b     1b
};
