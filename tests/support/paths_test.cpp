/*
 * Tests temporary files and path helpers: where temporaries go, how unique names are tried, and
 * how paths are split, quoted, relocated and resolved. Functions that cache their first answer,
 * and tests that change the environment or the current directory, run in a process of their own so
 * that nothing carries over to the next case. The unique-file tests swap in their own open
 * function, which logs paths to a shared vector; they clear that vector first and put the real
 * function back afterwards.
 */
#include "support/alloc.h"
#include "support/paths.h"
#include "support/tempfile.h"
#include "support/tempfile_internal.h"
#include "child_check.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <regex>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// Copies the allocated result into a string and frees it. Tests use it where the expected path
// must hold no symbolic links, since the scratch directory itself may lie behind one.
std::string canonical(const std::string &path) {
  char *c = canonical_path(path.c_str());
  std::string s = c;
  std::free(c);
  return s;
}

// Sets or (with null) unsets an environment variable.
void env(const char *name, const char *value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

TEST(TempDirDeathTest, ChosenFromTheEnvironmentOnceAndCached) {
  scratch_dir dir;
  std::string d = dir.path();
  struct row {
    const char *tmpdir, *tmp, *temp;
    std::string expected;
  };
  // The variables are tried in the order TMPDIR, TMP, TEMP, and a directory that does not exist is
  // passed over. The result ends in '/' even though the variable does not.
  const row rows[] = {
      {nullptr, nullptr, nullptr, "/tmp/"},
      {d.c_str(), nullptr, nullptr, d + "/"},
      {"/nonexistent", nullptr, d.c_str(), d + "/"},
      {"/nonexistent", d.c_str(), "/nonexistent2", d + "/"},
      {"/nonexistent", nullptr, nullptr, "/tmp/"},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.expected);
    // The first answer is cached for the life of a process, so without a fresh one the second row
    // would still see "/tmp/".
    in_own_process([&] {
      env("TMPDIR", r.tmpdir);
      env("TMP", r.tmp);
      env("TEMP", r.temp);
      const char *first = temp_dir_name();
      CHILD_CHECK_STREQ(first, r.expected.c_str());
      // "/" is an existing directory, so a second look at the environment could choose it; getting
      // the same pointer shows the cache was used.
      env("TMPDIR", "/");
      CHILD_CHECK(temp_dir_name() == first);
    });
  }
}

TEST(TempFileDeathTest, CreatesAPrivateEmptyFile) {
  scratch_dir dir;
  in_own_process([&] {
    env("TMPDIR", dir.path().c_str());
    char *name = make_temp_file(".o");
    std::regex form(dir.path() + "/cc[A-Za-z0-9]{6}\\.o");
    CHILD_CHECK(std::regex_match(name, form));
    struct stat st;
    CHILD_CHECK(stat(name, &st) == 0);
    CHILD_CHECK(S_ISREG(st.st_mode) && (st.st_mode & 07777) == 0600 && st.st_size == 0);
    // A null suffix means none, so the name ends after the six random characters.
    char *other = make_temp_file(nullptr);
    CHILD_CHECK(std::regex_match(other, std::regex(dir.path() + "/cc[A-Za-z0-9]{6}")));
    CHILD_CHECK(std::strcmp(name, other) != 0);
  });
}

TEST(TempFileDeathTest, NoFileMeansAMessageAndExitThroughTheHandlers) {
  scratch_dir dir;
  // The directory exists while temp_dir_name chooses and caches it, and is removed before the file
  // is made. The failure therefore comes from creating the file, and the exact match on standard
  // error also fixes the order: message first, exit handlers after.
  std::string gone = dir.path() + "/gone";
  EXPECT_EXIT(
      {
        mkdir(gone.c_str(), 0700);
        env("TMPDIR", gone.c_str());
        temp_dir_name();
        rmdir(gone.c_str());
        alloc_set_program_name("probe");
        register_exit_handler([] { std::fputs("cleaned up\n", stderr); });
        make_temp_file(".s");
      },
      ::testing::ExitedWithCode(1),
      ::testing::Eq("probe: cannot create a temporary file in " + gone +
                    "/: No such file or directory\ncleaned up\n"));
}

TEST(UniqueFile, TemplateWithoutSixXsIsLeftAlone) {
  struct row {
    const char *tmpl;
    int suffix_len;
  };
  // The six X's must end exactly suffix_len characters before the end. "XXXXX.o" with 2 has 7
  // characters where 8 are needed. These refusals leave the template untouched, unlike running out
  // of names, which empties it.
  const row rows[] = {
      {"fileXXXXX", 0},     // five X's
      {"fileXXXXX.o", 2},
      {"XXXXX.o", 2},       // too short for the suffix
      {"XXXXXX", 1},
      {"XXXXXX.o", 1},      // X's not just before the suffix
      {"", 0},
  };
  for (const row &r : rows) {
    std::string tmpl = r.tmpl;
    EXPECT_EQ(make_unique_file(tmpl.data(), r.suffix_len), -1) << r.tmpl;
    EXPECT_EQ(tmpl, r.tmpl);
  }
}

std::vector<std::string> tried;
// Only logs the path and passes the call on; the failures come from the missing directory in the
// test's template.
int failing_open(const char *path, int flags, mode_t mode) {
  tried.push_back(path);
  return open(path, flags, mode);
}

constexpr char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";

// The state the six letters at `x` were made from, modulo 62^6.
uint64_t letters_value(const char *x) {
  uint64_t v = 0;
  // The first letter is the lowest digit, so the loop runs from the last: "baaaaa" is 1 and
  // "abaaaa" is 62.
  for (int i = 5; i >= 0; i--)
    v = v * 62 + (std::strchr(alphabet, x[i]) - alphabet);
  return v;
}

TEST(UniqueFile, TriesEveryNameOnceThenEmptiesTheTemplate) {
  scratch_dir dir;
  std::string tmpl = dir.path() + "/missing/ccXXXXXX.s";
  tried.clear();
  tempfile_set_open(failing_open);
  int fd = make_unique_file(tmpl.data(), 2);
  // Put back before the checks, because a failing ASSERT returns at once and would leave the hook
  // in place for later tests.
  tempfile_set_open(nullptr);
  EXPECT_EQ(fd, -1);
  EXPECT_EQ(tmpl[0], '\0');
  // The limit on attempts is 62 * 62 * 62.
  ASSERT_EQ(tried.size(), 238328u);
  // Each failure moves the state on by 7777.
  const uint64_t wrap = 62ull * 62 * 62 * 62 * 62 * 62;
  size_t x = dir.path().size() + std::strlen("/missing/cc");
  for (size_t i : {size_t{0}, size_t{1}, size_t{1000}, tried.size() - 2}) {
    uint64_t a = letters_value(tried[i].c_str() + x);
    uint64_t b = letters_value(tried[i + 1].c_str() + x);
    // Adding wrap first keeps the unsigned difference from going below zero. If a is 62^6 - 1 and
    // b is 7776, the sum is 62^6 + 7777 - 62^6, again 7777.
    EXPECT_EQ((b + wrap - a) % wrap, 7777u) << tried[i] << " then " << tried[i + 1];
    EXPECT_EQ(tried[i].substr(tried[i].size() - 2), ".s");
  }
}

// The path is logged before the count is tested, so calls one and two report a taken name and the
// third really opens. This relies on tried being cleared beforehand.
int taken_twice(const char *path, int flags, mode_t mode) {
  tried.push_back(path);
  if (tried.size() <= 2) {
    errno = EEXIST;
    return -1;
  }
  return open(path, flags, mode);
}

TEST(UniqueFile, StepsPastTakenNamesToAFreshPrivateFile) {
  scratch_dir dir;
  std::string name = dir.path() + "/tXXXXXX";
  tried.clear();
  tempfile_set_open(taken_twice);
  int fd = make_unique_file(name.data(), 0);
  tempfile_set_open(nullptr);
  ASSERT_GE(fd, 0);
  close(fd);
  ASSERT_EQ(tried.size(), 3u);
  // The template is rewritten in place and must end up holding the name that was opened.
  EXPECT_EQ(name, tried[2]);
  EXPECT_NE(tried[0], tried[1]);
  EXPECT_TRUE(std::regex_match(name, std::regex(dir.path() + "/t[A-Za-z0-9]{6}")));
  struct stat st;
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

TEST(Paths, LastComponent) {
  struct row {
    const char *path, *last;
  };
  const row rows[] = {{"dir/sub/", ""}, {"dir/sub/f.o", "f.o"}, {"f.o", "f.o"}, {"/f", "f"}, {"", ""}};
  for (const row &r : rows)
    EXPECT_STREQ(last_path_component(r.path), r.last) << r.path;
}

TEST(Paths, MakeQuotedEscapesWhatMakeWouldSplitOrExpand) {
  struct row {
    const char *name, *quoted;
  };
  // Blanks and '#' get a backslash and '$' is doubled. In the row with one backslash before a
  // blank, that backslash becomes two and the blank then adds its own, three in all.
  const row rows[] = {
      {"plain/a.h", "plain/a.h"},
      {"in c/a.h", "in\\ c/a.h"},
      {"t\tb", "t\\\tb"},
      {"x#y", "x\\#y"},
      {"$(V)$", "$$(V)$$"},
      // Backslashes before a blank are doubled, others stay as they are.
      {"a\\ b", "a\\\\\\ b"},
      {"a\\b", "a\\b"},
  };
  for (const row &r : rows)
    EXPECT_EQ(make_quoted(r.name), r.quoted) << r.name;
}

TEST(Paths, SplitKeepsEachRunOfSlashesWithItsComponent) {
  struct row {
    const char *path;
    std::vector<std::string> parts;
  };
  // Joining the parts gives back the path unchanged, and a leading '/' is a part of its own. An
  // empty path has no parts and gives null rather than an empty array.
  const row rows[] = {
      {"/usr//lib/x", {"/", "usr//", "lib/", "x"}},
      {"a/b/", {"a/", "b/"}},
      {"x", {"x"}},
      {"//", {"//"}},
      {"", {}},
  };
  for (const row &r : rows) {
    int count = -1;
    char **dirs = split_directories(r.path, &count);
    if (r.parts.empty()) {
      EXPECT_EQ(dirs, nullptr) << r.path;
      continue;
    }
    ASSERT_NE(dirs, nullptr) << r.path;
    std::vector<std::string> got;
    // The array ends with a null pointer, which count does not include.
    for (char **d = dirs; *d; d++)
      got.push_back(*d);
    EXPECT_EQ(got, r.parts) << r.path;
    EXPECT_EQ(count, static_cast<int>(r.parts.size()));
    free_split_directories(dirs);
  }
}

TEST(Paths, RelocatePrefixTranslatesAgainstWhereTheProgramIs) {
  const char *lib = "/opt/nios2/nios2-linux-uclibc/lib";
  struct row {
    const char *prog, *bin, *target, *expected;  // expected null: no translation
  };
  // The components shared by bin and target are dropped, each one left in bin becomes "..", and
  // the rest of target follows. For "/opt/nios2/bin" and "/opt/lib" only "/opt/" is shared, so two
  // steps up and then "lib". A program still in its configured directory gives null, but "bin" and
  // "bin/" count as different.
  const row rows[] = {
      {"/home/u/kit/bin/vork", "/opt/nios2/bin", lib, "/home/u/kit/bin/../nios2-linux-uclibc/lib"},
      {"/home/u/kit/bin/vork", "/opt/nios2/bin", "usr/lib", nullptr},
      // Components compare with their trailing '/'.
      {"/opt/nios2/bin/vork", "/opt/nios2/bin", lib, "/opt/nios2/bin/../nios2-linux-uclibc/lib"},
      {"/opt/nios2/bin/vork", "/opt/nios2/bin/", lib, nullptr},
      {"/a/b/c/d/vork", "/opt/nios2/bin", "/opt/lib", "/a/b/c/d/../../lib"},
      {nullptr, "/opt/nios2/bin", lib, nullptr},
      {"/x/vork", nullptr, lib, nullptr},
      {"/x/vork", "/opt/nios2/bin", nullptr, nullptr},
  };
  for (const row &r : rows) {
    char *got = relocate_prefix(r.prog, r.bin, r.target);
    if (r.expected)
      EXPECT_STREQ(got, r.expected) << r.prog << " " << r.bin << " " << r.target;
    else
      EXPECT_EQ(got, nullptr) << (r.prog ? r.prog : "(null)") << " " << (r.bin ? r.bin : "(null)");
    std::free(got);
  }
}

TEST(PathsDeathTest, RelocatePrefixFindsABareNameInPathAndResolvesLinks) {
  scratch_dir dir;
  std::string real = canonical(dir.path());
  in_own_process([&] {
    std::string bin = real + "/kit/bin";
    CHILD_CHECK(mkdir((real + "/kit").c_str(), 0700) == 0 && mkdir(bin.c_str(), 0700) == 0);
    int fd = open((bin + "/vork").c_str(), O_CREAT | O_WRONLY, 0700);
    CHILD_CHECK(fd >= 0);
    close(fd);
    // The link lies outside kit/bin, so a result built on the link's own directory would differ
    // from the wanted one.
    CHILD_CHECK(symlink((bin + "/vork").c_str(), (real + "/link").c_str()) == 0);
    const std::string want = bin + "/../nios2-linux-uclibc/lib";
    const char *lib = "/opt/nios2/nios2-linux-uclibc/lib";
    char *via_link = relocate_prefix((real + "/link").c_str(), "/opt/nios2/bin", lib);
    CHILD_CHECK_STREQ(via_link, want.c_str());
    CHILD_CHECK(chdir(real.c_str()) == 0);  // the empty entry stands for "./"
    // The empty entry leads to a directory with no "vork" in it, so the search must go on to the
    // last entry. That entry is tried with a trailing '/' here and without one below.
    setenv("PATH", ("/nonexistent::" + bin + "/").c_str(), 1);
    char *via_path = relocate_prefix("vork", "/opt/nios2/bin", lib);
    CHILD_CHECK_STREQ(via_path, want.c_str());
    setenv("PATH", ("/nonexistent:" + bin).c_str(), 1);
    via_path = relocate_prefix("vork", "/opt/nios2/bin", lib);
    CHILD_CHECK_STREQ(via_path, want.c_str());
  });
}

TEST(PathsDeathTest, CurrentDirectoryTrustsAMatchingPwd) {
  scratch_dir dir;
  std::string real = canonical(dir.path());
  std::string link = real + "/here";
  // The link points to the directory that holds it, giving one directory two names. The relative
  // "here" also leads there, and is refused only for not being absolute.
  ASSERT_EQ(symlink(real.c_str(), link.c_str()), 0);
  struct row {
    std::string pwd;
    std::string expected;
  };
  const row rows[] = {
      {link, link},        // a link to the current directory: PWD itself
      {"/", real},         // elsewhere: getcwd's answer
      {"here", real},      // not absolute
      {real + "/none", real},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.pwd);
    in_own_process([&] {
      CHILD_CHECK(chdir(real.c_str()) == 0);
      setenv("PWD", r.pwd.c_str(), 1);
      const char *cwd = current_directory();
      CHILD_CHECK_STREQ(cwd, r.expected.c_str());
      // The pointers are compared, so the value must be the environment's own string and not a
      // copy.
      if (r.pwd == link)
        CHILD_CHECK(cwd == getenv("PWD"));
      CHILD_CHECK(chdir("/") == 0);
      CHILD_CHECK(current_directory() == cwd);  // cached
    });
  }
}

TEST(PathsDeathTest, CurrentDirectoryFailureIsRemembered) {
  scratch_dir dir;
  std::string gone = dir.path() + "/gone";
  in_own_process([&] {
    CHILD_CHECK(mkdir(gone.c_str(), 0700) == 0 && chdir(gone.c_str()) == 0);
    CHILD_CHECK(rmdir(gone.c_str()) == 0);
    unsetenv("PWD");
    errno = 0;
    CHILD_CHECK(current_directory() == nullptr && errno == ENOENT);
    // From here getcwd would succeed. Null again, with errno set anew after being zeroed, shows
    // that the failure and its error code are both kept.
    CHILD_CHECK(chdir("/") == 0);
    errno = 0;
    CHILD_CHECK(current_directory() == nullptr && errno == ENOENT);
  });
}

TEST(Paths, CanonicalPathAndSaveString) {
  scratch_dir dir;
  std::string real = canonical(dir.path());
  char *c = canonical_path((dir.path() + "/./").c_str());
  EXPECT_EQ(c, real);
  std::free(c);
  // A path that cannot be resolved comes back as given, with its ".." still in place.
  c = canonical_path("/nonexistent/x/../y");
  EXPECT_STREQ(c, "/nonexistent/x/../y");
  std::free(c);
  char *s = save_string("abcdef", 3);
  EXPECT_STREQ(s, "abc");
  std::free(s);
}

}  // namespace
