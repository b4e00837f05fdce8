// The script scanner: token streams per start state, line counting and
// the end of INCLUDE files.
#include <cstdio>
#include <string>

#include "vork_test_util.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// Renders one token together with the value it left in the global yylval, so it has to run before
// the next yylex call overwrites that value. Tokens without a value show just their name, which
// lets a whole stream be compared as one string.
std::string token_text(int token) {
  switch (token) {
    case INT: {
      // A number past 32 bits shows its text: its value is never used.
      std::string s = "INT(" + (yylval.wide ? std::string("wide ") + yylval.wide
                                            : std::to_string(yylval.integer));
      // The digits follow a comma when the scanner kept them: 0x1F shows as INT(31,1F). $ff and
      // 0x10K carry none and show as INT(255) and INT(16384).
      if (yylval.digits) s += std::string(",") + yylval.digits;
      return s + ")";
    }
    case NAME: return std::string("NAME(") + yylval.name + ")";
    case LNAME: return std::string("LNAME(") + yylval.name + ")";
    case VERS_TAG: return std::string("VERS_TAG(") + yylval.name + ")";
    case VERS_IDENTIFIER: return std::string("VERS_IDENTIFIER(") + yylval.name + ")";
    case PLUSEQ: return "PLUSEQ";
    case MULTEQ: return "MULTEQ";
    case LENGTH: return "LENGTH";
    case ORIGIN: return "ORIGIN";
    case LIST: return "LIST";
    case NEWLINE: return "NEWLINE";
    case END: return "END";
    case SECT: return "SECT";
    case ALIGN_K: return "ALIGN_K";
    case MAX_K: return "MAX_K";
    case ASSERT_K: return "ASSERT_K";
    case SECTIONS: return "SECTIONS";
    case GLOBAL: return "GLOBAL";
    case LOCAL: return "LOCAL";
    case EXTERN: return "EXTERN";
    case ENDWORD: return "ENDWORD";
    case ABSOLUTE: return "ABSOLUTE";
    case LSHIFTEQ: return "LSHIFTEQ";
    default:
      // Codes below 256 are the characters themselves, as usual with yacc parsers. A named token
      // without a case above shows as T and its number, so an unexpected one fails the comparison
      // visibly.
      if (token < 256) return std::string("'") + char(token) + "'";
      return "T" + std::to_string(token);
  }
}

// The tokens of text scanned from memory in one start state.
std::string lex(const std::string &text, scanner_mode mode) {
  // The text goes over as a C string, so it ends at its first NUL.
  scan_script_string(text.c_str());
  scanner_set_mode(mode);
  std::string out;
  // Zero is the end of all input. It differs from the END token, which closes an included file and
  // would be printed like any other.
  for (int t = yylex(); t != 0; t = yylex()) {
    if (!out.empty()) out += ' ';
    out += token_text(t);
  }
  return out;
}

// One table row: the start state, the script text, and the stream that lex must return for it,
// tokens parted by single spaces.
struct lex_case {
  scanner_mode mode;
  const char *text;
  const char *tokens;
};

class ScannerTest : public VorkTest {};

// The same text is scanned differently by state: 1b is a name in script_mode but the binary number
// 1 in expression_mode. Suffixes scale the value, so 0x10K is 16 * 1024 = 16384, and 4095m is 4095
// * 1048576 = 4293918720, which still fits in 32 bits. A leading 0 means octal: 0777 is 511.
TEST_F(ScannerTest, TokensPerStartState) {
  const lex_case cases[] = {
      // File-name characters take + and = into names.
      {script_or_expression_mode, "x+=4", "NAME(x+=4)"},
      {script_or_expression_mode, "x += 4", "NAME(x) PLUSEQ INT(4)"},
      {expression_mode, "x+=4", "NAME(x+=4)"},
      {expression_mode, "x += 4", "NAME(x) PLUSEQ INT(4)"},
      // A lone star is the operator; longer wildcard runs are names.
      {script_mode, "*(.text)", "'*' '(' NAME(.text) ')'"},
      {script_mode, "*.o(.data*)", "NAME(*.o) '(' NAME(.data*) ')'"},
      {script_mode, "*= [ ]", "MULTEQ '[' ']'"},
      {script_mode, "1b 12ab", "NAME(1b) NAME(12ab)"},
      {script_mode, "0777 0x10K $ff 0x1F", "INT(511) INT(16384) INT(255) INT(31,1F)"},
      {script_mode, "0xffffffff 4M", "INT(4294967295,ffffffff) INT(4194304)"},
      {script_mode, "a/*c*/b", "NAME(a/*c*/b)"},
      {script_mode, "/*c*/b", "NAME(b)"},
      // Numbers with a base letter exist only in expressions (and MRI).
      {expression_mode, "1ah 17o 12d 0x 1b", "INT(26) INT(15) INT(12) INT(0) INT(1)"},
      {expression_mode, "1a", "INT(1) NAME(a)"},
      {expression_mode, "1bdh 1bd", "INT(445) INT(1)"},
      {expression_mode, "-lc -l", "LNAME(c) '-' NAME(l)"},
      {expression_mode, "7/0", "INT(7) NAME(/0)"},
      {expression_mode, "a, b", "NAME(a,) NAME(b)"},
      {expression_mode, "MAX ASSERT l", "MAX_K ASSERT_K NAME(l)"},
      {expression_mode, "0x3fffffK 4095m", "INT(4294966272) INT(4293918720)"},
      {script_mode, "MAX ALIGN", "NAME(MAX) ALIGN_K"},
      {script_or_expression_mode, "l o len org", "LENGTH ORIGIN LENGTH ORIGIN"},
      {script_or_expression_mode, "<<= SECTIONSx SECTIONS", "LSHIFTEQ NAME(SECTIONSx) SECTIONS"},
      // MRI: comments, keywords in one case, the rest of a LIST line.
      {mri_mode, "a*b\n", "NAME(a) NEWLINE"},
      {mri_mode, "LISTING x\nLoad\n", "LIST NEWLINE NAME(Load) NEWLINE"},
      {mri_mode, "sect .text,4 ; c\n*\n", "SECT NAME(.text) ',' INT(4) NEWLINE '*' NEWLINE"},
      {mri_mode, "end absolute ABSOLUTE 10h", "ENDWORD ABSOLUTE ABSOLUTE INT(16)"},
      // --defsym: names, numbers, + - = and nothing else.
      {defsym_mode, "a=1+2*3", "NAME(a) '=' INT(1) '+' INT(2) INT(3)"},
      {defsym_mode, "$ff=-0x10", "NAME($ff) '=' '-' INT(16,10)"},
      // Version scripts.
      {version_node_mode, "global: foo; local: *;",
       "GLOBAL ':' VERS_IDENTIFIER(foo) ';' LOCAL ':' VERS_IDENTIFIER(*) ';'"},
      {version_node_mode, "extern \"C++\" { a::b*; }",
       "EXTERN NAME(C++) '{' VERS_IDENTIFIER(a) ':' ':' VERS_IDENTIFIER(b*) ';' '}'"},
      {version_script_mode, "V_1.2 { x; } V0; # c\n", "VERS_TAG(V_1.2) '{' VERS_IDENTIFIER(x) ';' '}' VERS_TAG(V0) ';'"},
  };
  for (const lex_case &c : cases) {
    // lex sets a start state and does not put the old one back, so each row begins from a reset
    // scanner.
    scanner_reset();
    // Googletest allows one stderr capture at a time, so each row must read its own before the
    // next row starts one.
    testing::internal::CaptureStderr();
    std::string got = lex(c.text, c.mode);
    std::string warnings = testing::internal::GetCapturedStderr();
    EXPECT_EQ(got, c.tokens) << "mode " << c.mode << " text " << c.text;
    // The defsym row a=1+2*3 holds a star that this state drops with a warning, which is why
    // INT(2) and INT(3) stand side by side. The other states must scan their rows silently.
    if (c.mode != defsym_mode) EXPECT_EQ(warnings, "") << c.text;
  }
}

// The scanner only marks them: the parser refuses one whose value is used,
// and a format prescan or a fill pattern reads past it.
TEST_F(ScannerTest, NumbersPastThirtyTwoBitsAreMarkedAndScannedPast) {
  // The rows sit on both sides of the limit. 4194303K is 4294966272 and fits, while 4194304K is
  // exactly 2^32 and becomes wide, as does octal 040000000000. A wide number keeps its text as
  // written, prefix and suffix included, and the numbers after it scan as usual.
  const struct {
    scanner_mode mode;
    const char *text, *tokens;
  } cases[] = {
      {script_mode, "1 0x100000000 2", "INT(1) INT(wide 0x100000000,100000000) INT(2)"},
      {script_mode, "4294967296 040000000000",
       "INT(wide 4294967296) INT(wide 040000000000)"},
      {script_mode, "4194304K 4096M $100000000",
       "INT(wide 4194304K) INT(wide 4096M) INT(wide $100000000)"},
      {script_mode, "0xffffffff 4194303K", "INT(4294967295,ffffffff) INT(4294966272)"},
      {expression_mode, "$100000000 100000000h 0x100000000k",
       "INT(wide $100000000) INT(wide 100000000h) INT(wide 0x100000000k)"},
      {expression_mode, "0x112233445566", "INT(wide 0x112233445566,112233445566)"},
      {mri_mode, "100000000h", "INT(wide 100000000h)"},
      {defsym_mode, "1+4294967296", "INT(1) '+' INT(wide 4294967296)"},
  };
  for (const auto &c : cases) {
    scanner_reset();
    testing::internal::CaptureStderr();
    EXPECT_EQ(lex(c.text, c.mode), c.tokens) << c.text;
    // Marking a number as wide prints nothing; the mark in yylval is the only sign.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.text;
  }
}

// An invalid character is reported and skipped, and scanning goes on with the next one. Both
// spaces in "a = 1" are invalid in defsym_mode, so there are two identical messages, yet the
// tokens come out whole.
TEST_F(ScannerTest, InvalidCharactersAreWarningsNamingTheMode) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(lex("a = 1", defsym_mode), "NAME(a) '=' INT(1)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork:built in linker script:1: ignoring invalid character ` ' in expression\n"
            "vork:built in linker script:1: ignoring invalid character ` ' in expression\n");
  scanner_reset();
  testing::internal::CaptureStderr();
  // The hex escape stops at x, which is no hex digit, so the text is three characters: @, the
  // control character 1, and x. The message shows the control character as a three-digit octal
  // escape.
  EXPECT_EQ(lex("@\x01x", script_mode), "NAME(x)");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "vork:built in linker script:1: ignoring invalid character `@' in script\n"
            "vork:built in linker script:1: ignoring invalid character `\\001' in script\n");
}

// The newline inside the quotes becomes part of the name and is not counted. The one inside the
// comment is counted and takes the line to 2, and the one after x takes it to 3, although y stands
// on the fourth line of the text.
TEST_F(ScannerTest, LinesAreCountedOutsideQuotedNames) {
  scan_script_string("\"a\nb\" /* c\n */ x\ny");
  scanner_set_mode(script_mode);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "a\nb");
  EXPECT_EQ(scanner_line, 1u);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "x");
  EXPECT_EQ(scanner_line, 2u);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(scanner_line, 3u);
  EXPECT_EQ(yylex(), 0);
}

TEST_F(ScannerTest, MriNewlinesAreCounted) {
  scan_script_string("\n# c\nx\n");
  scanner_set_mode(mri_mode);
  EXPECT_EQ(yylex(), NEWLINE);
  EXPECT_EQ(yylex(), NAME);
  EXPECT_EQ(scanner_line, 3u);
  EXPECT_EQ(yylex(), NEWLINE);
  EXPECT_EQ(scanner_line, 4u);
}

TEST_F(ScannerTest, IncludedFileEndsWithEndAndRestoresTheIncluder) {
  write_file("main.ld", "a\nb\n");
  // The file ends without a newline, so its last name is ended by the end of the file and must
  // still arrive before END.
  write_file("inc.ld", "x\n\ny");
  open_script_file("main.ld");
  scanner_set_mode(script_mode);
  ASSERT_EQ(yylex(), NAME);
  // The include starts right after a was read, while the newline behind it is still unread in
  // main.ld.
  push_include_file(std::fopen("inc.ld", "r"), "inc.ld");
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "x");
  EXPECT_STREQ(scanner_file_name, "inc.ld");
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(scanner_line, 3u);
  EXPECT_EQ(yylex(), END);
  EXPECT_EQ(scanner_line, 1u);
  EXPECT_STREQ(scanner_file_name, "main.ld");
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "b");
  EXPECT_EQ(scanner_line, 2u);
  EXPECT_EQ(yylex(), 0);
}

// The quoted name of 100000 characters must come back unbroken. The y behind it shows that the
// scanner keeps its place in the file once the buffer has grown.
TEST_F(ScannerTest, LongTokensGrowTheFileBuffer) {
  std::string name(100000, 'n');
  write_file("long.ld", "\"" + name + "\" y");
  open_script_file("long.ld");
  scanner_set_mode(script_mode);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_EQ(std::string(yylval.name), name);
  ASSERT_EQ(yylex(), NAME);
  EXPECT_STREQ(yylval.name, "y");
}

// A pending parser_input is handed out as a start token before any text is needed, so no buffer is
// set up here. It is cleared to input_none in the same call, so the start token is given once.
TEST_F(ScannerTest, StartTokenComesFirst) {
  settings.parser_input = input_version_script;
  EXPECT_EQ(yylex(), INPUT_VERSION_SCRIPT);
  EXPECT_EQ(settings.parser_input, input_none);
}

// Nothing is scanned between the pushes, so the buffers pile up and the eleventh is one too many.
// The fatal error arrives as a fatal_exit exception, which lets the test go on and read the
// message.
TEST_F(ScannerTest, StringBuffersNestAtMostTenDeep) {
  testing::internal::CaptureStderr();
  EXPECT_THROW(
      {
        for (int i = 0; i < 11; ++i) scan_script_string("x");
      },
      vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), ": macros nested too deeply\n");
}

}  // namespace
