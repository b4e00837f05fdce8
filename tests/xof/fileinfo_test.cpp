// Queries and setters on an open file, stream queries, and saving a file's
// state around a probe.
#include <sys/stat.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/xof/xof_test_util.h"

namespace {

TEST(FileQueries, FlagsRelocsAndAddresses) {
  xof_file *f = bare_file(&xof_ihex_vec);
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_set_file_flags(f, 0));
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  f->format = xof_format_object;
  f->direction = xof_direction_read;
  EXPECT_FALSE(xof_set_file_flags(f, 0));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  f->direction = xof_direction_write;
  // ihex supports no file flags: they are stored, but the answer is false.
  EXPECT_FALSE(xof_set_file_flags(f, EXEC_P));
  EXPECT_EQ(f->flags, uint32_t(EXEC_P));
  f->target = &xof_binary_vec;
  EXPECT_TRUE(xof_set_file_flags(f, EXEC_P));

  // Relocations are only read from objects.
  EXPECT_EQ(xof_get_reloc_upper_bound(f, nullptr), 0);
  f->format = xof_format_archive;
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_get_reloc_upper_bound(f, nullptr), -1);
  EXPECT_EQ(xof_read_relocs(f, nullptr, nullptr, nullptr), -1);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);

  xof_section *s = xof_make_section(f, ".text");
  xof_reloc *relocs[1] = {nullptr};
  xof_set_reloc(f, s, relocs, 0);
  EXPECT_EQ(s->orelocation, relocs);

  EXPECT_TRUE(xof_set_start_address(f, 0x1234));
  EXPECT_EQ(f->start_address, 0x1234u);
  const char *end = nullptr;
  EXPECT_EQ(xof_scan_vma("0x80001000rest", &end, 16), 0x80001000u);
  EXPECT_STREQ(end, "rest");
  _xof_delete(f);
}

TEST(FileQueries, StreamQueries) {
  ScratchDir dir;
  write_file(dir / "f", "0123456789");
  xof_file *f = xof_openr((dir / "f").c_str(), "binary");
  EXPECT_EQ(xof_get_size(f), 10);
  struct stat st;
  ASSERT_EQ(xof_stat(f, &st), 0);
  EXPECT_EQ(xof_get_mtime(f), long(st.st_mtime));
  EXPECT_EQ(xof_flush(f), 0);
  // A negative position is refused by the system: a truncation.
  EXPECT_EQ(xof_seek(f, -5, SEEK_SET), -1);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_EQ(xof_tell(f), 0);
  xof_close(f);

  std::string w_name = dir / "w";  // the library keeps the name until the close
  xof_file *w = xof_openw(w_name.c_str(), "binary");
  EXPECT_TRUE(xof_write_be32(w, 0x01020304));
  xof_section sec{};
  sec.filepos = 8;
  EXPECT_TRUE(_xof_generic_set_section_contents(w, &sec, "xy", 1, 2));
  EXPECT_TRUE(_xof_generic_set_section_contents(w, &sec, nullptr, 0, 0));
  xof_close_all_done(w);
  EXPECT_EQ(read_file(dir / "w"), std::string("\x01\x02\x03\x04\0\0\0\0\0xy", 11));
}

TEST(Preserve, ARestoredProbeLeavesNoTrace) {
  xof_file *f = bare_file(&xof_srec_vec);
  xof_section *text = xof_make_section(f, ".text");
  f->flags = HAS_SYMS | XOF_IN_MEMORY;
  int tdata;
  f->tdata = &tdata;
  xof_preserve preserve{};
  ASSERT_TRUE(xof_preserve_save(f, &preserve));
  EXPECT_EQ(f->sections, nullptr);
  EXPECT_EQ(f->tdata, nullptr);
  EXPECT_EQ(f->flags, uint32_t(XOF_IN_MEMORY));
  EXPECT_EQ(f->arch_info, &xof_default_arch);
  EXPECT_EQ(xof_get_section_by_name(f, ".text"), nullptr);
  // The probe's table is as small as a new file's: it grows with the sections.
  EXPECT_EQ(f->section_table.size, XOF_SECTION_HASH_SIZE);

  // The probe allocates and makes sections, then gives up.
  preserve.marker = xof_alloc(f, 1);
  ASSERT_NE(xof_make_section(f, ".probe"), nullptr);
  xof_preserve_restore(f, &preserve);
  EXPECT_EQ(preserve.marker, nullptr);
  EXPECT_EQ(f->sections, text);
  EXPECT_EQ(f->section_count, 1u);
  EXPECT_EQ(f->tdata, &tdata);
  EXPECT_EQ(f->flags, uint32_t(HAS_SYMS | XOF_IN_MEMORY));
  EXPECT_EQ(xof_get_section_by_name(f, ".text"), text);
  EXPECT_EQ(xof_get_section_by_name(f, ".probe"), nullptr);
  ASSERT_NE(xof_make_section(f, ".data"), nullptr);
  EXPECT_EQ(text->next->name, std::string(".data"));

  // A successful probe keeps its sections and drops the old table; a probe
  // that makes more sections than the table's first size still finds each.
  ASSERT_TRUE(xof_preserve_save(f, &preserve));
  xof_section *kept = xof_make_section(f, ".kept");
  // Sections keep the name pointers they are given.
  std::vector<std::string> names;
  names.reserve(1000);
  std::vector<xof_section *> many;
  for (int i = 0; i < 1000; ++i) {
    names.push_back(".s" + std::to_string(i));
    many.push_back(xof_make_section(f, names.back().c_str()));
  }
  xof_preserve_finish(f, &preserve);
  EXPECT_EQ(f->sections, kept);
  EXPECT_EQ(xof_get_section_by_name(f, ".kept"), kept);
  EXPECT_GT(f->section_table.size, XOF_SECTION_HASH_SIZE);
  for (int i = 0; i < 1000; ++i)
    EXPECT_EQ(xof_get_section_by_name(f, names[size_t(i)].c_str()), many[size_t(i)]);
  _xof_delete(f);
}

}  // namespace
