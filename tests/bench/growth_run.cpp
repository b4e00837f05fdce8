// Runs one command and writes its CPU time and peak resident set to a file:
//   growth_run RESULT PROGRAM ARG...
// The benchmark helper starts programs through this small process instead of
// from Python itself, because a child's peak resident set counts the memory
// of the process it was forked from (the high-water mark survives exec).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
  if (argc < 3) {
    std::fprintf(stderr, "usage: growth_run RESULT PROGRAM [ARG...]\n");
    return 2;
  }
  pid_t pid = fork();
  if (pid < 0) {
    std::fprintf(stderr, "growth_run: fork: %s\n", std::strerror(errno));
    return 2;
  }
  if (pid == 0) {
    execvp(argv[2], argv + 2);
    std::fprintf(stderr, "growth_run: %s: %s\n", argv[2], std::strerror(errno));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  while (wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::fprintf(stderr, "growth_run: wait: %s\n", std::strerror(errno));
      return 2;
    }
  }
  std::FILE *out = std::fopen(argv[1], "w");
  if (!out) {
    std::fprintf(stderr, "growth_run: %s: %s\n", argv[1], std::strerror(errno));
    return 2;
  }
  // Exit status (or 128 + signal), user and system seconds, peak KiB.
  int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  std::fprintf(out, "%d %ld.%06ld %ld.%06ld %ld\n", code, static_cast<long>(usage.ru_utime.tv_sec),
               static_cast<long>(usage.ru_utime.tv_usec), static_cast<long>(usage.ru_stime.tv_sec),
               static_cast<long>(usage.ru_stime.tv_usec), usage.ru_maxrss);
  bool ok = std::fclose(out) == 0;
  return ok ? 0 : 2;
}
