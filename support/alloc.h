// Exit-on-failure allocation, text concatenation, exit handlers, error texts
// and the C-locale character tables every program of the kit relies on.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

// Name printed in front of the out-of-memory message ("" until set).  Every
// program's main sets it to argv[0] before anything else allocates; the text
// is kept by pointer.
void alloc_set_program_name(const char *name);
const char *alloc_program_name();

// Allocators that never come back empty: on failure they print
// "\n<name>: out of memory allocating N bytes after a total of M bytes\n"
// and end the program with status 1 after the exit handlers have run.
// A size (or count) of 0 is taken as 1.  Blocks are freed with free().
void *malloc_or_exit(size_t size);
void *calloc_or_exit(size_t count, size_t size);
void *realloc_or_exit(void *block, size_t size);
char *strdup_or_exit(const char *text);
// A zeroed block of alloc_len bytes whose first copy_len bytes come from src
// (copy_len <= alloc_len).
void *memdup_or_exit(const void *src, size_t copy_len, size_t alloc_len);
[[noreturn]] void report_out_of_memory(size_t size);

// Runs the clean-up hook (the registered exit handlers), then exit(status).
[[noreturn]] void exit_with_cleanup(int status);
// Handlers run newest first at exit_with_cleanup.  Returns 0, or -1 when no
// room could be allocated (nothing is registered then).
int register_exit_handler(void (*handler)());
void run_exit_handlers();

// The C library's text for errnum, else "undocumented error #N" in a static
// buffer that the next call overwrites.  Never null.
const char *safe_strerror(int errnum);

// The concat family takes texts ended by a null pointer, e.g.
// concat("a", "b", nullptr).  concat and concat_and_free return new blocks
// from malloc_or_exit; concat_and_free frees `earlier` after copying, so
// `earlier` may itself be one of the texts.
char *concat(const char *first, ...) __attribute__((sentinel(0, 1)));
char *concat_and_free(char *earlier, ...) __attribute__((sentinel(0, 1)));
size_t concat_length(const char *first, ...) __attribute__((sentinel(0, 1)));
// Copies into dst, which must hold concat_length + 1 bytes; returns dst.
char *concat_copy(char *dst, const char *first, ...) __attribute__((sentinel(0, 1)));
// Copies into the buffer concat_scratch points to and returns it.
extern char *concat_scratch;
char *concat_copy_to_scratch(const char *first, ...) __attribute__((sentinel(0, 1)));

// C-locale character tables, indexed by an unsigned byte.
extern const std::array<uint8_t, 256> hex_value_table;  // digit value, or 99 for a non-hex byte
enum : uint16_t {
  CHAR_BLANK = 0x0001,         // tab, space
  CHAR_CONTROL = 0x0002,       // 0-31, 127
  CHAR_DIGIT = 0x0004,         // '0'-'9'
  CHAR_LOWER = 0x0008,         // 'a'-'z'
  CHAR_PRINT = 0x0010,         // space to '~'
  CHAR_PUNCT = 0x0020,         // printable, neither letter, digit nor space
  CHAR_SPACE = 0x0040,         // 9-13, space
  CHAR_UPPER = 0x0080,         // 'A'-'Z'
  CHAR_XDIGIT = 0x0100,        // hex digit
  CHAR_IDSTART = 0x0200,       // letters and '_'
  CHAR_VSPACE = 0x0400,        // newline, carriage return
  CHAR_NVSPACE = 0x0800,       // NUL, tab, vertical tab, form feed, space
  CHAR_ALPHA = CHAR_LOWER | CHAR_UPPER,
  CHAR_ALNUM = CHAR_ALPHA | CHAR_DIGIT,
  CHAR_IDNUM = CHAR_IDSTART | CHAR_DIGIT,
};
extern const std::array<uint16_t, 256> char_class_table;
extern const std::array<uint8_t, 256> char_tolower_table;
extern const std::array<uint8_t, 256> char_toupper_table;

inline bool char_has_class(unsigned char c, uint16_t mask) {
  return (char_class_table[c] & mask) != 0;
}
inline bool hex_digit_p(unsigned char c) { return hex_value_table[c] != 99; }
// Kept for callers that initialise the table before first use; the table is
// static, so there is nothing to do.
void hex_table_init();
