// Helpers of the ELF reader tests: fixtures written by elf_fixtures.py, open
// files that close themselves, and printing into memory.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "xof/elf.h"
#include "xof/xof.h"

namespace elftest {

// The fixtures of one test binary live in one scratch directory.
inline const std::string &fixture_dir()
{
  // Kept for the whole run: the exit handler below still needs it.
  static const std::string *dir = [] {
    char templ[] = "/tmp/elftest.XXXXXX";
    const char *made = mkdtemp(templ);
    auto *d = new std::string(made ? made : "/tmp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fixture_dir(), ec);
    });
    return d;
  }();
  return *dir;
}

// Path of fixture `name`; the generator writes them all on first use (one
// interpreter start for the whole binary).
inline const std::string &fixture(const std::string &name)
{
  static std::map<std::string, std::string> paths;
  static const bool written = [] {
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/elf_fixtures.py";
    const std::string &dir = fixture_dir();
    pid_t pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", script.c_str(), "--all", dir.c_str(),
             static_cast<char *>(nullptr));
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }();
  EXPECT_TRUE(written) << "the fixture generator failed";
  auto it = paths.find(name);
  if (it == paths.end())
    it = paths.emplace(name, fixture_dir() + "/" + name + ".o").first;
  return it->second;  // stays alive: the library keeps the name pointer
}

inline std::string file_bytes(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

struct closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using file_ptr = std::unique_ptr<xof_file, closer>;

// Opens a fixture with a target (NULL: the default) without recognising it.
inline file_ptr open_fixture(const std::string &name, const char *target = nullptr)
{
  return file_ptr(xof_openr(fixture(name).c_str(), target));
}

// Opens a fixture and recognises it as an object; NULL when refused.
inline file_ptr object(const std::string &name, const char *target = nullptr)
{
  file_ptr f = open_fixture(name, target);
  if (!f || !xof_check_format(f.get(), xof_format_object))
    return nullptr;
  return f;
}

// Text printed into a memory stream by `fn(stream)`.
template <typename F> std::string printed(F fn)
{
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  fn(f);
  std::fclose(f);
  std::string s(buf, len);
  std::free(buf);
  return s;
}

// The symbols of a recognised file; the array lives as long as the vector.
inline std::vector<xof_symbol *> symbols(xof_file *f)
{
  long bound = f->target->get_symtab_upper_bound(f);
  std::vector<xof_symbol *> v(static_cast<size_t>(bound > 0 ? bound : 0) / sizeof(xof_symbol *) + 1);
  long n = f->target->read_symtab(f, v.data());
  v.resize(n >= 0 ? static_cast<size_t>(n) + 1 : 0);
  return v;
}

inline std::vector<xof_section *> sections(xof_file *f)
{
  std::vector<xof_section *> v;
  for (xof_section *s = f->sections; s; s = s->next)
    v.push_back(s);
  return v;
}

}  // namespace elftest
