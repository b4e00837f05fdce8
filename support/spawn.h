// Child-process pipelines and the process's CPU time.
#pragma once

#include <cstdint>
#include <sys/types.h>

enum : unsigned {
  SPAWN_FIRST = 1,        // first program of a pipeline
  SPAWN_LAST = 2,         // last program of a pipeline
  SPAWN_SEARCH_PATH = 4,  // look a bare name up in PATH
};

// Starts one program of a pipeline (first to last; a single program gets
// SPAWN_FIRST | SPAWN_LAST).  Each program but the last writes into a pipe
// that becomes the next one's standard input.  argv ends with a null
// pointer.  When exec fails, the child prints
// "<caller>: installation problem, cannot exec `<program>': <error>" and
// exits with status 255.  Returns the child's id, or -1 with *err_fmt set to
// "pipe" or "fork" and *err_arg to null (report them with errno).
// temp_base is not used.
pid_t spawn_program(const char *program, char *const argv[], const char *caller,
                    const char *temp_base, const char **err_fmt, const char **err_arg,
                    unsigned flags);

// waitpid on pid with no options: the pid, or -1.  flags is not used.
pid_t wait_program(pid_t pid, int *status, int flags);

// User plus system CPU time in microseconds; wraps after about 35 minutes.
int32_t cpu_time_used();
