// The tool helpers that do not need an open file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "marlkit/tool.h"

namespace {

// Calls the marlkit helpers directly and checks their return values and the exact text they write
// to stderr. Messages begin with the global program_name, so this fixture sets it before each of
// its tests, and the plain tests that check messages set it themselves. Tests that touch the file
// system work in a fresh temporary directory and remove it at the end.
struct ProgramName : testing::Test {
  void SetUp() override { program_name = "tooltest"; }
};

using ToolMessages = ProgramName;

TEST_F(ToolMessages, FileSize) {
  char dir[] = "/tmp/tooltestXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string empty = std::string(dir) + "/empty", full = std::string(dir) + "/full";
  // Opening with O_CREAT and closing at once leaves an empty file.
  close(open(empty.c_str(), O_CREAT | O_WRONLY, 0644));
  int fd = open(full.c_str(), O_CREAT | O_WRONLY, 0644);
  ASSERT_EQ(write(fd, "12345", 5), 5);
  close(fd);
  // A size of 0 stands for an empty file as well as for each failure, so only the message tells
  // them apart. A path that goes through a regular file fails with "Not a directory", which is
  // worded differently from a missing file.
  struct {
    std::string name;
    int64_t size;
    std::string message;
  } cases[] = {
      {full, 5, ""},
      {empty, 0, ""},
      {dir, 0, std::string("tooltest: Warning: '") + dir + "' is not an ordinary file\n"},
      {std::string(dir) + "/nosuch", 0,
       std::string("tooltest: '") + dir + "/nosuch': No such file\n"},
      {full + "/sub", 0,
       "tooltest: Warning: could not locate '" + full + "/sub'.  reason: Not a directory\n"},
  };
  for (auto &c : cases) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(tool_file_size(c.name.c_str()), c.size) << c.name;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.message);
  }
  // The files go first, since rmdir removes only an empty directory.
  unlink(empty.c_str());
  unlink(full.c_str());
  rmdir(dir);
}

TEST_F(ToolMessages, ErrorAndMatchingFormats) {
  testing::internal::CaptureStderr();
  tool_error("%s: oops %d", "f.o", 3);
  char a[] = "srec", b[] = "tekhex";
  // The list has no count and ends at the null pointer.
  char *names[] = {a, b, nullptr};
  tool_print_matching_formats(names);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "tooltest: f.o: oops 3\ntooltest: Matching formats: srec tekhex\n");
}

TEST(ToolNumbers, ParseNumber) {
  EXPECT_EQ(tool_parse_number("0x1000", "--start-address"), 4096ul);
  // The prefix picks the base: a leading 0 means octal, so "010" is 8, and 0x means hexadecimal.
  EXPECT_EQ(tool_parse_number("010", "--start-address"), 8ul);
  EXPECT_EQ(tool_parse_number("4096", "--start-address"), 4096ul);
  program_name = "peekel";
  // EXPECT_EXIT runs the call in a child process, so the exit does not end the test run. The child
  // inherits program_name, which therefore has to be set beforehand.
  EXPECT_EXIT(tool_parse_number("12ab", "--start-address"), testing::ExitedWithCode(1),
              "^peekel: --start-address: bad number: 12ab\n$");
}

// Numbers are read as strtoul reads them on a 32-bit host: a negative one
// wraps modulo 2^32, and one whose magnitude needs more bits is refused.
TEST(ToolNumbers, ThirtyTwoBits) {
  // A minus sign is applied modulo 2^32: -4 becomes 0x100000000 - 4 = 0xfffffffc, and -0xffffffff
  // becomes 1.
  struct {
    const char *text;
    unsigned long value;
  } accepted[] = {{"0xffffffff", 0xfffffffful}, {"4294967295", 0xfffffffful}, {"-4", 0xfffffffcul},
                  {"-0xffffffff", 1ul},         {"-0", 0ul},                 {"037777777777", 0xfffffffful},
                  {" +7", 7ul}};
  for (const auto &a : accepted) EXPECT_EQ(tool_parse_number(a.text, "--pad-to"), a.value) << a.text;
  program_name = "transel";
  // The first values are just past 32 bits; octal 040000000000 is 2^32 too. The last ones reach
  // 2^64, which overflows even a 64-bit unsigned long and must be refused in the same way.
  for (const char *text : {"0x100000000", "4294967296", "-4294967296", "-0x100000001", "040000000000",
                           "18446744073709551615", "18446744073709551616", "-18446744073709551616"})
    EXPECT_EXIT(tool_parse_number(text, "--pad-to"), testing::ExitedWithCode(1),
                std::string("^transel: --pad-to: number `") + text + "' does not fit in 32 bits\n$")
        << text;
}

TEST(ToolModes, ModeLetters) {
  // The set-id and sticky bits share the execute column: lower case when execute is also set
  // (04755 gives rws), upper case when it is not (06644 gives rwS, 01644 ends in T).
  struct {
    unsigned long mode;
    const char *letters;
  } cases[] = {
      {S_IFREG | 04755, "-rwsr-xr-x"}, {S_IFDIR | 01777, "drwxrwxrwt"},
      {S_IFIFO | 0644, "prw-r--r--"},  {S_IFREG | 06644, "-rwSr-Sr--"},
      {S_IFREG | 01644, "-rw-r--r-T"}, {S_IFCHR | 0600, "crw-------"},
      {S_IFLNK | 0777, "lrwxrwxrwx"},  {S_IFSOCK | 0, "s---------"},
      {S_IFBLK | 0660, "brw-rw----"},
  };
  for (auto &c : cases) {
    // Ten letters and a final NUL, which the zero filling supplies.
    char buf[11] = {};
    mode_letters(c.mode, buf);
    EXPECT_STREQ(buf, c.letters);
  }
}

TEST(ToolTemp, TempNameCreatesTheFileExclusively) {
  char dir[] = "/tmp/tooltestXXXXXX";
  ASSERT_TRUE(mkdtemp(dir));
  std::string path = std::string(dir) + "/out.o";
  int fd = -1;
  // On success the caller owns both results: the name, to be released with free, and the open
  // descriptor.
  char *name = tool_temp_name(path.c_str(), &fd);
  ASSERT_NE(name, nullptr);
  std::string n = name;
  EXPECT_EQ(n.substr(0, std::string(dir).size() + 3), std::string(dir) + "/st");
  // Nine characters follow the directory: the slash, "st" and six that make the name unique.
  EXPECT_EQ(n.size(), std::string(dir).size() + 9);
  struct stat st;
  ASSERT_EQ(fstat(fd, &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(name, &st), 0);
  close(fd);
  unlink(name);
  std::free(name);

  // Without a directory part the file is made in the current directory.
  char cwd[4096];
  // The working directory belongs to the whole process, so it is saved here and restored before
  // later checks and tests run.
  ASSERT_TRUE(getcwd(cwd, sizeof cwd));
  ASSERT_EQ(chdir(dir), 0);
  name = tool_temp_name("plain.o", &fd);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name).substr(0, 2), "st");
  EXPECT_EQ(access(name, F_OK), 0);
  close(fd);
  unlink(name);
  std::free(name);
  ASSERT_EQ(chdir(cwd), 0);

  // A missing directory gives no name.
  EXPECT_EQ(tool_temp_name((std::string(dir) + "/none/x.o").c_str(), &fd), nullptr);
  rmdir(dir);
}

TEST(ToolEndian, Names) {
  EXPECT_STREQ(tool_endian_name(0), "big endian");
  EXPECT_STREQ(tool_endian_name(1), "little endian");
  EXPECT_STREQ(tool_endian_name(2), "endianness unknown");
}

// Display names: dots in front are kept, the rest demangled under the
// current style (auto here), or copied when it does not demangle.
TEST(ToolDemangle, DisplayNames) {
  struct {
    const char *name;
    const char *want;
  } cases[] = {
      {"._Z3foov", ".foo()"},
      {"_Z3foov", "foo()"},
      {"..foo__3Bar", "..Bar::foo(void)"},
      {"_ZNK3foo3barERKS_", "foo::bar(foo const&) const"},
      {"main", "main"},
      {".main", ".main"},
      {"i", "i"},  // no bare types in symbol tables
      {"", ""},
  };
  for (const auto &c : cases) {
    // No open file is needed, so null is passed. The result is a heap string that the caller
    // frees, even when the name comes back unchanged or empty.
    char *shown = tool_demangle(nullptr, c.name);
    ASSERT_NE(shown, nullptr) << c.name;
    EXPECT_STREQ(shown, c.want) << c.name;
    std::free(shown);
  }
}

}  // namespace
