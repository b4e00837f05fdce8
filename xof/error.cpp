// The process-wide error code, its texts, the reporter and display names.
#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/alloc.h"
#include "support/stdout_check.h"
#include "xof/xof.h"

namespace {

// Plain globals without locking: the error code, the reporter and the name buffer are shared by
// all callers in the process.
xof_error current_error = xof_error_none;
// Only the pointer is kept, so the string passed in must stay valid while messages may be printed.
const char *program_name = nullptr;
xof_error_handler_type error_handler = _xof_default_error_handler;
uintptr_t deprecated_mask = 0;
char *display_buffer = nullptr;
size_t display_size = 0;

// Indexed by the xof_error value, so the order must follow the enum.
constexpr const char *error_texts[] = {
    "No error",
    "System call error",
    "Invalid xof target",
    "File in wrong format",
    "Archive object file in wrong format",
    "Invalid operation",
    "Memory exhausted",
    "No symbols",
    "Archive has no index; run kofrx to add one",
    "No more archived files",
    "Malformed archive",
    "File format not recognized",
    "File format is ambiguous",
    "Section has no contents",
    "Nonrepresentable section on output",
    "Symbol needs debug section which does not exist",
    "Bad value",
    "File truncated",
    "File too big",
    "#<Invalid error code>",
};
// Catches a missing or surplus text when a code is added, but not two texts in the wrong order.
static_assert(sizeof error_texts / sizeof error_texts[0] == xof_error_invalid_code + 1);

void vreport(const char *format, va_list ap) {
  if (program_name)
    fprintf(stderr, "%s: ", program_name);
  else
    fputs("XOF: ", stderr);
  vfprintf(stderr, format, ap);
  putc('\n', stderr);
}

}  // namespace

xof_error xof_get_error() { return current_error; }

void xof_set_error(xof_error error) { current_error = error; }

const char *xof_error_text(xof_error error) {
  // errno is read now, not when the error was set, so ask for the text before another call can
  // change it.
  if (error == xof_error_system_call)
    return safe_strerror(errno);
  // The enum is unsigned, so one comparison brings any out-of-range value to the last text.
  if (error > xof_error_invalid_code)
    error = xof_error_invalid_code;
  return error_texts[error];
}

void xof_perror(const char *text) {
  if (current_error == xof_error_system_call) {
    perror(text);
    return;
  }
  if (text && *text)
    fprintf(stderr, "%s: %s\n", text, xof_error_text(current_error));
  else
    fprintf(stderr, "%s\n", xof_error_text(current_error));
}

void _xof_default_error_handler(const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  vreport(format, ap);
  va_end(ap);
}

// Returns the previous handler so that a caller can put it back later. Reports call the handler
// without a null check, so it must not be null.
xof_error_handler_type xof_set_error_handler(xof_error_handler_type handler) {
  xof_error_handler_type old = error_handler;
  error_handler = handler;
  return old;
}

xof_error_handler_type xof_get_error_handler() { return error_handler; }

void _xof_report(const char *format, ...) {
  // The handler is printf-like without a va_list form: format the message
  // first and hand it over as an argument.
  va_list ap;
  va_start(ap, format);
  char *text = nullptr;
  int n = vasprintf(&text, format, ap);
  va_end(ap);
  // After a failed vasprintf the text pointer is not usable, so the raw format is reported
  // instead. It goes in as an argument, so its percent signs are not expanded.
  if (n < 0) {
    error_handler("%s", format);
    return;
  }
  // Passing the finished text through "%s" keeps percent signs from file names from being read as
  // conversions.
  error_handler("%s", text);
  free(text);
}

void xof_set_error_program_name(const char *name) { program_name = name; }

void _xof_assert(const char *file, int line) {
  _xof_report("XOF %s assertion fail %s:%d", XOF_VERSION, file, line);
  // The caller goes on, but what it makes can no longer be trusted.
  fail_run_at_exit();
}

// Both messages end in a newline of their own, to which the default handler adds another, leaving
// a blank line after each.
void _xof_abort(const char *file, int line, const char *function) {
  if (function)
    _xof_report("XOF %s internal error, aborting at %s line %d in %s\n", XOF_VERSION, file, line,
                function);
  else
    _xof_report("XOF %s internal error, aborting at %s line %d\n", XOF_VERSION, file, line);
  _xof_report("Please report this bug.\n");
  exit_with_cleanup(1);
}

void xof_warn_deprecated(const char *what, const char *file, int line, const char *function) {
  // One bit pattern per calling site, keyed by the function-name pointer.
  uintptr_t key = reinterpret_cast<uintptr_t>(function);
  // The mask collects the complement of the keys seen, so a repeated key fills all bits and stays
  // silent. In 8 bits, key 0xA4 leaves mask 0x5B, and 0xA4 | 0x5B is 0xFF.
  if ((key | deprecated_mask) != UINTPTR_MAX) {
    if (function)
      fprintf(stderr, "Deprecated %s called at %s line %d in %s\n", what, file, line, function);
    else
      fprintf(stderr, "Deprecated %s called\n", what);
    deprecated_mask |= ~key;
  }
}

// For an archive member the result lies in one shared buffer and lasts until the next such call.
// Copy the first name before asking for a second to use in the same message.
const char *xof_display_name(const xof_file *file) {
  if (!file)
    return "<unknown>";
  if (file->shown_name)
    return file->shown_name;
  if (!file->my_archive)
    return file->filename;
  const char *archive = file->my_archive->filename ? file->my_archive->filename : "";
  const char *member = file->filename ? file->filename : "";
  // The 3 covers both parentheses and the terminator: "lib.a" and "x.o" need 5 + 3 + 3 = 11 bytes,
  // and the buffer then grows to 16 to spare later calls.
  size_t needed = strlen(archive) + strlen(member) + 3;
  if (needed > display_size) {
    size_t size = needed + needed / 2;
    char *grown = static_cast<char *>(realloc(display_buffer, size));
    // A failed realloc leaves the old block allocated. Freeing it and zeroing the size keeps
    // pointer and size in step, and the caller still gets the bare member name.
    if (!grown) {
      free(display_buffer);
      display_buffer = nullptr;
      display_size = 0;
      return member;
    }
    display_buffer = grown;
    display_size = size;
  }
  snprintf(display_buffer, display_size, "%s(%s)", archive, member);
  return display_buffer;
}
