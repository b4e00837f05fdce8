// Helpers every object tool shares: messages, the default target, target
// and architecture lists, archive member lines, temporary names, numeric
// option arguments, file sizes and demangled display names.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <cstdio>

#include "marlkit/tool_version.h"

struct xof_file;

// Prefix of every message; each tool's main sets it from argv[0] before
// anything is printed.
extern const char *program_name;

// The kit's default target and version.
inline constexpr const char *TOOL_DEFAULT_TARGET = "nios2-unknown-linux-uclibc";
inline constexpr const char *TOOL_VERSION = "2.15";

// "<program>: <message>\n" on standard error.
void tool_vreport(const char *format, va_list args) __attribute__((format(printf, 1, 0)));
// Warnings and non-fatal errors; the exit status is the caller's business.
void tool_error(const char *format, ...) __attribute__((format(printf, 1, 2)));
// Reports, then ends the program with status 1 (exit handlers run).
[[noreturn]] void tool_fatal(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The library's current error, after the file name when one is given.
void tool_xof_error(const char *file_name);
[[noreturn]] void tool_xof_fatal(const char *file_name);

// Makes "nios2-unknown-linux-uclibc" the library's default target; fatal
// when that fails.
void tool_set_default_target();
// "<program>: Matching formats: a b ...\n" for a NULL-terminated list.
void tool_print_matching_formats(char **names);
// "<name>: supported targets: ..." (or "Supported targets: ..." without a
// name) and likewise for the architectures.
void tool_print_targets(const char *name, std::FILE *stream);
void tool_print_architectures(const char *name, std::FILE *stream);
// "big endian", "little endian" or "endianness unknown".
const char *tool_endian_name(int byte_order);

// The --info listing on standard output: targets with the architectures
// each accepts, then the target/architecture matrix cut to the terminal
// width (COLUMNS, else 80).  Gives the exit status (0, or 1 after a failure).
int tool_print_info();
bool tool_info_targets();
bool tool_info_matrix();

// An archive listing line for a member: with details (and when the member
// status is known) "rw-r--r-- uid/gid size date " before its name.
void tool_print_member_line(std::FILE *stream, xof_file *member, bool details);
// Ten letters of an ls-style mode: the type letter, then rwx three times
// with set-id and sticky bits folded in.  No terminating NUL is written.
void mode_letters(unsigned long mode, char *letters);
char file_type_letter(unsigned long mode);

// Creates a new empty file "stXXXXXX" (X's filled in, mode 0600, made with
// an exclusive create) in the directory of `path`, or in the current
// directory when `path` has no '/'.  Gives its malloc'd name and stores the
// open descriptor in *fd; gives nullptr (errno set) when no file could be
// made.  The caller writes it and renames or removes it.
char *tool_temp_name(const char *path, int *fd);

// strtoul with any C radix, as on a 32-bit host: text left over is fatal
// ("<label>: bad number: <text>"), and so is a number whose magnitude needs
// more than 32 bits ("<label>: number `<text>' does not fit in 32 bits"); a
// negative one wraps modulo 2^32 (-4 gives 0xfffffffc).
unsigned long tool_parse_number(const char *text, const char *label);

// Size of an ordinary file; 0 (after a message through tool_error) for a
// missing, unreadable or non-ordinary file, and 0 silently for an empty one.
int64_t tool_file_size(const char *name);
// The same, but -1 (after the message) for a missing, unreadable or
// non-ordinary file, so that the caller tells an empty file (0) from one
// it cannot read.
int64_t tool_input_size(const char *name);

// A malloc'd display name: the target's leading char dropped, leading dots
// kept, the rest demangled (or copied when it does not demangle).
char *tool_demangle(xof_file *file, const char *name);
