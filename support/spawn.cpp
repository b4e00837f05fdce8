/*
 * Starts child programs linked by pipes and measures CPU time. Each spawn_program call takes its
 * input from the pipe the previous call left in pending_input and leaves the read end of a new one
 * there, so a pipeline must be started in order and one at a time.
 */
#include "support/spawn.h"
#include "support/alloc.h"
#include "support/spawn_internal.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Read end of the pipe the last started program writes to: the next
// program's standard input.  0 when no pipe is waiting.
int pending_input = 0;

pid_t real_fork() { return fork(); }
unsigned real_sleep(unsigned seconds) { return sleep(seconds); }
spawn_fork_fn fork_fn = real_fork;
spawn_sleep_fn sleep_fn = real_sleep;

// Writes directly to descriptor 2, as the child must not flush stdio buffers copied from the
// parent. Loops over short writes and gives up on an error.
void write_text(const char *text) {
  size_t len = std::strlen(text);
  while (len > 0) {
    ssize_t n = write(2, text, len);
    if (n <= 0)
      return;
    text += n;
    len -= static_cast<size_t>(n);
  }
}

}  // namespace

void spawn_set_seams(spawn_fork_fn f, spawn_sleep_fn s) {
  fork_fn = f ? f : real_fork;
  sleep_fn = s ? s : real_sleep;
}

pid_t spawn_program(const char *program, char *const argv[], const char *caller,
                    const char * /*temp_base*/, const char **err_fmt, const char **err_arg,
                    unsigned flags) {
  bool search = flags & SPAWN_SEARCH_PATH;
  if (flags & SPAWN_FIRST)
    pending_input = 0;
  int input = pending_input;
  int output;
  if (flags & SPAWN_LAST) {
    output = 1;
    pending_input = 0;
  } else {
    int fds[2];
    if (pipe(fds) < 0) {
      *err_fmt = "pipe";
      *err_arg = nullptr;
      return -1;
    }
    output = fds[1];
    pending_input = fds[0];
  }

  pid_t pid = -1;
  // Up to four attempts, with sleeps of 1, 2, 4 and 8 seconds after the failed ones, to ride out a
  // passing shortage of processes.
  for (unsigned delay = 1; delay <= 8 && pid < 0; delay *= 2) {
    pid = fork_fn();
    if (pid < 0)
      sleep_fn(delay);
  }
  if (pid < 0) {
    *err_fmt = "fork";
    *err_arg = nullptr;
    return -1;
  }

  if (pid == 0) {
    if (input != 0) {
      dup2(input, 0);
      close(input);
    }
    if (output != 1) {
      dup2(output, 1);
      close(output);
    }
    // This read end belongs to the next program; if kept open here, the writer would not notice
    // that its reader had gone.
    if (pending_input != 0)
      close(pending_input);
    if (search)
      execvp(program, argv);
    else
      execv(program, argv);
    // Reached only when exec failed; errno is saved before the writes can change it.
    int err = errno;
    write_text(caller);
    write_text(": installation problem, cannot exec `");
    write_text(program);
    write_text("': ");
    write_text(safe_strerror(err));
    write_text("\n");
    // Leaves without running the parent's exit handlers; the parent sees status 255.
    _exit(-1);
  }

  // The parent drops its copies. While it held a write end, the next program would wait forever
  // for end of input.
  if (input != 0)
    close(input);
  if (output != 1)
    close(output);
  return pid;
}

pid_t wait_program(pid_t pid, int *status, int /*flags*/) { return waitpid(pid, status, 0); }

// 2.5 s of user and 1.25 s of system time give 3750000. Above 2147483647 the result turns
// negative.
int32_t cpu_time_of(const struct rusage &usage) {
  // Unsigned 32-bit, so the count wraps (after about 35 minutes) instead of
  // overflowing.
  uint32_t total = static_cast<uint32_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000000u +
                   static_cast<uint32_t>(usage.ru_utime.tv_usec) +
                   static_cast<uint32_t>(usage.ru_stime.tv_usec);
  return static_cast<int32_t>(total);
}

// Covers this process only, not the children it started.
int32_t cpu_time_used() {
  struct rusage usage;
  getrusage(RUSAGE_SELF, &usage);
  return cpu_time_of(usage);
}
