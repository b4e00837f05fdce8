/*
 * Tests starting programs singly and in pipelines, the reporting of failures, and the CPU clock. A
 * pipeline is built by one spawn_program call per program, in order: each call but the last leaves
 * the read end of a new pipe pending, and the next call takes it as input. The caller then waits
 * for each process. Since the tests redirect standard streams, lower limits or replace fork, they
 * do so in a process of their own.
 */
#include "support/spawn.h"
#include "support/spawn_internal.h"
#include "child_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Lists the descriptors open in this process. The one used to read the directory is left out, as
// it is closed before the caller sees the set.
std::set<int> open_descriptors() {
  std::set<int> fds;
  DIR *d = opendir("/proc/self/fd");
  int own = dirfd(d);
  while (dirent *e = readdir(d))
    if (e->d_name[0] != '.' && std::atoi(e->d_name) != own)
      fds.insert(std::atoi(e->d_name));
  closedir(d);
  return fds;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Standard output goes to `path` from here on.
void stdout_to(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The spare descriptor is closed after the copy so that it neither shows up in later descriptor
  // sets nor reaches the programs started.
  dup2(fd, 1);
  close(fd);
}

// Gives -1 both when waiting fails and when the program did not exit normally, for instance when a
// signal killed it.
int exit_status_of(pid_t pid) {
  int status = -1;
  if (wait_program(pid, &status, 0) != pid || !WIFEXITED(status))
    return -1;
  return WEXITSTATUS(status);
}

TEST(SpawnDeathTest, TwoProgramPipelineLeavesTheParentNoPipe) {
  scratch_dir dir;
  in_own_process([&] {
    stdout_to(dir.path() + "/out");
    // Taken after the redirection, so any later difference comes from spawn_program alone.
    std::set<int> before = open_descriptors();
    const char *err_fmt = "unset", *err_arg = "unset";
    char *first[] = {const_cast<char *>("printf"), const_cast<char *>("hello"), nullptr};
    char *second[] = {const_cast<char *>("tr"), const_cast<char *>("a-z"), const_cast<char *>("A-Z"),
                      nullptr};
    pid_t a = spawn_program("printf", first, "probe", nullptr, &err_fmt, &err_arg,
                            SPAWN_FIRST | SPAWN_SEARCH_PATH);
    CHILD_CHECK(a > 0);
    CHILD_CHECK(open_descriptors().size() == before.size() + 1);  // the pending read end
    pid_t b = spawn_program("tr", second, "probe", nullptr, &err_fmt, &err_arg,
                            SPAWN_LAST | SPAWN_SEARCH_PATH);
    CHILD_CHECK(b > 0);
    // A write end left open in the parent would keep tr from seeing the end of its input, and the
    // wait below would hang.
    CHILD_CHECK(open_descriptors() == before);
    CHILD_CHECK(exit_status_of(a) == 0);
    CHILD_CHECK(exit_status_of(b) == 0);
    CHILD_CHECK(read_file(dir.path() + "/out") == "HELLO");
  });
}

TEST(SpawnDeathTest, ThreeProgramPipeline) {
  scratch_dir dir;
  in_own_process([&] {
    stdout_to(dir.path() + "/out");
    std::set<int> before = open_descriptors();
    const char *err_fmt, *err_arg;
    // The doubled backslashes hand printf the escapes to expand itself. uniq drops only adjacent
    // repeats, so "a\nb\n" comes out only if sort ran between the two.
    char *p1[] = {const_cast<char *>("printf"), const_cast<char *>("b\\na\\nb\\n"), nullptr};
    char *p2[] = {const_cast<char *>("sort"), nullptr};
    char *p3[] = {const_cast<char *>("uniq"), nullptr};
    pid_t a = spawn_program("printf", p1, "probe", nullptr, &err_fmt, &err_arg, 1 | 4);
    // With neither the first (1) nor the last (2) flag, this program reads the pending pipe and
    // writes to a new one.
    pid_t b = spawn_program("sort", p2, "probe", nullptr, &err_fmt, &err_arg, 4);
    pid_t c = spawn_program("uniq", p3, "probe", nullptr, &err_fmt, &err_arg, 2 | 4);
    CHILD_CHECK(open_descriptors() == before);
    CHILD_CHECK(exit_status_of(a) == 0 && exit_status_of(b) == 0 && exit_status_of(c) == 0);
    CHILD_CHECK(read_file(dir.path() + "/out") == "a\nb\n");
  });
}

TEST(SpawnDeathTest, SingleProgramUsesTheCallersStreams) {
  scratch_dir dir;
  in_own_process([&] {
    stdout_to(dir.path() + "/out");
    int fd = open((dir.path() + "/in").c_str(), O_RDWR | O_CREAT, 0600);
    CHILD_CHECK(write(fd, "caller's input\n", 15) == 15);
    // The child shares the file offset, so without going back to the start cat would begin at the
    // end and copy nothing.
    lseek(fd, 0, SEEK_SET);
    dup2(fd, 0);
    close(fd);
    std::set<int> before = open_descriptors();
    const char *err_fmt, *err_arg;
    char *argv[] = {const_cast<char *>("/bin/cat"), nullptr};
    pid_t pid = spawn_program("/bin/cat", argv, "probe", nullptr, &err_fmt, &err_arg, 1 | 2);
    CHILD_CHECK(open_descriptors() == before);  // no pipe was made
    CHILD_CHECK(exit_status_of(pid) == 0);
    CHILD_CHECK(read_file(dir.path() + "/out") == "caller's input\n");
  });
}

// Runs `program` as a whole pipeline from an empty directory and gives its
// exit status through the test process's exit status.
void run_alone(const char *program, unsigned flags, const std::string &where) {
  if (chdir(where.c_str()) != 0)
    _exit(98);
  const char *err_fmt, *err_arg;
  char *argv[] = {const_cast<char *>(program), nullptr};
  pid_t pid = spawn_program(program, argv, "probe", nullptr, &err_fmt, &err_arg, flags);
  _exit(exit_status_of(pid));
}

TEST(SpawnDeathTest, ExecFailureIsReportedByTheChild) {
  scratch_dir dir;
  struct row {
    const char *program;
    unsigned flags;
  };
  // Without flag 4 a bare name is a path relative to the directory.
  const row rows[] = {{"nosuch", 1 | 2 | 4}, {"nosuch", 1 | 2}, {"true", 1 | 2}};
  for (const row &r : rows) {
    EXPECT_EXIT(run_alone(r.program, r.flags, dir.path()), ::testing::ExitedWithCode(255),
                ::testing::Eq(std::string("probe: installation problem, cannot exec `") + r.program +
                              "': No such file or directory\n"))
        << r.program << " flags " << r.flags;
  }
  EXPECT_EXIT(run_alone("true", 1 | 2 | 4, dir.path()), ::testing::ExitedWithCode(0),
              ::testing::Eq(std::string()));
}

// Global because the lambdas below capture nothing and have no other place to record to.
std::vector<unsigned> sleeps;

TEST(SpawnDeathTest, ForkFailureBacksOffThenGivesUp) {
  in_own_process([] {
    // The first function stands in for fork and fails each time with EAGAIN; the second stands in
    // for sleep and only notes the seconds, so the 15 seconds of waiting take no real time.
    spawn_set_seams(
        [] {
          errno = EAGAIN;
          return pid_t{-1};
        },
        [](unsigned s) {
          sleeps.push_back(s);
          return 0u;
        });
    const char *err_fmt = nullptr, *err_arg = "unset";
    char *argv[] = {const_cast<char *>("true"), nullptr};
    CHILD_CHECK(spawn_program("true", argv, "probe", nullptr, &err_fmt, &err_arg, 1 | 2 | 4) == -1);
    CHILD_CHECK_STREQ(err_fmt, "fork");
    CHILD_CHECK(err_arg == nullptr);
    CHILD_CHECK((sleeps == std::vector<unsigned>{1, 2, 4, 8}));
  });
}

TEST(SpawnDeathTest, PipeFailureIsReported) {
  in_own_process([] {
    struct rlimit few = {0, 0};
    CHILD_CHECK(getrlimit(RLIMIT_NOFILE, &few) == 0);
    // New descriptors must be below the limit, so with 0, 1 and 2 in use none is left for a pipe.
    few.rlim_cur = 3;
    CHILD_CHECK(setrlimit(RLIMIT_NOFILE, &few) == 0);
    const char *err_fmt = nullptr, *err_arg = "unset";
    char *argv[] = {const_cast<char *>("true"), nullptr};
    // The last flag is left out on purpose: a program that is both first and last needs no pipe
    // and would not reach this failure.
    CHILD_CHECK(spawn_program("true", argv, "probe", nullptr, &err_fmt, &err_arg, 1 | 4) == -1);
    CHILD_CHECK_STREQ(err_fmt, "pipe");
    CHILD_CHECK(err_arg == nullptr && errno == EMFILE);
  });
}

TEST(CpuTime, CountsThisProcess) {
  int32_t start = cpu_time_used();
  int32_t end = start;
  // The loop has to stay busy, since the clock counts processor time and would stand still during
  // a sleep.
  while (end == start)  // spins until the clock moves
    end = cpu_time_used();
  EXPECT_GE(start, 0);
  EXPECT_GT(end, start);
}

TEST(CpuTime, WrapsInsteadOfOverflowing) {
  struct row {
    long user_s, user_us, sys_s, sys_us;
    int32_t expected;
  };
  // User and system time are added in microseconds and cut to 32 bits: 1.5 s + 2.25 s gives
  // 3750000, and 4294 s + 967296 us is exactly 2^32, which becomes 0.
  const row rows[] = {
      {1, 500000, 2, 250000, 3750000},
      {2147, 483647, 0, 0, INT32_MAX},
      {2147, 483647, 0, 1, INT32_MIN},  // past 2^31 microseconds: wraps
      {4000, 0, 294, 967296, 0},        // 2^32 microseconds
  };
  for (const row &r : rows) {
    struct rusage u = {};
    u.ru_utime.tv_sec = r.user_s;
    u.ru_utime.tv_usec = r.user_us;
    u.ru_stime.tv_sec = r.sys_s;
    u.ru_stime.tv_usec = r.sys_us;
    EXPECT_EQ(cpu_time_of(u), r.expected) << r.user_s << " s";
  }
}

}  // namespace
