// Helpers of the object-file library tests: scratch directories, files,
// test targets and cases that need a process of their own.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "xof/target_internal.h"
#include "xof/xof.h"
#include "xof/xof_internal.h"

// A scratch directory removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir() {
    char templ[] = "/tmp/xoftest.XXXXXX";
    const char *made = mkdtemp(templ);
    if (!made)
      ADD_FAILURE() << "mkdtemp failed";
    path_ = made ? made : "/tmp";
  }
  ~ScratchDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  const std::string &path() const { return path_; }

 private:
  std::string path_;
};

inline void write_file(const std::string &path, const std::string &bytes) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream out(path, std::ios::binary);
  out << bytes;
}

inline std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A target whose slots are the library's stubs, for tests to fill.
inline xof_target test_target(const char *name) {
  xof_target t =
      xof_stub_target(name, xof_flavour_unknown, xof_endian_little, 0x1ff, 0xffffffff, ' ', 16);
  t.new_section_hook = xof_true;
  return t;
}

// A bare record with a target, for section and symbol tests.
inline xof_file *bare_file(const xof_target *target, const char *name = "bare.o") {
  xof_file *file = _xof_new();
  file->target = target;
  file->filename = name;
  return file;
}

// Runs `body` in a freshly started copy of the test program, so that the
// library's process-wide state (ids, error, reporter, ring) starts anew.
template <typename F> void in_fresh_process(F body) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        body();
        fflush(stdout);
        _exit(::testing::Test::HasFailure() ? 1 : 0);
      },
      ::testing::ExitedWithCode(0), "");
}
#define IN_FRESH_PROCESS(...) in_fresh_process([&] { __VA_ARGS__; })
