// The script scanner: start states chosen by the parser, longest-match
// tokens per state, INCLUDE nesting and input from files or strings.
//
// The input buffers (yy_buffer and its operations) know nothing of the
// script language, so another scanner of the kit can read through them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace vork {

enum scanner_mode : int {
  initial_mode = 0,
  script_mode = 1,
  expression_mode = 2,
  script_or_expression_mode = 3,
  defsym_mode = 4,
  mri_mode = 5,
  version_start_mode = 6,
  version_script_mode = 7,
  version_node_mode = 8,
};

// ---------------------------------------------------------------------------
// Input buffers

inline constexpr size_t YY_BUF_SIZE = 16384;
inline constexpr size_t YY_READ_SIZE = 8192;

struct yy_buffer {
  FILE *stream;        // none for text in memory
  char *text;          // size + 2 bytes, the held text ends in two NULs
  size_t size;
  size_t pos;          // next character to scan
  size_t held;         // characters held
  bool owns_text;
  bool interactive;
  bool at_beginning_of_line;
  bool fill_from_stream;
  int status;          // 0 new, 1 normal, 2 end of input seen
};

yy_buffer *yy_create_buffer(FILE *stream, size_t size);
void yy_delete_buffer(yy_buffer *buffer);
void yy_init_buffer(yy_buffer *buffer, FILE *stream);
void yy_flush_buffer(yy_buffer *buffer);
// Text in memory: size bytes whose last two are NUL; none otherwise.
yy_buffer *yy_scan_buffer(char *base, size_t size);
yy_buffer *yy_scan_bytes(const char *bytes, size_t length);
yy_buffer *yy_scan_string(const char *text);
// A buffer holding a newline, the text and two NULs; scanning starts after
// the newline.
yy_buffer *make_string_buffer(const char *text, size_t length);
// The character k places after the scan position, reading more from the
// stream as needed; -1 past the end of the input.
int yy_peek(yy_buffer *buffer, size_t k);
void yy_advance(yy_buffer *buffer, size_t count);
// The scanner's current buffer: switch to another one, reload the scan
// state from it, or restart it on a new stream.
void yy_switch_buffer(yy_buffer *buffer);
void yy_load_state();
void yy_restart(FILE *stream);
// Puts a character back in front of the scan position.
void yy_push_back(yy_buffer *buffer, char c);

// ---------------------------------------------------------------------------
// The scanner

struct token_value {
  int token;
  uint32_t integer;
  const char *digits;  // digit text of a 0x constant, or none
  // The text of a number past 32 bits, or none: refused where its value is
  // used, not where only its text counts.
  const char *wide;
  const char *name;    // NAME, LNAME, VERS_TAG, VERS_IDENTIFIER (statement pool)
};
extern token_value yylval;

// The next token; 0 at the end of all input.
int yylex();

void scanner_enter_script();
void scanner_enter_expression();
void scanner_enter_script_or_expression();
void scanner_enter_defsym();
void scanner_enter_mri();
void scanner_enter_version_start();
void scanner_enter_version_script();
void scanner_pop_mode();
scanner_mode scanner_current_mode();
// Sets the mode without saving the old one (tests, file guessing).
void scanner_set_mode(scanner_mode mode);

void push_include_file(FILE *stream, const char *name);
void scan_script_string(const char *text);

// Line and file of the scan position (%S).
extern unsigned scanner_line;
extern const char *scanner_file_name;
// Depth of the include stack.
int scanner_include_depth();
// Drops every input and saved mode (tests; a new run of the parser).
void scanner_reset();

}  // namespace vork
