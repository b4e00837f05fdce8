# Calls sum (hello.s), then writes "sum of 1..10 = " and the total in decimal
# and exits with status 0.
	.text
	.global	_start
_start:	call	sum
	movia	r8, total
	ldw	r2, 0(r8)
	movi	r3, 10
	div	r4, r2, r3
	mul	r5, r4, r3
	sub	r5, r2, r5
	addi	r4, r4, 48
	addi	r5, r5, 48
	movia	r8, digits
	stb	r4, 0(r8)
	stb	r5, 1(r8)
	movia	r5, line
	movi	r6, 18
	movi	r4, 1
	movi	r2, 64
	trap
	movi	r4, 0
	movi	r2, 93
	trap

	.data
line:	.ascii	"sum of 1..10 = "
digits:	.ascii	"??\n"
	.byte	0
