// Architecture records.
#include "tests/xof/xof_test_util.h"

namespace {

TEST(Arch, LookupsOverTheList) {
  EXPECT_EQ(xof_scan_arch("nios2"), &xof_nios2_arch);
  EXPECT_EQ(xof_scan_arch("NIOS2"), &xof_nios2_arch);
  EXPECT_EQ(xof_scan_arch("nios3"), nullptr);
  EXPECT_STREQ(xof_printable_arch_mach(61, 0), "nios2");
  EXPECT_STREQ(xof_printable_arch_mach(7, 0), "UNKNOWN!");
  // Machine numbers pick a record within architecture 61: 1 gives the machine 1 record, 0 the
  // default one, and 2, which no record has, gives null instead of falling back to the default.
  EXPECT_EQ(xof_lookup_arch(61, 1), &xof_nios2_arch_mach1);
  EXPECT_EQ(xof_lookup_arch(61, 0), &xof_nios2_arch);
  EXPECT_EQ(xof_lookup_arch(61, 2), nullptr);
  EXPECT_EQ(xof_arch_mach_octets_per_byte(7, 0), 1u);
  // The array ends with a null pointer and belongs to the caller, who frees the array but not the
  // strings. Two records share one name, so it is listed twice.
  const char **names = xof_arch_list();
  ASSERT_NE(names, nullptr);
  EXPECT_STREQ(names[0], "nios2");
  EXPECT_STREQ(names[1], "nios2");
  EXPECT_EQ(names[2], nullptr);
  free(names);
}

TEST(Arch, PerFileRecords) {
  xof_file *unknown = bare_file(&xof_srec_vec);
  EXPECT_EQ(xof_octets_per_byte(unknown), 1u);
  EXPECT_STREQ(xof_printable_name(unknown), "unknown");
  EXPECT_EQ(xof_arch_bits_per_address(unknown), 32u);

  xof_file *nios = bare_file(&xof_binary_vec);
  EXPECT_TRUE(xof_binary_vec.set_arch_mach(nios, 61, 1));
  EXPECT_EQ(xof_get_arch(nios), 61);
  EXPECT_EQ(xof_get_mach(nios), 1u);
  // Clearing the error first ties the bad value to the failing call. The failure also replaces
  // architecture 61 with the default record, which is why the Nios II record is set again below.
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_default_set_arch_mach(nios, 7, 0));
  EXPECT_EQ(xof_get_arch_info(nios), &xof_default_arch);
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  xof_set_arch_info(nios, &xof_nios2_arch);

  // An unknown architecture is accepted when asked, or from a binary file.
  EXPECT_EQ(xof_arch_get_compatible(unknown, nios, false), nullptr);
  EXPECT_EQ(xof_arch_get_compatible(unknown, nios, true), &xof_default_arch);
  xof_file *binary = bare_file(&xof_binary_vec);
  EXPECT_EQ(xof_arch_get_compatible(binary, nios, false), &xof_default_arch);
  xof_file *nios1 = bare_file(&xof_srec_vec);
  xof_set_arch_info(nios1, &xof_nios2_arch_mach1);
  EXPECT_EQ(xof_arch_get_compatible(nios, nios1, false), &xof_nios2_arch);
  for (xof_file *f : {unknown, nios, binary, nios1})
    _xof_delete(f);

  // Given the records directly, the default rule picks machine 1 over machine 0, while the same
  // pairing through two files above gave the first file's record.
  EXPECT_EQ(xof_default_compatible(&xof_nios2_arch, &xof_nios2_arch_mach1),
            &xof_nios2_arch_mach1);
  EXPECT_EQ(xof_default_compatible(&xof_nios2_arch, &xof_default_arch), nullptr);
}

TEST(Arch, DefaultScanSteps) {
  const xof_arch_info colon = {32, 32, 8, 2, 4, "m68k", "m68k:68020", 2, false,
                               xof_default_compatible, xof_default_scan, nullptr};
  const xof_arch_info plain = {32, 32, 8, 8, 3000, "mips", "r3000", 2, true,
                               xof_default_compatible, xof_default_scan, nullptr};
  struct row {
    const xof_arch_info *info;
    const char *name;
    bool want;
  };
  // A bare architecture name matches a default record but no other, so "mips:" fits plain and
  // "m68k:" fails on colon. The number 68020 leads to machine 4, which "m68k:4" names directly. A
  // stray letter, a number of another machine and one too long for 64 bits are refused.
  const row rows[] = {
      // 1. Architecture name (default machine only) or printable name.
      {&plain, "MIPS", true},
      {&colon, "m68k", false},
      {&colon, "M68K:68020", true},
      // 2. Architecture name, optional ':', printable name.
      {&plain, "mips:r3000", true},
      {&plain, "MIPSR3000", true},
      {&plain, "mips:r4000", false},
      // 3. The printable name without its colon.
      {&colon, "M68K68020", true},
      // 4. Only the architecture name and ':' left: the default.
      {&plain, "mips:", true},
      {&colon, "m68k:", false},
      // 5. Numbers from the table.
      {&colon, "68020", true},
      {&colon, "m68k:4", true},
      {&colon, "m68k68030", false},
      {&plain, "mips3000", true},
      {&plain, "mips4000", false},
      {&colon, "m68k:99999", false},
      {&colon, "m68kx", false},
      {&colon, "m68k:99999999999999999999999", false},
  };
  for (const row &r : rows)
    EXPECT_EQ(xof_default_scan(r.info, r.name), r.want) << r.name;
}

}  // namespace
