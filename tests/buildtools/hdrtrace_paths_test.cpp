// The path helpers behind hdrtrace's targets, include lookup and BLD_TOP.
#include "buildtools/hdrtrace.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(HdrtracePaths, MapExtension)
{
  // Only a final .c or .cpp is replaced: the inner .c of "a.c.h" and the directory in "dir.c/x"
  // stay, and .cc is not mapped.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"a.c", "a$(BLD_OBJ)"},   {"a.cpp", "a$(BLD_OBJ)"}, {"a.cc", "a.cc"},
      {"a.c.h", "a.c.h"},       {"dir.c/x", "dir.c/x"},   {"Makefile", "Makefile"},
  };
  for (const auto &c : cases)
    EXPECT_EQ(mapExtension(c.in), c.out) << c.in;
}

TEST(HdrtracePaths, BaseName)
{
  // Slash and backslash both separate; a lone "/" is its own name, while "a/" has an empty one.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"a/b/c.c", "c.c"}, {"a\\b.c", "b.c"}, {"/", "/"}, {"a/", ""}, {"x", "x"},
  };
  for (const auto &c : cases)
    EXPECT_STREQ(kplGetBaseName(c.in), c.out) << c.in;
}

TEST(HdrtracePaths, DirName)
{
  // "/" gives "." but a name without a separator gives an empty string.
  const struct {
    const char *in, *out;
  } cases[] = {
      {"a/b/c", "a/b"}, {"/a", "/"}, {"/", "."}, {"abc", ""},
  };
  for (const auto &c : cases) {
    char buffer[64];
    memset(buffer, '#', sizeof buffer);
    ASSERT_EQ(kplGetDirName(buffer, sizeof buffer, c.in), 0) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
    // Exactly the room needed works; one byte less is refused untouched.
    size_t need = strlen(c.out) + 1;
    memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(kplGetDirName(buffer, need, c.in), 0) << c.in;
    memset(buffer, '#', sizeof buffer);
    // For "a/b" need is 4, the terminator included, so a size of 3 must give -1 and leave the
    // first eight marks as they were.
    EXPECT_EQ(kplGetDirName(buffer, need - 1, c.in), -1) << c.in;
    EXPECT_EQ(std::string(buffer, 8), "########") << c.in;
  }
}

TEST(HdrtracePaths, MapDelimiters)
{
  char drive[] = "C:\\work\\src";
  // The drive prefix goes as well as the backslashes.
  EXPECT_STREQ(mapDelimiters(drive), "/work/src");
  char plain[] = "a\\b";
  EXPECT_STREQ(mapDelimiters(plain), "a/b");
}

}  // namespace
