// Byte-order accessors, bit-count fetch and store, xof_log2 and the stubs.
#include <functional>

#include "tests/xof/xof_test_util.h"

namespace {

// Pins down the library's low-level number helpers against bytes written out by hand, then runs
// its stub functions through a table of expected results and error codes. The fetches are tested
// on literal arrays first, so the store checks after them can read their output back through a
// fetch. The stub rows share the library's last error, which has to be cleared before each call
// for the comparison to mean anything.
TEST(ByteOrder, FetchAndStore) {
  const uint8_t ff_fe[] = {0xff, 0xfe};
  EXPECT_EQ(xof_getb_signed_16(ff_fe), -2);
  EXPECT_EQ(xof_getl16(ff_fe), 0xfeff);
  EXPECT_EQ(xof_getb16(ff_fe), 0xfffe);
  // As a signed 16-bit number 0xfeff is 0xfeff - 0x10000 = -257.
  EXPECT_EQ(xof_getl_signed_16(ff_fe), int16_t(0xfeff));

  // Only the first byte has its top bit set, so a signed big-endian read is negative while a
  // little-endian read puts 0x80 in the lowest byte.
  const uint8_t b8[] = {0x80, 1, 2, 3, 4, 5, 6, 7};
  EXPECT_EQ(xof_getb32(b8), 0x80010203u);
  EXPECT_EQ(xof_getl32(b8), 0x03020180u);
  EXPECT_EQ(xof_getb_signed_32(b8), int32_t(0x80010203u));
  EXPECT_EQ(xof_getb64(b8), 0x8001020304050607ull);
  EXPECT_EQ(xof_getl64(b8), 0x0706050403020180ull);
  EXPECT_LT(xof_getb_signed_64(b8), 0);

  uint8_t out[8];
  xof_putb32(0x11223344, out);
  EXPECT_EQ(xof_getb32(out), 0x11223344u);
  // A store and fetch that shared the same wrong order would still agree with each other, so one
  // raw byte is checked as well.
  EXPECT_EQ(out[0], 0x11);
  xof_putl32(0x11223344, out);
  EXPECT_EQ(out[0], 0x44);
  xof_putb64(0x0102030405060708ull, out);
  EXPECT_EQ(out[7], 8);
  xof_putl64(0x0102030405060708ull, out);
  EXPECT_EQ(out[7], 1);
  EXPECT_EQ(xof_getl64(out), 0x0102030405060708ull);
  xof_putl16(0xabcd, out);
  EXPECT_EQ(out[0], 0xcd);
  xof_putb16(0xabcd, out);
  EXPECT_EQ(out[0], 0xab);
}

TEST(ByteOrder, BitCountFetchAndStore) {
  uint8_t out[3];
  xof_put_bits(0x123456, out, 24, true);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x12, 0x34, 0x56}));
  EXPECT_EQ(xof_get_bits(out, 24, true), 0x123456u);
  xof_put_bits(0x123456, out, 24, false);
  EXPECT_EQ(std::vector<uint8_t>(out, out + 3), (std::vector<uint8_t>{0x56, 0x34, 0x12}));
  EXPECT_EQ(xof_get_bits(out, 24, false), 0x123456u);
  // 12 is not a whole number of bytes, and the library ends the process with status 1. EXPECT_EXIT
  // makes the call in a child process, so the test itself goes on.
  EXPECT_EXIT(xof_put_bits(0x123456, out, 12, true), ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("in xof_put_bits\n"));
  EXPECT_EXIT(xof_get_bits(out, 12, true), ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("in xof_get_bits\n"));
}

TEST(ByteOrder, Log2) {
  // The result is rounded down: 4095 gives 11 and 4096 gives 12. Zero gives 0 like one does, and
  // the last row needs more than 32 bits.
  const std::pair<uint64_t, unsigned> rows[] = {
      {0, 0}, {1, 0}, {2, 1}, {3, 1}, {4095, 11}, {4096, 12}, {uint64_t(1) << 40, 40}};
  for (auto [value, want] : rows)
    EXPECT_EQ(xof_log2(value), want) << value;
}

TEST(Stubs, ResultsAndErrors) {
  struct row {
    const char *name;
    // Pointer results are turned into 0 or 1 by comparing with nullptr, so one table can hold
    // stubs of different return types.
    std::function<long()> call;
    long result;
    xof_error error;
  };
  xof_file *f = bare_file(&xof_srec_vec);
  const row rows[] = {
      {"xof_false", [] { return long(xof_false()); }, 0, xof_error_invalid_operation},
      {"xof_true", [] { return long(xof_true()); }, 1, xof_error_none},
      {"xof_null_pointer", [] { return long(xof_null_pointer() != nullptr); }, 0,
       xof_error_invalid_operation},
      {"xof_zero", [] { return long(xof_zero()); }, 0, xof_error_none},
      {"xof_zero_unsigned", [] { return long(xof_zero_unsigned()); }, 0, xof_error_none},
      {"xof_zero_long", [] { return xof_zero_long(); }, 0, xof_error_none},
      {"xof_minus_one", [] { return xof_minus_one(); }, -1, xof_error_invalid_operation},
      {"_xof_nocore_matches_executable",
       [f] { return long(_xof_nocore_matches_executable(f, f)); }, 0,
       xof_error_invalid_operation},
      {"_xof_nocore_failing_command",
       [f] { return long(_xof_nocore_failing_command(f) != nullptr); }, 0,
       xof_error_invalid_operation},
      {"_xof_nocore_failing_signal", [f] { return long(_xof_nocore_failing_signal(f)); }, 0,
       xof_error_invalid_operation},
      {"_xof_dummy_target", [f] { return long(_xof_dummy_target(f) != nullptr); }, 0,
       xof_error_wrong_format},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    // Without this, an error left by the row before could satisfy this row, or spoil one that
    // expects no error.
    xof_set_error(xof_error_none);
    EXPECT_EQ(r.call(), r.result);
    EXPECT_EQ(xof_get_error(), r.error);
  }
  xof_set_error(xof_error_none);
  _xof_dummy_target(f);
  EXPECT_STREQ(xof_error_text(xof_get_error()), "File in wrong format");
  xof_void(f, 1, 2);
  _xof_delete(f);
}

}  // namespace
