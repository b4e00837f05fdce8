/*
 * Captures what the debug printers write to a stream and matches it against patterns, since the
 * output holds hexadecimal fields whose values the test leaves open.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "kymat/symbol_print.h"
#include "kymat_test_util.h"

using namespace kymat;

namespace {

template <class F>
std::string printed(F&& print) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  print(f);
  // Closing the stream brings text and size up to date, so the string is built only afterwards;
  // the buffer is then ours to free.
  fclose(f);
  std::string s(text, size);
  free(text);
  return s;
}

}  // namespace

TEST(DebugPrinters, ExpressionsAndSymbols) {
  kymat_test::start_assembler();
  expression c;
  c.kind = O_constant;
  c.add_number = 0x2a;
  EXPECT_TRUE(std::regex_match(printed([&](FILE* f) { print_expr(&c, f); }),
                               std::regex("expr [0-9a-f]+ constant 2a\n")));

  asm_symbol* u = symbol_find_or_create("undef_dbg");
  std::string s = printed([&](FILE* f) { print_symbol_value(u, f); });
  EXPECT_TRUE(std::regex_match(
      s, std::regex("sym [0-9a-f]+ undef_dbg \\*UND\\*\n    <expr [0-9a-f]+ constant 0>\n")))
      << s;

  // Each operand symbol is printed nested, with its own value inside, and the added number comes
  // last in hexadecimal, so 16 appears as 10.
  expression sum;
  sum.kind = O_add;
  sum.add_symbol = u;
  sum.op_symbol = symbol_find_or_create("other_dbg");
  sum.add_number = 16;
  s = printed([&](FILE* f) { print_expr(&sum, f); });
  EXPECT_TRUE(std::regex_match(
      s, std::regex("expr [0-9a-f]+ add\n    <sym [0-9a-f]+ undef_dbg [^\n]*\n"
                    "        <expr [0-9a-f]+ constant 0>>\n    <sym [0-9a-f]+ other_dbg [^\n]*\n"
                    "        <expr [0-9a-f]+ constant 0>>\n    10\n")))
      << s;
}
