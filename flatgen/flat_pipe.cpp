// Children of the flat tools: gzip and gunzip, started from an argument
// vector with posix_spawnp, which reports an exec failure to the caller.
#include "flatgen/flat_pipe.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char **environ;

int flat_child_start(char *const argv[], int out_fd, flat_child &child) {
  int fds[2];
  // Close-on-exec keeps the write end out of the child, which would otherwise hold its own input
  // open and never see its end. The dup2 copies below lose the flag.
  if (pipe2(fds, O_CLOEXEC) != 0) return errno;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out_fd, 1);
  // We ignore SIGPIPE ourselves; the child gets the default back.
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  pid_t pid;
  int err = posix_spawnp(&pid, argv[0], &actions, &attr, argv, environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // With our copy of the read end open, writing after the child's death would fill the pipe and
  // block instead of failing with EPIPE.
  close(fds[0]);
  if (err != 0) {
    close(fds[1]);
    return err;
  }
  child.pid = pid;
  child.in = fds[1];
  return 0;
}

// Closing comes before waiting, since the child reads until its input ends; the other order could
// wait forever. Both fields return to -1, so a repeated call touches no reused descriptor or pid
// and gives false.
bool flat_child_finish(flat_child &child) {
  bool ok = true;
  if (child.in >= 0 && close(child.in) != 0) ok = false;
  child.in = -1;
  if (child.pid < 0) return false;
  int status = 0;
  pid_t got;
  do {
    got = waitpid(child.pid, &status, 0);
  } while (got < 0 && errno == EINTR);
  child.pid = -1;
  return ok && got >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool flat_write_all(int fd, const void *data, size_t count) {
  const char *p = static_cast<const char *>(data);
  while (count > 0) {
    // A write may be partial: if 4 of 10 bytes go out, p moves by 4 and the loop retries the other
    // 6.
    ssize_t n = write(fd, p, count);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += n;
    count -= size_t(n);
  }
  return true;
}

long flat_read_full(int fd, void *data, size_t count) {
  char *p = static_cast<char *>(data);
  size_t done = 0;
  while (done < count) {
    ssize_t n = read(fd, p + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return long(done);
}

void flat_process_setup() {
  // Going upwards, the lower descriptors are normally open already, so open returns fd itself and
  // that one is kept.
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
      int null = open("/dev/null", O_RDWR);
      if (null >= 0 && null != fd) {
        dup2(null, fd);
        close(null);
      }
    }
  signal(SIGPIPE, SIG_IGN);
}
