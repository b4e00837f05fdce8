// The library's process-wide error code, its texts, and the reporter through
// which the library prints warnings, failed assertions and internal errors.
#pragma once

#include <cstdint>

enum xof_error : uint32_t {
  xof_error_none = 0,
  xof_error_system_call = 1,  // the text is that of errno
  xof_error_invalid_target = 2,
  xof_error_wrong_format = 3,
  xof_error_wrong_member_format = 4,
  xof_error_invalid_operation = 5,
  xof_error_memory_exhausted = 6,
  xof_error_no_symbols = 7,
  xof_error_no_archive_index = 8,
  xof_error_no_more_members = 9,
  xof_error_malformed_archive = 10,
  xof_error_format_not_recognized = 11,
  xof_error_format_ambiguous = 12,
  xof_error_no_contents = 13,
  xof_error_nonrepresentable_section = 14,
  xof_error_no_debug_section = 15,
  xof_error_bad_value = 16,
  xof_error_file_truncated = 17,
  xof_error_file_too_big = 18,
  xof_error_invalid_code = 19,
};

// The library never clears the error on success: a client that must tell
// "nothing more" from a failure clears it first.
xof_error xof_get_error();
void xof_set_error(xof_error error);
// Message of an error; for xof_error_system_call the text of errno.
const char *xof_error_text(xof_error error);
// "<text>: <message>\n" (or the message alone) on stderr; perror() for a
// system-call error.
void xof_perror(const char *text);

// The reporter: printf-like, adds the prefix and a newline.  File-derived
// text must only ever be an argument, never the format.
using xof_error_handler_type = void (*)(const char *format, ...);
void _xof_default_error_handler(const char *format, ...) __attribute__((format(printf, 1, 2)));
xof_error_handler_type xof_set_error_handler(xof_error_handler_type handler);
xof_error_handler_type xof_get_error_handler();
// Reports through the current reporter.
void _xof_report(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The reporter's prefix "<name>: "; "XOF: " while none is set.
void xof_set_error_program_name(const char *name);

// The library's version, as printed in assertion and internal-error texts.
inline constexpr const char *XOF_VERSION = "2.15";

// Reports a failed assertion and returns; the caller goes on.
void _xof_assert(const char *file, int line);
// Reports an internal error and ends the program with status 1 after the
// exit handlers have run.
[[noreturn]] void _xof_abort(const char *file, int line, const char *function);
// Prints "Deprecated ..." once per calling site (keyed by `function`).
void xof_warn_deprecated(const char *what, const char *file, int line, const char *function);

#define XOF_ASSERT(file, x)           \
  do {                                \
    if (!(x))                         \
      _xof_assert(file, __LINE__);    \
  } while (0)
