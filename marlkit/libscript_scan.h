// The librarian-script scanner of kofr -M: keywords, words, the punctuation
// and line ends, with comments and "+" continuations taken out.
#pragma once

#include <cstdio>
#include <string>

enum libscript_token_kind {
  T_EOF, T_LINE_END, T_WORD, T_LPAREN, T_RPAREN, T_COMMA,
  K_ADDLIB, K_ADDMOD, K_CLEAR, K_CREATE, K_DELETE, K_DIRECTORY, K_END, K_EXTRACT, K_FULLDIR,
  K_HELP, K_LIST, K_OPEN, K_REPLACE, K_SAVE, K_VERBOSE
};

struct libscript_token {
  libscript_token_kind kind;
  std::string text;
  int line;  // line ends read when the token was made
};

struct libscript_scanner {
  std::FILE *in = nullptr;
  std::FILE *echo = stdout;  // characters that make no token are copied here
  int line_number = 0;
};

// The next token; T_EOF at the end of the input (a read error is fatal).
libscript_token libscript_next(libscript_scanner &scanner);
