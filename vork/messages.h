// The linker's message formatter with its percent escapes (%B %C %D %E %F
// %G %I %P %R %S %T %V %W %X %d %s %u %v) and its front ends.  A message
// holding %F ends the program with status 1 after it is printed; %X clears
// settings.keep_output.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct xof_file;
struct xof_section;
struct xof_symbol;

namespace vork {

// The name %P prints (argv[0]).
extern const char *program_name;

void print_message(FILE *stream, const char *format, va_list args);
void report_message(const char *format, ...);
void info_message(const char *format, ...);
void map_message(const char *format, ...);
void file_message(FILE *stream, const char *format, ...);
void map_space();
void map_newline();
[[noreturn]] void internal_error_at(const char *file, int line);
[[noreturn]] void abort_link(const char *file, int line, const char *function);
// A new copy of the name as messages show it; free() it.
char *demangle_for_message(const char *name);

// Finds the source file, function and line of an offset in a section for
// %C, %D and %G (file names and function stay valid while the file is
// open).  False when nothing is known.  Replaceable (tests).
using nearest_line_lookup = bool (*)(xof_file *file, xof_section *section, uint32_t offset,
                                     const char **source, const char **function,
                                     unsigned *line);
extern nearest_line_lookup nearest_line_hook;
bool default_nearest_line(xof_file *file, xof_section *section, uint32_t offset,
                          const char **source, const char **function, unsigned *line);
// Forgets the remembered function header of %C.
void forget_function_header();

// The symbol table of an input file, read once and kept on its statement; a
// file without a statement gets one in `own`, which must outlive its use.
// `failure` is the fatal message ("%B%F: ...") when they cannot be read.
xof_symbol **input_file_symbols(xof_file *file, std::vector<xof_symbol *> &own,
                                const char *failure);

// The %S position text ("t.ld:3", "--defsym a=1", "built in linker script:4").
std::string script_position();

}  // namespace vork

#define VORK_INTERNAL_ERROR() ::vork::internal_error_at(__FILE__, __LINE__)
#define VORK_ABORT() ::vork::abort_link(__FILE__, __LINE__, __func__)
