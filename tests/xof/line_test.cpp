// Nearest-line lookup through the ELF find_nearest_line slot and its three
// readers: stabs and DWARF 2 from objects the assembler writes, DWARF 1 and
// malformed sections from line_fixtures.py.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "xof/address_paint.h"
#include "xof/dwarf.h"
#include "xof/elf.h"
#include "xof/error.h"
#include "xof/stabs.h"
#include "xof/xof.h"

namespace {

const std::string &scratch()
{
  static const std::string *dir = [] {
    char templ[] = "/tmp/linetest.XXXXXX";
    const char *made = mkdtemp(templ);
    auto *d = new std::string(made ? made : "/tmp");
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(scratch(), ec);
    });
    return d;
  }();
  return *dir;
}

bool run(const std::vector<std::string> &argv)
{
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Assembles `source` with kymat and `flags`; the path of the object.
std::string assemble(const std::string &name, const std::string &source,
                     const std::vector<std::string> &flags = {})
{
  std::string s = scratch() + "/" + name + ".s";
  std::string o = scratch() + "/" + name + ".o";
  std::ofstream(s) << source;
  std::vector<std::string> argv{std::string(KIT_BIN_DIR) + "/kymat"};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.insert(argv.end(), {s, "-o", o});
  EXPECT_TRUE(run(argv)) << "kymat failed on " << name;
  return o;
}

std::string fixture(const std::string &name)
{
  static const bool written = run({"python3", std::string(KIT_TEST_SRC_DIR) + "/xof/line_fixtures.py",
                                   "--all", scratch()});
  EXPECT_TRUE(written);
  return scratch() + "/" + name + ".o";
}

std::vector<std::string> reports;
void capture(const char *format, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  reports.push_back(buf);
}

struct answer {
  bool ok;
  std::string file;  // "(null)" for none
  std::string function;
  unsigned line;
};

std::string shown(const char *s) { return s ? s : "(null)"; }

struct object {
  std::string path;
  xof_file *file = nullptr;
  std::vector<xof_symbol *> syms;
  xof_section *text = nullptr;

  explicit object(const std::string &p) : path(p)
  {
    file = xof_openr(path.c_str(), nullptr);
    if (!file || !xof_check_format(file, xof_format_object)) {
      ADD_FAILURE() << "cannot open " << path;
      return;
    }
    long bound = file->target->get_symtab_upper_bound(file);
    syms.assign(bound > 0 ? size_t(bound) / sizeof(xof_symbol *) + 1 : 1, nullptr);
    if (file->target->read_symtab(file, syms.data()) < 0)
      syms.assign(1, nullptr);
    text = xof_get_section_by_name(file, ".text");
  }
  ~object()
  {
    if (file)
      xof_close(file);
  }
  answer ask(xof_vma offset, bool with_symbols = true)
  {
    const char *f = nullptr, *fn = nullptr;
    unsigned line = 0;
    bool ok = file->target->find_nearest_line(file, text, with_symbols ? syms.data() : nullptr,
                                              offset, &f, &fn, &line);
    return {ok, shown(f), shown(fn), line};
  }
};

void expect(const answer &a, bool ok, const std::string &file, const std::string &function,
            unsigned line)
{
  EXPECT_EQ(a.ok, ok);
  EXPECT_EQ(a.file, file);
  EXPECT_EQ(a.function, function);
  EXPECT_EQ(a.line, line);
}

class LineLookup : public testing::Test {
protected:
  void SetUp() override
  {
    xof_init();
    reports.clear();
    old_ = xof_set_error_handler(capture);
    xof_set_error(xof_error_none);
  }
  void TearDown() override { xof_set_error_handler(old_); }
  xof_error_handler_type old_ = nullptr;
};

const char STABS_SOURCE[] =
    "\t.text\n\t.space 0x100\nmain:\tnop\n\tnop\n\tnop\n\tnop\n"
    "\t.stabs \"/home/u/\",100,0,0,0\n\t.stabs \"t.c\",100,0,0,0\n"
    "\t.stabs \"main:F1\",36,0,0,main\n\t.stabn 68,0,5,0\n\t.stabn 68,0,6,8\n";

TEST_F(LineLookup, StabsFunctionsLinesAndCache)
{
  object o(assemble("stabs", STABS_SOURCE));
  expect(o.ask(0x104), true, "/home/u/t.c", "main", 5);
  expect(o.ask(0x108), true, "/home/u/t.c", "main", 6);
  // From the cached line stab.
  expect(o.ask(0x10c), true, "/home/u/t.c", "main", 6);
  // The readers need no symbol array.
  expect(o.ask(0x104, false), true, "/home/u/t.c", "main", 5);

  bool found = true;
  const char *f = nullptr, *fn = nullptr;
  unsigned line = 9;
  void *cache = nullptr;
  EXPECT_TRUE(_xof_stab_find_nearest_line(o.file, o.syms.data(), o.text, 0x80, &found, &f, &fn,
                                          &line, &cache));
  EXPECT_FALSE(found);
  EXPECT_EQ(f, o.file->filename);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(line, 0u);
  _xof_stab_free_cache(&cache);

  object plain(assemble("nostabs", "nop\n"));
  found = true;
  EXPECT_TRUE(_xof_stab_find_nearest_line(plain.file, plain.syms.data(), plain.text, 0, &found,
                                          &f, &fn, &line, &cache));
  EXPECT_FALSE(found);
  EXPECT_EQ(f, plain.file->filename);
  _xof_stab_free_cache(&cache);
  EXPECT_TRUE(reports.empty());
}

TEST_F(LineLookup, StabsIncludedFileAndFilesWithoutFunctions)
{
  object o(assemble("sol", std::string(STABS_SOURCE) +
                               "\t.stabs \"inc.h\",132,0,0,main+8\n\t.stabn 68,0,20,12\n"));
  // The N_SOL at 0x108 switches the file; no line stab yet: line 0.
  expect(o.ask(0x108), true, "/home/u/inc.h", "main", 0);
  expect(o.ask(0x10c), true, "/home/u/inc.h", "main", 20);
  expect(o.ask(0x104), true, "/home/u/t.c", "main", 5);

  // A file without N_FUN: line values are absolute.
  object g(assemble("gstabs", "nop\nnop\n", {"--gstabs"}));
  expect(g.ask(0), true, scratch() + "/gstabs.s", "(null)", 1);
  expect(g.ask(4), true, scratch() + "/gstabs.s", "(null)", 2);
}

TEST_F(LineLookup, StabsRelocationsAndNamesOutsideTheirSections)
{
  {
    object o(fixture("stab_pcrel"));
    EXPECT_FALSE(o.ask(0).ok);
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Unsupported .stab relocation");
  }
  reports.clear();
  {
    object o(fixture("stab_reloc_outside"));
    EXPECT_FALSE(o.ask(0).ok);
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  }
  {
    object o(fixture("stab_larger_than_file"));
    EXPECT_FALSE(o.ask(0).ok);
    EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  }
  {
    // The file name is empty (no file); the function's ends with the section.
    object o(fixture("stab_names_outside"));
    expect(o.ask(0), true, "(null)", "main", 3);
  }
}

const char DWARF2_SOURCE[] =
    "\t.file 1 \"t.c\"\n\t.text\n\t.space 0x100\n\t.loc 1 10\n\tnop\n\tnop\n\t.loc 1 11\n"
    "\tnop\n\tnop\n"
    "\t.section .debug_abbrev\n\t.uleb128 1, 0x11\n\t.byte 1\n\t.uleb128 0x10, 6, 0x1b, 8, 0, 0\n"
    "\t.uleb128 2, 0x2e\n\t.byte 0\n\t.uleb128 3, 8, 0x11, 1, 0x12, 1, 0, 0\n\t.byte 0\n"
    "\t.section .debug_info\n\t.4byte .Lend - .Lstart\n.Lstart:\n\t.2byte 2\n"
    "\t.4byte .debug_abbrev\n\t.byte 4\n\t.uleb128 1\n\t.4byte .debug_line\n\t.asciz \"/src\"\n"
    "\t.uleb128 2\n\t.asciz \"f\"\n\t.4byte .text + 0x100, .text + 0x110\n\t.byte 0\n.Lend:\n";

std::string replaced(std::string s, const std::string &from, const std::string &to)
{
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos)
    s.replace(at, from.size(), to);
  return s;
}

TEST_F(LineLookup, Dwarf2LinesFunctionsAndUnitRanges)
{
  object o(assemble("dwarf2", DWARF2_SOURCE));
  expect(o.ask(0x104), true, "/src/t.c", "f", 10);
  expect(o.ask(0x108), true, "/src/t.c", "f", 11);
  const char *f, *fn;
  unsigned line;
  xof_elf_file_data *t = elf_tdata(o.file);
  EXPECT_FALSE(_xof_dwarf2_find_nearest_line(o.file, o.text, o.syms.data(), 0x110, &f, &fn,
                                             &line, 0, &t->dwarf2_cache));
  EXPECT_TRUE(reports.empty());

  // Without .debug_info: false every time.
  object plain(assemble("nodwarf", "nop\n"));
  void *cache = nullptr;
  for (int i = 0; i < 2; ++i)
    EXPECT_FALSE(_xof_dwarf2_find_nearest_line(plain.file, plain.text, plain.syms.data(), 0, &f,
                                               &fn, &line, 0, &cache));
  _xof_dwarf2_free_cache(&cache);

  // A sequence starting at 0 covers 0 on every query.
  std::string at0 = replaced(DWARF2_SOURCE, "\t.space 0x100\n", "");
  at0 = replaced(at0, "\t.uleb128 2\n\t.asciz \"f\"\n\t.4byte .text + 0x100, .text + 0x110\n", "");
  object z(assemble("at0", at0));
  expect(z.ask(0), true, "/src/t.c", "(null)", 10);
  expect(z.ask(8), true, "/src/t.c", "(null)", 11);
  expect(z.ask(0), true, "/src/t.c", "(null)", 10);
}

TEST_F(LineLookup, Dwarf2UnitsReadOnceAndFoundAgain)
{
  // The second unit's query reads both; the first is then found among the
  // units read.  The second's comp_dir loses its "host.:" prefix.
  object o(fixture("dwarf2_two_units"));
  expect(o.ask(0x188), true, "/other/t.c", "f", 11);
  expect(o.ask(0x104), true, "/src/t.c", "f", 10);
  expect(o.ask(0x184), true, "/other/t.c", "f", 10);
  expect(o.ask(0x108), true, "/src/t.c", "f", 11);
  EXPECT_FALSE(o.ask(0x150).ok);
  EXPECT_TRUE(reports.empty());
}

TEST_F(LineLookup, Dwarf2ErrorsFromAlteredSources)
{
  struct row {
    const char *name;
    std::string source;
    const char *message;
    unsigned line_at_104;  // 0: no line
  } rows[] = {
      {"v3", replaced(DWARF2_SOURCE, "\t.section .debug_info\n",
                      "\t.section .debug_info\n\t.4byte 7\n\t.2byte 3\n\t.4byte 0\n\t.byte 4\n"),
       "Dwarf Error: found dwarf version '3', this reader only handles version 2 information.",
       10},
      {"strp",
       replaced(replaced(DWARF2_SOURCE, "\t.uleb128 0x10, 6,", "\t.uleb128 3, 0xe, 0x10, 6,"),
                "\t.uleb128 1\n", "\t.uleb128 1\n\t.4byte 100\n") +
           "\t.section .debug_str\n\t.byte 1, 2, 3, 0\n",
       "Dwarf Error: DW_FORM_strp offset (100) greater than or equal to .debug_str size (4).", 10},
      {"addr8", replaced(DWARF2_SOURCE, "\t.byte 4\n", "\t.byte 8\n"),
       "Dwarf Error: found address size '8', this reader can not handle sizes greater than '4'.",
       0},
      {"form30", replaced(DWARF2_SOURCE, "\t.uleb128 3, 8, 0x11", "\t.uleb128 3, 0x30, 0x11"),
       "Dwarf Error: Invalid or unhandled FORM value: 48.", 0},
  };
  for (const row &r : rows) {
    SCOPED_TRACE(r.name);
    reports.clear();
    xof_set_error(xof_error_none);
    object o(assemble(r.name, r.source));
    answer a = o.ask(0x104);
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports[0], r.message);
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
    if (r.line_at_104) {
      EXPECT_EQ(a.line, r.line_at_104);
      EXPECT_EQ(a.file, "/src/t.c");
    }
  }
}

TEST_F(LineLookup, Dwarf2MalformedLinePrograms)
{
  {
    // File 0: "<unknown>" and the message, the error code untouched.
    object o(fixture("dwarf2_set_file_0"));
    xof_set_error(xof_error_none);
    expect(o.ask(0x104), true, "<unknown>", "f", 10);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Dwarf Error: mangled line number section (bad file number).");
    EXPECT_EQ(xof_get_error(), xof_error_none);
  }
  reports.clear();
  {
    // A line range of 0 makes no table and fails the unit.
    object o(fixture("dwarf2_line_range_0"));
    xof_elf_file_data *t = elf_tdata(o.file);
    const char *f, *fn;
    unsigned line;
    EXPECT_FALSE(_xof_dwarf2_find_nearest_line(o.file, o.text, o.syms.data(), 0x104, &f, &fn,
                                               &line, 0, &t->dwarf2_cache));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], "Dwarf Error: mangled line number section.");
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  }
  {
    // A unit longer than the data: read up to the data's end.
    object o(fixture("dwarf2_unit_too_long"));
    answer a = o.ask(0x104);
    EXPECT_EQ(a.line, 10u);
    EXPECT_EQ(o.ask(0x300).line, 0u);
  }
  {
    // A sequence without end_sequence, stopped by an extended opcode cut at
    // the data's end, keeps its rows; its range ends at its last row, which
    // has no row above it to pair with.
    object o(fixture("dwarf2_no_end_sequence"));
    expect(o.ask(0x108), true, "/src/t.c", "f", 10);
    expect(o.ask(0x104), true, "/src/t.c", "f", 10);
  }
  {
    // A directory index past the list names no directory.
    object o(fixture("dwarf2_dir_past_list"));
    expect(o.ask(0x104), true, "t.c", "f", 1);
  }
}

TEST_F(LineLookup, Dwarf1UnitsFunctionsAndRows)
{
  object o(fixture("dwarf1"));
  expect(o.ask(0x118), true, "d1.c", "f", 11);
  const char *f, *fn;
  unsigned line;
  EXPECT_TRUE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x100, &f, &fn, &line));
  EXPECT_STREQ(f, "d1.c");
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(line, 10u);
  // The last row only ends the one before it; outside every unit nothing.
  EXPECT_FALSE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x150, &f, &fn, &line));
  EXPECT_FALSE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x300, &f, &fn, &line));
  // Without .debug the DWARF 2 reader answers.
  object d2(fixture("dwarf2"));
  EXPECT_FALSE(_xof_dwarf1_find_nearest_line(d2.file, d2.text, 0x104, &f, &fn, &line));
  expect(d2.ask(0x104), true, "/src/t.c", "f", 10);
  EXPECT_TRUE(reports.empty());
}

TEST_F(LineLookup, Dwarf1MalformedEntriesAndTables)
{
  const char *f, *fn;
  unsigned line;
  {
    // Siblings that lead back end their walks.
    object o(fixture("dwarf1_sibling_back"));
    EXPECT_TRUE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x118, &f, &fn, &line));
    EXPECT_STREQ(fn, "f");
    EXPECT_FALSE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x300, &f, &fn, &line));
  }
  {
    // A total length below 8: no rows, the function still answers.
    object o(fixture("dwarf1_short_line"));
    EXPECT_TRUE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x118, &f, &fn, &line));
    EXPECT_EQ(f, nullptr);
    EXPECT_STREQ(fn, "f");
    EXPECT_EQ(line, 0u);
  }
  {
    // A table longer than .line keeps the rows that are there.
    object o(fixture("dwarf1_long_line"));
    EXPECT_TRUE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x118, &f, &fn, &line));
    EXPECT_EQ(line, 11u);
  }
  {
    // The unit before an entry running past the end still answers; the
    // entry itself ends the walk.
    object o(fixture("dwarf1_entry_past_end"));
    EXPECT_TRUE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x118, &f, &fn, &line));
    EXPECT_EQ(line, 11u);
    EXPECT_FALSE(_xof_dwarf1_find_nearest_line(o.file, o.text, 0x300, &f, &fn, &line));
  }
}

}  // namespace

// The readers pick "the newest covering function" and "the first covering
// row" through this map; nesting, overlap and shared boundaries decide the
// answer.
TEST(AddressPaint, LaterPaintsWinWhereTheyCover)
{
  struct paint {
    uint32_t low, high;
    int64_t value;
  };
  struct query {
    uint32_t address;
    int64_t expected;
  };
  struct {
    std::vector<paint> paints;
    std::vector<query> queries;
  } cases[] = {
      // Nested: the inner range wins inside, the outer one resumes after it.
      {{{0x100, 0x200, 0}, {0x140, 0x160, 1}},
       {{0xff, -1}, {0x100, 0}, {0x13f, 0}, {0x140, 1}, {0x15f, 1}, {0x160, 0}, {0x1ff, 0},
        {0x200, -1}}},
      // Overlap, a range ending where another begins, and an empty one.
      {{{0x10, 0x30, 0}, {0x20, 0x40, 1}, {0x40, 0x50, 2}, {0x45, 0x45, 3}, {0x48, 0x44, 4}},
       {{0x1f, 0}, {0x20, 1}, {0x3f, 1}, {0x40, 2}, {0x45, 2}, {0x4f, 2}, {0x50, -1}}},
      // A later range swallowing earlier ones and their boundaries.
      {{{0x10, 0x20, 0}, {0x30, 0x40, 1}, {0x08, 0x38, 2}},
       {{0x07, -1}, {0x08, 2}, {0x37, 2}, {0x38, 1}, {0x3f, 1}, {0x40, -1}}},
      // The top of the address space.
      {{{0xfffffff0, 0xffffffff, 5}, {0, 4, 6}},
       {{0xfffffffe, 5}, {0xffffffff, -1}, {3, 6}, {4, -1}}},
  };
  for (const auto &c : cases) {
    xof_address_paint map;
    for (const paint &p : c.paints)
      map.paint(p.low, p.high, p.value);
    for (const query &q : c.queries)
      EXPECT_EQ(map.at(q.address), q.expected) << std::hex << q.address;
  }
}
