#include "support/stdout_check.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const char *program = "";
bool registered = false;

// Run by exit(), with the status it was given; the C library's own flush
// of the streams comes after it, too late to change the status.
void check_at_exit(int status, void *) {
  int error = stdout_first_error();
  errno = 0;
  if (std::fflush(stdout) != 0 && !error)
    error = errno ? errno : EIO;
  // A write that failed with nothing left to flush keeps only the error bit.
  if (!error && std::ferror(stdout))
    error = EIO;
  if (error)
    std::fprintf(stderr, "%s: error writing standard output: %s\n", program,
                 std::strerror(error));
  if (status != 0 || (!error && !run_failed_flag()))
    return;
  // exit() cannot be given another status from here: the streams it would
  // still flush are flushed, then the program ends with the failure.
  std::fflush(nullptr);
  std::_Exit(1);
}

}  // namespace

void check_stdout_at_exit(const char *name) {
  program = name ? name : "";
  if (!registered && on_exit(check_at_exit, nullptr) == 0)
    registered = true;
}
