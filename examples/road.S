/* The example's program, preprocessed by tcprep: it calls sum from the
   archive (hello.s: 55 in total), adds a small-data word read through gp,
   checks that .sbss, .bss and a common start at zero, and writes
   "road: 62 from road.S" and exits with status 0 when every value is right. */
#include "road.h"

#define STR(x) #x

	.section .rodata
greeting:	.ascii	"road: "
digits_at:	.ascii	"?? from "
		.ascii	__FILE__
		.ascii	"\n"
		.set	greeting_len, . - greeting

	.section .sdata, "aw"
	.align	2
small:	.word	7

	.section .sbss, "aw", @nobits
	.align	2
small_zero:	.space	4

	.section .bss, "aw", @nobits
	.align	2
buffer:	.space	64

	.comm	shared, 4, 4

	.text
	.global	_start
_start:	LOAD_ADDRESS(gp, _gp)
	call	sum
	LOAD_ADDRESS(r8, total)
	ldw	r9, 0(r8)
	ldw	r10, %gprel(small)(gp)
	add	r9, r9, r10
	/* Everything that starts at zero is added to the exit status. */
	ldw	r16, %gprel(small_zero)(gp)
	LOAD_ADDRESS(r8, buffer)
	ldw	r10, 60(r8)
	add	r16, r16, r10
	LOAD_ADDRESS(r12, shared)
	ldw	r10, 0(r12)
	add	r16, r16, r10
	/* The text goes through the .bss buffer: greeting, then the two digits. */
	LOAD_ADDRESS(r5, greeting)
	movi	r6, greeting_len
	mov	r7, zero
1:	add	r13, r5, r7
	ldb	r14, 0(r13)
	add	r13, r8, r7
	stb	r14, 0(r13)
	addi	r7, r7, 1
	bne	r7, r6, 1b
	movi	r3, 10
	div	r4, r9, r3
	mul	r15, r4, r3
	sub	r15, r9, r15
	addi	r4, r4, '0'
	addi	r15, r15, '0'
	stb	r4, digits_at - greeting(r8)
	stb	r15, digits_at - greeting + 1(r8)
	mov	r5, r8
	movi	r4, 1
	SYSCALL(write)
	/* 62 is the expected sum; any other value fails as well. */
	addi	r9, r9, -62
	add	r4, r16, r9
	SYSCALL(exit)
