// Expressions: operands and operators read at the input pointer, folded
// where possible, left as trees of expression symbols otherwise.
#pragma once

#include <cstdint>

#include "kymat/assembler.h"

namespace kymat {

enum expr_kind : uint8_t {
  O_illegal = 0,
  O_absent,
  O_constant,
  O_symbol,
  O_rva_symbol,
  O_register,
  O_big,
  O_uminus,
  O_bit_not,
  O_logical_not,
  O_multiply,
  O_divide,
  O_modulus,
  O_lshift,
  O_rshift,
  O_bit_ior,
  O_bit_ior_not,
  O_bit_xor,
  O_bit_and,
  O_add,
  O_subtract,
  O_eq,
  O_ne,
  O_lt,
  O_le,
  O_ge,
  O_gt,
  O_logical_and,
  O_logical_or,
  O_index,
  O_max
};

struct expression {
  asm_symbol* add_symbol = nullptr;
  asm_symbol* op_symbol = nullptr;
  int32_t add_number = 0;
  expr_kind kind = O_illegal;
  bool is_unsigned = false;
  uint16_t target_word = 0;
};

constexpr int bignum_littlenums = 20;
extern uint16_t bignum_buffer[bignum_littlenums];

// The offset in the current fragment when the outermost expression began.
extern int32_t expr_start_offset;

void expr_begin();
// Sets the ranks of the multiplying operators (again on a .mri switch).
void expr_set_ranks();
asm_section* expr(int rank, expression* result);
asm_section* parse_operand(expression* result);
asm_symbol* expr_make_symbol(expression* e);
bool expr_symbol_location(asm_symbol* symbol, const char** file, unsigned* line);
char scan_symbol_name();
int32_t read_single_number();
void expr_location_counter(expression* result);
uint32_t bignum_low_word();

// Wrapping 32-bit arithmetic shared by folding and resolution.
int32_t wrap_add(int32_t a, int32_t b);
int32_t wrap_sub(int32_t a, int32_t b);
int32_t wrap_mul(int32_t a, int32_t b);
int32_t wrap_div(int32_t a, int32_t b);  // b != 0; INT_MIN / -1 = INT_MIN
int32_t wrap_mod(int32_t a, int32_t b);  // b != 0; INT_MIN % -1 = 0
int32_t wrap_neg(int32_t a);

}  // namespace kymat
