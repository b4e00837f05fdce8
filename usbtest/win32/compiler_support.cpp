// Helpers that MinGW's start-up code and libraries expect from a compiler
// support library, which this build does not link.

// ___chkstk_ms: touches each 4 KiB page of a stack allocation of %eax bytes,
// from the top down, so the guard page grows the stack in order.  It leaves
// every register as it found it; the caller moves %esp itself.
asm(".text\n"
    ".globl ___chkstk_ms\n"
    "___chkstk_ms:\n"
    "  pushl %ecx\n"
    "  pushl %eax\n"
    "  leal 12(%esp), %ecx\n"   // the caller's %esp
    "  cmpl $0x1000, %eax\n"
    "  jb 2f\n"
    "1:\n"
    "  subl $0x1000, %ecx\n"
    "  orl $0, (%ecx)\n"
    "  subl $0x1000, %eax\n"
    "  cmpl $0x1000, %eax\n"
    "  ja 1b\n"
    "2:\n"
    "  subl %eax, %ecx\n"
    "  orl $0, (%ecx)\n"
    "  popl %eax\n"
    "  popl %ecx\n"
    "  ret\n");
