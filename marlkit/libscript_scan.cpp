// The librarian-script scanner: longest match, keywords all upper or all
// lower case, anything unknown echoed.
#include "marlkit/libscript_scan.h"

#include <cctype>

#include "marlkit/tool.h"

namespace {

// Splits a librarian script into tokens, one per call, skipping spaces, comments and continuations
// on the way. The scanner struct carries the streams and the line count from call to call. A
// character read too far goes back with ungetc, so the next call starts right after the last
// token. Words are collected whole, then looked up in this table.
const char *const keywords[] = {"ADDLIB", "ADDMOD",  "CLEAR", "CREATE", "DELETE",
                                "DIRECTORY", "END", "EXTRACT", "FULLDIR", "HELP",
                                "LIST",   "OPEN",    "REPLACE", "SAVE", "VERBOSE"};

bool word_char(int c) {
  return std::isalnum(c) || c == '/' || c == '\\' || c == '$' || c == ':' || c == '.' || c == '-' ||
         c == '_';
}

libscript_token_kind keyword_of(const std::string &w) {
  for (size_t i = 0; i < sizeof keywords / sizeof keywords[0]; ++i) {
    std::string lower = keywords[i];
    for (char &ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // The index is added to K_ADDLIB, so the table must keep the enum's order: CLEAR at index 2
    // gives K_CLEAR. Mixed case such as Clear stays a T_WORD.
    if (w == keywords[i] || w == lower) return static_cast<libscript_token_kind>(K_ADDLIB + i);
  }
  return T_WORD;
}

}  // namespace

libscript_token libscript_next(libscript_scanner &sc) {
  for (;;) {
    int c = std::getc(sc.in);
    if (c == EOF) {
      if (std::ferror(sc.in)) tool_fatal("input in flex scanner failed");
      return {T_EOF, "", sc.line_number};
    }
    if (c == '\n') {
      // Counted before the token is made: the first line end carries 1, the words before it 0.
      ++sc.line_number;
      return {T_LINE_END, "", sc.line_number};
    }
    if (c == ' ') continue;
    if (c == '+') {
      int d = std::getc(sc.in);
      if (d == '\n') {
        ++sc.line_number;
        continue;
      }
      if (d != EOF) std::ungetc(d, sc.in);
      std::putc(c, sc.echo);
      continue;
    }
    if (c == '(') return {T_LPAREN, "", sc.line_number};
    if (c == ')') return {T_RPAREN, "", sc.line_number};
    if (c == ',') return {T_COMMA, "", sc.line_number};
    if (c == '*' || c == ';') {
      while ((c = std::getc(sc.in)) != EOF && c != '\n') {
      }
      // The newline goes back so that a commented line still yields its T_LINE_END.
      if (c == '\n') std::ungetc(c, sc.in);
      continue;
    }
    if (word_char(c)) {
      std::string w(1, static_cast<char>(c));
      while ((c = std::getc(sc.in)) != EOF && word_char(c)) w.push_back(static_cast<char>(c));
      if (c != EOF) std::ungetc(c, sc.in);
      return {keyword_of(w), w, sc.line_number};
    }
    std::putc(c, sc.echo);  // anything else, a tab included, is echoed
  }
}
