// Checks for code that runs in a process of its own (inside EXPECT_EXIT),
// where process-wide first-call state starts fresh: a failed check prints
// what broke and exits with status 99, which the test reports.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <unistd.h>

#define CHILD_CHECK(cond)                                                            \
  do {                                                                               \
    if (!(cond)) {                                                                   \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::fflush(stderr);                                                           \
      _exit(99);                                                                     \
    }                                                                                \
  } while (0)

#define CHILD_CHECK_STREQ(actual, expected)                                              \
  do {                                                                                   \
    const char *a_ = (actual), *e_ = (expected);                                         \
    if (!a_ || std::strcmp(a_, e_) != 0) {                                               \
      std::fprintf(stderr, "%s:%d: %s is \"%s\", expected \"%s\"\n", __FILE__, __LINE__, \
                   #actual, a_ ? a_ : "(null)", e_);                                     \
      std::fflush(stderr);                                                               \
      _exit(99);                                                                         \
    }                                                                                    \
  } while (0)

// Runs body in a forked child and expects it to reach the end (status 0)
// with nothing on standard error.
template <typename F>
void in_own_process(F body) {
  EXPECT_EXIT(
      {
        body();
        std::fflush(nullptr);
        _exit(0);
      },
      ::testing::ExitedWithCode(0), ::testing::Eq(std::string()));
}

// A fresh directory of the test's own, removed with everything in it.
class scratch_dir {
 public:
  scratch_dir() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kitsupportXXXXXX").string();
    if (mkdtemp(tmpl.data()))
      path_ = tmpl;
  }
  ~scratch_dir() {
    std::error_code ignored;
    if (!path_.empty())
      std::filesystem::remove_all(path_, ignored);
  }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};
