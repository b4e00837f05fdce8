// Diagnostics: every message goes to standard error under one
// "Assembler messages:" heading, prefixed by the source position.
#pragma once

#include <cstdarg>
#include <cstdio>
#include <string>

namespace kymat {

void asm_warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void asm_warning_at(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void asm_error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void asm_error_at(const char* file, unsigned line, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
[[noreturn]] void asm_fatal(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Prints format with name, then the system's reason; not counted.
void asm_perror(const char* format, const char* name);
[[noreturn]] void asm_assert_failed(const char* file, int line, const char* function);
[[noreturn]] void asm_internal_abort(const char* file, int line, const char* function);

int warning_count();
int error_count();

// Prints the heading when it has not been printed yet.
void announce_messages(const char* file);
// The position prefix "file:line: ".
void show_where();

// The output file this run created (removed by a fatal error); none until
// the output is opened.
void messages_set_created_output(const char* name);

#define asm_assert(cond) \
  ((cond) ? (void)0 : ::kymat::asm_assert_failed(__FILE__, __LINE__, __func__))
#define asm_abort() ::kymat::asm_internal_abort(__FILE__, __LINE__, __func__)

// Formats into a std::string (no length limit).
std::string format_text(const char* format, va_list args);
std::string format_string(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace kymat
