// C-locale character tables, built at compile time so that no result ever
// depends on the process locale.
#include "support/alloc.h"

#include <array>

namespace {

constexpr bool in(int c, int lo, int hi) { return c >= lo && c <= hi; }

// The tests are independent, so one byte can collect several classes: 'a' gets CHAR_LOWER,
// CHAR_IDSTART, CHAR_XDIGIT and CHAR_PRINT, 0x0318 together. Bytes from 128 up match no test and
// keep 0.
constexpr uint16_t class_of(int c) {
  uint16_t m = 0;
  if (c == '\t' || c == ' ')
    m |= CHAR_BLANK;
  if (in(c, 0, 31) || c == 127)
    m |= CHAR_CONTROL;
  if (in(c, '0', '9'))
    m |= CHAR_DIGIT | CHAR_XDIGIT;
  if (in(c, 'a', 'z'))
    m |= CHAR_LOWER | CHAR_IDSTART;
  if (in(c, 'A', 'Z'))
    m |= CHAR_UPPER | CHAR_IDSTART;
  if (in(c, 'a', 'f') || in(c, 'A', 'F'))
    m |= CHAR_XDIGIT;
  if (c == '_')
    m |= CHAR_IDSTART;
  if (in(c, ' ', '~'))
    m |= CHAR_PRINT;
  // These four ranges are the gaps that digits and letters leave between '!' and '~'. '_' lies in
  // the third, so it is punctuation as well as an identifier start.
  if (in(c, '!', '/') || in(c, ':', '@') || in(c, '[', '`') || in(c, '{', '~'))
    m |= CHAR_PUNCT;
  if (in(c, 9, 13) || c == ' ')
    m |= CHAR_SPACE;
  if (c == '\n' || c == '\r')
    m |= CHAR_VSPACE;
  if (c == 0 || c == '\t' || c == '\v' || c == '\f' || c == ' ')
    m |= CHAR_NVSPACE;
  return m;
}

constexpr auto make_classes() {
  std::array<uint16_t, 256> t{};
  for (int c = 0; c < 256; c++)
    t[c] = class_of(c);
  return t;
}

constexpr auto make_hex() {
  std::array<uint8_t, 256> t{};
  // 99 can't collide with a digit value, which is at most 15; hex_digit_p compares against it. 'c'
  // gives 99 - 97 + 10 = 12.
  for (int c = 0; c < 256; c++)
    t[c] = in(c, '0', '9') ? c - '0' : in(c, 'a', 'f') ? c - 'a' + 10 : in(c, 'A', 'F') ? c - 'A' + 10 : 99;
  return t;
}

constexpr auto make_case(bool lower) {
  std::array<uint8_t, 256> t{};
  // Upper and lower case lie 32 apart ('A' 65, 'a' 97); other bytes map to themselves.
  for (int c = 0; c < 256; c++)
    t[c] = lower && in(c, 'A', 'Z') ? c + 32 : !lower && in(c, 'a', 'z') ? c - 32 : c;
  return t;
}

}  // namespace

constinit const std::array<uint16_t, 256> char_class_table = make_classes();
constinit const std::array<uint8_t, 256> hex_value_table = make_hex();
constinit const std::array<uint8_t, 256> char_tolower_table = make_case(true);
constinit const std::array<uint8_t, 256> char_toupper_table = make_case(false);
