// Temporaries a signal ends the program with: the noted ones go, the
// forgotten ones and the user's files stay, an ignored signal stays ignored.
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "support/tempfile.h"
#include "child_check.h"

namespace {

// lstat looks at the name itself, so a symbolic link counts as existing even if its target is
// gone.
bool exists(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0;
}

// O_EXCL makes this create a new file or do nothing; it does not open one already there.
void make(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
  if (fd >= 0) close(fd);
}

class SignalEnd : public ::testing::TestWithParam<int> {};

TEST_P(SignalEnd, RemovesNotedFilesAndTheirFolderOnly) {
  scratch_dir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string folder = dir.path() + "/members", member = folder + "/m.o",
                    temp = dir.path() + "/out.o.abcdef", kept = dir.path() + "/kept",
                    user = dir.path() + "/out.o";
  int sig = GetParam();
  // The folder is noted before the file inside it, but a directory can be removed only once empty,
  // so the member has to go first. Core dumps are turned off because several of these signals
  // would write one. Reaching _exit(0) means the signal did not end the process, and the test
  // fails.
  EXPECT_EXIT(
      {
        struct rlimit no_core {};
        setrlimit(RLIMIT_CORE, &no_core);
        make(user);
        mkdir(folder.c_str(), 0700);
        note_temporary(folder.c_str());
        make(member);
        note_temporary(member.c_str());
        make(temp);
        note_temporary(temp.c_str());
        note_temporary(temp.c_str());  // noted twice, one slot
        make(kept);
        note_temporary(kept.c_str());
        forget_temporary(kept.c_str());
        raise(sig);
        _exit(0);
      },
      ::testing::KilledBySignal(sig), "");
  EXPECT_FALSE(exists(temp));
  EXPECT_FALSE(exists(member));
  EXPECT_FALSE(exists(folder));
  EXPECT_TRUE(exists(kept));
  EXPECT_TRUE(exists(user));
}

// Every signal that ends a program by default and may be caught.
INSTANTIATE_TEST_SUITE_P(Signals, SignalEnd,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT, SIGXFSZ,
                                           SIGXCPU, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
                                           SIGPROF, SIGABRT, SIGSYS, SIGIO, SIGPWR, SIGTRAP,
                                           SIGSTKFLT, SIGRTMIN, SIGRTMAX));

TEST(SignalEnd, AnIgnoredSignalStaysIgnoredAndAProgramsOwnHandlerStays) {
  scratch_dir dir;
  const std::string temp = dir.path() + "/t";
  // Both signal settings are made before the first note_temporary, which must leave them as they
  // are. Each raise then returns, to an ignored signal or an empty handler, and the noted file is
  // still there.
  in_own_process([&] {
    signal(SIGHUP, SIG_IGN);
    signal(SIGTERM, +[](int) {});
    make(temp);
    note_temporary(temp.c_str());
    raise(SIGHUP);
    raise(SIGTERM);
    CHILD_CHECK(exists(temp));
    unlink(temp.c_str());
  });
}

}  // namespace
