#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kymat/data_directives.h"
#include "kymat/depend.h"

using namespace kymat;

namespace {

std::string quoted(const char* name) {
  char* text = nullptr;
  size_t size = 0;
  FILE* f = open_memstream(&text, &size);
  int n = quote_for_make(f, name);
  fclose(f);
  std::string out(text, size);
  free(text);
  EXPECT_EQ(n, quote_for_make(nullptr, name)) << name;
  EXPECT_EQ(static_cast<size_t>(n), out.size()) << name;
  return out;
}

std::string leb(std::vector<uint16_t> nums, bool is_signed) {
  unsigned char out[64];
  int n = big_leb128_write(out, nums.data(), static_cast<int>(nums.size()), is_signed);
  EXPECT_EQ(n, big_leb128_write(nullptr, nums.data(), static_cast<int>(nums.size()), is_signed));
  std::string hex;
  for (int i = 0; i < n; i++) {
    char b[4];
    snprintf(b, sizeof b, "%02x", out[i]);
    hex += b;
  }
  return hex;
}

}  // namespace

TEST(QuoteForMake, EscapesWhatMakeReads) {
  struct row {
    const char* name;
    const char* want;
  } rows[] = {
      {"a.s", "a.s"},
      {"a b.s", "a\\ b.s"},
      {"a\tb", "a\\\tb"},
      {"x$y", "x$$y"},
      {"h#.s", "h\\#.s"},
      {"a\\ b", "a\\\\\\ b"},  // the backslash before a blank is doubled
      {"dir\\", "dir\\\\"},      // and the one at the end
      {"a\\b", "a\\b"},          // elsewhere it stays single
      {"", ""},
  };
  for (const row& r : rows) EXPECT_EQ(quoted(r.name), r.want) << r.name;
}

TEST(BigLeb128, UnsignedAndSigned) {
  // 0x100000000 in three littlenums.
  EXPECT_EQ(leb({0, 0, 1}, false), "8080808010");
  EXPECT_EQ(leb({0, 0, 1}, true), "8080808010");
  // Zero littlenums at the top are dropped; zero is one byte.
  EXPECT_EQ(leb({0, 0, 0}, false), "00");
  EXPECT_EQ(leb({0x7f, 0, 0}, false), "7f");
  // -1 in two littlenums is the single byte 7f; -129 is ff 7e.
  EXPECT_EQ(leb({0xffff, 0xffff}, true), "7f");
  EXPECT_EQ(leb({0xff7f, 0xffff}, true), "ff7e");
  // 64 needs a second byte when signed.
  EXPECT_EQ(leb({64, 0}, true), "c000");
  // The top bit of the highest littlenum is the sign.
  EXPECT_EQ(leb({0, 0x8000}, true), "8080808078");
}
