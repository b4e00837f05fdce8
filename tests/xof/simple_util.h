// Helpers of the simple-format tests: a scratch working directory, writing
// sections through the library and reading files back.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/xof/xof_test_util.h"
#include "xof/simple_formats.h"

// Runs each test in a scratch directory, so files are named as users name
// them ("t.srec") and messages show those names.
class InScratch : public ::testing::Test {
 protected:
  void SetUp() override {
    char here[4096];
    ASSERT_NE(getcwd(here, sizeof here), nullptr);
    home_ = here;
    ASSERT_EQ(chdir(dir_.path().c_str()), 0);
    srec_record_length = 16;
    srec_force_s3 = 0;
  }
  void TearDown() override { (void)!chdir(home_.c_str()); }

 private:
  ScratchDir dir_;
  std::string home_;
};

// Writes a file, making its directories; names may be relative.
inline void put_file(const std::string &path, const std::string &bytes) {
  std::filesystem::path parent = std::filesystem::path(path).parent_path();
  if (!parent.empty())
    std::filesystem::create_directories(parent);
  std::ofstream(path, std::ios::binary) << bytes;
}

struct out_section {
  const char *name;
  xof_vma address;
  std::string bytes;
  uint32_t flags = SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD;
  uint32_t size = ~0u;  // the bytes' size unless given
};

// Writes sections (and symbols) through the library; the close's result.
inline bool write_sections(const char *path, const char *target,
                           const std::vector<out_section> &sections, xof_vma start = 0,
                           std::vector<xof_symbol> *symbols = nullptr) {
  xof_file *f = xof_openw(path, target);
  EXPECT_NE(f, nullptr);
  if (!f)
    return false;
  EXPECT_TRUE(xof_set_format(f, xof_format_object));
  std::vector<xof_section *> made;
  for (const out_section &s : sections) {
    xof_section *sec = xof_make_section(f, s.name);
    EXPECT_NE(sec, nullptr) << s.name;
    xof_set_section_flags(f, sec, s.flags);
    sec->vma = sec->lma = s.address;
    xof_set_section_size(f, sec, s.size == ~0u ? uint32_t(s.bytes.size()) : s.size);
    made.push_back(sec);
  }
  std::vector<xof_symbol *> pointers;
  if (symbols) {
    for (xof_symbol &s : *symbols) {
      s.the_file = f;
      if (!s.section)
        s.section = made.empty() ? &xof_abs_section : made[0];
      pointers.push_back(&s);
    }
    EXPECT_TRUE(xof_set_symtab(f, pointers.data(), uint32_t(pointers.size())));
  }
  xof_set_start_address(f, start);
  for (size_t i = 0; i < sections.size(); i++)
    if (!sections[i].bytes.empty() && (sections[i].flags & SEC_HAS_CONTENTS))
      EXPECT_TRUE(xof_set_section_contents(f, made[i], sections[i].bytes.data(), 0,
                                           sections[i].bytes.size()));
  bool ok = xof_close(f);
  if (!ok)
    xof_close_all_done(f);
  return ok;
}

inline std::string bytes_from(int first, size_t count) {
  std::string s;
  for (size_t i = 0; i < count; i++)
    s.push_back(char((first + int(i)) & 0xff));
  return s;
}

// The lines of a text, without their endings.
inline std::vector<std::string> lines_of(const std::string &text, const std::string &ending) {
  std::vector<std::string> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(ending, at);
    if (end == std::string::npos) {
      out.push_back(text.substr(at));
      break;
    }
    out.push_back(text.substr(at, end - at));
    at = end + ending.size();
  }
  return out;
}

struct read_file_closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using read_ptr = std::unique_ptr<xof_file, read_file_closer>;

// Opens and recognises a file as an object; NULL when refused.
inline read_ptr read_object(const char *path, const char *target = nullptr) {
  read_ptr f(xof_openr(path, target));
  if (!f || !xof_check_format(f.get(), xof_format_object))
    return nullptr;
  return f;
}

inline std::string contents(xof_file *f, xof_section *s) {
  std::string out(s->raw_size, '\0');
  EXPECT_TRUE(xof_get_section_contents(f, s, out.data(), 0, out.size())) << s->name;
  return out;
}

inline std::vector<xof_symbol *> read_symbols(xof_file *f) {
  long bound = f->target->get_symtab_upper_bound(f);
  std::vector<xof_symbol *> v(size_t(bound > 0 ? bound : 0) / sizeof(xof_symbol *) + 1);
  long n = f->target->read_symtab(f, v.data());
  v.resize(n > 0 ? size_t(n) : 0);
  return v;
}

// What the library reported on stderr while `fn` ran.
template <typename F> std::string reported(F fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}
