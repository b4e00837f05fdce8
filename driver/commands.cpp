// Running the command lines the specs build, and the temporary files that
// live as long as the run or until an input fails.
#include "driver/driver_internal.h"
#include "support/alloc.h"
#include "support/spawn.h"
#include "support/stdout_check.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Plain nodes from malloc: the signal handler walks these lists, so they
// must stay readable at any moment.  They change only with the handled
// signals blocked.
struct temp_file_entry {
  // The entry owns this copy; clear_queue frees it together with the node.
  char *name;
  temp_file_entry *next;
  // The file the name held when it was registered, if any.
  bool existed;
  // Taken with stat at registration, so it describes a link's target. It means something only when
  // existed is true.
  struct stat before;
};

// Heads of singly linked lists, newest entry first. They are volatile because the signal handler
// can read them between any two steps of the main code.
temp_file_entry *volatile always_delete_queue = nullptr;
temp_file_entry *volatile failure_delete_queue = nullptr;
// Indexes over the same nodes, used only to drop duplicate names. They are created at the first
// registration, so they can be null, and the nodes belong to the queues.
ohash_table *always_names = nullptr;
ohash_table *failure_names = nullptr;

// One list serves three uses: the signals caught, the signals masked while the handler runs, and
// the signals blocked while a queue changes. A signal caught but not blocked could walk a
// half-changed queue.
const int handled_signals[] = {SIGINT, SIGHUP, SIGTERM, SIGPIPE};

// Must give the same value as the hash add_to_queue computes from the std::string, with seed 0 in
// both places, or duplicates would go unnoticed.
uint32_t name_hash(const void *element) {
  auto *e = static_cast<const temp_file_entry *>(element);
  return iterative_hash_bytes(e->name, std::strlen(e->name), 0);
}

int name_eq(const void *element, const void *key) {
  return std::strcmp(static_cast<const temp_file_entry *>(element)->name,
                     static_cast<const temp_file_entry *>(key)->name) == 0;
}

// Blocks the handled signals for the length of a scope. The destructor restores the earlier mask
// rather than unblocking, so signals that were already blocked stay blocked.
struct signals_blocked {
  sigset_t old;
  signals_blocked() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : handled_signals)
      sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old);
  }
  ~signals_blocked() { sigprocmask(SIG_SETMASK, &old, nullptr); }
};

// Registering a name again does nothing, so the state saved at the first registration is the one
// later compared with the file.
void add_to_queue(temp_file_entry *volatile *queue, ohash_table **index, const std::string &name) {
  if (!*index)
    *index = ohash_create(16, name_hash, name_eq, nullptr);
  temp_file_entry key{};
  // The key only borrows the characters for the lookup. The node that is kept gets its own copy
  // below.
  key.name = const_cast<char *>(name.c_str());
  uint32_t hash = iterative_hash_bytes(name.data(), name.size(), 0);
  if (ohash_find_with_hash(*index, &key, hash))
    return;
  // Allocation and stat come before the signals are blocked, which keeps the blocked stretch down
  // to the pointer updates.
  auto *e = static_cast<temp_file_entry *>(malloc_or_exit(sizeof(temp_file_entry)));
  e->name = strdup_or_exit(name.c_str());
  e->existed = stat(e->name, &e->before) == 0;
  signals_blocked blocked;
  e->next = *queue;
  void **slot = ohash_find_slot_with_hash(*index, &key, hash, 1);
  *slot = e;
  *queue = e;
}

// Forgets the entries without touching the files. The list is detached with signals blocked and
// freed afterwards, so a signal during the freeing finds an empty queue instead of freed nodes.
void clear_queue(temp_file_entry *volatile *queue, ohash_table *index) {
  temp_file_entry *list;
  {
    signals_blocked blocked;
    list = *queue;
    *queue = nullptr;
    // The slots point at the nodes, so the index must be emptied before they are freed.
    if (index)
      ohash_empty(index);
  }
  while (list) {
    temp_file_entry *next = list->next;
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

// True only for a file that was there at registration and still has the same device, inode, size
// and times. A name that did not exist then is never unchanged, so a newly created output can be
// removed. A 120-byte file rewritten with 120 other bytes is told apart by its times.
bool unchanged(const temp_file_entry *e, const struct stat &now) {
  const struct stat &was = e->before;
  return e->existed && now.st_dev == was.st_dev && now.st_ino == was.st_ino &&
         now.st_size == was.st_size && now.st_ctim.tv_sec == was.st_ctim.tv_sec &&
         now.st_ctim.tv_nsec == was.st_ctim.tv_nsec && now.st_mtim.tv_sec == was.st_mtim.tv_sec &&
         now.st_mtim.tv_nsec == was.st_mtim.tv_nsec;
}

// Async-signal-safe: lstat and unlink only; a report only when asked for.
// A link named as output is the user's and stays, and so does its file.  A
// failure file the failed command never wrote is the user's file as it was
// (one the command read, or could not write): it stays too.
void remove_if_regular_file(const temp_file_entry *e, bool written_only, bool report) {
  struct stat st;
  // lstat looks at the name itself, so links, directories and devices such as /dev/null fail
  // S_ISREG and stay.
  if (lstat(e->name, &st) == 0 && S_ISREG(st.st_mode) && !(written_only && unchanged(e, st)) &&
      unlink(e->name) < 0 && report)
    report_file_error(e->name);
}

// Only reads the list, which lets the handler use it too. Emptying the queue is left to
// clear_queue.
void remove_queue(temp_file_entry *queue, bool written_only, bool report) {
  for (temp_file_entry *e = queue; e; e = e->next)
    remove_if_regular_file(e, written_only, report);
}

// The default action is put back first, then the signal is sent again, so the process dies from
// the signal and its parent can see that. Reports are off because stdio must not be used here.
void delete_temps_on_signal(int sig) {
  signal(sig, SIG_DFL);
  remove_queue(failure_delete_queue, true, false);
  remove_queue(always_delete_queue, false, false);
  kill(getpid(), sig);
}

// RUSAGE_CHILDREN is a running total over all children waited for, so the last reading is kept and
// subtracted to get the time of one program.
struct rusage previous_children;

// Puts arg in place of the first %s, if there is one, then adds the text of errno. The format
// `cannot run %s' with `vork' would give `cannot run vork: ' and the system's reason.
[[noreturn]] void fatal_start_failure(const char *fmt, const char *arg) {
  std::string message = fmt;
  if (arg) {
    size_t at = message.find("%s");
    if (at != std::string::npos)
      message.replace(at, 2, arg);
  }
  fatal_for_file(message.c_str());
}

// One word of a -### line: quoted, with ", \ and $ escaped.
void print_quoted(const char *word) {
  std::fputs(" \"", stderr);
  for (const char *c = word; *c; c++) {
    if (*c == '"' || *c == '\\' || *c == '$')
      std::fputc('\\', stderr);
    std::fputc(*c, stderr);
  }
  std::fputc('"', stderr);
}

}  // namespace

// A name may go on both lists: one is emptied at the end of the run, the other when an input
// fails.
void register_temp_file(const std::string &name, bool always, bool on_failure) {
  if (always)
    add_to_queue(&always_delete_queue, &always_names, name);
  if (on_failure)
    add_to_queue(&failure_delete_queue, &failure_names, name);
}

// g is tested because this can run before driver_init. Clearing the queue makes a second call
// harmless.
void remove_temp_files() {
  remove_queue(always_delete_queue, false, g && g->verbose);
  clear_queue(&always_delete_queue, always_names);
}

// Leaves the queue as it is; forget_failure_files must follow before the next input registers its
// own files.
void remove_failure_files() { remove_queue(failure_delete_queue, true, g && g->verbose); }

void forget_failure_files() { clear_queue(&failure_delete_queue, failure_names); }

void reset_temp_lists() {
  clear_queue(&always_delete_queue, always_names);
  clear_queue(&failure_delete_queue, failure_names);
}

void install_signal_handlers() {
  for (int s : handled_signals) {
    struct sigaction ignore {}, old{};
    // Ignoring the signal first is a way to read the old disposition. If the parent had it
    // ignored, as nohup does with SIGHUP, it stays ignored; otherwise the handler replaces it.
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(s, &ignore, &old);
    if (old.sa_handler != SIG_IGN) {
      struct sigaction act {};
      act.sa_handler = delete_temps_on_signal;
      sigemptyset(&act.sa_mask);
      for (int other : handled_signals)
        sigaddset(&act.sa_mask, other);
      sigaction(s, &act, nullptr);
    }
  }
  // An inherited SIG_IGN would let the kernel reap the children, and waiting for them would then
  // fail.
  signal(SIGCHLD, SIG_DFL);
}

// Runs the words in g->argbuf as one pipeline. Returns 0 on success or when nothing had to run,
// and -1 when a stage failed; failures to start or wait end the run.
int run_commands() {
  if (g->processing_spec_function)
    driver_fatal("spec failure: a command was reached while expanding spec function arguments");
  // Returns before execution_count is raised, so a dry run never counts as having linked.
  if (g->dry_run)
    return 0;

  struct stage {
    std::string prog;
    std::vector<std::string> words;
    bool found = false;
  };
  // Starts with one empty stage, and each word that is exactly "|" opens another. `a x | b' gives
  // {a, x} and {b}; a leading, trailing or doubled bar leaves a stage without words, which is
  // fatal below.
  std::vector<stage> stages(1);
  for (const std::string &w : g->argbuf) {
    if (w == "|") {
      stages.emplace_back();
      continue;
    }
    stages.back().words.push_back(w);
  }
  for (stage &s : stages) {
    if (s.words.empty())
      driver_fatal("spec failure: an empty command in a pipeline");
    s.prog = s.words[0];
    std::string path;
    // prog keeps the bare name for messages while words[0] becomes the full path. A program not
    // found here is left to the system's search by SPAWN_SEARCH_PATH.
    if (find_in_search_path(g->exec_prefixes, s.prog, X_OK, false, &path)) {
      s.words[0] = path;
      s.found = true;
    }
  }

  if (g->verbose) {
    if (g->print_help_list)
      std::fputc('\n', stderr);
    for (size_t i = 0; i < stages.size(); i++) {
      for (const std::string &w : stages[i].words) {
        if (g->show_only)
          print_quoted(w.c_str());
        else
          std::fprintf(stderr, " %s", w.c_str());
      }
      if (i + 1 < stages.size())
        std::fputs(" |", stderr);
      std::fputc('\n', stderr);
    }
    std::fflush(stderr);
    if (g->show_only) {
      // Printed commands count as executed, so the caller takes a shown link for a finished one.
      g->execution_count++;
      return 0;
    }
  }

  std::vector<pid_t> pids;
  for (size_t i = 0; i < stages.size(); i++) {
    // The pointers lead into the strings in stages, which must stay unmodified until the program
    // is started.
    std::vector<char *> argv;
    for (std::string &w : stages[i].words)
      argv.push_back(w.data());
    argv.push_back(nullptr);
    // A lone command is both first and last.
    unsigned flags = (i == 0 ? SPAWN_FIRST : 0) | (i + 1 == stages.size() ? SPAWN_LAST : 0) |
                     (stages[i].found ? 0 : SPAWN_SEARCH_PATH);
    const char *err_fmt = nullptr, *err_arg = nullptr;
    // Text still buffered here would otherwise appear after the child's own output.
    flush_stdout();
    std::fflush(stderr);
    pid_t pid = spawn_program(argv[0], argv.data(), g->programname, nullptr, &err_fmt, &err_arg,
                              flags);
    if (pid < 0)
      fatal_start_failure(err_fmt, err_arg);
    pids.push_back(pid);
  }
  g->execution_count++;

  int result = 0;
  for (size_t i = 0; i < stages.size(); i++) {
    int status = 0;
    pid_t r;
    do
      r = wait_program(pids[i], &status, 0);
    while (r < 0 && errno == EINTR);
    if (r < 0)
      driver_fatal("wait for %s failed: %s", stages[i].prog.c_str(), std::strerror(errno));
    if (g->report_times) {
      struct rusage now;
      getrusage(RUSAGE_CHILDREN, &now);
      // The microsecond difference may be negative and still adds up: from 1.9 s to 2.1 s is 1 -
      // 0.8 = 0.2.
      double ut = static_cast<double>(now.ru_utime.tv_sec - previous_children.ru_utime.tv_sec) +
                  static_cast<double>(now.ru_utime.tv_usec - previous_children.ru_utime.tv_usec) /
                      1.0e6;
      double st = static_cast<double>(now.ru_stime.tv_sec - previous_children.ru_stime.tv_sec) +
                  static_cast<double>(now.ru_stime.tv_usec - previous_children.ru_stime.tv_usec) /
                      1.0e6;
      previous_children = now;
      if (ut + st != 0)
        driver_notice("# %s %.2f %.2f\n", stages[i].prog.c_str(), ut, st);
    }
    if (WIFSIGNALED(status)) {
      int sig = WTERMSIG(status);
      // A broken pipe is taken as the result of another failure only when the run's counters
      // already show one. These counters last for the whole run, not for one pipeline.
      if (sig == SIGPIPE && (g->signal_count || g->greatest_status >= 1)) {
        g->signal_count++;
        result = -1;
      } else {
        driver_fatal("Internal error: %s (program %s)\nPlease submit a full bug report.\n"
                     "See %s for instructions.",
                     strsignal(sig), stages[i].prog.c_str(), bug_report_address());
      }
    } else if (WIFEXITED(status) && WEXITSTATUS(status) != 0) {
      // Keeps the highest status seen: exits of 1, 4 and 2 leave 4. The loop goes on so that the
      // remaining stages are waited for too.
      if (WEXITSTATUS(status) > g->greatest_status)
        g->greatest_status = WEXITSTATUS(status);
      result = -1;
    }
  }
  return result;
}
