// A disasm_info that prints into a string.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

#include "opcodes/disassembler.h"

// Formats each piece of disassembler output and appends it to the std::string passed as the
// stream.
inline int dis_test_append(void *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[256];
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  static_cast<std::string *>(stream)->append(buf);
  return n;
}

struct string_disasm {
  std::string out;
  disasm_info info;
  // The record keeps the address of out, so a copied object would still print into the first one's
  // string.
  string_disasm() { disasm_info_init(&info, &out, dis_test_append); }
};
