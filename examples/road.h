/* Linux system calls of the Nios II port, and two helpers for road.S. */
#define SYS_write 64
#define SYS_exit 93

/* SYSCALL(name): the call's number in r2, then the trap. */
#define SYSCALL(name) movi r2, SYS_##name; trap

/* LOAD_ADDRESS(reg, sym): the full address of sym in reg. */
#define LOAD_ADDRESS(reg, sym) movhi reg, %hiadj(sym); addi reg, reg, %lo(sym)
