// The copier's pieces that need no program run: flag words, name lists,
// redefinitions and the safe rename under a failing copy.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "marlkit/copier/copier.h"
#include "marlkit/copier/safe_rename.h"
#include "marlkit/tool.h"

namespace {

std::string slurp(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void spit(const std::string &path, const std::string &data) {
  std::ofstream(path, std::ios::binary) << data;
}

struct TempDir : testing::Test {
  std::string dir;
  void SetUp() override {
    program_name = "transel";
    char name[] = "/tmp/transeltestXXXXXX";
    ASSERT_TRUE(mkdtemp(name));
    dir = name;
  }
  void TearDown() override { std::system(("rm -rf " + dir).c_str()); }
};

TEST(CopierFlags, PrefixesIgnoreCaseInTableOrder) {
  struct {
    const char *text;
    uint32_t flags;
  } cases[] = {
      {"al,LO", SEC_ALLOC | SEC_LOAD},
      {"alloc", SEC_ALLOC},
      {"r", SEC_READONLY},  // readonly comes before rom
      {"d", SEC_DEBUGGING},  // debug comes before data
      {"n,Sh,CONTENTS,code", SEC_NEVER_LOAD | SEC_SHARED | SEC_HAS_CONTENTS | SEC_CODE},
  };
  for (const auto &c : cases) EXPECT_EQ(copier_parse_section_flags(c.text), c.flags) << c.text;
}

TEST(CopierFlags, UnknownWordIsFatal) {
  program_name = "transel";
  EXPECT_EXIT(copier_parse_section_flags("alloc,bogus"), testing::ExitedWithCode(1),
              "unrecognized section flag `bogus'");
}

TEST(CopierNames, ExactAndWildcard) {
  symbol_name_list list;
  copier_add_name("foo*", list);
  copier_add_name("!bar*", list);
  copier_opts.wildcard = false;
  EXPECT_TRUE(copier_name_in_list("foo*", list));
  EXPECT_FALSE(copier_name_in_list("foo1", list));
  EXPECT_FALSE(copier_name_in_list("baz", list));
  copier_opts.wildcard = true;
  EXPECT_TRUE(copier_name_in_list("foo1", list));
  EXPECT_TRUE(copier_name_in_list("baz", list));
  EXPECT_FALSE(copier_name_in_list("bar1", list));
  copier_opts.wildcard = false;
}

// The list rule as written: every entry tried in turn with fnmatch.
bool linear_name_in_list(const char *name, const symbol_name_list &list) {
  for (const std::string &entry : list.names) {
    if (entry[0] == '!') {
      if (fnmatch(entry.c_str() + 1, name, 0) != 0) return true;
    } else if (fnmatch(entry.c_str(), name, 0) == 0) {
      return true;
    }
  }
  return false;
}

TEST(CopierNames, WildcardLookupMatchesEveryEntryTriedInTurn) {
  // Few letters, so plain entries, names and patterns often meet; every
  // character fnmatch treats specially, with '!' anywhere.
  std::mt19937 random(74);
  const std::string letters = "ab!*?[]\\-";
  auto text = [&](int longest, int special_odds) {
    std::string out;
    int length = int(random() % unsigned(longest + 1));
    for (int i = 0; i < length; i++)
      out += random() % 10 < unsigned(special_odds) ? letters[random() % letters.size()]
                                                    : letters[random() % 2];
    return out;
  };
  copier_opts.wildcard = true;
  long matched = 0, tried = 0;
  for (int round = 0; round < 20000; round++) {
    symbol_name_list list;
    int entries = int(random() % 7);
    int special_odds = int(random() % 6);
    for (int i = 0; i < entries; i++) {
      std::string entry = text(4, special_odds);
      if (random() % 4 == 0) entry = "!" + entry;
      list.add(entry);
    }
    for (int i = 0; i < 12; i++) {
      std::string name = i < int(list.names.size()) && random() % 2 ? list.names[size_t(i)]
                                                                    : text(4, special_odds);
      bool want = linear_name_in_list(name.c_str(), list);
      ASSERT_EQ(copier_name_in_list(name.c_str(), list), want)
          << "name '" << name << "' round " << round;
      matched += want;
      tried++;
    }
  }
  copier_opts.wildcard = false;
  // Both answers were common.
  EXPECT_GT(matched, tried / 10);
  EXPECT_LT(matched, tried * 9 / 10);
}

TEST(CopierNames, ManyNamesAndRepeatsStayFindable) {
  // Enough names to grow the index several times, each added twice.
  symbol_name_list list;
  for (int round = 0; round < 2; round++)
    for (int i = 0; i < 5000; i++) list.add("n" + std::to_string(i * 3));
  EXPECT_EQ(list.names.size(), 10000u);
  for (int i = 0; i < 15000; i++)
    EXPECT_EQ(list.contains("n" + std::to_string(i)), i % 3 == 0) << i;
  EXPECT_FALSE(list.contains(""));
  EXPECT_FALSE(symbol_name_list().contains("n0"));
}

TEST(CopierRedefinitions, FirstEntryDecidesTheMessage) {
  copier_add_redefinition("t", "a", "b");
  copier_add_redefinition("t", "c", "d");
  EXPECT_STREQ(copier_redefined_name("a"), "b");
  EXPECT_STREQ(copier_redefined_name("c"), "d");
  EXPECT_STREQ(copier_redefined_name("b"), "b");
  // "c" is the old name of the second entry, "b" the new name of the first:
  // the first entry is met first.
  EXPECT_EXIT(copier_add_redefinition("t", "c", "b"), testing::ExitedWithCode(1),
              "t: Symbol \"b\" is target of more than one redefinition");
  EXPECT_EXIT(copier_add_redefinition("t", "a", "d"), testing::ExitedWithCode(1),
              "t: Multiple redefinition of symbol \"a\"");
}

TEST(CopierMembers, OnlyPlainNamesBecomeFiles) {
  for (const char *name : {"a.o", "..a", "a..", ".hidden"})
    EXPECT_TRUE(copier_member_name_is_safe(name)) << name;
  for (const char *name : {"", ".", "..", "../x.o", "sub/x.o", "/abs.o", "x.o/"})
    EXPECT_FALSE(copier_member_name_is_safe(name)) << name;
  EXPECT_FALSE(copier_member_name_is_safe(nullptr));
}

using SafeRename = TempDir;

TEST_F(SafeRename, RenameKeepsModeOfTheReplacedFile) {
  std::string to = dir + "/t.o", from = dir + "/new";
  spit(to, "old");
  chmod(to.c_str(), 0640);
  spit(from, "new bytes");
  ASSERT_EQ(safe_rename_file(from.c_str(), to.c_str(), false), 0);
  EXPECT_EQ(slurp(to), "new bytes");
  struct stat st;
  ASSERT_EQ(stat(to.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_NE(access(from.c_str(), F_OK), 0);
}

TEST_F(SafeRename, CopyWritesThroughLinks) {
  std::string to = dir + "/t.o", link = dir + "/h.o", sym = dir + "/l.o", from = dir + "/new";
  spit(to, "old");
  ASSERT_EQ(::link(to.c_str(), link.c_str()), 0);
  ASSERT_EQ(symlink("t.o", sym.c_str()), 0);
  spit(from, "first");
  ASSERT_EQ(safe_rename_file(from.c_str(), to.c_str(), false), 0);
  EXPECT_EQ(slurp(link), "first");
  spit(from, "second");
  ASSERT_EQ(safe_rename_file(from.c_str(), sym.c_str(), false), 0);
  struct stat st;
  ASSERT_EQ(lstat(sym.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(slurp(link), "second");
  // Nothing but the three names is left.
  EXPECT_NE(access(from.c_str(), F_OK), 0);
  EXPECT_EQ(std::system(("test $(ls " + dir + " | wc -l) -eq 3").c_str()), 0);
}

TEST_F(SafeRename, FailedCopyPutsTheOriginalBack) {
  std::string to = dir + "/t.o", other = dir + "/h.o", from = dir + "/new";
  std::string original(1000, 'o');
  spit(to, original);
  ASSERT_EQ(::link(to.c_str(), other.c_str()), 0);
  spit(from, std::string(10000, 'n'));
  std::string err = dir + "/err";
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {8192, 8192};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(safe_rename_file(from.c_str(), to.c_str(), false) != 0 ? 3 : 0);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(slurp(err), "transel: unable to copy file '" + to + "' reason: File too large\n");
  EXPECT_EQ(slurp(to), original);
  EXPECT_EQ(slurp(other), original);
  EXPECT_EQ(std::system(("test $(ls " + dir + " | wc -l) -eq 3").c_str()), 0);
}

// Root writes read-only files: the child gives up root first.
TEST_F(SafeRename, ReadOnlyFileAsUnprivilegedUser) {
  const uid_t nobody = 65534;
  std::string to = dir + "/t.o", from = dir + "/new";
  spit(to, "old");
  chmod(to.c_str(), 0444);
  spit(from, "new");
  if (geteuid() == 0) {
    ASSERT_EQ(chown(dir.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(to.c_str(), nobody, nobody), 0);
    ASSERT_EQ(chown(from.c_str(), nobody, nobody), 0);
  }
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && (setgid(nobody) != 0 || setuid(nobody) != 0)) _exit(77);
    if (geteuid() == 0) _exit(77);
    _exit(safe_rename_file(from.c_str(), to.c_str(), false) != 0 ? 3 : 0);
  }
  int status;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no unprivileged user to run as";
  EXPECT_EQ(WEXITSTATUS(status), 3);
  EXPECT_EQ(slurp(to), "old");
  EXPECT_EQ(std::system(("test \"$(ls " + dir + ")\" = t.o").c_str()), 0);
}

// Runs safe_rename_file(new, t.o) as nobody in a folder of nobody's own,
// over a t.o of root's of the given mode; the child's status (77: no
// unprivileged user).
int rename_as_nobody(const std::string &dir, mode_t mode) {
  const uid_t nobody = 65534;
  std::string to = dir + "/t.o", from = dir + "/new";
  spit(to, "old");
  if (chmod(to.c_str(), mode) != 0) return -1;
  spit(from, "new");
  if (chown(dir.c_str(), nobody, nobody) != 0 || chown(from.c_str(), nobody, nobody) != 0) return -1;
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (setgid(nobody) != 0 || setuid(nobody) != 0) _exit(77);
    _exit(safe_rename_file(from.c_str(), to.c_str(), false) == 0 ? 0 : 3);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A t.o of root's, of this mode, that nobody renames over in a folder of
// nobody's own: whether the rename may happen, and what t.o is then.
struct rename_case {
  mode_t mode;
  int status;          // 0 replaced, 3 refused
  const char *holds;
  mode_t mode_after;
  uid_t owner_after;
};

// The replaced file belongs to root and is set-user-id, but the user may
// write it: a user's rename wins, the chown back fails, and the set-id bit
// does not come back.  A file the user may not write is not replaced,
// though the folder is the user's and a rename would do it.
TEST_F(SafeRename, AnotherUsersFileIsReplacedOnlyWhenTheUserMayWriteIt) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make a file of another user";
  const rename_case cases[] = {{04757, 0, "new", 0757, 65534}, {0644, 3, "old", 0644, 0}};
  for (const rename_case &c : cases) {
    SCOPED_TRACE(c.mode);
    std::remove((dir + "/t.o").c_str());
    std::remove((dir + "/new").c_str());
    int status = rename_as_nobody(dir, c.mode);
    if (status == 77) GTEST_SKIP() << "no unprivileged user to run as";
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(slurp(dir + "/t.o"), c.holds);
    struct stat st;
    ASSERT_EQ(stat((dir + "/t.o").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, c.mode_after);
    EXPECT_EQ(st.st_uid, c.owner_after);
    EXPECT_NE(access((dir + "/new").c_str(), F_OK), 0);
  }
}

}  // namespace
