/*
 * Checks that known stab codes give their names and that others give null, including -1 and 256,
 * which lie just outside the range of a byte.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "xof/stabs.h"

TEST(StabTypeNames, KnownCodesAndOthers)
{
  struct row {
    int code;
    const char *name;
  } rows[] = {
      {0x0a, "INDR"}, {0x24, "FUN"}, {0x44, "SLINE"}, {0x64, "SO"}, {0xfe, "LENG"},
      {0x01, nullptr}, {0x00, nullptr}, {0xff, nullptr}, {-1, nullptr}, {256, nullptr},
  };
  for (const row &r : rows) {
    const char *got = xof_stab_type_name(r.code);
    if (r.name)
      EXPECT_STREQ(got, r.name) << "code " << r.code;
    else
      EXPECT_EQ(got, nullptr) << "code " << r.code;
  }
}
