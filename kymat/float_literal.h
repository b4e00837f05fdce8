// Floating-point literals: decimal text read into an exact multi-precision
// binary value and packed into IEEE bit patterns, with integer arithmetic
// only, so the bits never depend on the host's floating point.
#pragma once

#include <cstdint>

namespace kymat {

using littlenum = uint16_t;

// A binary number: the littlenums from low to leader (least significant
// first) times 65536 to the power exponent.  leader below low is zero.
// sign: '+' or '-'; 'P' plus infinity, 'N' minus infinity, 0 not a number.
struct float_value {
  littlenum* low = nullptr;
  littlenum* high = nullptr;
  littlenum* leader = nullptr;
  int32_t exponent = 0;
  char sign = '+';
};

// The expression reader's shared value (precision 20 littlenums): the last
// floating literal read.
extern float_value generic_float_value;

// atof_generic's result codes.
enum { FLOAT_OK = 0, FLOAT_EXPONENT_OVERFLOW = 2 };

// Reads a decimal literal at *position into value (its low and high set by
// the caller); *position moves past the text read.  decimal_marks must be
// ".".
int atof_generic(char** position, const char* decimal_marks, const char* exponent_marks,
                 float_value* value);

// Converts text as IEEE kind letter f/F/s/S (single), d/D/r/R (double),
// x/X/e/E (extended) or p/P (packed) into words, most significant first;
// words must hold 6.  Returns the position after the number, or null when
// the kind is unknown or the number cannot be read (an error was reported).
char* text_to_ieee_float(char* text, int kind, littlenum* words);

// Packs generic_float_value into precision words with exponent_bits bits of
// exponent (0 for packed, which has no defined encoding: an internal error).
int gen_to_words(littlenum* words, int precision, int exponent_bits);

void float_value_copy(const float_value* source, float_value* destination);
// The truncated product of a and b in product's storage.
void float_value_multiply(const float_value* a, const float_value* b, float_value* product);
void littlenum_copy(const littlenum* in, int in_count, littlenum* out, int out_count);
// Error "cannot create floating-point number" and the words 0x7fff, 0xffff x 5.
void make_invalid_float(littlenum* words);

// The power-of-ten tables: entry n (0-13) of the positive or negative table,
// 10^(+-2^(n-1)) (entry 0 is 1) as a mantissa of count littlenums (least
// significant first) times 65536^exponent.
struct float_power {
  int32_t exponent;
  int count;
  const littlenum* mantissa;
};
float_power float_power_of_ten(bool negative, int n);

// Where a literal that text_to_ieee_float refused ends (sign, digits,
// fraction, exponent, or the words nan/inf/infinity).
char* float_literal_end(char* text);

// The target's conversion of the literal at the input pointer: 'f' 4 bytes,
// 'd' 8 bytes, littlenums least significant first, each little-endian.
// Returns null and the size, or a message and size 0.
const char* md_atof(int type, char* bytes, int* size);

}  // namespace kymat
