// probe: the smallest thing the kit can do today.  Runs `printf hello` into
// `tr a-z A-Z` as a two-program pipeline and prints HELLO.
#include "support/alloc.h"
#include "support/spawn.h"

#include <cerrno>
#include <cstdio>
#include <sys/wait.h>

namespace {

// Reports a failed start at once, while errno still belongs to it, and passes the -1 on.
pid_t start(char *const argv[], unsigned flags) {
  const char *err_fmt = nullptr, *err_arg = nullptr;
  pid_t pid = spawn_program(argv[0], argv, "probe", nullptr, &err_fmt, &err_arg,
                            flags | SPAWN_SEARCH_PATH);
  if (pid < 0)
    std::fprintf(stderr, "probe: cannot run %s: %s: %s\n", argv[0], err_fmt, safe_strerror(errno));
  return pid;
}

// The pid > 0 test comes first, because waitpid would take -1 to mean any child. Death by a signal
// counts as failure.
bool finished_well(pid_t pid) {
  int status = 0;
  return pid > 0 && wait_program(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char **) {
  alloc_set_program_name("probe");
  if (argc > 1) {
    std::fputs("usage: probe\n", stderr);
    return 2;
  }
  // Arrays rather than literals, since argv wants pointers to non-const char.
  static char printf_name[] = "printf", hello[] = "hello";
  static char tr_name[] = "tr", from[] = "a-z", to[] = "A-Z";
  char *first[] = {printf_name, hello, nullptr};
  char *second[] = {tr_name, from, to, nullptr};
  std::fflush(stdout);
  pid_t a = start(first, SPAWN_FIRST);
  pid_t b = a > 0 ? start(second, SPAWN_LAST) : -1;
  // Both children are waited for even if the first failed; finished_well(b) stands before ok so
  // that it is not skipped.
  bool ok = finished_well(a);
  ok = finished_well(b) && ok;
  if (!ok) {
    std::fputs("probe: the pipeline failed\n", stderr);
    return 1;
  }
  // tr writes straight to descriptor 1 without a newline, so this one is added after it has
  // finished.
  std::putchar('\n');
  return 0;
}
