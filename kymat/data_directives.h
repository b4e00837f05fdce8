// Storing data: integer values, strings and LEB128 numbers in the current
// fragment.  emit_value is the one way every part of the assembler stores a
// data word.
#pragma once

#include <cstdint>

#include "kymat/expr.h"

namespace kymat {

// Stores one value of size bytes: constants at once (truncated with a
// warning), everything else as a fixup for the writer.
void emit_value(expression* e, int size);
// One data expression (the call-frame directives read theirs this way).
void read_data_expression(expression* e, int size);
// The worker of the integer data directives.
void cons_worker(int size, bool rva);
// .ascii (0), .asciz and .string (1); also the ELF .ident.
void string_directive(int append_nul);
void emit_leb128_expr(expression* e, bool is_signed);
// LEB128 of a big integer of count littlenums; without out it only counts.
int big_leb128_write(unsigned char* out, const uint16_t* littlenums, int count, bool is_signed);

}  // namespace kymat
