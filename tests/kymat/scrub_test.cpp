#include <gtest/gtest.h>

#include <random>
#include <string>

#include "kymat/scrub.h"

using namespace kymat;

namespace {

// Runs the preprocessor over text with output windows of out_size bytes and
// input delivered in pieces of in_size bytes.
std::string scrub(const std::string& text, size_t out_size, size_t in_size) {
  scrub_begin();
  scrub_reset();
  size_t at = 0;
  scrub_source source = [&](char* buffer, size_t size) -> size_t {
    size_t n = std::min({size, in_size, text.size() - at});
    text.copy(buffer, n, at);
    at += n;
    return n;
  };
  std::string out;
  std::string window(out_size, '\0');
  for (;;) {
    size_t n = scrub_chars(source, window.data(), out_size);
    if (n == 0) break;
    out.append(window, 0, n);
  }
  return out;
}

// The run's first message comes under a heading, whichever test gives it.
std::string without_heading(std::string messages) {
  const std::string heading = "Assembler messages:\n";
  if (messages.compare(0, heading.size(), heading) == 0) messages.erase(0, heading.size());
  return messages;
}

struct scrub_case {
  const char* name;
  std::string input;
  std::string expected;
};

const scrub_case cases[] = {
    {"label opcode operands and comment", "foo:   add   r1 , r2  # c\n", "foo:add r1,r2\n"},
    {"character constant", "  .byte 'a\n", " .byte 97\n"},
    {"line marker with file", "# 25 \"f.s\"\n", "\t.appline 25\n\t.appfile \"f.s\"\n"},
    {"line marker without file", "#25\n", "\t.appline 25\n"},
    {"C comment over a newline", " .word a /* x\ny */ b\n", " .word a b\n\n"},
    {"blank before a label colon", "lab  :\n", "lab:\n"},
    {"one blank after the opcode", "ldw r1, (r2)\n", "ldw r1,(r2)\n"},
    {"hash after code starts a comment", "nop # x\n", "nop \n"},
    {"escaped character constant", ".byte '\\n\n", ".byte 10\n"},
    {"string kept intact", ".ascii \"a  # b\"\n", ".ascii \"a  # b\"\n"},
    {"string continued over a line end", ".ascii \"a\\\nb\"\nx\n", ".ascii \"a\\nb\"\n\nx\n"},
    {"separator ends a statement", "a ; b\n", "a; b\n"},
};

}  // namespace

TEST(Scrub, TableWithLargeAndOneByteWindows) {
  for (const scrub_case& c : cases) {
    EXPECT_EQ(scrub(c.input, 65536, 65536), c.expected) << c.name;
    EXPECT_EQ(scrub(c.input, 1, 65536), c.expected) << c.name << " (1-byte output)";
    EXPECT_EQ(scrub(c.input, 1, 1), c.expected) << c.name << " (1-byte input and output)";
    EXPECT_EQ(scrub(c.input, 3, 2), c.expected) << c.name << " (small windows)";
  }
}

TEST(Scrub, EndOfInputInsideConstructs) {
  testing::internal::CaptureStderr();
  EXPECT_EQ(scrub(".ascii \"ab", 65536, 65536), ".ascii \"ab\"\n");
  EXPECT_EQ(scrub("x '\\", 65536, 65536), "x 92\n");
  EXPECT_EQ(scrub("nop   ", 65536, 65536), "nop");
  EXPECT_EQ(scrub("a /* b", 65536, 65536), "a");
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Warning: end of file in string; inserted '\"'"), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: end of file in escape character"), std::string::npos) << err;
  EXPECT_NE(err.find("Warning: end of file in multiline comment"), std::string::npos) << err;

  // An output window that is full just as the input ends: the end is still
  // seen on the next call, with its message.
  struct at_end_case {
    std::string input, expected, message;
  };
  const at_end_case at_end[] = {
      {".ascii \"ab", ".ascii \"ab\"\n", "Warning: end of file in string; inserted '\"'"},
      {"nop x", "nop x\n", "Warning: end of file not at end of a line; newline inserted"},
  };
  for (const at_end_case& c : at_end) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(scrub(c.input, c.input.size(), 65536), c.expected) << c.input;
    err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(c.message), std::string::npos) << c.input << ": " << err;
  }
}

// The input ending in every state of the machine and inside each of its
// constructs, with the end of the input and of the output windows at every
// position near it: each gives what one large window gives, with the same
// messages.  A window that fills just as the input ends must not lose what
// the end still closes (a newline, a quote, the rest of a number).
TEST(Scrub, EndOfInputInEveryStateAtEveryWindow) {
  const char* const tails[] = {
      "",                        // state 0
      "nop\n",                   // state 0 after a newline
      "nop;",                    // state 0 after a separator
      "  ",                      // blanks at a line start
      "lab:",                    // state 1
      " .byte",                  // state 2
      " .byte  ",                // blanks after the opcode
      " .byte 1,",               // state 3
      " .byte 1,  ",             // blanks in state 3
      " .byte ab",               // state 9
      " .byte ab  ",             // state 10
      "lab",                     // state 11
      "lab  ",                   // blanks in state 11
      "x\r",                     // a carriage return is a blank
      " .byte 'a",               // a one-character quote left open
      " .byte 'a'",              // one closed at the end
      " .byte 'a' ",             //
      " .byte '",                // the end right after the quote
      " .byte '\\",              // and in its escape
      " .byte '\\n",             // an escape left open
      " .byte ab'c",             // a quote in state 9 (the number's rest queued)
      " .byte ab 'c",            // a quote in state 10
      " .byte 4/",               // an operator that may start a comment
      " .byte 4 /",              //
      " .byte 4/*x",             // a C comment left open
      " .byte 4/*x*",            //
      " .byte 4/*x\ny",          // one over a newline (a newline pending)
      " .byte 4/*x*/",           // one closed at the end
      " .byte 4 # x",            // a comment to the end
      " .byte 4#",               //
      "# x",                     // a line comment
      "#",                       //
      "  # x",                   // one after blanks
      "# 25",                    // line-marker digits
      "# 25 ",                   // and blanks after them
      "# 25 x",                  // junk after them
      "# 25 \"f.s",              // the file name left open
      "# 25 \"f.s\"",            // the end right after it
      "# 25 \"f.s\" x",          // and junk after it
      " .ascii \"ab",            // state 5
      " .ascii \"ab\\",          // state 6
      " .ascii \"a\\\nb",        // a string continued over a newline
      " .ascii \"ab\"",          // a string closed at the end
      " .ascii ab\"c",           // a string after a name character
      " .ascii ab \"c",          // and after blanks in state 10
      "lab: \"c",                // a string in state 1
  };
  for (const char* tail : tails) {
    // A full line in front, so that the end falls after the machine has
    // been through a newline.
    std::string text = std::string(" .data\n") + tail;
    testing::internal::CaptureStderr();
    std::string want = scrub(text, 65536, 65536);
    std::string want_messages = without_heading(testing::internal::GetCapturedStderr());
    // The first window pair that differs, if any.
    std::string first_difference;
    for (size_t in = 1; in <= text.size() + 1 && first_difference.empty(); in++) {
      for (size_t out = 1; out <= want.size() + 2 && first_difference.empty(); out++) {
        testing::internal::CaptureStderr();
        std::string got = scrub(text, out, in);
        std::string messages = without_heading(testing::internal::GetCapturedStderr());
        if (got != want || messages != want_messages)
          first_difference = "windows " + std::to_string(out) + "/" + std::to_string(in) + ": " +
                             testing::PrintToString(got) + ", " + testing::PrintToString(messages);
      }
    }
    EXPECT_EQ(first_difference, "") << "input " << testing::PrintToString(text) << " gives "
                                    << testing::PrintToString(want) << ", " << testing::PrintToString(want_messages);
  }
}

TEST(Scrub, StateAndUnreadInputSurvivePushAndPop) {
  scrub_begin();
  scrub_reset();
  std::string outer = "foo:  add r1 , r2\n";
  size_t at = 0;
  scrub_source source = [&](char* buffer, size_t size) -> size_t {
    size_t n = std::min(size, outer.size() - at);
    outer.copy(buffer, n, at);
    at += n;
    return n;
  };
  char out[64];
  size_t n = scrub_chars(source, out, 6);  // "foo:ad"
  std::string got(out, n);
  scrub_saved_ptr saved = app_push();
  std::string inner = "  x  y\n";
  size_t in_at = 0;
  scrub_source inner_source = [&](char* buffer, size_t size) -> size_t {
    size_t k = std::min(size, inner.size() - in_at);
    inner.copy(buffer, k, in_at);
    in_at += k;
    return k;
  };
  std::string inner_out;
  while ((n = scrub_chars(inner_source, out, sizeof out)) > 0) inner_out.append(out, n);
  EXPECT_EQ(inner_out, " x y\n");
  app_pop(std::move(saved));
  while ((n = scrub_chars(source, out, sizeof out)) > 0) got.append(out, n);
  EXPECT_EQ(got, "foo:add r1,r2\n");
}

// Whole plain lines take a shortcut of their own when the line is in the
// block read; input read one byte at a time never is.  Random lines over the characters
// the machine tells apart must come out the same either way.
TEST(Scrub, WholeLinesAsTheMachineScrubsThem) {
  static const char alphabet[] = "ab_.$9 \t\r:,()-%\\#;\"'/*\x80@";
  std::mt19937 random(16);
  testing::internal::CaptureStderr();
  for (int round = 0; round < 3000; round++) {
    std::string text;
    int lines = 1 + static_cast<int>(random() % 4);
    for (int l = 0; l < lines; l++) {
      int length = static_cast<int>(random() % 14);
      for (int i = 0; i < length; i++) {
        // Mostly plain characters, so that most lines take the shortcut.
        size_t plain = 11;
        size_t pick = random() % 8 ? random() % plain : random() % (sizeof alphabet - 1);
        text.push_back(alphabet[pick]);
      }
      text.push_back('\n');
    }
    ASSERT_EQ(scrub(text, 65536, 65536), scrub(text, 65536, 1)) << "input: " << text;
  }
  testing::internal::GetCapturedStderr();
}

// The shortcut over long names, over lines cut by the end of a block, and
// into output windows too small for the line: the machine's output again.
TEST(Scrub, LongRunsBlockEndsAndSmallWindowsAsTheMachine) {
  static const char alphabet[] = "ab_.$9,()-%\x80 \t:\\#\"";
  std::mt19937 random(46);
  testing::internal::CaptureStderr();
  const size_t windows[][2] = {{65536, 7}, {65536, 33}, {19, 65536}, {40, 29}, {18, 65536}};
  for (int round = 0; round < 2000; round++) {
    std::string text;
    int lines = 1 + static_cast<int>(random() % 5);
    for (int l = 0; l < lines; l++) {
      int length = static_cast<int>(random() % 60);
      for (int i = 0; i < length; i++) {
        // Long runs of name characters, some blanks and colons, rarely
        // anything that stops the shortcut.
        size_t pick = random() % 16 ? random() % 11 : random() % (sizeof alphabet - 1);
        if (random() % 4 == 0) pick = 11 + random() % 3;
        text.push_back(alphabet[pick]);
      }
      text.push_back('\n');
    }
    std::string machine = scrub(text, 65536, 1);
    for (const auto& w : windows)
      ASSERT_EQ(scrub(text, w[0], w[1]), machine) << "windows " << w[0] << "/" << w[1] << ", input: " << text;
  }
  testing::internal::GetCapturedStderr();
}
