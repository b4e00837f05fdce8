// CRC-32 and separate debugging files named by ".gnu_debuglink".
#include <cstring>

#include "tests/xof/xof_test_util.h"

namespace {

// Tests the CRC-32 routine first, because the later tests take it as given when they check the
// checksum stored after a debug file's name. The Debuglink fixture then covers the section's whole
// life: creating it with the right size, filling it, reading the name and CRC back, and searching
// directories for a file whose contents match that CRC. The reading tests put hand-made bytes into
// the fixture's file through hold(), usually built by with_crc().
TEST(Crc32, StandardCheckValueAndContinuation) {
  EXPECT_EQ(xof_calc_crc32(0, "123456789", 9), 0xCBF43926u);
  EXPECT_EQ(xof_calc_crc32(xof_calc_crc32(0, "1234", 4), "56789", 5), 0xCBF43926u);
  EXPECT_EQ(xof_calc_crc32(0, "", 0), 0u);
}

// A file whose ".gnu_debuglink" section holds `bytes` in memory.
class Debuglink : public ::testing::Test {
 protected:
  // The directory part of the name matters: the search test expects separate files to be looked
  // for relative to "dir/".
  void SetUp() override { file_ = bare_file(&xof_elf32_littlenios2_vec, "dir/prog"); }
  void TearDown() override { _xof_delete(file_); }
  // The section borrows the buffer of bytes_, which is why the bytes are copied into a member and
  // not left in the argument. A second call reuses the same section, so pointer and size must both
  // be set again.
  void hold(const std::string &bytes) {
    bytes_ = bytes;
    xof_section *s = xof_find_or_make_section(file_, ".gnu_debuglink");
    s->flags = SEC_HAS_CONTENTS | SEC_IN_MEMORY;
    s->contents = reinterpret_cast<uint8_t *>(bytes_.data());
    s->raw_size = uint32_t(bytes_.size());
  }
  // The CRC is stored little-endian to suit the target of file_. The caller supplies the NUL and
  // the padding, which must bring the name to a multiple of 4.
  static std::string with_crc(std::string name_and_pad, uint32_t crc) {
    char word[4];
    xof_putl32(crc, word);
    return name_and_pad + std::string(word, 4);
  }
  xof_file *file_ = nullptr;
  std::string bytes_;
};

TEST_F(Debuglink, CreatingTheSectionSizesItForTheBaseName) {
  xof_section *s = xof_create_debuglink_section(file_, "/some/where/abc.dbg");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s->name, ".gnu_debuglink");
  // "abc.dbg" and its NUL take 8 bytes, already a multiple of 4, and the CRC adds 4.
  EXPECT_EQ(s->raw_size, 12u);
  EXPECT_EQ(s->flags, 0x10210u);
  xof_set_error(xof_error_none);
  // A file holds one such section at most, so a second request fails even with another name.
  EXPECT_EQ(xof_create_debuglink_section(file_, "x/abcd.dbg"), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);

  xof_file *other = bare_file(&xof_elf32_littlenios2_vec);
  s = xof_create_debuglink_section(other, "abcd.dbg");
  ASSERT_NE(s, nullptr);
  // "abcd.dbg" and its NUL take 9 bytes, padded to 12, and the CRC makes 16.
  EXPECT_EQ(s->raw_size, 16u);
  EXPECT_EQ(xof_create_debuglink_section(other, nullptr), nullptr);
  _xof_delete(other);
}

TEST_F(Debuglink, FillingWritesNamePaddingAndCrcInTheTargetsOrder) {
  ScratchDir dir;
  write_file(dir / "abcd.dbg", "123456789");
  for (const xof_target *base : {&xof_elf32_littlenios2_vec, &xof_elf32_big_vec}) {
    SCOPED_TRACE(base->target_name);
    // A copy of the target lets the write hook be replaced by a stub that just succeeds, leaving
    // the shared target as it was. The bytes are then examined in s->contents.
    xof_target t = *base;
    t.set_section_contents = xof_true;
    xof_file *out = bare_file(&t, "out");
    out->direction = xof_direction_write;
    xof_section *s = xof_create_debuglink_section(out, (dir / "abcd.dbg").c_str());
    ASSERT_NE(s, nullptr);
    uint8_t held[16];
    // The buffer starts as non-zero bytes, so zeros after the name prove that the padding was
    // really written.
    memset(held, 0xee, sizeof held);
    s->contents = held;
    ASSERT_TRUE(xof_fill_debuglink_section(out, s, (dir / "abcd.dbg").c_str()));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(held), 12), std::string("abcd.dbg\0\0\0\0", 12));
    // Reading through the target's own get_32 makes one expectation serve both byte orders. The
    // value is the CRC of the file's contents, "123456789".
    EXPECT_EQ(t.get_32(held + 12), 0xCBF43926u);
    xof_set_error(xof_error_none);
    // The CRC is worked out from the named file, so a file that can't be opened makes the fill
    // fail.
    EXPECT_FALSE(xof_fill_debuglink_section(out, s, (dir / "missing").c_str()));
    EXPECT_EQ(xof_get_error(), xof_error_system_call);
    _xof_delete(out);
  }
}

TEST_F(Debuglink, InfoGivesTheNameAndCrc) {
  hold(with_crc(std::string("abc.dbg\0", 8), 0x11223344));
  uint32_t crc = 0;
  char *name = xof_get_debuglink_info(file_, &crc);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "abc.dbg");
  EXPECT_EQ(crc, 0x11223344u);
  // The returned name is allocated with malloc and belongs to the caller.
  free(name);
}

TEST_F(Debuglink, MalformedSectionsGiveNoDebuglink) {
  // In the second row the name and NUL fill 8 bytes, so the CRC would need bytes 8 to 11, but the
  // section ends after 11 bytes.
  const std::string rows[] = {
      std::string("abc.dbg!", 8),                          // no NUL
      std::string("abc.dbg\0\x01\x02\x03", 11),            // no room for the CRC
      with_crc(std::string("../x.dbg\0\0\0\0", 12), 1),    // a path, not a base name
      with_crc(std::string("/etc/x\0\0", 8), 1),
      std::string(),
  };
  for (const std::string &r : rows) {
    hold(r);
    uint32_t crc = 0;
    EXPECT_EQ(xof_get_debuglink_info(file_, &crc), nullptr) << r.size();
  }
  // No section at all.
  xof_file *plain = bare_file(&xof_srec_vec);
  uint32_t crc;
  EXPECT_EQ(xof_get_debuglink_info(plain, &crc), nullptr);
  EXPECT_EQ(xof_follow_debuglink(plain, nullptr), nullptr);
  _xof_delete(plain);
}

TEST_F(Debuglink, SeparateFileSearchOrder) {
  // chdir changes the whole process, so the body runs in one of its own. Files are added from the
  // last place searched to the first: the global directory, then ".debug", then the program's own
  // directory. Each new match must therefore win over those already there.
  IN_FRESH_PROCESS({
    ScratchDir root;
    ASSERT_EQ(chdir(root.path().c_str()), 0);
    std::string good = "debug info", bad = "other info";
    uint32_t crc = xof_calc_crc32(0, good.data(), good.size());
    hold(with_crc(std::string("prog.dbg\0\0\0\0", 12), crc));

    // Nothing in place yet.
    EXPECT_EQ(xof_follow_debuglink(file_, "global"), nullptr);

    write_file(root / "global/dir/prog.dbg", good);
    char *found = xof_follow_debuglink(file_, "global");
    EXPECT_STREQ(found, "global/dir/prog.dbg");
    free(found);

    write_file(root / "dir/.debug/prog.dbg", good);
    write_file(root / "dir/prog.dbg", bad);  // wrong CRC: skipped
    found = xof_follow_debuglink(file_, "global");
    EXPECT_STREQ(found, "dir/.debug/prog.dbg");
    free(found);

    write_file(root / "dir/prog.dbg", good);
    found = xof_follow_debuglink(file_, "global");
    EXPECT_STREQ(found, "dir/prog.dbg");
    free(found);

    // With the default global directory "." no '/' is put between.
    std::filesystem::remove(root / "dir/prog.dbg");
    std::filesystem::remove(root / "dir/.debug/prog.dbg");
    write_file(root / ".dir/prog.dbg", good);
    found = xof_follow_debuglink(file_, nullptr);
    EXPECT_STREQ(found, ".dir/prog.dbg");
    free(found);

    // A directory or a pipe under the right name is never read.
    std::filesystem::remove(root / ".dir/prog.dbg");
    std::filesystem::create_directories(root / "dir/prog.dbg");
    mkfifo((root / "dir/.debug/prog.dbg").c_str(), 0600);
    EXPECT_EQ(xof_follow_debuglink(file_, nullptr), nullptr);

    // An empty link name gives nothing.
    hold(with_crc(std::string("\0\0\0\0", 4), crc));
    EXPECT_EQ(xof_follow_debuglink(file_, nullptr), nullptr);
  });
}

}  // namespace
