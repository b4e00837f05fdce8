// What tcbody hands MCPP for a source file, over random sources of every
// shape its reading of quotes, comments and line ends must survive.
#include "tcbody/tcbody.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace {

std::string lf(const std::string &text) {
  std::string out;
  for (size_t i = 0; i < text.size(); i++)
    if (!(text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n'))
      out += text[i];
  return out;
}

std::vector<std::string> lines_of(const std::string &text) {
  std::vector<std::string> lines;
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += c;
    }
  }
  lines.push_back(line);
  return lines;
}

// Each line decoded as tcbody decodes MCPP's output.
std::string decoded(const std::string &text) {
  std::string out;
  std::vector<std::string> lines = lines_of(text);
  for (size_t i = 0; i < lines.size(); i++) {
    tcbody_output_text(lines[i]);
    out += lines[i] + (i + 1 < lines.size() ? "\n" : "");
  }
  return out;
}

bool is_directive(const std::string &word) {
  for (const char *d : {"define", "undef", "include", "if", "ifdef", "ifndef", "elif", "else",
                        "endif", "line", "error", "pragma"})
    if (word == d)
      return true;
  return word.empty() || (word[0] >= '0' && word[0] <= '9');
}

// What MCPP finds reading `text` as assembler source: comments, then strings
// and character constants, whose backslash escapes the next character; a
// backslash-newline joins lines.
struct mcpp_reading {
  bool string_crosses_line = false;  // some line ends inside a string
  // A comment opens within the text of an assembler '#' comment: a '#' line
  // that is no directive, or what follows a '#' after code on a line that is
  // none, outside strings.
  bool comment_in_hash_comment = false;
};

mcpp_reading read_as_mcpp(const std::string &text) {
  mcpp_reading found;
  enum { code, str, chr, block, line } s = code;
  bool start = true, directive = false, hash = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (c == '\\' && i + 1 < text.size() && text[i + 1] == '\n') {
      i++;
      continue;
    }
    if (c == '\n') {
      if (s == str)
        found.string_crosses_line = true;
      if (s != block)
        s = code, start = true, directive = false, hash = false;
      continue;
    }
    if (s == code) {
      if (c == '#' && start) {
        size_t k = i + 1;
        while (k < text.size() && (text[k] == ' ' || text[k] == '\t'))
          k++;
        size_t e = k;
        while (e < text.size() && (isalnum(static_cast<unsigned char>(text[e])) || text[e] == '_'))
          e++;
        directive = is_directive(text.substr(k, e - k));
        hash = !directive;
      } else if (c == '#' && !directive) {
        hash = true;
      }
      if (c != ' ' && c != '\t')
        start = false;
      if (c == '"')
        s = str;
      else if (c == '\'')
        s = chr;
      else if (c == '/' && i + 1 < text.size() && (text[i + 1] == '*' || text[i + 1] == '/')) {
        if (hash)
          found.comment_in_hash_comment = true;
        s = text[i + 1] == '*' ? block : line, i++;
      }
    } else if (s == str || s == chr) {
      if (c == '\\' && i + 1 < text.size() && text[i + 1] != '\n')
        i++;
      else if (c == (s == str ? '"' : '\''))
        s = code;
    } else if (s == block && c == '*' && i + 1 < text.size() && text[i + 1] == '/') {
      s = code, i++;
    }
  }
  return found;
}

std::string random_source(std::mt19937 &rng) {
  static const char *const pieces[] = {
      "\"", "'", "#", "# ", "/*", "*/", "//", "\\", "\\\n", "\n", "\r\n", "\r", " ", "\t",
      "movi r2, 1", "x", "\x7f", "\x7f\"", "#define V(f, ...) g(f, ##__VA_ARGS__)", "##", ",", "# src/*.S", "nop # a//b",
      "#if 1", "#pragma x /*", "# 2"};
  std::uniform_int_distribution<size_t> pick(0, sizeof pieces / sizeof *pieces - 1);
  std::uniform_int_distribution<int> length(0, 40);
  std::string text;
  for (int n = length(rng); n > 0; n--)
    text += pieces[pick(rng)];
  return text;
}

size_t count(const std::string &text, char c) {
  size_t n = 0;
  for (char d : text)
    n += d == c;
  return n;
}

TEST(SourceText, RandomSourcesKeepTheirLinesAndTheirText) {
  std::mt19937 rng(71);
  for (int round = 0; round < 20000; round++) {
    std::string source = random_source(rng);
    for (bool assembler : {false, true})
      for (bool keep_comments : {false, true}) {
        source_options o;
        o.assembler = assembler;
        o.keep_comments = keep_comments;
        std::string out = tcbody_source_text(source, o, nullptr);
        SCOPED_TRACE(::testing::Message() << "source " << ::testing::PrintToString(source)
                                          << " assembler " << assembler << " -C "
                                          << keep_comments << " gives "
                                          << ::testing::PrintToString(out));
        // Every line keeps its number: as many line ends, CR LF counted once.
        ASSERT_EQ(count(out, '\n'), count(lf(source), '\n'));
        if (assembler) {
          mcpp_reading read = read_as_mcpp(out);
          // No string runs into the next line in assembler source.
          ASSERT_FALSE(read.string_crosses_line);
          // '/*' and '//' in a '#' comment are its text.
          ASSERT_FALSE(read.comment_in_hash_comment);
        }
        // With the comments kept, what MCPP copies comes back as it was.
        // (A #define with `, ## __VA_ARGS__' is made one MCPP refuses; a
        // line marker becomes #line.)
        if (keep_comments && out.find(tcbody_comma_paste_mark) == std::string::npos &&
            out.find("#line ") == std::string::npos)
          ASSERT_EQ(assembler ? decoded(out) : out, lf(source));
      }
  }
}

struct shape {
  const char *source, *text;
  bool assembler;
};

TEST(SourceText, Shapes) {
  const shape rows[] = {
      {"a /* x\ny */ b\n", "a  \n b\n", false},
      {"#define A 1 /* x\ny\n*/ + 2\nA\n", "#define A 1   + 2\n\n\nA\n", false},
      {"# it's \"q\nnop\n", "# it's \"q\nnop\n", true},
      {"# say \"q\nnop\n", "# say \"q\x7f\"\nnop\n", true},
      {"movi r3, 12 # 12\" \x7f foot\r\nnop\r\n", "movi r3, 12 # 12\" \x7f\x7f foot\x7f\"\nnop\n", true},
      {"x \"a\\\"b\" \"c\\\\\" \"d\n", "x \"a\\\"b\" \"c\\\\\" \"d\x7f\"\n", true},
      {"\"no end", "\"no end\x7f\"", true},
      {"\"/* no comment\n*/\n", "\"/* no comment\x7f\"\n*/\n", true},
      {"\"in C\n", "\"in C\n", false},
      {"a \\\nb\nc\n", "a b\n\nc\n", false},
      {"a \\\nb /* c\nd */ e\n", "a b  \n\n e\n", false},
      {"\"open \\\nstill\n", "\"open still\x7f\"\n\n", true},
      {"\tmovi r4, 1 # src/*.S\nnop\n", "\tmovi r4, 1 # src\"\x7f/*.S\x7f\"\nnop\n", true},
      {"# a // b\n#define A /* x */ 1\n", "# a \"\x7f// b\x7f\"\n#define A /* x */ 1\n", true},
      {"# \"q\" /* x\n", "# \"q\" \"\x7f/* x\x7f\"\n", true},
      {"a # b /* c\n*/ d\n", "a # b  \n d\n", false},
      {"#include \"sub//y.h\"\n#include <a///b.h>\n", "#include \"sub/y.h\"\n#include <a/b.h>\n",
       false},
      // Markers are #line without flags.
      {"# 3 \"f.c\" 1 3\n# 4\n# 5 apples\n", "#line  3 \"f.c\"    \n#line  4\n#line  5 apples\n",
       false},
      {"# 3 \"f.S\" 2\n# 5 apples\n", "#line  3 \"f.S\"  \n# 5 apples\n", true},
      {"#include \"a.h\" junk /* c */\n#ident \"v\"\n#warning w\n",
       "#include \"a.h\"      /* c */\n#pragma __tcbody_ident__ \"v\"\n#pragma __tcbody_warning__ w\n",
       false},
  };
  for (const shape &r : rows) {
    source_options o;
    o.assembler = r.assembler;
    EXPECT_EQ(tcbody_source_text(r.source, o, nullptr), r.text) << r.source;
  }
}

TEST(SourceText, CommaPasteBeforeVariableArgumentsIsFound) {
  const std::string source =
      "#define A(x, ...) f(x, ##__VA_ARGS__)\n#define B(...) g(__VA_ARGS__)\n"
      "# define C(x, ...) \\\n f(x , /* a\n b */ ## __VA_ARGS__)\nA(1) , ## __VA_ARGS__\n"
      "#define D , ## __VA_ARGS__\n";
  // MCPP is to refuse each function-like one where it defines it; the line
  // of any other is for tcbody to name, and of every one under -traditional.
  std::vector<long> lines;
  source_options o;
  EXPECT_EQ(tcbody_source_text(source, o, &lines),
            "#define A(x, ...) # __tcbody_comma_paste__\n#define B(...) g(__VA_ARGS__)\n"
            "# define C(x, ...) # __tcbody_comma_paste__\n\n\nA(1) , ## __VA_ARGS__\n"
            "#define D , ## __VA_ARGS__\n");
  EXPECT_EQ(lines, (std::vector<long>{7}));
  lines.clear();
  o.traditional = true;
  tcbody_source_text(source, o, &lines);
  EXPECT_EQ(lines, (std::vector<long>{1, 5, 7}));
}

TEST(SourceText, CommaPasteIsReadOnTokens) {
  struct {
    const char *replacement;
    bool found;
  } rows[] = {
      {"f, ##__VA_ARGS__", true},
      {"f, /**/ ## __VA_ARGS__", true},
      {"f /* a */ , /* b */ ## /* c */ __VA_ARGS__", true},
      {"f ,\\\n ## __VA_ARGS__", true},
      {"f /* , ##__VA_ARGS__ */", false},
      {"f \", ##__VA_ARGS__\"", false},
      {"f ', ##__VA_ARGS__'", false},
      {"f // , ## __VA_ARGS__", false},
      {"f, ##__VA_ARGS__x", false},
      {"f, # #__VA_ARGS__", false},
      {"f, ## x __VA_ARGS__", false},
  };
  for (const auto &r : rows)
    EXPECT_EQ(tcbody_comma_paste_va_args(r.replacement), r.found) << r.replacement;
}

TEST(SourceText, OutputDecoding) {
  std::string line = "a \x7f\x7f b \"c\x7f\" \x7f \"\x7f/* \"\x7f\x7f/ \"";
  tcbody_output_text(line);
  EXPECT_EQ(line, "a \x7f b \"c \x7f /* \"\x7f/ \"");
}

}  // namespace

// Under trigraphs a source reads as the same source with each trigraph
// its character: `??/' before a line end continues the line as a
// backslash does, and one line end is kept for each line of the source.
TEST(SourceText, TrigraphsReadAsTheirCharacters) {
  // Written "?\?=" so that this file holds no trigraph of its own.
  static const char *const trigraphs[][2] = {{"?\?=", "#"}, {"?\?(", "["}, {"?\?/", "\\"},
                                             {"?\?)", "]"}, {"?\?'", "^"}, {"?\?<", "{"},
                                             {"?\?!", "|"}, {"?\?>", "}"}, {"?\?-", "~"}};
  std::mt19937 rng(1226);
  std::uniform_int_distribution<size_t> pick(0, 8);
  for (int round = 0; round < 20000; round++) {
    std::string plain = random_source(rng), with;
    // Trigraphs put in at random places, `?\?/' most before line ends.
    for (char c : plain) {
      if (rng() % 4 == 0)
        with += trigraphs[c == '\n' ? 2 : pick(rng)][0];
      if (rng() % 8 == 0)
        with += "?";
      with += c;
    }
    // "?\?\?=" is '?' and "?\?=": the model reads trigraphs left to right too.
    std::string expected;
    for (size_t i = 0; i < with.size(); i++) {
      bool found = false;
      if (with.compare(i, 2, "??") == 0 && i + 2 < with.size())
        for (auto &t : trigraphs)
          if (with[i + 2] == t[0][2]) {
            expected += t[1];
            i += 2;
            found = true;
            break;
          }
      if (!found)
        expected += with[i];
    }
    for (bool assembler : {false, true})
      for (bool keep_comments : {false, true}) {
        source_options o;
        o.assembler = assembler;
        o.keep_comments = keep_comments;
        source_options t = o;
        t.trigraphs = true;
        SCOPED_TRACE(::testing::Message() << "source " << ::testing::PrintToString(with));
        ASSERT_EQ(tcbody_source_text(with, t, nullptr), tcbody_source_text(expected, o, nullptr));
        ASSERT_EQ(count(tcbody_source_text(with, t, nullptr), '\n'), count(lf(with), '\n'));
      }
  }
}

// NUL bytes go, but in a string or character constant, where they are the
// character 0; the lines they stand on are found, but in comments.
TEST(SourceText, NulBytes) {
  source_options o;
  source_findings found;
  const char text[] = "a\0b /* \0 */ \"c\0\" '\0'\n/*\n\0 */ x\0\\\0\ny\n";
  std::string source(text, sizeof text - 1);
  // (A backslash that NULs keep from its newline is no continuation.)
  EXPECT_EQ(tcbody_source_text(source, o, nullptr, &found),
            "ab /*  */ \"c\\000\" '\\000'\n \n x\\ \ny\n");
  EXPECT_EQ(found.nul_lines, (std::vector<long>{1, 3}));
  EXPECT_EQ(found.nul_literal_lines, (std::vector<long>{1}));
}
