/*
 * Puts operand text in front of the assembler's reader and checks what expr makes of it: the kind,
 * the number, the symbol, the section returned and the messages on stderr. Each test calls
 * start_assembler first, then a reader_text makes its string the current input, and expr(0, &e)
 * parses from there and fills e. Labels, their instance counts and the current fragment are
 * assembler state that lasts from one block of a test to the next, so the order of definitions and
 * lookups matters.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "kymat/string_buffer.h"
#include "kymat_test_util.h"

using namespace kymat;
using kymat_test::reader_text;

namespace {

// For O_big, value is not the number itself: 0x100000000 needs three 16-bit littlenums and gives
// 3.
struct expr_case {
  std::string text;
  expr_kind kind;
  int32_t value;     // add_number
  const char* message;  // expected on stderr, or "" for silence
};

// Precedence and results differ from C. Shifts rank with multiplication, left to right, so 1<<2*3
// is (1<<2)*3 = 12. True comparisons give -1, but && and || give 1. Binary ! is "or not": 3 | ~4 =
// -5. Shift counts wrap at 32, so 1<<33 is 2, and right shifts bring in zeros. A zero divisor acts
// as 1, hence 7/0 = 7 and 7%0 = 0. A character is signed: 0xE9 is 233 - 256 = -23.
const expr_case cases[] = {
    {"2*3+4", O_constant, 10, ""},
    {"1<<2*3", O_constant, 12, ""},
    {"1|2&3", O_constant, 3, ""},
    {"3<>4", O_constant, -1, ""},
    {"3==3", O_constant, -1, ""},
    {"3<4", O_constant, -1, ""},
    {"3!4", O_constant, -5, ""},
    {"0xFFFFFFFF", O_constant, -1, ""},
    {"4294967295", O_constant, -1, ""},
    {"0x100000000", O_big, 3, ""},
    {"0b101", O_constant, 5, ""},
    {"017", O_constant, 15, ""},
    {"'A", O_constant, 65, ""},
    {std::string("'") + static_cast<char>(0xE9), O_constant, -23, ""},
    {"7/0", O_constant, 7, "Warning: division by zero"},
    {"7%0", O_constant, 0, "Warning: division by zero"},
    {"1b", O_constant, 0, "Error: backward ref to unknown label \"1:\""},
    {"0x80000000/-1", O_constant, INT32_MIN, ""},
    {"0x80000000%-1", O_constant, 0, ""},
    {"0x7fffffff+1", O_constant, INT32_MIN, ""},
    {"-0x80000000", O_constant, INT32_MIN, ""},
    {"0x10000*0x10000", O_constant, 0, ""},
    {"1<<33", O_constant, 2, ""},
    {"0x80000000>>31", O_constant, 1, ""},
    {"(1+2)*3", O_constant, 9, ""},
    {"(1+2", O_constant, 3, "Error: missing ')'"},
    {"~0", O_constant, -1, ""},
    {"!5", O_constant, 0, ""},
    {"2+", O_constant, 2, "Warning: missing operand; zero assumed"},
    {"0x1_2", O_big, 3, "Error: a bignum with underscores must have exactly 4 words"},
    {"0x1_0_0_0", O_big, 7, ""},
    {"0x0_0_0_1", O_constant, 1, ""},
    {"1&&0||1", O_constant, 1, ""},
    {"@", O_constant, 0, "Error: bad expression"},
};

}  // namespace

TEST(Expressions, TableOverExprZero) {
  kymat_test::start_assembler();
  for (const expr_case& c : cases) {
    reader_text text(c.text);
    expression e;
    testing::internal::CaptureStderr();
    expr(0, &e);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(e.kind, c.kind) << c.text;
    EXPECT_EQ(e.add_number, c.value) << c.text;
    // The search text omits the first letter so that it matches both "Error" and "error".
    if (*c.message)
      EXPECT_NE(err.find(c.message), std::string::npos) << c.text << ": " << err;
    else
      EXPECT_EQ(err.find("rror"), std::string::npos) << c.text << ": " << err;
  }
}

TEST(Expressions, SymbolsAndLocalLabels) {
  kymat_test::start_assembler();
  {
    reader_text text("undefined_one+4");
    expression e;
    // The return value is the section of the result: undefined for an unknown symbol, absolute for
    // the folded constant below.
    asm_section* seg = expr(0, &e);
    EXPECT_EQ(e.kind, O_symbol);
    EXPECT_EQ(e.add_number, 4);
    EXPECT_EQ(seg, undefined_section);
    EXPECT_STREQ(e.add_symbol->name, "undefined_one");
  }
  {
    // Two labels in one fragment fold to a constant; a-a always does.
    asm_symbol* a = define_label("lab_a");
    frag_append_byte(1);
    frag_append_byte(2);
    asm_symbol* b = define_label("lab_b");
    ASSERT_TRUE(a && b);
    reader_text text("lab_b-lab_a");
    expression e;
    asm_section* seg = expr(0, &e);
    EXPECT_EQ(e.kind, O_constant);
    EXPECT_EQ(e.add_number, 2);
    EXPECT_EQ(seg, absolute_section);
    reader_text same("undefined_two-undefined_two");
    expr(0, &e);
    EXPECT_EQ(e.kind, O_constant);
    EXPECT_EQ(e.add_number, 0);
  }
  {
    // "2:" then "2b" finds it; "2f" names the next instance.
    fb_label_bump(2);
    define_label(fb_label_symbol_name(2, 0));
    reader_text back("2b");
    expression e;
    expr(0, &e);
    EXPECT_EQ(e.kind, O_symbol);
    // The name is L, the label's digits, a kind byte and the instance number. An octal escape ends
    // after three digits, so \0021 is the byte 2 followed by the character 1.
    EXPECT_STREQ(e.add_symbol->name, "L2\0021");
    reader_text fwd("2f");
    expr(0, &e);
    EXPECT_EQ(e.kind, O_symbol);
    EXPECT_STREQ(e.add_symbol->name, "L2\0022");
    EXPECT_STREQ(local_label_pretty_name("L1\0022"), "\"1\" (instance number 2 of a fb label)");
    // Label 0 adds no digits of its own, and with no bump so far its next instance is 1.
    EXPECT_STREQ(fb_label_symbol_name(0, 1), "L\0021");
    // Many digits on both sides of the kind byte.
    for (int i = 0; i < 12; i++) fb_label_bump(1234567);
    // Twelve bumps make the current instance 12, so the next is 13.
    EXPECT_STREQ(fb_label_symbol_name(1234567, 1), "L1234567\00213");
    // Dollar labels use kind byte 1 where the forward and backward labels use 2, so equal numbers
    // cannot clash.
    EXPECT_STREQ(dollar_label_symbol_name(90, 0), "L90\0010");
  }
  {
    // A product of symbols stays a tree of expression symbols.
    reader_text text("sym_x*sym_y");
    expression e;
    expr(0, &e);
    EXPECT_EQ(e.kind, O_multiply);
    ASSERT_NE(e.add_symbol, nullptr);
    EXPECT_EQ(e.add_symbol->name, std::string("sym_x"));
  }
}

// Operands that begin with a dot: the location counter, the .startof. and
// .sizeof. forms in any case, and names that only look like them.
TEST(Expressions, DotOperands) {
  kymat_test::start_assembler();
  struct dot_case {
    const char* text;
    const char* symbol;   // the operand's symbol, or nullptr for an error
  };
  // Only a prefix followed by a parenthesis is rewritten: its case is lowered and the blanks and
  // parentheses go, while the section name is kept. Without the parenthesis the text is an
  // ordinary symbol with its case unchanged, as .Startof shows. A missing closing parenthesis, or
  // a full prefix with no name after it, is an error.
  const dot_case dots[] = {
      {".startof.(sec_a)", ".startof.sec_a"},
      {".SIZEOF.(sec_b)", ".sizeof.sec_b"},
      {".StartOf. \t(sec_c)", ".startof.sec_c"},
      {".sizeof.x", ".sizeof.x"},
      {".sizes", ".sizes"},
      {".Startof", ".Startof"},
      {".text_end", ".text_end"},
      {".sizeof.(sec_d", nullptr},
      {".startof.sec_e)", ".startof.sec_e"},
      {".startof.+1", nullptr},
  };
  for (const dot_case& c : dots) {
    reader_text text(c.text);
    expression e;
    testing::internal::CaptureStderr();
    expr(0, &e);
    std::string err = testing::internal::GetCapturedStderr();
    if (c.symbol) {
      ASSERT_EQ(e.kind, O_symbol) << c.text << ": " << err;
      EXPECT_STREQ(e.add_symbol->name, c.symbol) << c.text;
      // A stray closing parenthesis, as after sec_e, draws no message: the name just ends before
      // it.
      EXPECT_EQ(err, "") << c.text;
    } else {
      EXPECT_NE(err.find("Error: syntax error in .startof. or .sizeof."), std::string::npos)
          << c.text << ": " << err;
    }
  }
  reader_text here(".");
  expression e;
  expr(0, &e);
  EXPECT_EQ(e.kind, O_symbol);
  EXPECT_NE(e.add_symbol, nullptr);
}

TEST(Expressions, MacroExpressionCallback) {
  kymat_test::start_assembler();
  string_buffer sb;
  sb_init(&sb);
  sb_add_text(&sb, "  3*4, x");
  int32_t value = 0;
  testing::internal::CaptureStderr();
  // The offsets count from the start of the buffer. Parsing at 2 reads 3*4 and returns 5, the
  // comma's index.
  size_t end = macro_expression_callback("not constant", 2, &sb, &value);
  EXPECT_EQ(value, 12);
  EXPECT_EQ(end, 5u);
  // At 7 stands the symbol x, so the caller's message is printed as an error, yet the returned
  // offset still moves past it to 8.
  end = macro_expression_callback("not constant", 7, &sb, &value);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(end, 8u);
  EXPECT_NE(err.find("Error: not constant"), std::string::npos) << err;
  sb_free(&sb);
}
