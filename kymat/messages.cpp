/*
 * Formats diagnostics, prints them on standard error and counts the warnings and errors. Those two
 * kinds take one path: the public call collects its arguments, report_warning or report_error
 * formats and counts, report prints, and the listing gets the text as well. Fatal and internal
 * errors bypass the counters, print the position through show_where and end the run. The heading
 * flag is shared by these paths, so the heading comes before the first message whichever one
 * prints it.
 */
#include "kymat/messages.h"
#include "support/paths.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "kymat/assembler.h"
#include "kymat/input.h"
#include "kymat/listing.h"
#include "xof/error.h"

namespace kymat {

namespace {
int warnings = 0;
int errors = 0;
bool announced = false;
std::string created_output;
// This flag alone decides whether the stored name counts; a reset leaves the old text in
// created_output.
bool have_created_output = false;

void report(const char* file, unsigned line, const char* kind, const std::string& text) {
#ifdef KYMAT_FUZZING
  kymat_fuzz_spend(kymat_fuzz_message, 1);
#endif
  // A null file asks for the current input position. It may still be null afterwards, and then no
  // position is printed.
  if (!file) asm_where(&file, &line);
  announce_messages(file);
  if (file) fprintf(stderr, "%s:%u: ", file, line);
  fprintf(stderr, "%s%s\n", kind, text.c_str());
}
}  // namespace

std::string format_text(const char* format, va_list args) {
  // Formatted with a bound and grown, so no text is cut.
  char small[2000];
  va_list copy;
  // The first pass uses up its va_list, so it works on a copy and args stays fresh for the second.
  va_copy(copy, args);
  int n = vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (n < 0) return std::string();
  // n leaves out the closing NUL, so 1999 characters fit the buffer and 2000 take the longer way.
  if (static_cast<size_t>(n) < sizeof small) return std::string(small, n);
  std::string big(static_cast<size_t>(n) + 1, '\0');
  vsnprintf(big.data(), big.size(), format, args);
  big.resize(n);
  return big;
}

std::string format_string(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string s = format_text(format, args);
  va_end(args);
  return s;
}

void announce_messages(const char* file) {
  if (announced) return;
  // Never cleared, so the heading appears once and carries the file of the first message.
  announced = true;
  if (!file) {
    unsigned line;
    asm_where(&file, &line);
  }
  if (file) fprintf(stderr, "%s: ", file);
  fputs("Assembler messages:\n", stderr);
}

void show_where() {
  const char* file;
  unsigned line;
  asm_where(&file, &line);
  announce_messages(file);
  if (file) fprintf(stderr, "%s:%u: ", file, line);
}

namespace {
// Every warning and error also goes to the listing, on its last record:
// those of the object writer come after the last line was read.
void report_warning(const char* file, unsigned line, const char* format, va_list args) {
  std::string text = format_text(format, args);
  warnings++;
  report(file, line, "Warning: ", text);
  listing_note_warning(text.c_str());
}

void report_error(const char* file, unsigned line, const char* format, va_list args) {
  std::string text = format_text(format, args);
  errors++;
  report(file, line, "Error: ", text);
  listing_note_error(text.c_str());
}
}  // namespace

void asm_warning(const char* format, ...) {
  // With warnings off nothing is printed, counted or listed.
  if (opts.no_warnings) return;
  va_list args;
  va_start(args, format);
  report_warning(nullptr, 0, format, args);
  va_end(args);
}

void asm_warning_at(const char* file, unsigned line, const char* format, ...) {
  if (opts.no_warnings) return;
  va_list args;
  va_start(args, format);
  report_warning(file, line, format, args);
  va_end(args);
}

void asm_error(const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_error(nullptr, 0, format, args);
  va_end(args);
}

void asm_error_at(const char* file, unsigned line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  report_error(file, line, format, args);
  va_end(args);
}

void messages_set_created_output(const char* name) {
  if (name) {
    created_output = name;
    have_created_output = true;
  } else {
    have_created_output = false;
  }
}

void asm_fatal(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = format_text(format, args);
  va_end(args);
  show_where();
  fprintf(stderr, "Fatal error: %s\n", text.c_str());
  // Only a file this run created is removed: an option error must not
  // delete an existing a.out, nor "-o -" a file named "-".
  if (have_created_output) remove_failed_output(created_output.c_str());
  as_exit(1);
}

void asm_perror(const char* format, const char* name) {
  // Saved first, because the printing below may change errno before strerror reads it.
  int saved = errno;
  show_where();
  fprintf(stderr, format, name);
  xof_error e = xof_get_error();
  // With no library error, or one that points to a system call, the saved errno gives the reason;
  // otherwise the library's own text does.
  if (e == xof_error_none || e == xof_error_system_call)
    fprintf(stderr, ": %s\n", strerror(saved));
  else
    fprintf(stderr, ": %s\n", xof_error_text(e));
  // Both are cleared so that a later report does not repeat this reason.
  errno = 0;
  xof_set_error(xof_error_none);
}

// A fuzzing build tells an internal error apart from an error in the source.
#ifdef KYMAT_FUZZING
constexpr int internal_error_status = 70;
#else
constexpr int internal_error_status = 1;
#endif

void asm_assert_failed(const char* file, int line, const char* function) {
  show_where();
  fputs("Internal error!\n", stderr);
  if (function)
    fprintf(stderr, "Assertion failure in %s at %s line %d.\n", function, file, line);
  else
    fprintf(stderr, "Assertion failure at %s line %d.\n", file, line);
  fputs("Please report this bug.\n", stderr);
  as_exit(internal_error_status);
}

void asm_internal_abort(const char* file, int line, const char* function) {
  show_where();
  if (function)
    fprintf(stderr, "Internal error, aborting at %s line %d in %s\n", file, line, function);
  else
    fprintf(stderr, "Internal error, aborting at %s line %d\n", file, line);
  fputs("Please report this bug.\n", stderr);
  as_exit(internal_error_status);
}

int warning_count() { return warnings; }
// output_file_fill reads this when a section holds more bytes than its size: after an error it
// cuts the write to that size.
int error_count() { return errors; }

}  // namespace kymat
