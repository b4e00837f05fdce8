/*
 * Converts decimal floating-point text to IEEE words with integer arithmetic on 16-bit littlenums,
 * so no host floating point is involved. A number is an integer, stored from low up to leader with
 * the least significant littlenum first, times 65536 to the power exponent; leader below low means
 * zero. atof_generic gathers the digits into such an integer and scales it by powers of ten from
 * the tables; gen_to_words then reads generic_float_value bit by bit from the top, packs it with
 * the most significant word first, and rounds. text_to_ieee_float runs the two in that order. Both
 * generic_float_value and the bit stream are shared state, so conversions cannot overlap.
 */
#include "kymat/float_literal.h"

#include <cstring>

#include "kymat/messages.h"

namespace kymat {

namespace {

constexpr int max_table_littlenums = 30;

// The value is mantissa * 65536^exponent, with count littlenums in use. For example, 10^16 is
// 0x0023'86f2'6fc1'0000, so entry 5 drops the zero littlenum, stores three and sets exponent to 1.
struct power_entry {
  int32_t exponent;
  int count;
  littlenum mantissa[max_table_littlenums];
};

// Entry n is the nearest integer to 10^(+-2^(n-1)) / 65536^exponent, least
// significant littlenum first (the unit tests recompute every entry from
// that definition with exact integers).
const power_entry positive_powers[14] = {
    {0, 1, {0x0001}},
    {0, 1, {0x000a}},
    {0, 1, {0x0064}},
    {0, 1, {0x2710}},
    {0, 2, {0xe100, 0x05f5}},
    {1, 3, {0x6fc1, 0x86f2, 0x0023}},
    {2, 5, {0xef81, 0x85ac, 0x415b, 0x2d6d, 0x04ee}},
    {4, 10, {0x1f01, 0xbf6a, 0xed64, 0x6e38, 0x97ed, 0xdaa7, 0xf9f4, 0xe93f, 0x4f03,
          0x0018}},
    {8, 19, {0x3e01, 0x2e95, 0x9909, 0x03df, 0x38fd, 0x0f15, 0xe42f, 0x2374, 0xf5ec,
          0xd3cf, 0xdc08, 0xc404, 0xb0da, 0xbccd, 0x7f19, 0xa633, 0x2603, 0xe91f,
          0x024e}},
    {24, 30, {0x50c6, 0x6bde, 0x6e70, 0xcf4a, 0xd80f, 0xd595, 0x716e, 0x26b2, 0x66b0,
          0xadc6, 0x3624, 0x1d15, 0xd35a, 0x3c42, 0x540e, 0x63ff, 0x73c0, 0xcc55,
          0xef17, 0x65f9, 0x28f2, 0x55bc, 0xc7f7, 0x80dc, 0xeddc, 0xf46e, 0xefce,
          0x5fdc, 0x53f7, 0x0005}},
    {77, 30, {0xf95f, 0x8ee0, 0xb290, 0xade4, 0x93ab, 0x732a, 0x1366, 0x775c, 0x9449,
          0x5b0e, 0x69be, 0xafac, 0x7343, 0xbc81, 0xb099, 0x1d46, 0x45a7, 0x9748,
          0xa269, 0x7303, 0x8cb0, 0x1f13, 0x8a0b, 0x8a97, 0x8cab, 0x38d9, 0xc1d2,
          0x15d4, 0x6334, 0x001c}},
    {183, 30, {0x005c, 0x235e, 0xf4f3, 0x4649, 0x1e8d, 0xde06, 0x36a8, 0x5349, 0x73c5,
          0xbd2a, 0xa7e6, 0x970c, 0xc1a6, 0x7094, 0x4718, 0x49ef, 0xd2db, 0x3f5b,
          0x926c, 0x09d4, 0xae62, 0x3949, 0x2d43, 0xa3c6, 0x34f4, 0x5d94, 0xd430,
          0x1a05, 0xd9d6, 0x0325}},
    {396, 30, {0x2772, 0x9422, 0xe2d6, 0x1d08, 0x28e6, 0xf7e9, 0x5ca6, 0xf2ee, 0xb93c,
          0x1b61, 0x962b, 0x11eb, 0xb21c, 0x9648, 0xcba1, 0xce2b, 0x7154, 0x34f7,
          0xbe30, 0x7bbe, 0xa319, 0xe526, 0x29ac, 0x8ce3, 0x74d2, 0xde4a, 0x53d5,
          0xb5dc, 0xe8b3, 0x0009}},
    {821, 30, {0x4964, 0x4240, 0x18ae, 0xb275, 0xd868, 0xb496, 0x8bd2, 0x63f4, 0x1c55,
          0xd8f5, 0xc234, 0xe970, 0xf868, 0x1fff, 0xf915, 0xe4a2, 0xae7b, 0x33ee,
          0x2711, 0xd922, 0xbb0f, 0x4932, 0x2525, 0x9fc0, 0xa60a, 0xcd64, 0x104b,
          0x0145, 0x3029, 0x0062}},
};
// A negative power of ten has no finite binary form, so from entry 1 on these are rounded. Entry 1
// is 0.1 * 65536^20, whose endless run of 0x9999 rounds up to 0x999a in the lowest littlenum.
const power_entry negative_powers[14] = {
    {0, 1, {0x0001}},
    {-20, 20, {0x999a, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999,
          0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999, 0x9999,
          0x9999, 0x1999}},
    {-20, 20, {0x28f6, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28,
          0xc28f, 0x28f5, 0x8f5c, 0xf5c2, 0x5c28, 0xc28f, 0x28f5, 0x8f5c, 0xf5c2,
          0x5c28, 0x028f}},
    {-20, 20, {0xcd36, 0x4e3b, 0x91d1, 0xfe5c, 0xfa43, 0xebed, 0x39c0, 0x4a23, 0x837b,
          0x4c2f, 0x0aa6, 0x2546, 0x0275, 0x089a, 0x9e1b, 0x295e, 0x10cb, 0xbac7,
          0x8db8, 0x0006}},
    {-20, 19, {0x57f5, 0xc15d, 0xd415, 0x4be0, 0xed1b, 0x1a3c, 0x5f1c, 0x585a, 0x5d60,
          0x534f, 0x0f4f, 0xae9f, 0x4acd, 0x7083, 0xbf3f, 0x1873, 0xc461, 0xf31d,
          0x002a}},
    {-20, 17, {0x56b7, 0xb385, 0x426d, 0x669a, 0x291e, 0x3f84, 0xd6e9, 0x8b60, 0x9dfb,
          0x4d4d, 0x43cc, 0x75f3, 0xda61, 0x6f0a, 0xf622, 0xaca5, 0x0734}},
    {-20, 14, {0x78ce, 0x6796, 0x3336, 0xa80a, 0xd6c6, 0xbc82, 0x6052, 0x3b69, 0xf786,
          0x2e99, 0x4e65, 0xab51, 0xec47, 0x0033}},
    {-20, 7, {0x747b, 0x398d, 0x53f2, 0x9e9a, 0x7a53, 0xfea2, 0x0a87}},
    {-40, 14, {0x6bbb, 0xfd27, 0x30ff, 0x031a, 0x3653, 0xef71, 0x2eed, 0xfb68, 0x3e59,
          0x5056, 0x5e72, 0x3e32, 0xe823, 0x006e}},
    {-80, 27, {0x2b22, 0x2110, 0xe65b, 0xf7c5, 0x1786, 0xf7fd, 0x157c, 0xd0d8, 0xb9b9,
          0xc394, 0xde9c, 0x5923, 0xc22c, 0xd4dd, 0x26c0, 0xba33, 0x9dd9, 0x8bb4,
          0x288f, 0xd4c2, 0x7fbe, 0x4455, 0x7ea4, 0x864e, 0x58de, 0x50c9, 0x300c}},
    {-136, 30, {0x1846, 0xbe83, 0x5baf, 0x75d3, 0x7c13, 0x947d, 0xdea9, 0x2dfa, 0x4757,
          0x8e0e, 0x5106, 0xb01e, 0xde89, 0xcfef, 0x93e0, 0xda06, 0x94a9, 0x3d4c,
          0xb6a9, 0x2209, 0x17d6, 0x4e73, 0x204d, 0x2e3f, 0x2d33, 0xc713, 0x3d21,
          0x2db2, 0x9ee3, 0x0904}},
    {-242, 30, {0x4117, 0xde32, 0xf21f, 0x1e7c, 0x8ecb, 0x7d3c, 0x86c6, 0x03e8, 0x3814,
          0x54b1, 0x19cd, 0x87cf, 0xc8d3, 0xe6a8, 0xd16e, 0x9baa, 0x757f, 0x1960,
          0x1abe, 0x68d9, 0x9f4a, 0x4c7a, 0xe9fb, 0xac35, 0xd300, 0x5ec3, 0x2be0,
          0x52ed, 0x5341, 0x0051}},
    {-455, 30, {0x81b2, 0xb391, 0xe5b4, 0xdd9e, 0x4062, 0x6597, 0xafb8, 0xc0b6, 0x791f,
          0x80b0, 0xade5, 0xf761, 0xb81b, 0x3bbb, 0xe849, 0x08d8, 0x5ab2, 0x2e35,
          0xe97b, 0x978e, 0x794b, 0x704c, 0x5a59, 0x9e5d, 0xa25a, 0x8924, 0xc5bc,
          0xe686, 0xca69, 0x19d5}},
    {-880, 30, {0xb0fd, 0x6bc8, 0x9118, 0x874d, 0x8618, 0xa2c7, 0x873c, 0x5e47, 0xd099,
          0x5660, 0x5448, 0xb05b, 0x998e, 0xac13, 0xbdbc, 0x0e5c, 0xb5d0, 0xe978,
          0x8246, 0x0913, 0xc174, 0xf080, 0x0f3f, 0x8e87, 0x8e04, 0x78b7, 0x3a7f,
          0x234b, 0x7413, 0x029b}},
};

// mask[n] has the low n bits set. gen_to_words also uses mask[E] as the all-ones exponent field,
// which no finite number may take.
constexpr littlenum mask[17] = {0x0000, 0x0001, 0x0003, 0x0007, 0x000f, 0x001f,
                                0x003f, 0x007f, 0x00ff, 0x01ff, 0x03ff, 0x07ff,
                                0x0fff, 0x1fff, 0x3fff, 0x7fff, 0xffff};

// One littlenum below the value's storage, so that "leader below low"
// (zero) stays inside the array.
littlenum generic_storage[21];

// A sign that is neither of these marks a value that is not finite: 0 for NaN, 'P' and 'N' for the
// infinities.
bool is_number_sign(char sign) { return sign == '+' || sign == '-'; }

int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// Matches a prefix without regard to case; word itself must be in lower case. The end of the text
// is a mismatch, so nothing beyond its terminator is read.
bool starts_word(const char* p, const char* word) {
  for (; *word; p++, word++)
    if (lower(static_cast<unsigned char>(*p)) != *word) return false;
  return true;
}

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// The mantissa bit stream of gen_to_words: bits from the top of the leader
// littlenum downwards; bits past the last littlenum read as 0.
struct {
  // Borrowed, not copied: the value must stay unchanged while its bits are being read.
  const float_value* value = nullptr;
  // Counts bits from the top of the leader littlenum and may run past total.
  long position = 0;
  long total = 0;
} stream;

void start_mantissa_bits(const float_value* v) {
  stream.value = v;
  stream.position = 0;
  stream.total = (v->leader - v->low + 1) * 16L;
}

// Returns the next n bits right-aligned, first bit highest. Position 17, for instance, is bit 14
// of leader[-1]. The position advances past the end too, so a short mantissa is padded with zeros
// on the right.
int next_mantissa_bits(int n) {
  int result = 0;
  for (int i = 0; i < n; i++) {
    int bit = 0;
    if (stream.position >= 0 && stream.position < stream.total) {
      littlenum word = stream.value->leader[-(stream.position / 16)];
      bit = (word >> (15 - stream.position % 16)) & 1;
    }
    stream.position++;
    result = (result << 1) | bit;
  }
  return result;
}

void unget_mantissa_bits(int n) { stream.position -= n; }

// Adds 1 to words[last] and carries towards words[0]; returns whether the
// carry reached words[0].
bool round_up(littlenum* words, int last) {
  for (int i = last; i >= 0; i--) {
    uint32_t sum = static_cast<uint32_t>(words[i]) + 1;
    words[i] = static_cast<littlenum>(sum);
    if (sum <= 0xffff) return i == 0;
  }
  return true;
}

// The IEEE kinds: precision in littlenums and exponent bits (0: packed).
struct float_kind {
  // No letter belongs to two kinds, so the order of the table does not affect the search.
  const char* letters;
  int precision;
  int exponent_bits;
};
constexpr float_kind float_kinds[] = {
    {"fFsS", 2, 8},
    {"dDrR", 4, 11},
    {"xXeE", 5, 15},
    {"pP", 5, 0},
};

const float_kind* find_kind(int letter) {
  // strchr would find the terminator of the first string for a letter of 0 and report a match.
  if (letter == 0) return nullptr;
  for (const float_kind& k : float_kinds)
    if (strchr(k.letters, letter)) return &k;
  return nullptr;
}

}  // namespace

float_value generic_float_value = {generic_storage + 1, generic_storage + 20, generic_storage, 0,
                                   '+'};

// n selects 10^(2^(n-1)), or 1 for n = 0, and must be 0 to 13, as it is not checked. The mantissa
// returned points into the constant table.
float_power float_power_of_ten(bool negative, int n) {
  const power_entry& e = (negative ? negative_powers : positive_powers)[n];
  return {e.exponent, e.count, e.mantissa};
}

// Counts are in littlenums. A longer output is filled with zeros above the input; a shorter one
// keeps only the first, least significant, littlenums. The two areas must not overlap.
void littlenum_copy(const littlenum* in, int in_count, littlenum* out, int out_count) {
  if (out_count >= in_count) {
    memcpy(out, in, sizeof(littlenum) * static_cast<size_t>(in_count));
    memset(out + in_count, 0, sizeof(littlenum) * static_cast<size_t>(out_count - in_count));
  } else {
    memcpy(out, in, sizeof(littlenum) * static_cast<size_t>(out_count));
  }
}

// Copies into the storage the destination already has; its low and high stay as they are and must
// be set beforehand.
void float_value_copy(const float_value* source, float_value* destination) {
  destination->sign = source->sign;
  if (source->leader < source->low) {
    destination->leader = destination->low - 1;
    destination->exponent = 0;
    return;
  }
  long used = source->leader - source->low + 1;
  long room = destination->high - destination->low + 1;
  if (used <= room) {
    memcpy(destination->low, source->low, sizeof(littlenum) * static_cast<size_t>(used));
    destination->leader = destination->low + (used - 1);
    destination->exponent = source->exponent;
  } else {
    // When room is short the least significant littlenums go and the exponent grows by one for
    // each, which keeps the magnitude. The dropped part is cut off, not rounded.
    long dropped = used - room;
    memcpy(destination->low, source->low + dropped, sizeof(littlenum) * static_cast<size_t>(room));
    destination->leader = destination->high;
    destination->exponent = source->exponent + static_cast<int32_t>(dropped);
  }
}

// Long multiplication into the product's own storage, cut to its room. The product must not share
// storage with a factor, because its littlenums are written while the factors are still being
// read.
void float_value_multiply(const float_value* a, const float_value* b, float_value* product) {
  if (!is_number_sign(a->sign) || !is_number_sign(b->sign)) {
    // Only the sign is set here, which marks NaN; the other fields of the product keep their
    // earlier contents.
    product->sign = 0;
    return;
  }
  product->sign = a->sign == b->sign ? '+' : '-';
  long la = a->leader - a->low;
  long lb = b->leader - b->low;
  long lp = product->high - product->low;
  if (la < 0 || lb < 0) {
    product->leader = product->low - 1;
    product->exponent = 0;
    return;
  }
  long sum = la + lb;
  int32_t exponent = a->exponent + b->exponent;
  long dropped = 0;
  // The columns run from 0 to sum. Those that do not fit are dropped from the low end, and the
  // exponent makes up for them.
  if (sum > lp) {
    dropped = sum - lp;
    exponent += static_cast<int32_t>(dropped);
  }
  // Column by column from the least significant; the carry holds what is
  // above the column's low 16 bits.
  uint64_t carry = 0;
  long stored = 0;
  bool significant = false;
  for (long k = 0; k <= sum; k++) {
    uint64_t column = carry;
    // These bounds keep both i and k - i inside their factors: i at most la, k - i at most lb.
    long i_low = k - lb > 0 ? k - lb : 0;
    long i_high = k < la ? k : la;
    for (long i = i_low; i <= i_high; i++)
      column += static_cast<uint64_t>(a->low[i]) * b->low[k - i];
    carry = column >> 16;
    littlenum digit = static_cast<littlenum>(column);
    // A dropped column still had to be added up, because its carry belongs to the columns that are
    // kept.
    if (k < dropped) continue;
    // Low zero littlenums move into the exponent instead of taking up room. Zeros above the first
    // nonzero littlenum are part of the number and are stored.
    if (!significant && digit == 0) {
      exponent++;
      continue;
    }
    significant = true;
    product->low[stored++] = digit;
  }
  // The last carry is the top littlenum of the product. 0xffff * 0xffff gives digit 0x0001 and
  // carry 0xfffe; with room for just one littlenum, the 0x0001 is shifted out, 0xfffe stays and
  // the exponent becomes 1.
  if (carry) {
    if (stored <= lp) {
      product->low[stored++] = static_cast<littlenum>(carry);
    } else {
      memmove(product->low, product->low + 1, sizeof(littlenum) * static_cast<size_t>(stored - 1));
      product->low[stored - 1] = static_cast<littlenum>(carry);
      exponent++;
    }
  }
  product->leader = product->low + (stored - 1);
  product->exponent = exponent;
}

// Reads one literal at *position into the storage that value already points to, and moves
// *position past the text read. That move also happens when the exponent turns out too large and
// FLOAT_EXPONENT_OVERFLOW is returned.
int atof_generic(char** position, const char* decimal_marks, const char* exponent_marks,
                 float_value* value) {
  // The scan below compares with '.' directly, so no other set of marks would be honoured.
  asm_assert(decimal_marks && strcmp(decimal_marks, ".") == 0);
  char* p = *position;
  char sign = '+';
  if (*p == '-' || *p == '+') sign = *p++;

  if (starts_word(p, "nan")) {
    value->sign = 0;
    value->exponent = 0;
    // Leader at low keeps this from looking like zero, which gen_to_words tests before it looks at
    // the sign. A sign written before nan is lost.
    value->leader = value->low;
    *position = p + 3;
    return FLOAT_OK;
  }
  if (starts_word(p, "inf")) {
    value->sign = sign == '+' ? 'P' : 'N';
    value->exponent = 0;
    value->leader = value->low;
    p += 3;
    if (starts_word(p, "inity")) p += 5;
    *position = p;
    return FLOAT_OK;
  }

  long precision = value->high - value->low + 1;
  // Two littlenums are held back as guard, and a decimal digit takes about 3.32 bits. With 4
  // littlenums of room that gives 32 bits, 9 digits and 2 more, so 11.
  long max_digits = (precision - 2) * 16 * 1000000 / 3321928 + 2;
  if (max_digits < 1) max_digits = 1;
  // The significant digits (the first max_digits of them are used).
  char digits[128];
  if (max_digits > static_cast<long>(sizeof digits)) max_digits = sizeof digits;
  long kept = 0;
  long integer_digits = 0;   // significant digits before the mark
  long fraction_digits = 0;  // digits after the mark that count
  long leading_fraction_zeros = 0;
  auto keep = [&](char c) {
    // Digits beyond the limit are not stored, but the callers still count them, so that the
    // decimal exponent can be corrected.
    if (kept < max_digits) digits[kept++] = c;
  };

  while (*p == '0') p++;
  while (is_digit(*p)) {
    keep(*p++);
    integer_digits++;
  }
  if (*p == '.') {
    p++;
    // Zeros after the mark wait until a nonzero digit follows, so trailing ones never use up
    // digits. "1.500" keeps 15 with one fraction digit; "1.05" keeps 105 with two.
    long pending_zeros = 0;
    while (is_digit(*p)) {
      char c = *p++;
      if (c == '0') {
        if (integer_digits + fraction_digits == 0)
          leading_fraction_zeros++;
        else
          pending_zeros++;
        continue;
      }
      for (; pending_zeros > 0; pending_zeros--) {
        keep('0');
        fraction_digits++;
      }
      keep(c);
      fraction_digits++;
    }
  }

  // The exponent saturates: anything this large is out of every table.
  constexpr int64_t exponent_limit = 1000000000;
  int64_t exponent = 0;
  // The test of *p comes first because strchr would also match the terminator at the end of the
  // text.
  if (*p && strchr(exponent_marks, *p)) {
    p++;
    bool negative = false;
    if (*p == '-' || *p == '+') negative = *p++ == '-';
    // A mark without digits is exponent 0; the text read stays read.
    while (is_digit(*p)) {
      // The check before each step bounds the value to about ten times the limit, so a long run of
      // digits cannot overflow 64 bits.
      if (exponent < exponent_limit) exponent = exponent * 10 + (*p - '0');
      p++;
    }
    if (negative) exponent = -exponent;
  }
  *position = p;

  long significant = integer_digits + fraction_digits;
  if (significant == 0) {
    // Zero keeps its sign, so "-0.0" becomes negative zero.
    value->sign = sign;
    value->leader = value->low - 1;
    value->exponent = 0;
    return FLOAT_OK;
  }
  // The power of ten that goes with the stored digits read as an integer. "0.0025" stores 25 with
  // two leading zeros and two fraction digits, giving 0 - 2 - 2 = -4. Each integer digit counted
  // but not stored adds 1.
  int64_t decimal_exponent = exponent - fraction_digits - leading_fraction_zeros + (significant - kept);

  // The digits as an integer.
  long size = ((kept * 3321928 / 1000000 + 1) / 16) + 2;
  littlenum digit_storage[64];
  // At most 128 digits are kept, which makes size 425 + 1 bits over 16, plus 2, so 28 at the
  // largest.
  asm_assert(size <= 64);
  memset(digit_storage, 0, sizeof digit_storage);
  // Each digit multiplies the integer so far by 10 and is added as the first carry. A carry left
  // after the top littlenum would mean that size was too small.
  for (long i = 0; i < kept; i++) {
    uint32_t carry = static_cast<uint32_t>(digits[i] - '0');
    for (long j = 0; j < size; j++) {
      uint32_t w = digit_storage[j] * 10u + carry;
      digit_storage[j] = static_cast<littlenum>(w);
      carry = w >> 16;
    }
    if (carry) asm_fatal("failed sanity check");
  }
  // The first stored digit is never zero, so the search for the top littlenum ends at a nonzero
  // one.
  long top = size - 1;
  while (top > 0 && digit_storage[top] == 0) top--;
  float_value digit_value{digit_storage, digit_storage + size - 1, digit_storage + top, 0, '+'};

  // The power of ten, one table entry per set bit of the exponent.
  int code = FLOAT_OK;
  littlenum power_storage[64];
  littlenum temp_storage[65];
  asm_assert(precision <= 64);
  float_value power{power_storage, power_storage + precision - 1, power_storage, 0, '+'};
  // One spare littlenum lies below low, so that leader at low - 1 still points into the array.
  float_value temp{temp_storage + 1, temp_storage + precision, temp_storage, 0, '+'};
  power_storage[0] = 1;
  bool negative_power = decimal_exponent < 0;
  uint64_t magnitude = static_cast<uint64_t>(negative_power ? -decimal_exponent : decimal_exponent);
  // Bit n - 1 of the magnitude selects entry n. For 10^13, 13 = 1 + 4 + 8 takes entries 1, 3 and
  // 4, which are 10, 10^4 and 10^8.
  for (int n = 1; magnitude; n++, magnitude >>= 1) {
    if (!(magnitude & 1)) continue;
    // Magnitudes up to 8191 can be composed from the tables. A larger one ends here with the
    // overflow code, for negative exponents as well as positive ones.
    if (n > 13) {
      code = FLOAT_EXPONENT_OVERFLOW;
      break;
    }
    const power_entry& e = (negative_power ? negative_powers : positive_powers)[n];
    float_value factor{const_cast<littlenum*>(e.mantissa),
                       const_cast<littlenum*>(e.mantissa) + e.count - 1,
                       const_cast<littlenum*>(e.mantissa) + e.count - 1, e.exponent, '+'};
    // The product goes through temp because a multiplication cannot write over its own factor.
    float_value_multiply(&power, &factor, &temp);
    float_value_copy(&temp, &power);
  }

  float_value_multiply(&power, &digit_value, value);
  value->sign = sign;
  return code;
}

// Fills six words whatever the precision, so the caller's array must have room for all six.
void make_invalid_float(littlenum* words) {
  asm_error("cannot create floating-point number");
  words[0] = 0x7fff;
  for (int i = 1; i < 6; i++) words[i] = 0xffff;
}

// Packs generic_float_value into precision words, most significant first. The result is 0 even
// after make_invalid_float has given its message and filled the words.
int gen_to_words(littlenum* words, int precision, int exponent_bits) {
  const float_value& v = generic_float_value;
  const int E = exponent_bits;
  if (E == 0) asm_abort();
  bool extended = precision == 5;

  if (v.leader < v.low) {
    words[0] = v.sign == '+' ? 0x0000 : 0x8000;
    for (int i = 1; i < precision; i++) words[i] = 0;
    return 0;
  }
  if (v.sign == 0 || v.sign == 'P' || v.sign == 'N') {
    if (extended) asm_abort();
    // An infinity is an all-ones exponent field over a zero fraction: 8 bits in 0x7f80, 11 bits in
    // 0x7ff0. NaN has the fraction bits set as well.
    littlenum first = v.sign == 0 ? 0x7fff : v.sign == 'P' ? (precision == 2 ? 0x7f80 : 0x7ff0)
                                                          : (precision == 2 ? 0xff80 : 0xfff0);
    littlenum rest = v.sign == 0 ? 0xffff : 0x0000;
    words[0] = first;
    for (int i = 1; i < precision; i++) words[i] = rest;
    return 0;
  }

  start_mantissa_bits(&v);
  // Counts the zeros above the first 1 bit and consumes that bit. The mantissa must contain a 1,
  // or the loop would not end.
  int skipped = 0;
  while (next_mantissa_bits(1) == 0) skipped++;
  // The bits above the binary point, less one, plus the bias 2^(E-1) - 1. For 1.0 with E = 8: one
  // littlenum, 15 zeros skipped, so 16 - 15 + 128 - 2 = 127.
  long biased = (static_cast<long>(v.exponent) + (v.leader - v.low) + 1) * 16 - skipped +
                (1L << (E - 1)) - 2;
  littlenum sign_word = v.sign == '+' ? 0x0000 : 0x8000;
  littlenum* last = words + precision - 1;

  if (biased > 0) {
    // Too large for the format: the outcome is a message and the invalid pattern, not an infinity.
    if (biased >= mask[E]) {
      make_invalid_float(words);
      return 0;
    }
    littlenum* w = words;
    *w++ = static_cast<littlenum>(sign_word | (biased << (15 - E)) | next_mantissa_bits(15 - E));
    // The extended kind stores the leading 1 explicitly. In the others it is implied, which is why
    // the bit consumed above is not written.
    if (extended) *w++ = static_cast<littlenum>(0x8000 | next_mantissa_bits(15));
    while (w <= last) *w++ = static_cast<littlenum>(next_mantissa_bits(16));
    // The first bit that did not fit decides alone, so an exact half rounds away from zero. A
    // carry out of the fraction raises the exponent as it should: 0x3fff 0xffff becomes 0x4000
    // 0x0000, which is 2.0.
    if (next_mantissa_bits(1)) {
      bool reached_first = round_up(words, precision - 1);
      // The carry passed through words[1] and cleared it, so the explicit leading 1 has to be set
      // again.
      if (extended && reached_first) words[1] |= 0x8000;
      if ((words[0] & 0x8000) != (sign_word & 0x8000)) words[0] &= 0x7fff;
    }
    return 0;
  }

  // Subnormal: no hidden bit, so the first 1 goes back into the stream.
  unget_mantissa_bits(1);
  // The number of zeros needed between the exponent field and the first 1 bit. Each power of two
  // below the normal range adds one.
  long z = -biased;
  long fraction_bits = 16L * precision - (E + 1 + z);
  littlenum* w = words;
  bool round_bit = true;
  if (z >= 16 - E) {
    *w++ = sign_word;
    // The first word holds 15 - E fraction bits, all zero here; what remains of z falls in the
    // words after it.
    z -= 15 - E;
    if (z + E + 1 > 16L * precision) {
      make_invalid_float(words);
      return 0;
    }
    for (; z >= 16 && w <= last; z -= 16) *w++ = 0;
    // The stream returns its bits right-aligned, so asking for 16 - z of them leaves the z zeros
    // at the top of the word.
    if (z > 0 && w <= last) {
      *w++ = static_cast<littlenum>(next_mantissa_bits(static_cast<int>(16 - z)));
      z = 0;
    }
    // The words are full before the first 1 bit: the bit after them is
    // one of the leading zeros, so nothing rounds up.
    if (z > 0) round_bit = false;
  } else if (extended) {
    *w++ = sign_word;
    *w++ = static_cast<littlenum>(next_mantissa_bits(static_cast<int>(16 - z)));
  } else {
    *w++ = static_cast<littlenum>(sign_word | next_mantissa_bits(static_cast<int>(15 - (E + z))));
  }
  while (w <= last) *w++ = static_cast<littlenum>(next_mantissa_bits(16));

  if (round_bit && next_mantissa_bits(1)) {
    // The fraction bits all lie in the last word with a zero above them, so adding 1 cannot carry
    // out of it. With three bits, 0x0007 becomes 0x0008.
    if (fraction_bits < 16) {
      *last = static_cast<littlenum>(*last + 1);
    } else {
      // All ones in the fraction: rounding gives the smallest normal number.
      bool all_ones = z == 0;
      long remaining = fraction_bits;
      for (littlenum* q = last; all_ones && remaining > 0; q--) {
        if (remaining > 16) {
          all_ones = *q == 0xffff;
          remaining -= 16;
        } else {
          all_ones = (*q & mask[remaining]) == mask[remaining];
          remaining = 0;
        }
      }
      if (z == 0 && all_ones) {
        words[0] = static_cast<littlenum>(sign_word | (1 << (15 - E)));
        for (int i = 1; i < precision; i++) words[i] = 0;
      } else {
        round_up(words, precision - 1);
      }
    }
  }
  return 0;
}

// Returns the end of the literal, or nullptr when no value could be made; words is filled either
// way. A number too large for the kind still returns its end, since only gen_to_words finds that
// out.
char* text_to_ieee_float(char* text, int kind, littlenum* words) {
  const float_kind* k = find_kind(kind);
  if (!k || k->exponent_bits == 0) {
    // The packed kind has no encoding of its own.
    make_invalid_float(words);
    return nullptr;
  }
  // The global is pointed at local storage for this call. Each exit from here on must put it back,
  // or it would keep pointers into a dead stack frame.
  float_value saved = generic_float_value;
  littlenum storage[12];
  memset(storage, 0, sizeof storage);
  // The value gets two littlenums more than the kind's precision, as guard for the truncating
  // multiplications. With precision 5, high is storage + 11, the last element.
  generic_float_value.low = storage + 5;
  generic_float_value.high = generic_float_value.low + k->precision + 1;
  generic_float_value.leader = generic_float_value.low - 1;
  generic_float_value.exponent = 0;
  generic_float_value.sign = '+';

  char* position = text;
  if (atof_generic(&position, ".", "eE", &generic_float_value) != FLOAT_OK) {
    generic_float_value = saved;
    make_invalid_float(words);
    return nullptr;
  }
  gen_to_words(words, k->precision, k->exponent_bits);
  // This has to wait until gen_to_words is done, since that reads its input from the global.
  generic_float_value = saved;
  return position;
}

// Finds where a literal ends without converting it, for callers that must step over one that gave
// no value, such as "1e9999".
char* float_literal_end(char* text) {
  char* p = text;
  if (*p == '-' || *p == '+') p++;
  if (starts_word(p, "nan")) return p + 3;
  if (starts_word(p, "inf")) return starts_word(p + 3, "inity") ? p + 8 : p + 3;
  while (is_digit(*p)) p++;
  if (*p == '.') {
    p++;
    while (is_digit(*p)) p++;
  }
  if (*p == 'e' || *p == 'E') {
    char* q = p + 1;
    if (*q == '+' || *q == '-') q++;
    // An exponent mark counts only when a digit follows it, so for "1e+" the end is at the 'e'.
    if (is_digit(*q)) {
      while (is_digit(*q)) q++;
      p = q;
    }
  }
  return p;
}

}  // namespace kymat
