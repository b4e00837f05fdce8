// Tests of archive reading and writing over archives and ELF members written
// by archive_fixtures.py.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "xof/archive.h"
#include "xof/xof.h"

namespace {

// Every fixture lives in one scratch directory, which is also the working
// directory, so that names are as short as a user's ("lib.a(a.o)").
const std::string &fixture_dir() {
  // The static initialiser runs the generator once per process, on the first call, and every later
  // call just returns the path. The string is allocated and not freed, so the exit handler can
  // still read it while other static objects are being destroyed.
  static const std::string *dir = [] {
    char templ[] = "/tmp/artest.XXXXXX";
    const char *made = mkdtemp(templ);
    auto *d = new std::string(made ? made : "/tmp");
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/archive_fixtures.py";
    pid_t pid = fork();
    if (pid == 0) {
      execlp("python3", "python3", script.c_str(), "--all", d->c_str(),
             static_cast<char *>(nullptr));
      // Reached only if python3 could not be started. _exit ends the child without running the
      // exit handlers or flushing the stdio buffers it shares by copy with the test process, and
      // status 127 makes the parent's check fail.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "fixture generator failed";
    EXPECT_EQ(chdir(d->c_str()), 0);
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(fixture_dir(), ec);
    });
    return d;
  }();
  return *dir;
}

std::string file_bytes(const std::string &name) {
  // A file that cannot be opened yields an empty string, not an error, so a missing output shows
  // up as a failed comparison in the caller.
  std::ifstream in(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A record whose close fails still has to be released, so the deleter falls back to
// xof_close_all_done. The null check lets a file_ptr hold the result of a failed open.
struct closer {
  void operator()(xof_file *f) const {
    if (f && !xof_close(f))
      xof_close_all_done(f);
  }
};
using file_ptr = std::unique_ptr<xof_file, closer>;

// The library keeps file names by pointer: they live as long as the test.
const char *keep(const std::string &name) {
  // Each string has its own allocation because the vector moves its elements when it grows. A
  // short std::string keeps its text inside the object, so moving the strings themselves would
  // leave earlier c_str() pointers dangling.
  static std::vector<std::unique_ptr<std::string>> names;
  names.push_back(std::make_unique<std::string>(name));
  return names.back()->c_str();
}

file_ptr open_file(const std::string &name, const char *target = nullptr) {
  // Called for its side effect: the first call creates the fixtures and changes into their
  // directory, without which the relative name would not resolve. A failed open is reported but
  // does not stop the test, and the caller gets a null pointer.
  fixture_dir();
  xof_file *f = xof_openr(keep(name), target);
  EXPECT_NE(f, nullptr) << name;
  return file_ptr(f);
}

file_ptr open_archive(const std::string &name) {
  file_ptr f = open_file(name);
  // The record is returned even when recognition fails, since EXPECT_TRUE only notes the failure.
  // Callers that go on to use it rely on the fixture being a readable archive.
  if (f)
    EXPECT_TRUE(xof_check_format(f.get(), xof_format_archive))
        << name << ": " << xof_error_text(xof_get_error());
  return f;
}

// Runs the archive recogniser of elf32-littlenios2 alone, as the
// recognition loop does: with the format set to archive for the call.
const xof_target *recognise_alone(xof_file *f) {
  f->format = xof_format_archive;
  // The error is preset so that a recogniser returning null without setting one still reports a
  // wrong format. A more specific error, such as wrong_member_format, replaces it.
  xof_set_error(xof_error_wrong_format);
  if (xof_seek(f, 0, SEEK_SET) != 0)
    return nullptr;
  const xof_target *t = xof_elf32_littlenios2_vec.check_format[xof_format_archive](f);
  // Going back to the unknown format lets the caller run xof_check_format on the same record
  // afterwards, as several tests do to compare one target's answer with that of the whole loop.
  if (!t)
    f->format = xof_format_unknown;
  return t;
}

std::string member_data(xof_file *m) {
  // parsed_size counts the member's data without a name stored in front of it, and offset 0 of a
  // member is the first data byte, not its header. The test fails if fewer bytes come back than
  // the header promised.
  std::string data(m->member_data->parsed_size, '\0');
  EXPECT_EQ(xof_seek(m, 0, SEEK_SET), 0);
  EXPECT_EQ(xof_bread(data.data(), data.size(), m), data.size());
  return data;
}

std::vector<std::string> member_names(xof_file *archive) {
  std::vector<std::string> names;
  // A null member means either the end or a bad header, and only the error code tells them apart.
  // It is cleared before the walk and must be no_more_members after it, so a walk cut short by a
  // fault fails here instead of passing as a shorter list.
  xof_set_error(xof_error_none);
  for (xof_file *m = xof_archive_next_member(archive, nullptr); m;
       m = xof_archive_next_member(archive, m))
    names.push_back(m->filename);
  EXPECT_EQ(xof_get_error(), xof_error_no_more_members);
  return names;
}

xof_file *member_named(xof_file *archive, const std::string &name) {
  // Searches from the first member and returns the first match, or null if there is none. The
  // record belongs to the archive, so callers use it while the archive is open and do not close it
  // themselves.
  for (xof_file *m = xof_archive_next_member(archive, nullptr); m;
       m = xof_archive_next_member(archive, m))
    if (name == m->filename)
      return m;
  return nullptr;
}

// ---------------------------------------------------------------- reading

TEST(ArchiveRecognise, MagicAloneIsAnEmptyArchive) {
  for (const char *name : {"empty.a", "bout.a"}) {
    SCOPED_TRACE(name);
    file_ptr f = open_archive(name);
    EXPECT_EQ(f->target, &xof_elf32_littlenios2_vec);
    EXPECT_FALSE(f->has_index);
    xof_set_error(xof_error_none);
    EXPECT_EQ(xof_archive_next_member(f.get(), nullptr), nullptr);
    EXPECT_EQ(xof_get_error(), xof_error_no_more_members);
    // Asking for an entry of an archive without an index gives -1 just as the end of an index
    // does, but with invalid_operation as the error.
    xof_archive_symbol *entry = nullptr;
    EXPECT_EQ(xof_archive_next_index_entry(f.get(), -1, &entry), -1);
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
  }
}

TEST(ArchiveRecognise, OtherFilesAreNoArchives) {
  file_ptr f = open_file("not_an_archive.txt");
  EXPECT_FALSE(xof_check_format(f.get(), xof_format_archive));
  EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
  // Walking a record that was not recognised as an archive must fail with invalid_operation, not
  // with the no_more_members that an empty archive gives.
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_archive_next_member(f.get(), nullptr), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
}

TEST(ArchiveRecognise, FirstMemberMustBeOfTheTarget) {
  file_ptr f = open_file("wrong_member.a");
  // The target reads the archive but not its first member, so it declines with its own error code.
  // The second check reuses the same record, which works because the failed probe left no tdata
  // and the format was reset; it then settles on elf32-big, to which big.o belongs.
  EXPECT_EQ(recognise_alone(f.get()), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_wrong_member_format);
  EXPECT_EQ(f->tdata, nullptr);  // the probe and its member are gone
  EXPECT_TRUE(xof_check_format(f.get(), xof_format_archive));
  EXPECT_EQ(f->target, &xof_elf32_big_vec);
  EXPECT_EQ(member_names(f.get()), std::vector<std::string>{"big.o"});
}

TEST(ArchiveRecognise, MemberFormatOnlyMatchIsReadable) {
  // A big-endian "__.SYMDEF" index over little-endian Nios II objects: only
  // elf32-big reads the index, and its members are not its own.  The
  // archive is still taken as elf32-big's, and can be walked.
  file_ptr f = open_archive("bsd_big.a");
  EXPECT_EQ(f->target, &xof_elf32_big_vec);
  EXPECT_EQ(member_names(f.get()), (std::vector<std::string>{"a.o", "t.txt", "c.o"}));
  xof_archive_symbol *entry = nullptr;
  ASSERT_EQ(xof_archive_next_index_entry(f.get(), -1, &entry), 0);
  EXPECT_STREQ(entry->name, "foo");
  // Resolving an index entry opens the member by its offset, so it works although the member is
  // not of the archive's target.
  xof_file *m = f->target->get_elt_at_index(f.get(), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "a.o");
}

TEST(ArchiveRecognise, TextMemberAfterIndexIsAccepted) {
  // The first member after the index is text, which no object target can claim. That must not
  // count as a member of the wrong target, or archives starting with a text file could not be
  // linked.
  file_ptr f = open_archive("text_member.a");
  EXPECT_EQ(f->target, &xof_elf32_littlenios2_vec);
  EXPECT_TRUE(f->has_index);
}

TEST(ArchiveRecognise, Sym64IndexIsRefused) {
  file_ptr f = open_file("sym64.a");
  // One target's refusal is wrong_format; once the full loop has found no target at all, the
  // caller sees format_not_recognized instead.
  EXPECT_EQ(recognise_alone(f.get()), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  EXPECT_FALSE(xof_check_format(f.get(), xof_format_archive));
  EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
}

TEST(ArchiveNames, NameRules) {
  struct Case {
    const char *archive;
    std::vector<std::string> names;
  };
  // In names_none.a the plain rule cuts a name at its first slash or space: "/0" and " 12" have it
  // at position 0 and become empty, while "#1/x" keeps "#1". With a table present the first two
  // are offsets into it instead.
  const Case cases[] = {
      // 16 letters, "/0", a table entry with "\\", " 12", "#1/5", "name/".
      {"names_gnu.a",
       {"abcdefghijklmno", "first_long", "second/name", "second/name", "bsd.o", "plain.o"}},
      {"names_plain.a", {"a_plain_long_name_1", "a_plain_long_name_2"}},
      // Without a table "/0" and " 12" are plain names; "#1/x" is no BSD name.
      {"names_none.a", {"", "", "#1"}},
      {"table_no_line_end.a", {"first_long", "last_long_nameZZ"}},
      {"bsd8.a", {"abcd.txt", "plain.txt"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    file_ptr f = open_archive(c.archive);
    EXPECT_EQ(member_names(f.get()), c.names);
  }
}

TEST(ArchiveNames, BsdNameIsNotData) {
  file_ptr f = open_archive("names_gnu.a");
  xof_file *m = member_named(f.get(), "bsd.o");
  ASSERT_NE(m, nullptr);
  // The header's size field covers the stored name as well as the data, so 5 is the length of
  // "hello" alone. Finding plain.o next shows that the walk still steps over both parts.
  EXPECT_EQ(m->member_data->parsed_size, 5u);
  EXPECT_EQ(member_data(m), "hello");
  xof_file *next = xof_archive_next_member(f.get(), m);
  ASSERT_NE(next, nullptr);
  EXPECT_STREQ(next->filename, "plain.o");
}

TEST(ArchiveWalk, OrderPaddingAndSameRecord) {
  file_ptr f = open_archive("walk.a");
  EXPECT_EQ(member_names(f.get()),
            (std::vector<std::string>{"five.txt", "four.txt", "empty.txt"}));
  xof_file *five = xof_archive_next_member(f.get(), nullptr);
  ASSERT_NE(five, nullptr);
  // 8 bytes of magic and a 60-byte header put the first data at 68. The next member's data starts
  // at 68 + 6 + 60 = 134, as headers stand at even offsets.
  EXPECT_EQ(five->origin, 68);
  EXPECT_EQ(member_data(five), "12345");
  xof_file *four = xof_archive_next_member(f.get(), five);
  ASSERT_NE(four, nullptr);
  EXPECT_EQ(four->origin, five->origin + 6 + 60);  // one pad byte after 5 bytes
  EXPECT_EQ(member_data(four), "abcd");
  // Starting the walk again returns the same record, not a second one for the same member. Lookups
  // go by the offset of the header, here 8, not by that of the data, 68.
  EXPECT_EQ(xof_archive_next_member(f.get(), nullptr), five);
  EXPECT_EQ(_xof_archive_member_at(f.get(), 8), five);
}

TEST(ArchiveWalk, StatReadsTheHeader) {
  file_ptr f = open_archive("walk.a");
  xof_file *four = member_named(f.get(), "four.txt");
  ASSERT_NE(four, nullptr);
  struct stat st;
  // Owner and group are read as decimal numbers and the mode as octal, so 750 in the header comes
  // back as 0750.
  ASSERT_EQ(four->target->stat_arch_elt(four, &st), 0);
  EXPECT_EQ(st.st_mtime, 1234567890);
  EXPECT_EQ(st.st_uid, 1001u);
  EXPECT_EQ(st.st_gid, 1002u);
  EXPECT_EQ(st.st_mode, 0750u);
  EXPECT_EQ(st.st_size, 4);
  // The size is the data's, not the field's, for a "#1/L" name.
  file_ptr g = open_archive("bsd8.a");
  xof_file *m = xof_archive_next_member(g.get(), nullptr);
  ASSERT_NE(m, nullptr);
  ASSERT_EQ(m->target->stat_arch_elt(m, &st), 0);
  EXPECT_EQ(st.st_size, 12);
  EXPECT_EQ(member_data(m), "member data!");
  // A record that is no member.
  xof_set_error(xof_error_none);
  // The archive itself has no member header to read, so the call must fail cleanly when handed the
  // archive's own record.
  EXPECT_EQ(g->target->stat_arch_elt(g.get(), &st), -1);
  EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
}

TEST(ArchiveWalk, DisplayNameAndSecondIndex) {
  file_ptr f = open_archive("lib.a");
  xof_file *a = xof_archive_next_member(f.get(), nullptr);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(xof_display_name(a), "lib.a(a.o)");
  EXPECT_EQ(member_names(f.get()),
            (std::vector<std::string>{"a.o", "b_with_a_long_name.o", "c.o", "t.txt"}));
  file_ptr g = open_archive("second_slash.a");
  // A second index member is skipped by the walk just as the first is, leaving a.o as the only
  // member seen.
  EXPECT_EQ(member_names(g.get()), std::vector<std::string>{"a.o"});
}

TEST(ArchiveWalk, TenThousandMembers) {
  file_ptr f = open_archive("many.a");
  std::vector<std::string> names = member_names(f.get());
  ASSERT_EQ(names.size(), 10000u);
  EXPECT_EQ(names[9999], "m09999");
  // Every index entry reaches the member walked, through the cache.
  xof_archive_symbol *entry = nullptr;
  // The fixture has one symbol per member in member order, so the walk and the index can advance
  // in step. Comparing pointers, not names, proves that both routes share one record per member.
  xof_file *walked = xof_archive_next_member(f.get(), nullptr);
  long i = -1;
  int count = 0;
  while ((i = xof_archive_next_index_entry(f.get(), i, &entry)) != -1) {
    ASSERT_NE(walked, nullptr);
    ASSERT_EQ(f->target->get_elt_at_index(f.get(), i), walked) << entry->name;
    walked = xof_archive_next_member(f.get(), walked);
    count++;
  }
  EXPECT_EQ(count, 10000);
}

TEST(ArchiveIndex, CoffIndexEntriesAndMembers) {
  file_ptr f = open_archive("lib.a");
  // Entries are numbered from 0, and passing -1 asks for the first. Two symbols of one member, baz
  // and qux in c.o, must resolve to the same record, whether looked up by number or by the entry's
  // file offset.
  ASSERT_TRUE(f->has_index);
  std::vector<std::string> names, members;
  xof_archive_symbol *entry = nullptr;
  long i = -1;
  long expected = 0;
  while ((i = xof_archive_next_index_entry(f.get(), i, &entry)) != -1) {
    EXPECT_EQ(i, expected++);
    names.push_back(entry->name);
    xof_file *m = f->target->get_elt_at_index(f.get(), i);
    ASSERT_NE(m, nullptr);
    members.push_back(m->filename);
    EXPECT_EQ(m, _xof_archive_member_at(f.get(), entry->file_offset));
  }
  EXPECT_EQ(names, (std::vector<std::string>{"foo", "baz", "qux"}));
  EXPECT_EQ(members, (std::vector<std::string>{"a.o", "c.o", "c.o"}));
  EXPECT_EQ(xof_archive_next_member(f.get(), nullptr), f->target->get_elt_at_index(f.get(), 0));
  // Numbers outside the index.
  EXPECT_EQ(xof_archive_next_index_entry(f.get(), 2, &entry), -1);
  // With entries 0 to 2, asking for the one after 2 ends the loop, a negative number other than -1
  // is refused, and number 3 has no member.
  EXPECT_EQ(xof_archive_next_index_entry(f.get(), -7, &entry), -1);
  EXPECT_EQ(f->target->get_elt_at_index(f.get(), 3), nullptr);
}

TEST(ArchiveIndex, BsdIndexInHeaderByteOrder) {
  // Both spellings of the index name must lead to the same three symbols and the same members. The
  // walk must also leave the index itself out of the member list.
  for (const char *name : {"bsd.a", "bsd_slash.a"}) {
    SCOPED_TRACE(name);
    file_ptr f = open_archive(name);
    ASSERT_TRUE(f->has_index);
    EXPECT_EQ(f->target, &xof_elf32_littlenios2_vec);
    std::vector<std::string> pairs;
    xof_archive_symbol *entry = nullptr;
    for (long i = xof_archive_next_index_entry(f.get(), -1, &entry); i != -1;
         i = xof_archive_next_index_entry(f.get(), i, &entry)) {
      xof_file *m = f->target->get_elt_at_index(f.get(), i);
      ASSERT_NE(m, nullptr);
      pairs.push_back(std::string(entry->name) + "=" + m->filename);
    }
    EXPECT_EQ(pairs, (std::vector<std::string>{"foo=a.o", "baz=c.o", "qux=c.o"}));
    EXPECT_EQ(member_names(f.get()), (std::vector<std::string>{"a.o", "t.txt", "c.o"}));
  }
}

TEST(ArchiveMalformed, IndexAndTableFaultsAreNotArchives) {
  for (const char *name :
       {"coff_count_too_big.a", "coff_names_run_out.a", "coff_short_data.a", "coff_huge_count.a",
        "bsd_count_too_big.a", "bsd_count_below_4.a", "bsd_name_outside.a",
        "bsd_name_unended.a", "index_past_eof.a", "table_past_eof.a"}) {
    SCOPED_TRACE(name);
    file_ptr f = open_file(name);
    // These faults are found while recognising, before any member is asked for, so the archive is
    // refused as a whole. The null tdata shows that the failed attempt left nothing half built on
    // the record.
    EXPECT_EQ(recognise_alone(f.get()), nullptr);
    EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
    EXPECT_EQ(f->tdata, nullptr);
    EXPECT_FALSE(xof_check_format(f.get(), xof_format_archive));
    EXPECT_EQ(xof_get_error(), xof_error_format_not_recognized);
  }
}

TEST(ArchiveMalformed, MemberHeaderFaults) {
  struct Case {
    const char *archive;
    int good_members;  // before the bad header
    xof_error error;
  };
  const Case cases[] = {
      {"bad_fmag.a", 0, xof_error_malformed_archive},
      {"size_no_digits.a", 0, xof_error_malformed_archive},
      {"size_minus.a", 0, xof_error_malformed_archive},
      {"size_trailing.a", 0, xof_error_malformed_archive},
      {"bsd_name_too_long.a", 0, xof_error_malformed_archive},
      // A name past the end of the file reads short: the end of the archive.
      {"bsd_name_past_end.a", 0, xof_error_no_more_members},
      {"long_ref_past_end.a", 1, xof_error_malformed_archive},
      {"long_ref_at_end.a", 1, xof_error_malformed_archive},
      {"long_ref_minus.a", 1, xof_error_malformed_archive},
      {"header_cut.a", 0, xof_error_no_more_members},
      {"bsd_name_cut.a", 0, xof_error_no_more_members},
  };
  // Here recognition succeeds, since a faulty member header does not stop the archive from being
  // opened, and the fault appears on the walk. With good_members 0, m stays null and the tested
  // call asks for the first member; with 1, it asks for the one after the first.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.archive);
    file_ptr f = open_archive(c.archive);
    xof_file *m = nullptr;
    for (int i = 0; i < c.good_members; i++) {
      m = xof_archive_next_member(f.get(), m);
      ASSERT_NE(m, nullptr);
    }
    xof_set_error(xof_error_none);
    EXPECT_EQ(xof_archive_next_member(f.get(), m), nullptr);
    EXPECT_EQ(xof_get_error(), c.error);
  }
}

TEST(ArchiveMalformed, DataPastTheEndReadsShort) {
  file_ptr f = open_archive("data_cut.a");
  xof_file *m = xof_archive_next_member(f.get(), nullptr);
  ASSERT_NE(m, nullptr);
  // The header promises more data than the file holds. Opening the member succeeds, and only the
  // read notices: it returns the 4 bytes that exist of the 10 asked for and sets file_truncated.
  char buffer[10];
  ASSERT_EQ(xof_seek(m, 0, SEEK_SET), 0);
  xof_set_error(xof_error_none);
  EXPECT_EQ(xof_bread(buffer, sizeof buffer, m), 4u);
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_EQ(std::string(buffer, 4), "0123");
}

TEST(ArchiveCache, ClosedMemberLeavesTheCache) {
  file_ptr f = open_archive("walk.a");
  xof_file *five = xof_archive_next_member(f.get(), nullptr);
  ASSERT_NE(five, nullptr);
  xof_file *four = xof_archive_next_member(f.get(), five);
  ASSERT_NE(four, nullptr);
  // Closing a member by hand must take it out of the archive's cache, or the next walk would
  // return a freed record. The walk then builds a new record for offset 8, while the one for
  // four.txt stays valid and is found again from it.
  EXPECT_TRUE(xof_close(five));
  EXPECT_EQ(_xof_archive_cache_lookup(f.get(), 8), nullptr);
  xof_file *again = xof_archive_next_member(f.get(), nullptr);
  ASSERT_NE(again, nullptr);
  EXPECT_STREQ(again->filename, "five.txt");
  EXPECT_EQ(member_data(again), "12345");
  EXPECT_EQ(xof_archive_next_member(f.get(), again), four);
  // Closing the archive closes `again` and `four` (the leak checker of the
  // sanitizer build sees any left behind).
}

TEST(ArchiveCache, RecognisedArchiveKeepsItsFirstMember) {
  file_ptr f = open_archive("lib.a");
  // Offset of the header of a.o: 8 for the magic, 60 + 28 for the index and 60 + 22 for the name
  // table, 178 in all. The index data is a 4-byte count, three 4-byte offsets and 12 bytes of
  // names; the table holds "b_with_a_long_name.o/" and a line end.
  xof_file *first = _xof_archive_cache_lookup(f.get(), 8 + 60 + 28 + 60 + 22);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->format, xof_format_object);
  EXPECT_EQ(xof_archive_next_member(f.get(), nullptr), first);
}

// ---------------------------------------------------------------- writing

struct WriteResult {
  // When ok is false, error says why and bytes holds whatever reached the disk, which the tests do
  // not look at.
  bool ok;
  xof_error error;
  std::string bytes;
};

// Writes `out` with the given members (opened by name, or given open).
WriteResult write_archive(const std::string &out, const std::vector<xof_file *> &members,
                          bool index, uint32_t flags = 0) {
  xof_file *o = xof_openw(keep(out), "elf32-littlenios2");
  EXPECT_NE(o, nullptr);
  EXPECT_TRUE(xof_set_format(o, xof_format_archive));
  o->has_index = index;
  o->flags |= flags;
  // Members are chained through next_member in list order. Writing i + 1 < size() instead of i <
  // size() - 1 keeps an empty list from wrapping the unsigned subtraction.
  for (size_t i = 0; i + 1 < members.size(); i++)
    members[i]->next_member = members[i + 1];
  xof_archive_set_members(o, members.empty() ? nullptr : members[0]);
  xof_set_error(xof_error_none);
  WriteResult r;
  // The archive is written during the close, so the members must still be open here. The error is
  // read before the failed record is released, so that the release cannot change it, and the bytes
  // are read only after everything is flushed.
  r.ok = xof_close(o);
  r.error = xof_get_error();
  if (!r.ok)
    xof_close_all_done(o);
  r.bytes = file_bytes(out);
  return r;
}

WriteResult write_files(const std::string &out, const std::vector<std::string> &names,
                        bool index, uint32_t flags = 0) {
  // Owns the inputs while the raw pointers in members are used. They are closed when the function
  // returns, after the archive has been written.
  std::vector<file_ptr> files;
  std::vector<xof_file *> members;
  for (const std::string &n : names) {
    files.push_back(open_file(n));
    members.push_back(files.back().get());
  }
  return write_archive(out, members, index, flags);
}

std::string bytes(const std::string &s, size_t offset, size_t length) {
  // substr throws if the offset lies past the end; returning an empty string turns output that is
  // too short into an ordinary mismatch.
  return offset < s.size() ? s.substr(offset, length) : std::string();
}

std::string field(const std::string &text, size_t width) {
  // Header fields are filled with spaces on the right. The text must not be longer than width, as
  // the unsigned subtraction would wrap.
  return text + std::string(width - text.size(), ' ');
}

TEST(ArchiveWrite, ExactBytesWithIndexAndTable) {
  WriteResult r = write_files("out.a", {"a.o", "b_with_a_long_name.o"}, true);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  const std::string &s = r.bytes;
  std::string a = file_bytes("a.o"), b = file_bytes("b_with_a_long_name.o");
  // Offsets follow from 60-byte headers: index header at 8, its 12 bytes of data at 68, table
  // header at 80, its 22 bytes at 140, and a.o's header at 162 with data at 222. Within a header
  // the name is at 0, owner at 24 + 4, group at 34, mode at 40, size at 48 and the end mark at 58.
  // The date is not compared.
  EXPECT_EQ(bytes(s, 0, 8), "!<arch>\n");
  EXPECT_EQ(bytes(s, 8, 16), field("/", 16));
  EXPECT_EQ(bytes(s, 36, 6), field("0", 6));  // owner
  EXPECT_EQ(bytes(s, 42, 6), field("0", 6));  // group
  EXPECT_EQ(bytes(s, 48, 8), field("0", 8));  // mode
  EXPECT_EQ(bytes(s, 56, 10), field("12", 10));
  EXPECT_EQ(bytes(s, 66, 2), "`\n");
  // Count and offset are big-endian although the target is little-endian. The single entry points
  // at 0xa2 = 162, the header of a.o; the second object adds no symbol.
  EXPECT_EQ(bytes(s, 68, 12), std::string("\0\0\0\1\0\0\0\xa2" "foo\0", 12));
  EXPECT_EQ(bytes(s, 80, 16), field("//", 16));
  EXPECT_EQ(bytes(s, 128, 10), field("22", 10));
  EXPECT_EQ(bytes(s, 140, 22), "b_with_a_long_name.o/\n");
  EXPECT_EQ(bytes(s, 162, 16), field("a.o/", 16));
  EXPECT_EQ(bytes(s, 162 + 48, 10), field(std::to_string(a.size()), 10));
  EXPECT_EQ(bytes(s, 222, a.size()), a);
  // An odd size takes one pad byte, which is not counted in the size field, so the next header
  // falls on an even offset.
  size_t b_header = 222 + a.size() + (a.size() & 1);
  if (a.size() & 1)
    EXPECT_EQ(s[222 + a.size()], '\n');
  EXPECT_EQ(bytes(s, b_header, 16), field("/0", 16));
  EXPECT_EQ(bytes(s, b_header + 60, b.size()), b);
  EXPECT_EQ(s.size(), b_header + 60 + b.size() + (b.size() & 1));

  // Read back.
  file_ptr f = open_archive("out.a");
  EXPECT_EQ(member_names(f.get()), (std::vector<std::string>{"a.o", "b_with_a_long_name.o"}));
  xof_file *ma = member_named(f.get(), "a.o");
  xof_file *mb = member_named(f.get(), "b_with_a_long_name.o");
  ASSERT_TRUE(ma && mb);
  EXPECT_EQ(member_data(ma), a);
  EXPECT_EQ(member_data(mb), b);
  xof_archive_symbol *entry = nullptr;
  ASSERT_EQ(xof_archive_next_index_entry(f.get(), -1, &entry), 0);
  EXPECT_STREQ(entry->name, "foo");
  EXPECT_EQ(f->target->get_elt_at_index(f.get(), 0), ma);
  EXPECT_EQ(xof_archive_next_index_entry(f.get(), 0, &entry), -1);
}

TEST(ArchiveWrite, TraditionalFormatHasNoTable) {
  WriteResult r = write_files("trad.a", {"a.o", "b_with_a_long_name.o"}, true,
                              XOF_TRADITIONAL_FORMAT);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  // Without a table the first member's header comes right after the index, at 8 + 60 + 12 = 80, or
  // 0x50. The long name is cut to 15 characters so that the closing slash still fits the 16-byte
  // field.
  EXPECT_EQ(bytes(r.bytes, 68, 12), std::string("\0\0\0\1\0\0\0\x50" "foo\0", 12));
  EXPECT_EQ(bytes(r.bytes, 80, 16), field("a.o/", 16));
  size_t a = file_bytes("a.o").size();
  EXPECT_EQ(bytes(r.bytes, 80 + 60 + a + (a & 1), 16), "b_with_a_long_n/");
}

TEST(ArchiveWrite, NameLengths) {
  // 15 letters and the closing slash just fill the field; 16 letters leave no room for the slash
  // and go to the table.
  WriteResult r = write_files("names.a", {"abcdefghijklmno", "abcdefghijklmnop"}, false);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  // Table: "abcdefghijklmnop/\n", 18 bytes.
  EXPECT_EQ(bytes(r.bytes, 8, 16), field("//", 16));
  EXPECT_EQ(bytes(r.bytes, 56, 10), field("18", 10));
  EXPECT_EQ(bytes(r.bytes, 68, 18), "abcdefghijklmnop/\n");
  EXPECT_EQ(bytes(r.bytes, 86, 16), "abcdefghijklmno/");
  EXPECT_EQ(bytes(r.bytes, 86 + 60 + 8, 16), field("/0", 16));  // after "fifteen" and its pad

  // A table entry of 17 letters, slash and line end is 19 bytes. The table is padded to 20 and,
  // unlike member data, its size field counts the pad.
  r = write_files("seventeen.a", {"abcdefghijklmnopq"}, false);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  EXPECT_EQ(bytes(r.bytes, 56, 10), field("20", 10));
  EXPECT_EQ(bytes(r.bytes, 68, 20), "abcdefghijklmnopq/\n\n");
  EXPECT_EQ(bytes(r.bytes, 88, 16), field("/0", 16));
  file_ptr f = open_archive("seventeen.a");
  EXPECT_EQ(member_names(f.get()), std::vector<std::string>{"abcdefghijklmnopq"});
}

TEST(ArchiveWrite, IndexOnlyForObjects) {
  // An index was asked for, but with no object among the members none is written and the first
  // header is that of t.txt.
  WriteResult r = write_files("text.a", {"t.txt"}, true);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  EXPECT_EQ(bytes(r.bytes, 8, 16), field("t.txt/", 16));
  // Five bytes of data, then the pad "\n" that keeps headers at even offsets.
  EXPECT_EQ(r.bytes.size(), 8 + 60 + 6u);
  EXPECT_EQ(bytes(r.bytes, 68, 6), "text\n\n");

  // An object without global symbols still brings an index, holding nothing but a zero count of 4
  // bytes, so the next header is at 72.
  r = write_files("noglobals.a", {"b.o"}, true);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  EXPECT_EQ(bytes(r.bytes, 8, 16), field("/", 16));
  EXPECT_EQ(bytes(r.bytes, 56, 10), field("4", 10));
  EXPECT_EQ(bytes(r.bytes, 68, 4), std::string(4, '\0'));
  EXPECT_EQ(bytes(r.bytes, 72, 16), field("b.o/", 16));
}

TEST(ArchiveWrite, OldIndexMembersAreDropped) {
  // The input named __.SYMDEF is left out and a fresh index written. The entry's offset of 0x50 =
  // 80 shows that no room was kept for the dropped member.
  WriteResult r = write_files("dropped.a", {"__.SYMDEF", "a.o"}, true);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  EXPECT_EQ(bytes(r.bytes, 68, 12), std::string("\0\0\0\1\0\0\0\x50" "foo\0", 12));
  EXPECT_EQ(bytes(r.bytes, 80, 16), field("a.o/", 16));
  file_ptr f = open_archive("dropped.a");
  EXPECT_EQ(member_names(f.get()), std::vector<std::string>{"a.o"});
}

TEST(ArchiveWrite, MemberOpenForWritingFails) {
  file_ptr a = open_file("a.o");
  // A member open for writing has no contents to copy yet, so the archive must be refused. It is
  // released with xof_close_all_done, as nothing was ever put into it.
  xof_file *w = xof_openw(keep("w.o"), nullptr);
  ASSERT_NE(w, nullptr);
  WriteResult r = write_archive("bad.a", {a.get(), w}, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, xof_error_invalid_operation);
  xof_close_all_done(w);
}

TEST(ArchiveWrite, MemberWithBsdNameIsWrittenWhole) {
  file_ptr in = open_archive("bsd8.a");
  xof_file *m1 = xof_archive_next_member(in.get(), nullptr);
  ASSERT_NE(m1, nullptr);
  xof_file *m2 = xof_archive_next_member(in.get(), m1);
  ASSERT_NE(m2, nullptr);
  // The members come from another archive, which must stay open until the copy is written. The
  // name moves out of the data into the header field, so the size drops to the 12 bytes of "member
  // data!".
  WriteResult r = write_archive("copy.a", {m1, m2}, false);
  ASSERT_TRUE(r.ok) << xof_error_text(r.error);
  EXPECT_EQ(bytes(r.bytes, 8, 16), field("abcd.txt/", 16));
  EXPECT_EQ(bytes(r.bytes, 56, 10), field("12", 10));
  EXPECT_EQ(bytes(r.bytes, 68, 12), "member data!");
  file_ptr f = open_archive("copy.a");
  EXPECT_EQ(member_names(f.get()), (std::vector<std::string>{"abcd.txt", "plain.txt"}));
  EXPECT_EQ(member_data(member_named(f.get(), "abcd.txt")), "member data!");
  EXPECT_EQ(member_data(member_named(f.get(), "plain.txt")), "after");
}

// A sparse file: large without costing its size.
void make_sparse(const std::string &name, off_t size) {
  // Makes sure the scratch directory is current, so the file is created there and removed with it.
  fixture_dir();
  FILE *f = fopen(name.c_str(), "w");
  ASSERT_NE(f, nullptr);
  ASSERT_EQ(ftruncate(fileno(f), size), 0);
  fclose(f);
}

TEST(ArchiveWrite, SizesBeyondTheFieldsAreRefused) {
  // The size field has 10 characters, so 9999999999 is the largest size it can hold.
  make_sparse("huge.bin", off_t(10000000000));  // 11 digits
  WriteResult r = write_files("huge.a", {"huge.bin"}, false);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, xof_error_file_too_big);

  // An index offset past 32 bits.
  make_sparse("big.bin", off_t(5000000000));
  // At 10 digits the size of big.bin still fits its field, but it pushes the header of a.o past
  // 4294967295, the largest offset an index entry can store for foo.
  r = write_files("bigindex.a", {"big.bin", "a.o"}, true);
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.error, xof_error_file_too_big);
}

// The layouts no target binds, on a copy of elf32-littlenios2: a
// "__.SYMDEF" index, an "ARFILENAMES/" table and the short-count index.
const xof_target *variant_target() {
  // Static because files keep a pointer to their target, so the copy must outlive them. Apart from
  // the four replaced functions it behaves like the original, including its recogniser.
  static const xof_target t = [] {
    xof_target v = xof_elf32_littlenios2_vec;
    v.write_archive_index = _xof_bsd_write_archive_index;
    v.update_archive_index_timestamp = _xof_bsd_update_index_timestamp;
    v.build_extended_name_table = _xof_archive_build_extended_names_plain;
    v.read_archive_index = _xof_archive_read_index_short_count;
    return v;
  }();
  return &t;
}

TEST(ArchiveVariants, BsdIndexAndPlainTableRoundTrip) {
  std::vector<file_ptr> files;
  std::vector<xof_file *> members;
  for (const char *n : {"a.o", "t.txt", "c.o", "b_with_a_long_name.o"}) {
    files.push_back(open_file(n));
    members.push_back(files.back().get());
  }
  xof_file *o = xof_openw(keep("bsdout.a"), "elf32-littlenios2");
  ASSERT_NE(o, nullptr);
  // The target is swapped before the format is set and the archive closed, so the index and table
  // are written by the variant's functions.
  o->target = variant_target();
  ASSERT_TRUE(xof_set_format(o, xof_format_archive));
  o->has_index = true;
  for (size_t i = 0; i + 1 < members.size(); i++)
    members[i]->next_member = members[i + 1];
  xof_archive_set_members(o, members[0]);
  ASSERT_TRUE(xof_close(o)) << xof_error_text(xof_get_error());

  std::string s = file_bytes("bsdout.a");
  EXPECT_EQ(bytes(s, 8, 16), field("__.SYMDEF", 16));
  EXPECT_EQ(bytes(s, 48, 8), field("", 8));  // no mode
  // The count word, 3 entries of 8 bytes, the string size and 12 bytes of names.
  EXPECT_EQ(bytes(s, 56, 10), field("44", 10));
  EXPECT_EQ(bytes(s, 112, 16), field("ARFILENAMES/", 16));
  EXPECT_EQ(bytes(s, 160, 10), field("22", 10));
  EXPECT_EQ(bytes(s, 172, 22), "b_with_a_long_name.o\n\n");

  // Reading back goes through the normal recognition loop, not the variant, which shows that the
  // library's own targets understand both layouts.
  file_ptr f = open_archive("bsdout.a");
  EXPECT_EQ(member_names(f.get()),
            (std::vector<std::string>{"a.o", "t.txt", "c.o", "b_with_a_long_name.o"}));
  std::vector<std::string> pairs;
  xof_archive_symbol *entry = nullptr;
  for (long i = xof_archive_next_index_entry(f.get(), -1, &entry); i != -1;
       i = xof_archive_next_index_entry(f.get(), i, &entry))
    pairs.push_back(std::string(entry->name) + "=" +
                    f->target->get_elt_at_index(f.get(), i)->filename);
  EXPECT_EQ(pairs, (std::vector<std::string>{"foo=a.o", "baz=c.o", "qux=c.o"}));
}

TEST(ArchiveVariants, ShortCountIndex) {
  file_ptr f = open_file("short_count.a");
  // The variant is in no target list, so it is set by hand and its recogniser called directly,
  // with the format already set to archive as the recogniser expects.
  f->target = variant_target();
  f->format = xof_format_archive;
  ASSERT_EQ(variant_target()->check_format[xof_format_archive](f.get()), variant_target());
  xof_archive_symbol *entry = nullptr;
  ASSERT_EQ(xof_archive_next_index_entry(f.get(), -1, &entry), 0);
  EXPECT_STREQ(entry->name, "foo");
  xof_file *m = f->target->get_elt_at_index(f.get(), 0);
  ASSERT_NE(m, nullptr);
  EXPECT_STREQ(m->filename, "t.txt");
  EXPECT_EQ(xof_archive_next_index_entry(f.get(), 0, &entry), -1);

  file_ptr bad = open_file("short_count_bad.a");
  bad->target = variant_target();
  bad->format = xof_format_archive;
  EXPECT_EQ(variant_target()->check_format[xof_format_archive](bad.get()), nullptr);
  EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
  // Undoes the format set by hand after the refusal, as recognise_alone does, before the record is
  // closed.
  bad->format = xof_format_unknown;
}

TEST(ArchiveVariants, TruncationKeepsTheSuffix) {
  xof_file *o = xof_openw(keep("names_out.a"), "elf32-littlenios2");
  ASSERT_NE(o, nullptr);
  struct Case {
    const char *path, *field;
  };
  // The directory is dropped and at most 15 characters kept before the slash. The 20 characters of
  // b_with_a_long_name.o become the first 13 plus ".o"; a name without that ending simply loses
  // what follows its 15th character.
  const Case cases[] = {
      {"dir/b_with_a_long_name.o", "b_with_a_long.o/"},
      {"short.o", "short.o/        "},
      {"sixteen_letters_", "sixteen_letters/"},
  };
  for (const Case &c : cases) {
    char header[60];
    memset(header, ' ', sizeof header);
    xof_truncate_member_name_keep_suffix(o, c.path, header);
    EXPECT_EQ(std::string(header, 16), c.field) << c.path;
  }
  // The record served only as an argument, so it is released without writing an archive.
  xof_close_all_done(o);
}

}  // namespace
