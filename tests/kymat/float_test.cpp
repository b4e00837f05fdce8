// Floating-point literals: IEEE patterns from decimal text, the power-of-ten
// tables against their definition, and the multi-precision helpers.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kymat/float_literal.h"
#include "kymat/read.h"
#include "kymat_test_util.h"

namespace {

using kymat::littlenum;

// The size of words sets how many littlenums are compared, and consumed counts every character
// read, sign and exponent included.
struct conversion {
  const char* text;
  int kind;
  std::vector<littlenum> words;  // most significant first
  size_t consumed;
};

std::string hex_words(const littlenum* w, size_t n) {
  std::string s;
  char buf[8];
  for (size_t i = 0; i < n; i++) {
    snprintf(buf, sizeof buf, "%04x ", w[i]);
    s += buf;
  }
  return s;
}

TEST(FloatLiteral, ConvertsDecimalTextToIeeePatterns) {
  // The pattern widths are two littlenums for f, F and s, four for d and r, and five for x and e.
  // The last two store the leading 1 bit: 2.5 is binary 1.01 times 2, so -2.5 has sign and
  // exponent 0xc000 and mantissa 0xa000. The tie case is 2^53 + 1, halfway between two doubles;
  // rounding to even would leave a last word of 0, but here it is 1.
  const conversion cases[] = {
      {"1.0", 'f', {0x3f80, 0x0000}, 3},
      {"-2.5", 'f', {0xc020, 0x0000}, 4},
      {"0.1", 'f', {0x3dcc, 0xcccd}, 3},  // rounded up on the first dropped bit
      {"0", 'f', {0x0000, 0x0000}, 1},
      {"-0.0", 'f', {0x8000, 0x0000}, 4},
      {"inf", 'f', {0x7f80, 0x0000}, 3},
      {"-Infinity", 'f', {0xff80, 0x0000}, 9},
      {"NaN", 'f', {0x7fff, 0xffff}, 3},
      {"1e-40", 'f', {0x0001, 0x16c2}, 5},         // subnormal
      {"1e-45", 's', {0x0000, 0x0001}, 5},         // smallest subnormal
      {"1.1754942e-38", 'f', {0x007f, 0xffff}, 13},  // largest subnormal
      {"1.17549435e-38", 'f', {0x0080, 0x0000}, 14},  // smallest normal
      {"3.4028235e38", 'F', {0x7f7f, 0xffff}, 12},
      {"1.50000", 'f', {0x3fc0, 0x0000}, 7},
      {"0.000000000000000000000001", 'f', {0x179a, 0xbe15}, 26},
      {"1.0", 'd', {0x3ff0, 0, 0, 0}, 3},
      {"0.1", 'd', {0x3fb9, 0x9999, 0x9999, 0x999a}, 3},
      {"inf", 'r', {0x7ff0, 0, 0, 0}, 3},
      {"-inf", 'd', {0xfff0, 0, 0, 0}, 4},
      {"nan", 'd', {0x7fff, 0xffff, 0xffff, 0xffff}, 3},
      {"1.7976931348623157e308", 'd', {0x7fef, 0xffff, 0xffff, 0xffff}, 22},
      {"2.2250738585072014e-308", 'd', {0x0010, 0, 0, 0}, 23},
      {"2.2250738585072009e-308", 'd', {0x000f, 0xffff, 0xffff, 0xffff}, 23},
      {"4.9406564584124654e-324", 'd', {0, 0, 0, 1}, 23},
      {"3.141592653589793238462643383279", 'd', {0x4009, 0x21fb, 0x5444, 0x2d18}, 32},
      // A tie rounds up: the first dropped bit decides.
      {"9007199254740993", 'd', {0x4340, 0, 0, 1}, 16},
      {"1.0", 'x', {0x3fff, 0x8000, 0, 0, 0}, 3},
      {"-2.5", 'e', {0xc000, 0xa000, 0, 0, 0}, 4},
      {"1e1x", 'f', {0x4120, 0x0000}, 3},  // stops at the first character it cannot use
  };
  kymat_test::start_assembler();
  for (const conversion& c : cases) {
    std::string text = c.text;
    // The filler is a value no case expects, so a littlenum the conversion failed to write shows
    // up in the comparison.
    littlenum words[6] = {0x5555, 0x5555, 0x5555, 0x5555, 0x5555, 0x5555};
    // The converter takes a writable pointer and returns one into the same text, so the copy has
    // to outlive the check of how much was consumed.
    char* end = kymat::text_to_ieee_float(text.data(), c.kind, words);
    ASSERT_NE(end, nullptr) << c.text;
    EXPECT_EQ(hex_words(words, c.words.size()), hex_words(c.words.data(), c.words.size()))
        << c.text << " as " << static_cast<char>(c.kind);
    EXPECT_EQ(static_cast<size_t>(end - text.data()), c.consumed) << c.text;
  }
}

TEST(FloatLiteral, RefusedNumbersGiveTheInvalidPattern) {
  kymat_test::start_assembler();
  // A refusal fills all six littlenums whatever the width of the kind, so all six are compared.
  const littlenum invalid[6] = {0x7fff, 0xffff, 0xffff, 0xffff, 0xffff, 0xffff};
  struct refused {
    const char* text;
    int kind;
    bool null_result;
  };
  // A number that merely falls outside the format still returns the end of its text; an exponent
  // too large for the tables or a kind without an encoding returns null. 4294967297 is 2^32 + 1,
  // which would wrap to 1 in 32 bits.
  const refused cases[] = {
      {"1e39", 'f', false},          // above the single range
      {"1e-50", 'f', false},         // below the smallest subnormal
      {"1e309", 'd', false},
      {"1e9000", 'd', true},         // exponent beyond the tables
      {"1e4294967297", 'f', true},   // the exponent saturates instead of wrapping to 1e1
      {"1e99999999999999999999", 'f', true},
      {"1.0", 'q', true},            // unknown kind
      {"1.0", 'p', true},            // packed: no encoding
  };
  for (const refused& c : cases) {
    std::string text = c.text;
    littlenum words[6] = {};
    char* end = kymat::text_to_ieee_float(text.data(), c.kind, words);
    EXPECT_EQ(end == nullptr, c.null_result) << c.text;
    EXPECT_EQ(hex_words(words, 6), hex_words(invalid, 6)) << c.text;
  }
}

TEST(FloatLiteral, DoubleUsesAtMostTwentyOneDigits) {
  kymat_test::start_assembler();
  std::string a = "1.00000000000000000001";      // 21 digits: the last one counts
  std::string b = "1.000000000000000000001";     // 22 digits: the last one is dropped
  std::string c = "1.000000000000000000009999";  // dropped too
  littlenum wa[6], wb[6], wc[6], one[6];
  std::string o = "1";
  kymat::text_to_ieee_float(o.data(), 'd', one);
  kymat::text_to_ieee_float(b.data(), 'd', wb);
  kymat::text_to_ieee_float(c.data(), 'd', wc);
  kymat::text_to_ieee_float(a.data(), 'd', wa);
  // A double fills four littlenums; the other two were never set and must stay out of the
  // comparison.
  EXPECT_EQ(hex_words(wb, 4), hex_words(one, 4));
  EXPECT_EQ(hex_words(wc, 4), hex_words(one, 4));
  EXPECT_EQ(hex_words(wa, 4), hex_words(one, 4));  // 1e-20 is below a double's precision
}

// Exact integers of 16-bit littlenums, least significant first.
using big = std::vector<uint32_t>;

// Drops leading zeros but leaves one digit, so zero is {0} and equal numbers have equal lengths,
// which compare relies on.
void trim(big& x) {
  while (x.size() > 1 && x.back() == 0) x.pop_back();
}

// Schoolbook multiplication. The result has room for the digits of both factors, so the last carry
// always finds a place, and sums are kept in 64 bits before being cut to 16.
big mul(const big& a, const big& b) {
  big r(a.size() + b.size(), 0);
  for (size_t i = 0; i < a.size(); i++) {
    uint64_t carry = 0;
    for (size_t j = 0; j < b.size(); j++) {
      uint64_t t = r[i + j] + static_cast<uint64_t>(a[i]) * b[j] + carry;
      r[i + j] = static_cast<uint32_t>(t & 0xffff);
      carry = t >> 16;
    }
    for (size_t k = i + b.size(); carry; k++) {
      uint64_t t = r[k] + carry;
      r[k] = static_cast<uint32_t>(t & 0xffff);
      carry = t >> 16;
    }
  }
  trim(r);
  return r;
}

// The base goes in as a single element even when it is 65536, one more than a digit holds. The
// 64-bit sums in mul carry it over: {1} times {65536} becomes {0, 1}.
big power(uint32_t base, int exponent) {
  big r{1};
  for (int i = 0; i < exponent; i++) r = mul(r, big{base});
  return r;
}

// Multiplies by 65536 to the given count by putting zero digits at the low end. The count must not
// be negative, since it is cast to an unsigned size.
big shifted(big x, int littlenums) {
  x.insert(x.begin(), static_cast<size_t>(littlenums), 0);
  trim(x);
  return x;
}

// Works on copies, so trimming leaves the caller's numbers alone. After it the longer number is
// the larger; equal lengths are settled from the top digit down.
int compare(big a, big b) {
  trim(a);
  trim(b);
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  for (size_t i = a.size(); i-- > 0;)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

// The larger number goes first so that no borrow is left at the end. For {0, 1} minus {1}, the low
// digit gives -1, stored as 0xffff with a borrow, and the top digit becomes 0 and is trimmed.
big difference(big a, big b) {  // |a - b|
  if (compare(a, b) < 0) std::swap(a, b);
  int64_t borrow = 0;
  for (size_t i = 0; i < a.size(); i++) {
    int64_t t = static_cast<int64_t>(a[i]) - (i < b.size() ? b[i] : 0) - borrow;
    borrow = t < 0;
    a[i] = static_cast<uint32_t>(t + (borrow ? 0x10000 : 0));
  }
  trim(a);
  return a;
}

TEST(FloatLiteral, PowerTablesAreTheNearestMantissas) {
  // Exponents count whole littlenums, that is powers of 65536, and are indexed by the table entry
  // n.
  const int positive_e[14] = {0, 0, 0, 0, 0, 1, 2, 4, 8, 24, 77, 183, 396, 821};
  const int negative_e[14] = {0, -20, -20, -20, -20, -20, -20, -20, -40, -80, -136, -242, -455, -880};
  for (int negative = 0; negative < 2; negative++) {
    for (int n = 0; n < 14; n++) {
      kymat::float_power p = kymat::float_power_of_ten(negative, n);
      SCOPED_TRACE((negative ? "10^-" : "10^") + std::to_string(n ? 1 << (n - 1) : 0));
      ASSERT_GE(p.count, 1);
      ASSERT_LE(p.count, 30);
      EXPECT_NE(p.mantissa[p.count - 1], 0) << "leading zero littlenum";
      EXPECT_EQ(p.exponent, n == 0 ? 0 : (negative ? negative_e : positive_e)[n]);
      big m(p.mantissa, p.mantissa + p.count);
      // Entry 0 stands for 10^0 and entry n for 10 to the power 2^(n-1), so the last one, 13, is
      // 10^4096. Exact integers are used since no built-in type could hold these.
      int k = n ? 1 << (n - 1) : 0;
      big ten = power(10, k);
      // m is the nearest integer to 10^k / 65536^e, or to 65536^-e / 10^k:
      // twice the error is at most the divisor.
      if (!negative || n == 0) {
        // The entry's value is m * 65536^e, so the error is measured against the unit 65536^e.
        // Entry 0 of the negative table is also 1 and is checked here.
        big unit = power(65536, p.exponent);
        big error = difference(shifted(m, p.exponent), ten);
        EXPECT_LE(compare(mul(error, big{2}), unit), 0);
      } else {
        // Both sides are multiplied by 10^k and 65536^-e to stay in integers: m * 10^k should be
        // 65536^-e to within half of 10^k.
        big error = difference(mul(m, ten), power(65536, -p.exponent));
        EXPECT_LE(compare(mul(error, big{2}), ten), 0);
      }
    }
  }
  // 10^16 / 65536 is 5^16.
  kymat::float_power p16 = kymat::float_power_of_ten(false, 5);
  ASSERT_EQ(p16.count, 3);
  EXPECT_EQ(p16.mantissa[2], 0x0023);
  EXPECT_EQ(p16.mantissa[1], 0x86f2);
  EXPECT_EQ(p16.mantissa[0], 0x6fc1);
}

TEST(FloatLiteral, MultiplyTruncatesAndCopyKeepsTheTop) {
  using kymat::float_value;
  // 0xffff * 0xffff = 0xfffe0001 in a 1-littlenum product: the top is kept.
  littlenum a_s[1] = {0xffff}, b_s[1] = {0xffff}, p_s[1] = {0};
  // The initializers are low, high, leader, exponent and sign. Low and high bound the storage, and
  // leader points at the most significant littlenum in use.
  float_value a{a_s, a_s, a_s, 0, '+'}, b{b_s, b_s, b_s, 3, '-'}, p{p_s, p_s, p_s, 0, '+'};
  kymat::float_value_multiply(&a, &b, &p);
  EXPECT_EQ(p.sign, '-');
  EXPECT_EQ(p.leader, p.low);
  EXPECT_EQ(p.low[0], 0xfffe);
  // The exponents 0 and 3 add up to 3, and dropping the low littlenum 0x0001 of the product adds
  // one more.
  EXPECT_EQ(p.exponent, 4);
  // Low zero columns are not stored: 0x10000 * 2.
  littlenum c_s[2] = {0, 1}, d_s[1] = {2}, q_s[5] = {};
  float_value c{c_s, c_s + 1, c_s + 1, 0, '+'}, d{d_s, d_s, d_s, 0, '+'};
  float_value q{q_s + 1, q_s + 4, q_s, 0, '+'};
  kymat::float_value_multiply(&c, &d, &q);
  EXPECT_EQ(q.leader, q.low);
  EXPECT_EQ(q.low[0], 2);
  // 0x10000 * 2 is 0x20000, whose low littlenum is zero: just the 2 is stored, and the exponent
  // makes up for the column left out.
  EXPECT_EQ(q.exponent, 1);
  // A non-number operand makes a non-number.
  float_value nan = a;
  nan.sign = 0;
  kymat::float_value_multiply(&nan, &d, &q);
  EXPECT_EQ(q.sign, 0);

  littlenum src[3] = {1, 2, 3}, dst[3] = {};
  // The target has room for two littlenums, dst[1] and dst[2], so the low 1 of the source is
  // dropped and the exponent goes from 5 to 6.
  float_value s{src, src + 2, src + 2, 5, '-'}, t{dst + 1, dst + 2, dst, 0, '+'};
  kymat::float_value_copy(&s, &t);
  EXPECT_EQ(t.leader, t.high);
  EXPECT_EQ(dst[1], 2);
  EXPECT_EQ(dst[2], 3);
  EXPECT_EQ(t.exponent, 6);
  EXPECT_EQ(t.sign, '-');

  littlenum out[4] = {9, 9, 9, 9};
  kymat::littlenum_copy(src, 3, out, 4);
  EXPECT_EQ(out[3], 0);
  EXPECT_EQ(out[2], 3);
  // Unlike the copy of a float_value, this one keeps the low end when the target is shorter, and
  // above it filled a longer target with zeros.
  kymat::littlenum_copy(src, 3, out, 2);
  EXPECT_EQ(out[1], 2);
}

TEST(FloatLiteral, GenericReaderCountsDigitsAndExponents) {
  kymat_test::start_assembler();
  littlenum storage[9];
  // Leader starts one element below low, the state that means zero; storage[0] is there so that
  // this pointer stays inside the array.
  kymat::float_value v{storage + 1, storage + 8, storage, 0, '+'};
  std::string zero = "-000.000e5,";
  char* p = zero.data();
  EXPECT_EQ(kymat::atof_generic(&p, ".", "eE", &v), kymat::FLOAT_OK);
  EXPECT_EQ(*p, ',');
  // All digits were zeros, so no littlenum is in use, but the sign is still recorded and the
  // exponent text is read up to the comma.
  EXPECT_LT(v.leader, v.low);
  EXPECT_EQ(v.sign, '-');
  // A mark (and sign) without digits is exponent 0 and stays read.
  std::string noexp = "2e+x";
  p = noexp.data();
  EXPECT_EQ(kymat::atof_generic(&p, ".", "eE", &v), kymat::FLOAT_OK);
  EXPECT_EQ(p - noexp.data(), 3);
  EXPECT_EQ(v.exponent, 0);
  EXPECT_EQ(*v.leader, 2);
  std::string huge = "1e4294967297";
  p = huge.data();
  EXPECT_EQ(kymat::atof_generic(&p, ".", "eE", &v), kymat::FLOAT_EXPONENT_OVERFLOW);
  // An exponent that overflows is still read to its last digit, so the caller can go on after the
  // number.
  EXPECT_EQ(*p, '\0');
}

TEST(FloatLiteral, TargetConversionStoresLowWordFirst) {
  kymat_test::start_assembler();
  kymat_test::reader_text in("1.0, 2");
  char bytes[8];
  int size = 0;
  EXPECT_EQ(kymat::md_atof('f', bytes, &size), nullptr);
  EXPECT_EQ(size, 4);
  // 1.0 is 0x3f80 0x0000: the low littlenum comes first, and each is stored low byte first. The
  // explicit length is needed because the text begins with zero bytes.
  EXPECT_EQ(std::string(bytes, 4), std::string("\x00\x00\x80\x3f", 4));
  EXPECT_EQ(*kymat::input_pointer, ',');
  // Kind x is accepted by text_to_ieee_float but refused here, and the size is set back from 4 to
  // 0.
  EXPECT_STREQ(kymat::md_atof('x', bytes, &size), "bad call to md_atof");
  EXPECT_EQ(size, 0);
}

}  // namespace
