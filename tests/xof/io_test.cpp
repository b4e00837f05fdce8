// File I/O: the handle ring, archive members and in-memory files.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "tests/xof/xof_test_util.h"

namespace {

// Streams of this process open on files under `dir`.
int open_under(const std::string &dir) {
  // Each entry of /proc/self/fd links to what a descriptor has open, so this counts real
  // descriptors, independently of the ring's own count.
  int count = 0;
  DIR *d = opendir("/proc/self/fd");
  while (dirent *e = readdir(d)) {
    char link[PATH_MAX];
    std::string path = std::string("/proc/self/fd/") + e->d_name;
    // `readlink` adds no terminator, so the string is built from the returned length. Entries that
    // aren't links, such as "." and "..", give -1 and are passed over.
    ssize_t n = readlink(path.c_str(), link, sizeof link - 1);
    // A prefix test; the added slash keeps /tmp/a from matching /tmp/ab/f.
    if (n > 0 && std::string(link, size_t(n)).rfind(dir + "/", 0) == 0)
      count++;
  }
  closedir(d);
  return count;
}

// 64 letters running through the alphabet from letter i: file 2 starts with "CDEF". Neighbouring
// files differ at every position, so a read from the wrong one shows.
std::string file_bytes(int i) {
  std::string s;
  for (int k = 0; k < 64; k++)
    s += char('A' + (i + k) % 26);
  return s;
}

TEST(HandleRing, ElevenFilesReadInTurnKeepAtMostTenStreamsOpen) {
  ScratchDir dir;
  std::vector<xof_file *> files;
  for (int i = 0; i < 11; i++) {
    std::string path = dir / ("f" + std::to_string(i));
    write_file(path, file_bytes(i));
    // The handle keeps the pointer it is given, and `path` ends with this loop pass. Each file
    // therefore gets a copy that the test owns and frees after the close.
    files.push_back(xof_openr(strdup(path.c_str()), "binary"));
    ASSERT_NE(files.back(), nullptr);
  }
  // Opening the eleventh file has already pushed one stream out, before any read.
  EXPECT_EQ(xof_cache_open_count(), 10);
  for (int round = 0; round < 4; round++)
    for (int i = 0; i < 11; i++) {
      char buf[8];
      ASSERT_EQ(xof_bread(buf, 8, files[i]), 8u);
      // Each file continues where it stopped, even after the ring closed it.
      EXPECT_EQ(std::string(buf, 8), file_bytes(i).substr(round * 8, 8))
          << "file " << i << " round " << round;
      // The position belongs to the file and not to its stream: after round 2 it is 24, even if
      // the stream was closed and reopened on the way.
      EXPECT_EQ(xof_tell(files[i]), (round + 1) * 8);
      EXPECT_LE(open_under(dir.path()), 10);
    }
  for (xof_file *f : files) {
    // Taken before the close, after which the record can't be read.
    const char *name = f->filename;
    EXPECT_TRUE(xof_close(f));
    free(const_cast<char *>(name));
  }
  EXPECT_EQ(open_under(dir.path()), 0);
  EXPECT_EQ(xof_cache_open_count(), 0);
}

TEST(HandleRing, AStreamGivenByTheCallerIsNeverClosedByTheRing) {
  ScratchDir dir;
  write_file(dir / "given", "given bytes");
  FILE *stream = fopen((dir / "given").c_str(), "r");
  xof_file *given = xof_openstreamr("given", "binary", stream);
  ASSERT_NE(given, nullptr);
  EXPECT_FALSE(given->cacheable);
  std::vector<xof_file *> files;
  // Twelve files are more than the ring holds, so it must close streams while `given` stays open.
  for (int i = 0; i < 12; i++) {
    std::string path = dir / ("f" + std::to_string(i));
    write_file(path, file_bytes(i));
    files.push_back(xof_openr(strdup(path.c_str()), "binary"));
    char c;
    xof_bread(&c, 1, files.back());
  }
  // Same pointer as before: the stream was not closed and reopened behind the caller's back.
  EXPECT_EQ(given->stream, stream);
  char buf[5];
  EXPECT_EQ(xof_bread(buf, 5, given), 5u);
  EXPECT_EQ(std::string(buf, 5), "given");
  for (xof_file *f : files) {
    const char *name = f->filename;
    xof_close(f);
    free(const_cast<char *>(name));
  }
  EXPECT_TRUE(xof_close(given));
}

TEST(FileIO, AMemberReadsItsArchiveAtOriginPlusPosition) {
  ScratchDir dir;
  write_file(dir / "lib.a", "0123456789member-data");
  xof_file *archive = xof_openr((dir / "lib.a").c_str(), "binary");
  xof_file *member = _xof_new_member(archive);
  ASSERT_NE(member, nullptr);
  EXPECT_EQ(member->target, &xof_binary_vec);
  EXPECT_EQ(member->direction, xof_direction_read);
  // The member's data starts after the ten digits, so member position 0 is archive byte 10.
  member->origin = 10;
  member->filename = "m.o";
  char buf[6];
  ASSERT_EQ(xof_seek(member, 0, SEEK_SET), 0);
  ASSERT_EQ(xof_bread(buf, 6, member), 6u);
  EXPECT_EQ(std::string(buf, 6), "member");
  EXPECT_EQ(xof_tell(member), 6);
  // Steps over the "-" at member position 6; the next read starts at 7, which is archive byte 17.
  ASSERT_EQ(xof_seek(member, 1, SEEK_CUR), 0);
  ASSERT_EQ(xof_bread(buf, 4, member), 4u);
  EXPECT_EQ(std::string(buf, 4), "data");
  // Reading past the end of the archive is a truncation.
  EXPECT_EQ(xof_bread(buf, 4, member), 0u);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  // The member reads through the archive, so it is closed first.
  xof_close(member);
  xof_close(archive);
}

// Gives each test an empty in-memory file open for writing, created from a template that supplies
// its target.
class InMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    templ_ = bare_file(&xof_elf32_littlenios2_vec);
    file_ = xof_create("mem.o", templ_);
    ASSERT_NE(file_, nullptr);
    ASSERT_TRUE(xof_make_writable(file_));
  }
  void TearDown() override {
    xof_close_all_done(file_);
    _xof_delete(templ_);
  }
  xof_file *templ_ = nullptr;
  xof_file *file_ = nullptr;
};

TEST_F(InMemory, BytesWrittenAroundTheAllocationStepReadBack) {
  EXPECT_EQ(file_->target, &xof_elf32_littlenios2_vec);
  EXPECT_EQ(file_->direction, xof_direction_write);
  EXPECT_TRUE(file_->flags & XOF_IN_MEMORY);
  // 127 and 128 lie on either side of the 128-byte allocation step, so the last write needs a
  // larger buffer that keeps the earlier bytes.
  for (int pos : {0, 127, 128}) {
    ASSERT_EQ(xof_seek(file_, pos, SEEK_SET), 0);
    char c = char(pos + 1);
    ASSERT_EQ(xof_bwrite(&c, 1, file_), 1u);
  }
  // The size is the highest position written plus one, 128 + 1, and not the three bytes written.
  EXPECT_EQ(file_->in_memory->size, 129u);
  for (int pos : {0, 127, 128}) {
    ASSERT_EQ(xof_seek(file_, pos, SEEK_SET), 0);
    char c = 0;
    ASSERT_EQ(xof_bread(&c, 1, file_), 1u);
    EXPECT_EQ(c, char(pos + 1));
  }
  // The bytes between were never written: they read as zeros.
  char mid = 1;
  xof_seek(file_, 64, SEEK_SET);
  xof_bread(&mid, 1, file_);
  EXPECT_EQ(mid, 0);
  EXPECT_EQ(xof_get_size(file_), 129);
}

TEST_F(InMemory, TheBufferGrowsGeometrically) {
  // Byte-by-byte writes must not reallocate once per 128 bytes.
  int growths = 0;
  uint64_t capacity = 0;
  for (int i = 0; i < 100000; i++) {
    char c = char(i);
    ASSERT_EQ(xof_bwrite(&c, 1, file_), 1u);
    if (file_->in_memory->capacity != capacity) {
      capacity = file_->in_memory->capacity;
      growths++;
    }
  }
  // Doubling from 128 passes 100000 at 131072, after 11 changes of capacity; growing by 128 each
  // time would take 782.
  EXPECT_EQ(capacity % 128, 0u);
  EXPECT_LE(growths, 12);
  EXPECT_EQ(file_->in_memory->size, 100000u);
}

TEST_F(InMemory, ReadingPastTheEndIsCutAndReported) {
  std::string bytes(150, 'x');
  ASSERT_EQ(xof_bwrite(bytes.data(), 150, file_), 150u);
  ASSERT_EQ(xof_seek(file_, 90, SEEK_SET), 0);
  xof_set_error(xof_error_none);
  char buf[100];
  // From 90 only 60 of the 150 bytes remain. The caller gets those and the error together, so a
  // short count isn't an empty read.
  EXPECT_EQ(xof_bread(buf, 100, file_), 60u);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_EQ(xof_tell(file_), 150);
}

TEST_F(InMemory, PositionsAndSizesPastFourGigabytesAreRefused) {
  ASSERT_EQ(xof_bwrite("abc", 3, file_), 3u);
  xof_set_error(xof_error_none);
  // 1 << 32 is the first position that 32 bits can't hold.
  EXPECT_EQ(xof_seek(file_, xof_file_ptr(1) << 32, SEEK_SET), -1);
  EXPECT_EQ(xof_get_error(), xof_error_file_too_big);
  EXPECT_EQ(xof_tell(file_), 3);
  EXPECT_EQ(file_->in_memory->size, 3u);
  // Added to the current position 3 this would overflow a signed 64-bit sum, so it must be refused
  // and not wrap to a small or negative position.
  EXPECT_EQ(xof_seek(file_, INT64_MAX, SEEK_CUR), -1);
  EXPECT_EQ(xof_get_error(), xof_error_file_too_big);
  EXPECT_EQ(xof_tell(file_), 3);

  // A write that would end past 4 GB changes nothing.
  file_->where = 0xffffffff;
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_bwrite("ab", 2, file_), 0u);
  EXPECT_EQ(xof_get_error(), xof_error_file_too_big);
  EXPECT_EQ(file_->in_memory->size, 3u);
  EXPECT_EQ(file_->where, 0xffffffff);
}

TEST_F(InMemory, MakeWritableNeedsAFileWithoutDirection) {
  xof_set_error(xof_error_none);
  // SetUp has already made the file writable, so it has a direction and a second call is refused.
  EXPECT_FALSE(xof_make_writable(file_));
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  EXPECT_STREQ(xof_error_text(xof_get_error()), "Invalid operation");
}

TEST_F(InMemory, AReadOnlyFileCannotBeSeekedPastItsEnd) {
  ASSERT_EQ(xof_bwrite("abcdef", 6, file_), 6u);
  // Switched by hand to reach the read-only rule; while writing, a seek past the end is allowed,
  // as the tests above rely on.
  file_->direction = xof_direction_read;
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_seek(file_, 10, SEEK_SET), -1);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_EQ(xof_tell(file_), 6);
}

TEST(FileIO, StatOfAnInMemoryFileIsAnInternalError) {
  xof_file *templ = bare_file(&xof_srec_vec);
  xof_file *f = xof_create("m", templ);
  xof_make_writable(f);
  struct stat st;
  // `EXPECT_EXIT` runs the call in a child process, so the exit ends only the child and `f` stays
  // usable for the next checks and the close.
  EXPECT_EXIT(xof_stat(f, &st), ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("internal error, aborting at xof/xofio line .* in xof_stat"));
  EXPECT_EXIT(xof_cache_lookup_worker(f), ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("in xof_cache_lookup_worker"));
  // Windowed reading is not configured in any target.
  xof_section sec{};
  EXPECT_EXIT(f->target->get_section_contents_in_window(f, &sec, nullptr, 0, 1),
              ::testing::ExitedWithCode(1),
              ::testing::ContainsRegex("in _xof_generic_get_section_contents_in_window"));
  xof_close_all_done(f);
  _xof_delete(templ);
}

// An output whose writing fails: xof_close keeps the record (with its stream
// in the ring); xof_close_or_release frees it and reports the failure.
TEST(Closing, AFailedWriteIsReleasedOnlyWhenAskedAndKeepsItsError) {
  // A full device of the test's own: the machine's is never written.
  if (geteuid() != 0)
    GTEST_SKIP() << "making a device node needs root";
  ScratchDir dir;
  const std::string full = dir / "full";
  // On Linux, character device 1, 7 is the "full" device: every write to it fails with ENOSPC.
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0600, makedev(1, 7)), 0) << std::strerror(errno);
  for (bool release : {false, true}) {
    // The counts below are relative to this, so they hold whatever is already open.
    int open_before = xof_cache_open_count();
    xof_file *f = xof_openw(full.c_str(), "elf32-littlenios2");
    ASSERT_NE(f, nullptr);
    ASSERT_TRUE(xof_set_format(f, xof_format_object));
    xof_section *s = xof_make_section(f, ".data");
    ASSERT_NE(s, nullptr);
    xof_set_section_flags(f, s, SEC_HAS_CONTENTS | SEC_ALLOC | SEC_LOAD | SEC_DATA);
    std::string bytes(1 << 16, 'x');
    xof_set_section_size(f, s, bytes.size());
    xof_set_section_contents(f, s, bytes.data(), 0, bytes.size());
    // Cleared after the contents are set, so the error and errno checked below come from the close
    // alone.
    xof_set_error(xof_error_none);
    errno = 0;
    EXPECT_FALSE(release ? xof_close_or_release(f) : xof_close(f)) << release;
    EXPECT_EQ(xof_get_error(), xof_error_system_call) << release;
    // errno must survive whatever cleanup follows the failed write.
    EXPECT_EQ(errno, ENOSPC) << release;
    if (release) {
      EXPECT_EQ(xof_cache_open_count(), open_before);
    } else {
      EXPECT_EQ(xof_cache_open_count(), open_before + 1);
      // The failed close left the record and its stream alive, so the test lets go of them itself:
      // the target's cleanup first, while the record still exists.
      f->target->close_and_cleanup(f);
      xof_close_all_done(f);
    }
  }
}

}  // namespace
