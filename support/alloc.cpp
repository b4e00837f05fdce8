/*
 * Gives the program allocators that end the run with a message when memory runs out, a list of
 * handlers to run at exit, and helpers that join strings. Requests go through a replaceable table
 * of functions, and a failed one passes through report_out_of_memory to exit_with_cleanup, which
 * runs the registered handlers before std::exit. A terminate handler sends an uncaught
 * std::bad_alloc down the same road. The backend, program name and handler list are plain globals
 * without locking.
 */
#include "support/alloc.h"
#include "support/alloc_internal.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <malloc.h>
#include <new>

namespace {

const char *program_name = "";

const alloc_backend libc_backend = {std::malloc, std::calloc, std::realloc};
// Blocks are released with std::free, as in concat_and_free, so a replacement backend must return
// memory that free accepts.
const alloc_backend *backend = &libc_backend;

// The heap statistic of the out-of-memory message: bytes in use by malloc,
// which means more on a 64-bit host than the distance of the program break
// from the static data.
size_t heap_in_use() {
  // Large blocks that malloc maps separately are counted only in hblkhd, hence the sum.
  struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// Stays null until the first handler is registered, so exit_with_cleanup then goes straight to
// std::exit.
void (*cleanup_hook)() = nullptr;

// A C++ allocation (a container grown to a size read from a file, say) that
// fails where nothing catches it ends the program as the allocators here
// do, handlers and all, instead of aborting it.  The size asked for is the
// C++ library's secret; every other uncaught exception goes on to the
// library's own handler.
std::terminate_handler next_terminate_handler;

[[noreturn]] void on_terminate() {
  if (std::exception_ptr e = std::current_exception()) {
    try {
      // Rethrowing is how the type of the current exception can be found out; the catch-all lets
      // other types go on to the saved handler.
      std::rethrow_exception(e);
    } catch (const std::bad_alloc &) {
      std::fprintf(stderr, "\n%s%sout of memory after a total of %zu bytes\n", program_name,
                   *program_name ? ": " : "", heap_in_use());
      exit_with_cleanup(1);
    } catch (...) {
    }
  }
  if (next_terminate_handler)
    next_terminate_handler();
  std::abort();
}

// The initializer does the work before main starts: it installs on_terminate and saves the
// previous handler, and the comma expression yields true.
const bool terminate_handler_set = (next_terminate_handler = std::set_terminate(on_terminate), true);

struct exit_handler_block {
  exit_handler_block *next;
  int count;
  void (*functions[32])();
};
// Static, so the first 32 handlers need no allocation.
exit_handler_block first_block;
exit_handler_block *newest_block = &first_block;

}  // namespace

void alloc_set_backend(const alloc_backend *b) { backend = b ? b : &libc_backend; }

// Keeps the pointer, not a copy, so the string must outlive its use in messages. An empty name
// also drops the colon.
void alloc_set_program_name(const char *name) { program_name = name ? name : ""; }
const char *alloc_program_name() { return program_name; }

void report_out_of_memory(size_t size) {
  std::fprintf(stderr, "\n%s%sout of memory allocating %zu bytes after a total of %zu bytes\n",
               program_name, *program_name ? ": " : "", size, heap_in_use());
  exit_with_cleanup(1);
}

void *malloc_or_exit(size_t size) {
  // Asking for at least one byte means a null result can only be a failure.
  if (size == 0)
    size = 1;
  void *block = backend->malloc_fn(size);
  if (!block)
    report_out_of_memory(size);
  return block;
}

void *calloc_or_exit(size_t count, size_t size) {
  if (count == 0 || size == 0)
    count = size = 1;
  // calloc checks the product itself; the message shows the full request.
  void *block = backend->calloc_fn(count, size);
  if (!block) {
    size_t total;
    // A product too large for size_t is reported as SIZE_MAX instead of a wrapped, misleadingly
    // small number.
    if (__builtin_mul_overflow(count, size, &total))
      total = SIZE_MAX;
    report_out_of_memory(total);
  }
  return block;
}

void *realloc_or_exit(void *block, size_t size) {
  if (size == 0)
    size = 1;
  void *result = block ? backend->realloc_fn(block, size) : backend->malloc_fn(size);
  if (!result)
    report_out_of_memory(size);
  return result;
}

char *strdup_or_exit(const char *text) {
  size_t len = std::strlen(text) + 1;
  return static_cast<char *>(std::memcpy(malloc_or_exit(len), text, len));
}

// alloc_len must be at least copy_len. The rest stays zero from calloc: copying 3 bytes into 8
// leaves 5 zero bytes.
void *memdup_or_exit(const void *src, size_t copy_len, size_t alloc_len) {
  void *block = calloc_or_exit(1, alloc_len);
  if (copy_len)
    std::memcpy(block, src, copy_len);
  return block;
}

void exit_with_cleanup(int status) {
  if (cleanup_hook)
    cleanup_hook();
  std::exit(status);
}

int register_exit_handler(void (*handler)()) {
  if (!cleanup_hook)
    cleanup_hook = run_exit_handlers;
  if (newest_block->count == 32) {
    // Calls the backend directly so that failure comes back as -1 instead of ending the program.
    // The 33rd handler is the first to need this.
    auto *block = static_cast<exit_handler_block *>(backend->malloc_fn(sizeof(exit_handler_block)));
    if (!block)
      return -1;
    block->next = newest_block;
    block->count = 0;
    newest_block = block;
  }
  newest_block->functions[newest_block->count++] = handler;
  return 0;
}

// Runs the newest first: with 40 handlers, entries 7 to 0 of the second block, then 31 to 0 of the
// first.
void run_exit_handlers() {
  for (exit_handler_block *block = newest_block; block; block = block->next)
    for (int i = block->count - 1; i >= 0; i--)
      block->functions[i]();
}

const char *safe_strerror(int errnum) {
  // Shared by all calls, so a later unknown number overwrites the text. The 12 extra bytes hold
  // even the 11 characters of -2147483648.
  static char buffer[sizeof "undocumented error #" + 12];
  const char *text = std::strerror(errnum);
  if (text)
    return text;
  std::snprintf(buffer, sizeof buffer, "undocumented error #%d", errnum);
  return buffer;
}

namespace {

size_t length_of(const char *first, va_list args) {
  size_t total = 0;
  for (const char *text = first; text; text = va_arg(args, const char *))
    total += std::strlen(text);
  return total;
}

// Checks no bounds: dst needs the total from length_of plus one byte. A null pointer must end the
// list.
char *copy_into(char *dst, const char *first, va_list args) {
  char *end = dst;
  for (const char *text = first; text; text = va_arg(args, const char *)) {
    size_t len = std::strlen(text);
    std::memcpy(end, text, len);
    end += len;
  }
  *end = '\0';
  return dst;
}

}  // namespace

char *concat_scratch;

size_t concat_length(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t total = length_of(first, args);
  va_end(args);
  return total;
}

char *concat_copy(char *dst, const char *first, ...) {
  va_list args;
  va_start(args, first);
  copy_into(dst, first, args);
  va_end(args);
  return dst;
}

char *concat_copy_to_scratch(const char *first, ...) {
  va_list args;
  va_start(args, first);
  copy_into(concat_scratch, first, args);
  va_end(args);
  return concat_scratch;
}

char *concat(const char *first, ...) {
  va_list args;
  va_start(args, first);
  size_t total = length_of(first, args);
  va_end(args);
  char *result = static_cast<char *>(malloc_or_exit(total + 1));
  // Measuring used up the arguments, so the list is started again for copying.
  va_start(args, first);
  copy_into(result, first, args);
  va_end(args);
  return result;
}

char *concat_and_free(char *earlier, ...) {
  va_list args;
  va_start(args, earlier);
  size_t total = length_of(va_arg(args, const char *), args);
  va_end(args);
  char *result = static_cast<char *>(malloc_or_exit(total + 1));
  va_start(args, earlier);
  const char *first = va_arg(args, const char *);
  copy_into(result, first, args);
  va_end(args);
  // Freed only after copying, so earlier may itself be one of the pieces.
  std::free(earlier);
  return result;
}

void hex_table_init() {}
