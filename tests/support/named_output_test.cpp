#include "support/named_output.h"
#include "child_check.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

void make(const std::string &path) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  close(fd);
}

// An input replaced by a rename stops being one: its inode, once freed, may
// be a later temporary's.  While another of its names still is that file, it
// stays one, and so does a file read again under its new name.
TEST(NamedOutputInputs, AnInputIsOneWhileANameItWasReadByStillIsIt) {
  scratch_dir dir;
  std::string a = dir.path() + "/a", b = dir.path() + "/b", other = dir.path() + "/a2",
              fresh = dir.path() + "/a.new";
  make(a);
  ASSERT_EQ(link(a.c_str(), other.c_str()), 0);
  struct stat old;
  ASSERT_EQ(stat(a.c_str(), &old), 0);
  // Held open, so that the old inode cannot be given to another file here.
  int hold = open(a.c_str(), O_RDONLY);
  ASSERT_GE(hold, 0);
  named_output_note_input(a.c_str());
  named_output_note_input(other.c_str());
  EXPECT_TRUE(named_output_is_input(old));
  EXPECT_TRUE(named_output_is_input(other.c_str()));
  EXPECT_EQ(named_output_open(other.c_str(), O_WRONLY), -1);
  EXPECT_EQ(errno, EBUSY);

  make(fresh);
  ASSERT_EQ(rename(fresh.c_str(), a.c_str()), 0);
  EXPECT_TRUE(named_output_is_input(old)) << "its second name still is the file";
  EXPECT_FALSE(named_output_is_input(a.c_str())) << "the new file was never read";
  ASSERT_EQ(unlink(other.c_str()), 0);
  EXPECT_FALSE(named_output_is_input(old)) << "no name it was read by is it";

  named_output_note_input(a.c_str());
  EXPECT_TRUE(named_output_is_input(a.c_str()));
  make(b);
  EXPECT_FALSE(named_output_is_input(b.c_str()));
  close(hold);
}

}  // namespace
