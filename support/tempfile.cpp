/*
 * Picks a temporary directory, creates uniquely named files in it, and removes the noted ones when
 * a signal ends the program. Creating a temporary file resolves the directory, builds a template
 * ending in six X's and a suffix, fills the X's until an exclusive open succeeds, then records the
 * name in a fixed table. The first recorded name installs the signal handlers, which read that
 * table. Names stay there until forgotten, so a caller that renames or removes a file must drop
 * its name.
 */
#include "support/tempfile.h"
#include "support/alloc.h"
#include "support/tempfile_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <signal.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

char *temp_dir_cache;
uint64_t unique_state;

// open() is variadic, so it cannot be stored in a unique_open_fn itself; this wrapper has the
// exact type.
int open_file(const char *path, int flags, mode_t mode) { return ::open(path, flags, mode); }
unique_open_fn unique_open = open_file;

constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
constexpr unsigned attempts = 62 * 62 * 62;

// An unset variable gives null and an empty one fails access(), so both are passed over.
bool usable_dir(const char *dir) { return dir && access(dir, R_OK | W_OK | X_OK) == 0; }

}  // namespace

namespace {

// Fixed room, so that the handler only reads what it finds: a slot is
// cleared before its name is freed.
constexpr int temporary_slots = 64;
char *volatile temporaries[temporary_slots];
bool handlers_set;

void remove_temporaries_on_signal(int sig) {
  int saved = errno;
  for (char *volatile &slot : temporaries)
    if (char *name = slot) unlink(name);
  // Folders once their files are gone, the newest first.
  for (int i = temporary_slots - 1; i >= 0; i--)
    if (char *name = temporaries[i]) rmdir(name);
  errno = saved;
  // The signal stays blocked while its own handler runs, so the raise() below takes effect on
  // return; with the default action restored first, it then ends the program instead of entering
  // here again.
  signal(sig, SIG_DFL);
  raise(sig);
}

// Every signal whose default ends the program and that may be caught.
constexpr int ending_signals[] = {
    SIGHUP,  SIGINT,  SIGQUIT,   SIGILL,  SIGTRAP, SIGABRT, SIGBUS,  SIGFPE,
    SIGUSR1, SIGSEGV, SIGUSR2,   SIGPIPE, SIGALRM, SIGTERM, SIGXCPU, SIGXFSZ,
    SIGVTALRM, SIGPROF, SIGSYS,
#ifdef SIGSTKFLT
    SIGSTKFLT,
#endif
#ifdef SIGIO
    SIGIO,
#endif
#ifdef SIGPWR
    SIGPWR,
#endif
};

void set_handler(int sig) {
  struct sigaction old {};
  if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler != SIG_DFL ||
      (old.sa_flags & SA_SIGINFO))
    return;
  struct sigaction act {};
  act.sa_handler = remove_temporaries_on_signal;
  sigemptyset(&act.sa_mask);
  sigaction(sig, &act, nullptr);
}

void set_handlers() {
  handlers_set = true;
  for (int sig : ending_signals) set_handler(sig);
#ifdef SIGRTMIN
  // SIGRTMIN may be known only at run time, so these signals cannot join the constexpr list.
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; sig++) set_handler(sig);
#endif
}

}  // namespace

void end_by_signal(int sig) {
  remove_temporaries_on_signal(sig);
  // Blocked while its handler runs: let it in, it cannot be caught now.
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  // Reached only if the signal's default action did not end the program.
  _exit(128 + sig);
}

void note_temporary(const char *name) {
  if (!handlers_set) set_handlers();
  for (char *volatile &slot : temporaries)
    if (char *held = slot; held && std::strcmp(held, name) == 0) return;
  for (char *volatile &slot : temporaries)
    if (!slot) {
      slot = strdup_or_exit(name);
      return;
    }
}

void forget_temporary(const char *name) {
  for (char *volatile &slot : temporaries)
    if (char *held = slot; held && std::strcmp(held, name) == 0) {
      slot = nullptr;
      std::free(held);
      return;
    }
}

void tempfile_set_open(unique_open_fn fn) { unique_open = fn ? fn : open_file; }

// The result is cached for the life of the process: callers must not free it, and later changes to
// the environment have no effect.
const char *temp_dir_name() {
  if (temp_dir_cache)
    return temp_dir_cache;
  const char *candidates[] = {getenv("TMPDIR"), getenv("TMP"), getenv("TEMP"),
                              "/tmp", "/var/tmp", "/usr/tmp"};
  const char *dir = ".";
  for (const char *c : candidates)
    if (usable_dir(c)) {
      dir = c;
      break;
    }
  size_t len = std::strlen(dir);
  auto *text = static_cast<char *>(malloc_or_exit(len + 2));
  std::memcpy(text, dir, len);
  text[len] = '/';
  text[len + 1] = '\0';
  temp_dir_cache = text;
  return text;
}

int make_unique_file(char *tmpl, int suffix_len) {
  size_t n = std::strlen(tmpl);
  if (suffix_len < 0 || n < static_cast<size_t>(suffix_len) + 6)
    return -1;
  // For "ccXXXXXX.c" with suffix_len 2, n is 10 and x points at index 2; the length check above
  // keeps x from falling before tmpl.
  char *x = tmpl + n - suffix_len - 6;
  if (std::memcmp(x, "XXXXXX", 6) != 0)
    return -1;

  struct timeval tv;
  gettimeofday(&tv, nullptr);
  unique_state += (static_cast<uint64_t>(static_cast<int64_t>(tv.tv_usec)) << 16) ^
                  static_cast<uint64_t>(static_cast<int64_t>(tv.tv_sec)) ^
                  static_cast<uint64_t>(static_cast<int64_t>(getpid()));

  for (unsigned attempt = 0; attempt < attempts; attempt++) {
    uint64_t v = unique_state;
    for (int i = 0; i < 6; i++) {
      // Base 62, lowest digit first: a state of 63 gives "bbaaaa".
      x[i] = letters[v % 62];
      v /= 62;
    }
    // O_EXCL makes the open fail when the name exists, even as a symbolic link, so an existing
    // file is never reused.
    int fd = unique_open(tmpl, O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0)
      return fd;
    unique_state += 7777;
  }
  tmpl[0] = '\0';
  return -1;
}

char *make_temp_file(const char *suffix) {
  if (!suffix)
    suffix = "";
  const char *dir = temp_dir_name();
  char *name = concat(dir, "ccXXXXXX", suffix, nullptr);
  int fd = make_unique_file(name, static_cast<int>(std::strlen(suffix)));
  if (fd < 0 || close(fd) != 0) {
    // Saved at once, since the calls below may change errno before the message is printed.
    int err = errno;
    std::free(name);
    const char *prog = alloc_program_name();
    std::fprintf(stderr, "%s%scannot create a temporary file in %s: %s\n", prog,
                 *prog ? ": " : "", dir, safe_strerror(err));
    exit_with_cleanup(1);
  }
  // Noted only once the file has been created here, so the handler cannot remove a file that
  // already had a name tried earlier.
  note_temporary(name);
  return name;
}
