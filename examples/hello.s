# Adds the numbers 1 to 10 and stores the sum in `total`.
	.text
	.global	sum
sum:
	movi	r2, 0
	movi	r3, 10
1:	add	r2, r2, r3
	addi	r3, r3, -1
	bne	r3, zero, 1b
	movia	r4, total
	stw	r2, 0(r4)
	ret

	.data
	.global	total
total:	.word	0
msg:	.asciz	"sum of 1..10"
