// The floating-point data directives (.float, .double and their aliases)
// and the target's literal conversion they call.
#include <cstring>

#include "kymat/directives.h"
#include "kymat/float_literal.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/read.h"

namespace kymat {

namespace {

int hex_digit(int c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A hexadecimal image after ':' at the input pointer, most significant byte
// first, into bytes (little-endian); the size, or -1 after a message.
int read_hex_float(int type, unsigned char* bytes) {
  int size;
  if (type && strchr("dDrR", type))
    size = 8;
  else if (type && strchr("fFsS", type))
    size = 4;
  else if (type && strchr("xXpP", type))
    size = 12;
  else {
    asm_error("unknown floating type type '%c'", type);
    return -1;
  }
  memset(bytes, 0, static_cast<size_t>(size));
  int count = 0;
  for (;;) {
    while (*input_pointer == '_') input_pointer++;
    int high = hex_digit(static_cast<unsigned char>(*input_pointer));
    if (high < 0) break;
    input_pointer++;
    while (*input_pointer == '_') input_pointer++;
    int low = hex_digit(static_cast<unsigned char>(*input_pointer));
    if (low >= 0)
      input_pointer++;
    else
      low = 0;
    if (count >= size) {
      asm_warning("floating point constant too large");
      return -1;
    }
    bytes[size - 1 - count] = static_cast<unsigned char>(high << 4 | low);
    count++;
  }
  return size;
}

// One literal at the input pointer into bytes; its size, or -1 when the
// statement was skipped.
int read_float_literal(int type, unsigned char* bytes) {
  skip_whitespace();
  if (input_pointer[0] == '0' &&
      ((input_pointer[1] >= 'a' && input_pointer[1] <= 'z') ||
       (input_pointer[1] >= 'A' && input_pointer[1] <= 'Z')))
    input_pointer += 2;
  if (*input_pointer == ':') {
    input_pointer++;
    int size = read_hex_float(type, bytes);
    if (size < 0) skip_rest_of_statement();
    return size;
  }
  int size = 0;
  const char* message = md_atof(type, reinterpret_cast<char*>(bytes), &size);
  if (message) {
    asm_error("bad floating literal: %s", message);
    skip_rest_of_statement();
    return -1;
  }
  return size;
}

}  // namespace

const char* md_atof(int type, char* bytes, int* size) {
  int precision;
  if (type == 'f')
    precision = 2;
  else if (type == 'd')
    precision = 4;
  else {
    *size = 0;
    return "bad call to md_atof";
  }
  littlenum words[6];
  char* end = text_to_ieee_float(input_pointer, type, words);
  // A literal that could not be made is still stepped over: the message
  // has been given and the statement goes on.
  input_pointer = end ? end : float_literal_end(input_pointer);
  for (int i = 0; i < precision; i++) {
    littlenum w = words[precision - 1 - i];
    bytes[2 * i] = static_cast<char>(w & 0xff);
    bytes[2 * i + 1] = static_cast<char>(w >> 8);
  }
  *size = precision * 2;
  return nullptr;
}

void s_float_cons(int type) {
  if (is_end_of_statement()) {
    demand_end_of_statement();
    return;
  }
  for (;;) {
    unsigned char bytes[16];
    int size = read_float_literal(type, bytes);
    if (size < 0) return;
    memcpy(frag_extend(static_cast<uint32_t>(size)), bytes, static_cast<size_t>(size));
    skip_whitespace();
    if (*input_pointer != ',') break;
    input_pointer++;
  }
  demand_end_of_statement();
}

void s_float_space(int type) {
  char stop_char = 0;
  char* stop = mri_statement_cut(&stop_char);
  int32_t count = read_absolute_expression();
  skip_whitespace();
  if (*input_pointer != ',') {
    asm_error("missing value");
    skip_rest_of_statement();
    mri_statement_end(stop, stop_char);
    return;
  }
  input_pointer++;
  unsigned char bytes[16];
  int size = read_float_literal(type, bytes);
  if (size < 0) {
    mri_statement_end(stop, stop_char);
    return;
  }
  if (int64_t{count} * size > UINT32_MAX && now_seg != absolute_section) {
    // No object holds it: reserved as a whole, refused when written.
    unsigned char* p = frag_variable(frag_fill, static_cast<uint32_t>(size),
                                     static_cast<uint32_t>(size), 0, nullptr, count, 0);
    memcpy(p, bytes, static_cast<size_t>(size));
  } else {
    for (int32_t i = 0; i < count; i++)
      memcpy(frag_extend(static_cast<uint32_t>(size)), bytes, static_cast<size_t>(size));
  }
  mri_statement_end(stop, stop_char);
  demand_end_of_statement();
}

}  // namespace kymat
