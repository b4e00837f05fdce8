// Opening and closing files.
#include <fcntl.h>
#include <sys/stat.h>

#include <cstring>

#include "tests/xof/xof_test_util.h"

namespace {

// A target that can prepare and write an object (writing nothing).
const xof_target writable_target = [] {
  // Only the entries for the object format are replaced; those of the other formats stay as
  // test_target set them.
  xof_target t = test_target("writable");
  t.set_format[xof_format_object] = xof_true;
  t.write_file_contents[xof_format_object] = xof_true;
  return t;
}();

// The ids come from a counter shared by the whole process, which other tests would already have
// advanced. Each record is deleted before the next is made, so the rising ids also show that a
// freed id is not used again.
TEST(Opening, RecordIdsCountUpFromZeroInAFreshProcess) {
  IN_FRESH_PROCESS({
    for (uint32_t want = 0; want < 3; want++) {
      xof_file *f = _xof_new();
      EXPECT_EQ(f->id, want);
      EXPECT_EQ(f->arch_info, &xof_default_arch);
      EXPECT_EQ(f->direction, xof_direction_none);
      EXPECT_EQ(f->section_table.size, XOF_SECTION_HASH_SIZE);
      // While the list is empty the tail is the address of the head pointer itself, so an append
      // through the tail needs no special case for the first section.
      EXPECT_EQ(f->section_tail, &f->sections);
      _xof_delete(f);
    }
  });
}

// Writes text through xof_openw and says whether the file is the one that
// was there (the same inode).
bool write_kept_inode(const std::string &name, const char *text) {
  // The file must exist beforehand, and its inode is read before the open because opening may
  // already replace it.
  struct stat before, after;
  stat(name.c_str(), &before);
  xof_file *f = xof_openw(name.c_str(), "srec");
  EXPECT_NE(f, nullptr);
  if (!f) return false;
  EXPECT_EQ(xof_bwrite(text, std::strlen(text), f), std::strlen(text));
  // No format was set, so xof_close would refuse, as AFailedWriteKeepsTheRecord shows. This call
  // closes the file without needing a format.
  xof_close_all_done(f);
  stat(name.c_str(), &after);
  return after.st_ino == before.st_ino;
}

// An empty file is written in place; a file with one name is replaced whole;
// one with a second name is written itself, so that both names see one file.
TEST(Opening, OpenwReplacesAFileButWritesOneWithTwoNamesItself) {
  ScratchDir dir;
  std::string empty = dir / "empty", single = dir / "single", full = dir / "full",
              link = dir / "link";
  write_file(empty, "");
  write_file(single, "old");
  write_file(full, "old contents");
  // The hard link raises the file's link count to two, which is what sets full apart from single.
  ASSERT_EQ(::link(full.c_str(), link.c_str()), 0);
  struct stat before_empty, after;
  stat(empty.c_str(), &before_empty);

  xof_file *f = xof_openw(empty.c_str(), "srec");
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->direction, xof_direction_write);
  EXPECT_TRUE(f->opened_once);
  stat(empty.c_str(), &after);
  EXPECT_EQ(after.st_ino, before_empty.st_ino);
  xof_close_all_done(f);

  EXPECT_FALSE(write_kept_inode(single, "one"));
  EXPECT_EQ(read_file(single), "one");
  EXPECT_TRUE(write_kept_inode(full, "new"));
  EXPECT_EQ(read_file(full), "new");
  // Had full been replaced, the second name would still show "old contents". The new text is
  // shorter than the old, so an exact match also proves that the old tail was cut off.
  EXPECT_EQ(read_file(link), "new");
}

TEST(Opening, FailuresFreeTheRecordAndSetTheError) {
  ScratchDir dir;
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_openr((dir / "missing").c_str(), "srec"), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_system_call);
  EXPECT_EQ(xof_openw((dir / "no/such/dir").c_str(), "srec"), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_system_call);
  // The file is missing here too, yet the target error is reported: a bad target name takes
  // precedence over the failed open.
  EXPECT_EQ(xof_openr((dir / "missing").c_str(), "no-such-target"), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_target);
  EXPECT_EQ(xof_fdopenr("x", "srec", -1), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_system_call);
  // No failed open may leave a stream counted in the cache.
  EXPECT_EQ(xof_cache_open_count(), 0);
}

TEST(Opening, FdopenrTakesTheDirectionFromTheDescriptor) {
  ScratchDir dir;
  std::string path = dir / "f";
  write_file(path, "abc");
  // Path and target are the same in each row, so only the access mode of the descriptor can
  // account for the direction.
  struct row {
    int flags;
    xof_direction want;
  };
  for (row r : {row{O_RDONLY, xof_direction_read}, row{O_WRONLY, xof_direction_write},
                row{O_RDWR, xof_direction_both}}) {
    int fd = open(path.c_str(), r.flags);
    xof_file *f = xof_fdopenr(path.c_str(), "binary", fd);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->direction, r.want);
    EXPECT_TRUE(f->opened_once);
    EXPECT_FALSE(f->cacheable);
    xof_close_all_done(f);
  }
}

// The umask belongs to the process, so the test gets one of its own. With 022 a new file has mode
// 0666 & ~022 = 0644, and the execute bits the mask allows, 0111, make it 0755. The first two
// outputs show that both ways of closing add them.
TEST(Closing, AnExecutableOutputGetsItsExecuteBits) {
  IN_FRESH_PROCESS({
    umask(022);
    ScratchDir dir;
    std::string a = dir / "a.out", b = dir / "b.out", c = dir / "c.out";
    xof_file *f = xof_openw(a.c_str(), nullptr);
    f->target = &writable_target;
    ASSERT_TRUE(xof_set_format(f, xof_format_object));
    f->flags |= EXEC_P;
    struct stat st;
    EXPECT_TRUE(xof_close(f));
    stat(a.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    f = xof_openw(b.c_str(), nullptr);
    f->flags |= EXEC_P;
    EXPECT_TRUE(xof_close_all_done(f));
    stat(b.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0755u);

    // Without EXEC_P the mode stays.
    f = xof_openw(c.c_str(), nullptr);
    EXPECT_TRUE(xof_close_all_done(f));
    stat(c.c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
  });
}

TEST(Closing, AFailedWriteKeepsTheRecord) {
  ScratchDir dir;
  xof_file *f = xof_openw((dir / "out").c_str(), "srec");
  // Format unknown: nothing can write it.
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_close(f));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  // A failed close leaves the record and its stream alive, so the caller still has to dispose of
  // them, as the next line does.
  EXPECT_NE(f->stream, nullptr);
  EXPECT_TRUE(xof_close_all_done(f));
}

TEST(Memory, FileAllocationsKeepThePoolAlignmentAndReleaseTogether) {
  xof_file *f = bare_file(&xof_srec_vec);
  // The odd size would leave the next block misaligned unless the pool rounds up.
  void *a = xof_alloc(f, 3);
  void *b = xof_zalloc(f, 24);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(b) % alignof(void *), 0u);
  for (int i = 0; i < 24; i++)
    EXPECT_EQ(static_cast<char *>(b)[i], 0);
  xof_release(f, a);
  // The released space is handed out again.
  EXPECT_EQ(xof_alloc(f, 3), a);
  _xof_delete(f);

  xof_set_error(xof_error_none);
  // The C standard lets malloc(0) return null, so the test looks at the error and not at the
  // pointer; free accepts either result.
  void *p = xof_malloc(0);
  EXPECT_EQ(xof_get_error(), xof_error_none);
  free(p);
}

TEST(Memory, InMemoryFileMadeReadableIsCheckedAsAnObject) {
  // The records refer to this local copy of the target, so it has to outlive both of them.
  xof_target t = writable_target;
  xof_file *templ = bare_file(&t);
  xof_file *f = xof_create("m.o", templ);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(f->format, xof_format_object);
  EXPECT_EQ(f->direction, xof_direction_none);
  // The new file has no direction yet, so it must be made writable before any bytes or sections
  // are added.
  ASSERT_TRUE(xof_make_writable(f));
  xof_bwrite("abcd", 4, f);
  ASSERT_NE(xof_make_section(f, ".text"), nullptr);
  ASSERT_TRUE(xof_make_readable(f));
  EXPECT_EQ(f->direction, xof_direction_read);
  // The section made above is there to be dropped: becoming readable discards what was described
  // while writing and keeps only the bytes.
  EXPECT_EQ(f->section_count, 0u);
  EXPECT_EQ(f->sections, nullptr);
  EXPECT_EQ(xof_get_section_by_name(f, ".text"), nullptr);
  // Comparing the whole value shows that no other flag survives the change.
  EXPECT_EQ(f->flags, uint32_t(XOF_IN_MEMORY));
  EXPECT_TRUE(f->target_defaulted);
  // Nothing recognises these bytes, so the format is still unknown.
  EXPECT_EQ(f->format, xof_format_unknown);
  char buf[4];
  ASSERT_EQ(xof_seek(f, 0, SEEK_SET), 0);
  EXPECT_EQ(xof_bread(buf, 4, f), 4u);
  // The file is now open for reading, so a second conversion is refused as an invalid operation.
  EXPECT_FALSE(xof_make_readable(f));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  xof_close(f);
  _xof_delete(templ);
}

}  // namespace
