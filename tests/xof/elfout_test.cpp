// ELF output through the library's public calls: objects and executables are
// written, read back through the library, and their bytes checked by an
// independent reader (elfout_check.py) that shares no code with it.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "kit_test_paths.h"
#include "xof/elf.h"
#include "xof/elf_out.h"
#include "xof/elf_strtab.h"
#include "xof/nios2_elf32.h"
#include "xof/reloc.h"
#include "xof/xof.h"

namespace {

// Flags of a section with both memory and file bytes. Cases that pass SEC_ALLOC alone get a
// zero-initialised section instead, which takes no file space.
constexpr uint32_t CONTENTS = SEC_ALLOC | SEC_LOAD | SEC_HAS_CONTENTS;

// Declare it before any input of the same test: locals are destroyed in reverse order, so the file
// is then closed while its name and directory still exist.
class Scratch {
 public:
  Scratch()
  {
    char templ[] = "/tmp/elfout.XXXXXX";
    const char *made = mkdtemp(templ);
    path_ = made ? made : "/tmp";
  }
  ~Scratch()
  {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  // The library keeps file names by pointer: they live as long as this.
  const char *operator/(const std::string &name)
  {
    names_.push_back(path_ + "/" + name);
    return names_.back().c_str();
  }

 private:
  std::string path_;
  // A deque does not move its elements when it grows at the end, so pointers handed out earlier
  // stay valid. In a vector, growth would move the strings, and a short one stores its characters
  // inside itself.
  std::deque<std::string> names_;
};

// Runs a program with its output (stdout and stderr) in a file; the exit
// status, or -1 when it did not exit.
int run(const std::vector<std::string> &argv, const std::string &output)
{
  pid_t pid = fork();
  if (pid == 0) {
    // Both streams are redirected before the exec, so the program's errors land in the same file
    // as its output. The child leaves by _exit, which runs none of the exit handlers and flushes
    // none of the buffers inherited from the test process.
    if (!std::freopen(output.c_str(), "w", stdout) || dup2(fileno(stdout), 2) < 0)
      _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer. The strings stay owned by argv,
    // which the child keeps until the exec replaces it.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string slurp(const std::string &path)
{
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Runs the independent reader on a file; its complaints become the failure.
void independent_check(const char *which, const std::string &path)
{
  // `which` tells the script which expectations to apply. The output file sits beside the checked
  // one, so it goes away with the scratch directory, and it is read only when the exit status is
  // not 0. A failure here does not stop the test.
  std::string script = std::string(KIT_TEST_SRC_DIR) + "/xof/elfout_check.py";
  std::string out = path + ".check";
  EXPECT_EQ(run({"python3", script, which, path}, out), 0) << slurp(out);
}

// Two words as eight bytes in the chosen order. 0x0001883a becomes 3a 88 01 00 when little-endian,
// with shifts 0, 8, 16, 24, and 00 01 88 3a when big-endian, with the shifts reversed.
std::string bytes_of(uint32_t a, uint32_t b, bool big)
{
  std::string s(8, '\0');
  for (int i = 0; i < 4; ++i) {
    int sh = big ? 24 - 8 * i : 8 * i;
    s[i] = char(a >> sh);
    s[4 + i] = char(b >> sh);
  }
  return s;
}

// Returns null only when the open fails. If only setting the format fails, the test is marked as
// failed but the file still comes back, and the caller has to close it.
xof_file *open_output(const char *path, const char *target)
{
  xof_file *f = xof_openw(path, target);
  EXPECT_NE(f, nullptr);
  if (f)
    EXPECT_TRUE(xof_set_format(f, xof_format_object));
  return f;
}

// The load address starts equal to the address; a caller that wants another one changes lma
// afterwards. `align` is a power of two, so the default 2 means 4 bytes. Writing contents starts
// the layout, so callers add all their sections before the first write.
xof_section *add_section(xof_file *f, const char *name, uint32_t flags, uint32_t size,
                         xof_vma vma = 0, unsigned align = 2)
{
  xof_section *s = xof_make_section(f, name);
  EXPECT_NE(s, nullptr) << name;
  if (!s)
    return nullptr;
  xof_set_section_flags(f, s, flags);
  xof_set_section_size(f, s, size);
  s->vma = s->lma = vma;
  s->alignment_power = align;
  return s;
}

// Only the name's pointer is stored, so the string must live until the file is closed; the callers
// pass literals. The value is relative to the section, except for a common symbol, whose value is
// its size.
xof_symbol *add_symbol(xof_file *f, const char *name, xof_section *sec, uint32_t flags,
                       xof_vma value)
{
  xof_symbol *s = f->target->make_empty_symbol(f);
  s->name = name;
  s->section = sec;
  s->flags = flags;
  s->value = value;
  return s;
}

// The object of the round-trip cases: .text with a call to bar, .data,
// .sdata, symbols foo, bar and c.
struct ObjectSpec {
  const char *target = "elf32-littlenios2";
  bool relocs = true;
  // Must agree with `target`, which alone decides the order of the headers. This flag picks the
  // order of the code words, skips setting the Nios II architecture and drops the small-data flag
  // from what is expected back.
  bool big = false;
};

// Storage that the file refers to by pointer until it is closed. `relocs` points at `reloc` in the
// same object, and the relocation points at a slot of `syms`. A copy of the struct would therefore
// still point into the original, and growing `syms` would leave the relocation dangling.
struct Writer {
  std::vector<xof_symbol *> syms;
  xof_reloc reloc{};
  xof_reloc *relocs[2] = {&reloc, nullptr};
};

// Sections, symbols and relocations are all in place before the first contents are written,
// because that write starts the layout. Most problems only mark the test as failed and let the
// writing go on; the result is that of the final close.
bool write_object(const char *path, const ObjectSpec &spec, Writer &w)
{
  xof_file *f = open_output(path, spec.target);
  if (!f)
    return false;
  if (!spec.big)
    EXPECT_TRUE(f->target->set_arch_mach(f, XOF_ARCH_NIOS2, 0));
  xof_section *text = add_section(f, ".text", CONTENTS | SEC_CODE | SEC_READONLY |
                                                  (spec.relocs ? SEC_RELOC : 0), 8);
  xof_section *data = add_section(f, ".data", CONTENTS | SEC_DATA, 4);
  xof_section *sdata = add_section(f, ".sdata", CONTENTS | SEC_DATA | SEC_SMALL_DATA, 4);
  // The array ends with a null pointer that the count of 3 leaves out. bar is undefined and
  // carries no flags, and c is a common symbol of 24 bytes.
  w.syms = {add_symbol(f, "foo", text, SYM_GLOBAL | SYM_FUNCTION, 0),
            add_symbol(f, "bar", &xof_und_section, 0, 0),
            add_symbol(f, "c", &xof_com_section, SYM_OBJECT, 24), nullptr};
  EXPECT_TRUE(xof_set_symtab(f, w.syms.data(), 3));
  if (spec.relocs) {
    // The relocation refers to the array slot, not to the symbol itself, so the array has to be
    // filled first and must not be reallocated before the close.
    w.reloc.sym_ptr_ptr = &w.syms[1];
    w.reloc.address = 0;
    w.reloc.addend = 0;
    w.reloc.howto = xof_reloc_howto_for_code(f, XOF_RELOC_NIOS2_CALL26);
    EXPECT_NE(w.reloc.howto, nullptr);
    xof_set_reloc(f, text, w.relocs, 1);
  }
  std::string code = bytes_of(0x0001883a, 0xf800283a, spec.big);
  EXPECT_TRUE(xof_set_section_contents(f, text, code.data(), 0, 8));
  EXPECT_TRUE(xof_set_section_contents(f, data, "\1\2\3\4", 0, 4));
  // The escapes are octal, so the last byte is 8. The length of 4 leaves out the literal's own
  // terminator.
  EXPECT_TRUE(xof_set_section_contents(f, sdata, "\5\6\7\10", 0, 4));
  return xof_close(f);
}

struct closer {
  void operator()(xof_file *f) const { xof_close(f); }
};
using input = std::unique_ptr<xof_file, closer>;

// A file that is not recognised is still returned, with the failure recorded, so a caller's null
// check covers only the open. The deleter is not run for a null pointer.
input open_input(const char *path, const char *target)
{
  xof_file *f = xof_openr(path, target);
  EXPECT_NE(f, nullptr);
  if (f)
    EXPECT_TRUE(xof_check_format(f, xof_format_object)) << xof_error_text(xof_get_error());
  return input(f);
}

std::vector<xof_symbol *> read_symbols(xof_file *f)
{
  long bound = f->target->get_symtab_upper_bound(f);
  EXPECT_GT(bound, 0);
  // The bound is in bytes, hence the division. The extra slot keeps the array from being empty
  // even when the bound is zero or negative.
  std::vector<xof_symbol *> syms(bound > 0 ? size_t(bound) / sizeof(void *) + 1 : 1);
  long n = f->target->read_symtab(f, syms.data());
  EXPECT_GE(n, 0);
  // Trims the vector to the symbols read, so that size() is their number and back() is the last
  // symbol, not a terminator. An error leaves it empty.
  syms.resize(n > 0 ? size_t(n) : 0);
  return syms;
}

struct SectionFacts {
  std::string name;
  uint32_t size, flags, align;
  std::string bytes;
  // With the defaulted comparison one EXPECT_EQ on two vectors covers the names, sizes, flags,
  // alignments and bytes of the sections as well as their order.
  bool operator==(const SectionFacts &) const = default;
};

std::vector<SectionFacts> sections_of(xof_file *f)
{
  std::vector<SectionFacts> out;
  for (xof_section *s = f->sections; s; s = s->next) {
    std::string bytes(s->raw_size, '\0');
    EXPECT_TRUE(xof_get_section_contents(f, s, bytes.data(), 0, s->raw_size));
    out.push_back({s->name, s->raw_size, s->flags, s->alignment_power, bytes});
  }
  return out;
}

// The fatal assertions in here leave only this helper. The calling test goes on, so its
// independent check still runs.
void expect_round_trip(const char *path, const ObjectSpec &spec)
{
  input in = open_input(path, spec.target);
  ASSERT_TRUE(in);
  xof_file *f = in.get();
  uint32_t text_flags = CONTENTS | SEC_CODE | SEC_READONLY | (spec.relocs ? SEC_RELOC : 0);
  // Section flags have to survive the trip exactly. The one difference between the targets is
  // .sdata: the generic big-endian target does not give back the small-data flag.
  std::vector<SectionFacts> want = {
      {".text", 8, text_flags, 2, bytes_of(0x0001883a, 0xf800283a, spec.big)},
      {".data", 4, CONTENTS | SEC_DATA, 2, "\1\2\3\4"},
      {".sdata", 4, CONTENTS | SEC_DATA | (spec.big ? 0 : SEC_SMALL_DATA), 2, "\5\6\7\10"},
  };
  EXPECT_EQ(sections_of(f), want);

  std::vector<xof_symbol *> syms = read_symbols(f);
  // Three symbols were given, but six come back. The writer adds a local section symbol for each
  // of the three sections, and these come first because ELF puts local symbols before all others.
  ASSERT_EQ(syms.size(), 6u);
  const char *sec_names[] = {".text", ".data", ".sdata"};
  for (int i = 0; i < 3; ++i) {
    EXPECT_STREQ(syms[i]->name, "") << i;
    EXPECT_STREQ(syms[i]->section->name, sec_names[i]);
    EXPECT_TRUE(syms[i]->flags & SYM_SECTION_SYM) << i;
    EXPECT_TRUE(syms[i]->flags & SYM_LOCAL) << i;
  }
  struct {
    const char *name, *section;
    uint32_t flags;
    xof_vma value;
  } rest[] = {{"foo", ".text", SYM_GLOBAL | SYM_FUNCTION, 0},
              {"bar", "*UND*", 0, 0},
              {"c", "*COM*", SYM_OBJECT, 24}};
  for (int i = 0; i < 3; ++i) {
    xof_symbol *s = syms[3 + i];
    EXPECT_STREQ(s->name, rest[i].name);
    EXPECT_STREQ(s->section->name, rest[i].section) << rest[i].name;
    EXPECT_EQ(s->flags, rest[i].flags) << rest[i].name;
    EXPECT_EQ(s->value, rest[i].value) << rest[i].name;
  }

  xof_section *text = xof_get_section_by_name(f, ".text");
  long bound = xof_get_reloc_upper_bound(f, text);
  std::vector<xof_reloc *> relocs(bound > 0 ? size_t(bound) / sizeof(void *) + 1 : 1);
  long n = xof_read_relocs(f, text, relocs.data(), syms.data());
  // Without relocations the read must succeed with a count of 0, not report an error, and there is
  // no entry to look at afterwards.
  if (!spec.relocs) {
    EXPECT_EQ(n, 0);
    return;
  }
  ASSERT_EQ(n, 1);
  EXPECT_EQ(relocs[0]->address, 0u);
  EXPECT_EQ(relocs[0]->addend, 0);
  ASSERT_NE(relocs[0]->howto, nullptr);
  EXPECT_STREQ(relocs[0]->howto->name, "R_NIOS2_CALL26");
  // The symbol is reached through the list just read, so this also shows that the relocation's
  // symbol index was renumbered past the section symbols: bar was second in the array given and is
  // fifth in the one read.
  EXPECT_STREQ((*relocs[0]->sym_ptr_ptr)->name, "bar");
}

TEST(ElfOutObject, RoundTripsThroughTheLibraryAndTheIndependentReader)
{
  Scratch dir;
  const char *path = dir / "o.o";
  Writer w;
  ASSERT_TRUE(write_object(path, {}, w)) << xof_error_text(xof_get_error());
  expect_round_trip(path, {});
  // A mistake made the same way in writing and in reading would survive the round trip above. Only
  // a reader with its own code can show it.
  independent_check("object", path);
}

TEST(ElfOutObject, GenericBigEndianRoundTripsWithoutSmallData)
{
  Scratch dir;
  const char *path = dir / "big.o";
  ObjectSpec spec;
  spec.target = "elf32-big";
  spec.relocs = false;
  spec.big = true;
  Writer w;
  ASSERT_TRUE(write_object(path, spec, w)) << xof_error_text(xof_get_error());
  expect_round_trip(path, spec);
  independent_check("big", path);
}

TEST(ElfOutObject, PeekelShowsTheWrittenObject)
{
  std::string peekel = std::string(KIT_BIN_DIR) + "/peekel";
  // Skips when the program is missing, so the library tests can run without building it.
  if (access(peekel.c_str(), X_OK) != 0)
    GTEST_SKIP() << "peekel is not built";
  Scratch dir;
  const char *path = dir / "o.o";
  Writer w;
  ASSERT_TRUE(write_object(path, {}, w));
  std::string out = std::string(path) + ".txt";
  EXPECT_EQ(run({peekel, "-h", "-t", "-r", path}, out), 0);
  std::string text = slurp(out);
  // The strings tie the printed columns to the object: c shows its size 24 as 00000018, and the
  // call relocation at offset 0 names bar. On a miss the whole output is printed.
  for (const char *want : {"CONTENTS, ALLOC, LOAD, RELOC, READONLY, CODE", "SMALL_DATA",
                           "00000000 R_NIOS2_CALL26    bar", "00000018       O *COM*\t00000010 c",
                           "00000000         *UND*\t00000000 bar"})
    EXPECT_NE(text.find(want), std::string::npos) << want << "\nin:\n" << text;
}

// Neither symbols nor contents are given, so nothing starts the layout before the close, which has
// to do it and still write a valid file.
TEST(ElfOutObject, WithoutSymbolsHasNoSymbolTable)
{
  Scratch dir;
  const char *path = dir / "nosyms.o";
  xof_file *f = open_output(path, "elf32-littlenios2");
  add_section(f, ".text", CONTENTS | SEC_CODE | SEC_READONLY, 4);
  ASSERT_TRUE(xof_close(f));
  independent_check("nosyms", path);
}

TEST(ElfOutObject, SectionHeadersFollowTheSectionFlags)
{
  Scratch dir;
  const char *path = dir / "headers.o";
  struct Case {
    const char *name;
    uint32_t flags;
    uint32_t entsize;
    // The wanted flags are ELF bits: 1 write, 2 alloc, 4 execute, 0x10 merge, 0x20 strings.
    // Read-only merged strings thus give 0x32. The extra 0x10000000 follows the name .sbss, as
    // .noload with the same flags lacks it, while SEC_SMALL_DATA on the unallocated .mdebug adds
    // nothing.
    uint32_t want_type, want_flags, want_entsize;
  } cases[] = {
      {".text", CONTENTS | SEC_CODE | SEC_READONLY, 0, SHT_PROGBITS, 6, 0},
      {".data", CONTENTS | SEC_DATA, 0, SHT_PROGBITS, 3, 0},
      {".noload", SEC_ALLOC, 0, SHT_NOBITS, 3, 0},
      {".never", CONTENTS | SEC_NEVER_LOAD, 0, SHT_NOBITS, 3, 0},
      {".rodata.str", CONTENTS | SEC_READONLY | SEC_MERGE | SEC_STRINGS, 1, SHT_PROGBITS,
       0x32, 1},
      {".sbss", SEC_ALLOC, 0, SHT_NOBITS, 0x10000003, 0},
      {".sdata2", CONTENTS, 0, SHT_PROGBITS, 3, 0},
      {".mdebug", SEC_HAS_CONTENTS | SEC_READONLY | SEC_SMALL_DATA, 0, SHT_PROGBITS, 0, 0},
      {".stab", SEC_HAS_CONTENTS | SEC_READONLY, 0, SHT_PROGBITS, 0, 12},
      {".stabstr", SEC_HAS_CONTENTS | SEC_READONLY, 0, SHT_STRTAB, 0, 0},
  };
  xof_file *f = open_output(path, "elf32-littlenios2");
  for (const Case &c : cases) {
    xof_section *s = add_section(f, c.name, c.flags, 4);
    // .stab is given 0 here and still must come out with 12, so the writer supplies the entry size
    // itself for that section.
    s->entsize = c.entsize;
  }
  // Bytes given to a section without file space go nowhere, not over the
  // next section.
  EXPECT_TRUE(xof_set_section_contents(f, xof_get_section_by_name(f, ".rodata.str"), "ABC", 0, 4));
  // The call succeeds although the section has no file space. It comes after the write to
  // .rodata.str, so bytes that did reach the file could overwrite "ABC", which is read back below.
  EXPECT_TRUE(xof_set_section_contents(f, xof_get_section_by_name(f, ".never"), "zzzz", 0, 4));
  ASSERT_TRUE(xof_close(f)) << xof_error_text(xof_get_error());

  input in = open_input(path, "elf32-littlenios2");
  ASSERT_TRUE(in);
  for (const Case &c : cases) {
    xof_section *s = xof_get_section_by_name(in.get(), c.name);
    ASSERT_NE(s, nullptr) << c.name;
    const elf_internal_section_header &h = elf_section_data(s)->header;
    EXPECT_EQ(h.sh_type, c.want_type) << c.name;
    EXPECT_EQ(h.sh_flags, c.want_flags) << c.name;
    EXPECT_EQ(h.sh_entsize, c.want_entsize) << c.name;
  }
  char bytes[4] = {};
  EXPECT_TRUE(xof_get_section_contents(in.get(), xof_get_section_by_name(in.get(), ".rodata.str"),
                                       bytes, 0, 4));
  // The explicit length makes the comparison cover the terminating zero as the fourth byte.
  EXPECT_EQ(std::string(bytes, 4), std::string("ABC", 4));
  // .stab links to its string table.
  xof_section *stab = xof_get_section_by_name(in.get(), ".stab");
  xof_section *stabstr = xof_get_section_by_name(in.get(), ".stabstr");
  ASSERT_TRUE(stab && stabstr);
  EXPECT_EQ(int(elf_section_data(stab)->header.sh_link), xof_elf_section_index(in.get(), stabstr));
}

TEST(ElfOutObject, SymbolsAreOrderedBoundAndValuedByKind)
{
  Scratch dir;
  const char *path = dir / "symbols.o";
  xof_file *f = open_output(path, "elf32-littlenios2");
  xof_section *text = add_section(f, ".text", CONTENTS | SEC_CODE | SEC_READONLY, 4);
  xof_section *data = add_section(f, ".data", CONTENTS | SEC_DATA, 16);
  xof_symbol *global_section = add_symbol(f, ".data", data, SYM_SECTION_SYM | SYM_GLOBAL, 0);
  // The array mixes locals with other symbols, so the writer has to reorder it to put the locals
  // first. It also holds two locals of the same name in different sections, commons of size 6, 1
  // and 0, and a section symbol marked global, which stands for .data in place of an added one.
  xof_symbol *syms[] = {add_symbol(f, "l", data, SYM_LOCAL, 8),
                        add_symbol(f, "c6", &xof_com_section, 0, 6),
                        add_symbol(f, "c1", &xof_com_section, 0, 1),
                        add_symbol(f, "c0", &xof_com_section, 0, 0),
                        add_symbol(f, "w", &xof_und_section, SYM_WEAK, 0),
                        add_symbol(f, "a.c", &xof_abs_section, SYM_FILE | SYM_LOCAL, 0),
                        add_symbol(f, "l", text, SYM_LOCAL, 0),
                        global_section,
                        nullptr};
  ASSERT_TRUE(xof_set_symtab(f, syms, 8));
  ASSERT_TRUE(xof_close(f)) << xof_error_text(xof_get_error());
  independent_check("symbols", path);
}

// ---------------------------------------------------------------------------
// Executables.

struct ExecSection {
  const char *name;
  uint32_t flags;
  uint32_t size;
  xof_vma vma;
};

// `flags` is added to EXEC_P. All sections are made before the first byte is written, because that
// write fixes the layout from the sections present.
bool write_exec(const char *path, const std::vector<ExecSection> &secs, uint32_t flags = 0,
                const char *target = "elf32-littlenios2")
{
  xof_file *f = open_output(path, target);
  if (!f)
    return false;
  xof_set_file_flags(f, EXEC_P | flags);
  std::vector<xof_section *> made;
  for (const ExecSection &s : secs)
    made.push_back(add_section(f, s.name, s.flags, s.size, s.vma));
  bool ok = true;
  for (xof_section *s : made)
    if (s->flags & SEC_HAS_CONTENTS) {
      std::string bytes(s->raw_size, 'x');
      // The call stands before `&& ok`, so each section is still written after an earlier failure.
      // The close below is ordered the same way, so it runs even when a write failed.
      ok = xof_set_section_contents(f, s, bytes.data(), 0, bytes.size()) && ok;
    }
  return xof_close(f) && ok;
}

TEST(ElfOutExec, SegmentsFollowTheGapsBetweenSections)
{
  Scratch dir;
  // In exec_two .text ends at 0x1000 + 0x10 = 0x1010 and .data starts at 0x1014, leaving a gap of
  // four bytes; in exec_one .data starts at 0x1010 and there is none. In both, .bss begins right
  // where .data ends. exec_none has no allocated section, so there is nothing to load.
  struct {
    const char *check;
    std::vector<ExecSection> secs;
    uint32_t flags = 0;
    const char *target = "elf32-littlenios2";
  } cases[] = {
      {"exec_two",
       {{".text", CONTENTS | SEC_CODE | SEC_READONLY, 0x10, 0x1000},
        {".data", CONTENTS | SEC_DATA, 8, 0x1014},
        {".bss", SEC_ALLOC, 0x10, 0x101c}}},
      {"exec_one",
       {{".text", CONTENTS | SEC_CODE | SEC_READONLY, 0x10, 0x1000},
        {".data", CONTENTS | SEC_DATA, 8, 0x1010},
        {".bss", SEC_ALLOC, 0x10, 0x1018}}},
      {"exec_none", {{".comment", SEC_HAS_CONTENTS | SEC_READONLY, 5, 0}}},
      {"exec_paged",
       {{".text", CONTENTS | SEC_CODE | SEC_READONLY, 0x10, 0x1000},
        {".data", CONTENTS | SEC_DATA, 8, 0x1010}},
       D_PAGED},
      // Generic ELF keeps the OS/ABI byte 0, so a demand-paged file maps its
      // headers in the first segment.
      {"exec_headers", {{".text", CONTENTS | SEC_CODE | SEC_READONLY, 0x10, 0x1000}}, D_PAGED,
       "elf32-little"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.check);
    const char *path = dir / c.check;
    ASSERT_TRUE(write_exec(path, c.secs, c.flags, c.target)) << xof_error_text(xof_get_error());
    independent_check(c.check, path);
  }
}

TEST(ElfOutExec, SizeofHeadersReservesTwoProgramHeadersAndAThirdFails)
{
  Scratch dir;
  const char *path = dir / "three";
  xof_file *f = open_output(path, "elf32-littlenios2");
  xof_set_file_flags(f, EXEC_P);
  // 116 is the 52-byte file header plus two program headers of 32 bytes. Passing true asks for the
  // size without program headers, which leaves 52.
  EXPECT_EQ(f->target->sizeof_headers(f, false), 116);
  EXPECT_EQ(f->target->sizeof_headers(f, true), 52);
  xof_section *text = add_section(f, ".text", CONTENTS | SEC_CODE | SEC_READONLY, 4, 0x1000);
  add_section(f, ".data", CONTENTS | SEC_DATA, 4, 0x2000);
  add_section(f, ".rodata", CONTENTS | SEC_READONLY, 4, 0x3000);
  testing::internal::CaptureStderr();
  xof_set_error(xof_error_none);
  // The first contents write runs the layout, so the shortage shows up here and not only at the
  // close. The sections at 0x1000, 0x2000 and 0x3000 need a segment each.
  EXPECT_FALSE(xof_set_section_contents(f, text, "abcd", 0, 4));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  EXPECT_FALSE(xof_close(f));
  std::string err = testing::internal::GetCapturedStderr();
  // The match is exact and covers both calls, so the failing close must not print the message a
  // second time.
  EXPECT_EQ(err, std::string("XOF: ") + path +
                     ": Not enough room for program headers (allocated 2, need 3)\n");
}

// The check before a program is written: one PT_LOAD at offset 0x100,
// address 0x1000, of 0x40 file bytes and 0x60 of memory, holding the sections
// of each row at the file positions the row gives; in some rows a second one
// at offset 0x140, address 0x3000, of 0x20 bytes, at the row's load address.
TEST(ElfOutExec, ALayoutWhoseSegmentLoadsOtherBytesIsRefused)
{
  Scratch dir;
  struct Placed {
    const char *name;
    uint32_t flags;
    uint32_t size;
    xof_vma vma;
    int64_t filepos;
    int segment = 1;  // 0: none, 1 or 2: the header that holds it
    xof_vma lma = 0;  // 0: the address
  };
  // A section belongs at the segment's offset plus its distance from the segment's address. In the
  // row "a section one word off", .data at 0x1010 belongs at 0x100 + 0x10 = 0x110 but is placed at
  // 0x114, which gives the message its two numbers.
  struct {
    const char *name;
    std::vector<Placed> secs;
    const char *message;  // nullptr: accepted
    xof_vma second = 0;   // the second header's load address, 0: no second header
  } cases[] = {
      {"each where its address puts it",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100},
        {".bss", SEC_ALLOC, 0x10, 0x1010, 0x110},
        {".data", CONTENTS, 0x10, 0x1020, 0x120},
        {".tail", SEC_ALLOC, 0x30, 0x1030, 0x130}},
       nullptr},
      {"a section one word off",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".data", CONTENTS, 0x10, 0x1010, 0x114}},
       ": section `.data' is at file offset 0x114, but program header 0 loads it from 0x110\n"},
      {"a section past the file bytes",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".data", CONTENTS, 0x10, 0x1038, 0x138}},
       ": section `.data' lies outside the bytes program header 0 loads\n"},
      {"another section's bytes where zeros load",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100},
        {".bss", SEC_ALLOC, 0x10, 0x1010, 0x110},
        {".data", CONTENTS, 0x10, 0x1020, 0x120},
        {".rest", SEC_HAS_CONTENTS, 8, 0x1030, 0x114}},
       ": program header 0 loads other bytes than zeros into zero-initialised section "
       "`.bss'\n"},
      {"the headers where zeros load",
       {{".bss", SEC_ALLOC, 0x10, 0x1000, 0x100}, {".data", CONTENTS, 0x30, 0x1010, 0x110}},
       ": program header 0 loads other bytes than zeros into zero-initialised section "
       "`.bss'\n"},
      {"sections placed over each other",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".over", CONTENTS, 0x10, 0x1008, 0x110},
        {".data", CONTENTS, 0x10, 0x1018, 0x120}},
       ": section `.over' is at file offset 0x110, but program header 0 loads it from 0x108\n"},
      // The layout put them in no segment: the writer warns of them.
      {"a section with contents no segment holds",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100},
        {".lost", SEC_ALLOC | SEC_HAS_CONTENTS, 8, 0x1080, 0x110, 0}},
       nullptr},
      {"a zero-initialised section no segment holds",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".bss", SEC_ALLOC, 0x20, 0x2010, 0, 0}},
       nullptr},
      {"a section loaded at its load address to be copied to its address",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".rom", CONTENTS, 0x10, 0x5000, 0x110, 1, 0x1010}},
       nullptr},
      {"a section at neither its address nor its load address",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".rom", CONTENTS, 0x10, 0x5000, 0x118, 1, 0x1010}},
       ": section `.rom' is at file offset 0x118, but program header 0 loads it from 0x110\n"},
      {"a section whose load address the segment does not load",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".rom", CONTENTS, 0x10, 0x5000, 0x110, 1, 0x1080}},
       ": section `.rom' lies outside the bytes program header 0 loads\n"},
      {"a segment of its own at the section's load address",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".rom", CONTENTS, 0x10, 0x3000, 0x140, 2, 0x9000}},
       nullptr, 0x9000},
      {"another segment's bytes over a load address",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".rom", CONTENTS, 0x10, 0x5000, 0x110, 1, 0x1010},
        {".over", CONTENTS, 0x10, 0x3000, 0x140, 2}},
       ": another program header loads bytes over the load address of section `.rom' (program "
       "header 0)\n", 0x1008},
      {"a zero-initialised section past the segment's memory",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".bss", SEC_ALLOC, 0x20, 0x1050, 0x110}},
       ": section `.bss' lies outside the bytes program header 0 loads\n"},
      {"a section typed with bytes where the segment loads only zeros",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100}, {".data", SEC_ALLOC, 0x10, 0x1040, 0x140}},
       ": section `.data' lies outside the bytes program header 0 loads\n"},
      {"a section kept out of memory on purpose in no segment",
       {{".text", CONTENTS, 0x10, 0x1000, 0x100},
        {".noload", SEC_ALLOC | SEC_NEVER_LOAD, 0x20, 0x2010, 0, 0}},
       nullptr},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.name);
    const char *path = dir / "check";
    xof_file *f = open_output(path, "elf32-littlenios2");
    ASSERT_NE(f, nullptr);
    xof_set_file_flags(f, EXEC_P);
    // Each map ends in an array of section pointers. Both get room for the whole row, so the
    // sections can be divided between the two in any way.
    size_t bytes = sizeof(xof_elf_segment_map) + c.secs.size() * sizeof(xof_section *);
    xof_elf_segment_map *m[2];
    for (auto *&one : m) {
      one = static_cast<xof_elf_segment_map *>(xof_zalloc(f, bytes));
      ASSERT_NE(one, nullptr);
      one->p_type = PT_LOAD;
    }
    for (const Placed &p : c.secs) {
      xof_section *s = add_section(f, p.name, p.flags, p.size, p.vma);
      s->filepos = p.filepos;
      if (p.lma)
        s->lma = p.lma;
      // Segment 1 goes to m[0] and 2 to m[1], in row order; 0 leaves the section out of both. The
      // counts have to start at zero, which the zeroed allocation provides.
      if (p.segment)
        m[p.segment - 1]->sections[m[p.segment - 1]->count++] = s;
    }
    if (c.second)
      m[0]->next = m[1];
    // The list of maps runs parallel to the header array below: the first map describes ph[0] and
    // the second ph[1]. The check is passed no count, so a list of one map keeps the second header
    // out of it.
    elf_tdata(f)->segment_map = m[0];
    elf_internal_program_header ph[2]{};
    ph[0].p_type = PT_LOAD;
    ph[0].p_offset = 0x100;
    ph[0].p_vaddr = ph[0].p_paddr = 0x1000;
    // File bytes cover addresses up to 0x1040 and memory up to 0x1060. Contents at 0x1038 of size
    // 0x10 end at 0x1048 and do not fit; a .bss at 0x1050 of size 0x20 ends at 0x1070, past even
    // the memory.
    ph[0].p_filesz = 0x40;
    ph[0].p_memsz = 0x60;
    ph[1].p_type = PT_LOAD;
    ph[1].p_offset = 0x140;
    ph[1].p_vaddr = 0x3000;
    // The load address may differ from the address. With 0x1008 the segment's 0x20 bytes cover
    // 0x1008 to 0x1028, which overlaps .rom's load range of 0x1010 to 0x1020 in the first segment,
    // so that row is refused.
    ph[1].p_paddr = c.second;
    ph[1].p_filesz = ph[1].p_memsz = 0x20;
    // The headers reach past the segment's start in the last row.
    uint32_t headers = c.secs[0].flags == SEC_ALLOC ? 0x108 : 0x74;
    testing::internal::CaptureStderr();
    // `headers` is where the file's headers end. The usual 0x74 stays below the segment's offset
    // 0x100, while 0x108 puts eight header bytes where the first section, a .bss, must load zeros.
    bool ok = xof_elf_check_loaded_bytes(f, ph, headers);
    std::string err = testing::internal::GetCapturedStderr();
    // The map made by hand is detached before the file is released. The release skips xof_close,
    // which would go on to write an output from these invented positions.
    elf_tdata(f)->segment_map = nullptr;
    xof_close_all_done(f);
    EXPECT_EQ(ok, c.message == nullptr);
    EXPECT_EQ(err, c.message ? std::string("XOF: ") + path + c.message : std::string());
  }
}

TEST(ElfOutExec, RelocationsOfAnExecutableFollowEverythingAndReadBack)
{
  Scratch dir;
  const char *path = dir / "exec_reloc";
  xof_file *f = open_output(path, "elf32-littlenios2");
  xof_set_file_flags(f, EXEC_P);
  ASSERT_TRUE(f->target->set_arch_mach(f, XOF_ARCH_NIOS2, 0));
  xof_section *text =
      add_section(f, ".text", CONTENTS | SEC_CODE | SEC_READONLY | SEC_RELOC, 8, 0x1000);
  // SEC_RELOC is set although .data has no relocations yet, so the flag is already there when
  // writing .text starts the layout.
  xof_section *data = add_section(f, ".data", CONTENTS | SEC_DATA | SEC_RELOC, 8, 0x1008);
  xof_symbol *syms[] = {add_symbol(f, "d", data, SYM_GLOBAL, 4), nullptr};
  ASSERT_TRUE(xof_set_symtab(f, syms, 1));
  // The relocations, their pointer arrays and the symbol array are locals that the file only
  // points to, so the close has to come before they go out of scope.
  xof_reloc r{&syms[0], 4, 0, xof_reloc_howto_for_code(f, XOF_RELOC_32)};
  xof_reloc *rs[] = {&r, nullptr};
  xof_set_reloc(f, text, rs, 1);
  EXPECT_TRUE(xof_set_section_contents(f, text, "01234567", 0, 8));
  // As a copier does: .data gets its relocations only after the layout that
  // writing .text started.
  xof_reloc r2{&syms[0], 0, 0, xof_reloc_howto_for_code(f, XOF_RELOC_32)};
  xof_reloc *rs2[] = {&r2, nullptr};
  xof_set_reloc(f, data, rs2, 1);
  EXPECT_TRUE(xof_set_section_contents(f, data, "abcdefgh", 0, 8));
  ASSERT_TRUE(xof_close(f)) << xof_error_text(xof_get_error());
  independent_check("exec_reloc", path);

  input in = open_input(path, "elf32-littlenios2");
  ASSERT_TRUE(in);
  std::vector<xof_symbol *> back = read_symbols(in.get());
  xof_section *t = xof_get_section_by_name(in.get(), ".text");
  ASSERT_NE(t, nullptr);
  std::vector<xof_reloc *> relocs(8);
  ASSERT_EQ(xof_read_relocs(in.get(), t, relocs.data(), back.data()), 1);
  EXPECT_EQ(relocs[0]->address, 4u);
  EXPECT_STREQ((*relocs[0]->sym_ptr_ptr)->name, "d");
  xof_section *d = xof_get_section_by_name(in.get(), ".data");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(xof_read_relocs(in.get(), d, relocs.data(), back.data()), 1);
  EXPECT_EQ(relocs[0]->address, 0u);
  // In an executable a symbol's value is written with its section's address.
  ASSERT_FALSE(back.empty());
  // With .data at 0x1008 the file holds 0x1008 + 4 = 0x100c for d. The reader takes the section's
  // address off again and so returns the 4 given above.
  EXPECT_EQ(back.back()->value, 4u);
}

// ---------------------------------------------------------------------------
// Huge files and failures.

TEST(ElfOutHuge, SeventyThousandSectionsUseExtendedIndexes)
{
  Scratch dir;
  const char *path = dir / "huge.o";
  xof_file *f = open_output(path, "elf32-littlenios2");
  std::vector<std::string> names;
  // The library keeps each name by pointer. Without the reservation the vector would move its
  // strings as it grows, and names this short are usually stored inside the string object, so the
  // earlier pointers would dangle.
  names.reserve(70000);
  std::vector<xof_section *> secs;
  for (int i = 0; i < 70000; ++i) {
    names.push_back("s" + std::to_string(i));
    secs.push_back(add_section(f, names.back().c_str(), 0, 0));
  }
  // The symbol lies in the last section, whose index is above 65535, so the 16-bit field of the
  // symbol record cannot hold it and the extended index table is needed.
  xof_symbol *syms[] = {add_symbol(f, "g", secs[69999], SYM_GLOBAL, 0), nullptr};
  ASSERT_TRUE(xof_set_symtab(f, syms, 1));
  ASSERT_TRUE(xof_close(f)) << xof_error_text(xof_get_error());
  independent_check("huge", path);

  input in = open_input(path, "elf32-littlenios2");
  ASSERT_TRUE(in);
  // Index 0 is the null header, so section i has index i + 1. Section 65278 gets 0xfeff, the last
  // ordinary index, and section 65279 gets 0xff00, the first number that ELF reserves in 16-bit
  // fields.
  for (int i : {0, 65278, 65279, 69999})
    EXPECT_NE(xof_get_section_by_name(in.get(), names[i].c_str()), nullptr) << names[i];
  EXPECT_EQ(in->section_count, 70000u);
  std::vector<xof_symbol *> back = read_symbols(in.get());
  ASSERT_FALSE(back.empty());
  EXPECT_STREQ(back.back()->name, "g");
  EXPECT_STREQ(back.back()->section->name, "s69999");
}

TEST(ElfOutFailure, RelocationAgainstAMissingSymbolFailsTheClose)
{
  Scratch dir;
  const char *path = dir / "missing.o";
  xof_file *f = open_output(path, "elf32-littlenios2");
  xof_section *text = add_section(f, ".text", CONTENTS | SEC_CODE | SEC_RELOC, 4);
  xof_symbol *given[] = {add_symbol(f, "y", text, SYM_GLOBAL, 0), nullptr};
  // x is never handed to xof_set_symtab, so it has no index in the written table and the
  // relocation cannot be expressed. This comes out only at the close, when the relocations are
  // written.
  xof_symbol *other[] = {add_symbol(f, "x", &xof_und_section, 0, 0), nullptr};
  ASSERT_TRUE(xof_set_symtab(f, given, 1));
  xof_reloc r{&other[0], 0, 0, xof_reloc_howto_for_code(f, XOF_RELOC_32)};
  xof_reloc *rs[] = {&r, nullptr};
  xof_set_reloc(f, text, rs, 1);
  testing::internal::CaptureStderr();
  EXPECT_FALSE(xof_close(f));
  EXPECT_EQ(xof_get_error(), xof_error_no_symbols);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            std::string("XOF: ") + path + ": symbol `x' required but not present\n");
}

TEST(ElfOutFailure, RelocationWithoutAKindFailsTheClose)
{
  Scratch dir;
  const char *path = dir / "nohowto.o";
  xof_file *f = open_output(path, "elf32-littlenios2");
  xof_section *text = add_section(f, ".text", CONTENTS | SEC_CODE | SEC_RELOC, 4);
  xof_symbol *given[] = {add_symbol(f, "y", text, SYM_GLOBAL, 0), nullptr};
  ASSERT_TRUE(xof_set_symtab(f, given, 1));
  // The null last member is the missing kind. The symbol itself is in the table, so nothing but
  // the kind can make the close fail.
  xof_reloc r{&given[0], 0, 0, nullptr};
  xof_reloc *rs[] = {&r, nullptr};
  xof_set_reloc(f, text, rs, 1);
  // Cleared first, so that the code checked below must come from the close and not from an earlier
  // call.
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_close(f));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
}

TEST(ElfOutFailure, GroupRingLargerThanItsSectionFailsWithoutWritingOutside)
{
  Scratch dir;
  const char *path = dir / "group.o";
  xof_file *f = open_output(path, "elf32-littlenios2");
  // Room for the flag word and one member; the ring has three.
  xof_section *group = add_section(f, ".group", SEC_HAS_CONTENTS | SEC_GROUP, 8);
  elf_section_data(group)->header.sh_type = SHT_GROUP;
  xof_section *m[3];
  const char *names[] = {".text.a", ".text.b", ".text.c"};
  for (int i = 0; i < 3; ++i)
    m[i] = add_section(f, names[i], CONTENTS | SEC_CODE, 4);
  for (int i = 0; i < 3; ++i) {
    // The members form a closed ring, a to b to c and back to a, and the group section points at
    // one of them. Listing all three takes 4 + 3 * 4 = 16 bytes, twice what the section has.
    elf_section_data(m[i])->next_in_group = m[(i + 1) % 3];
    elf_section_data(m[i])->group_name = "grp";
  }
  elf_section_data(group)->next_in_group = m[0];
  // The group's own heap buffer of exactly its size, so that the address
  // sanitizer sees any word written before it.
  std::unique_ptr<uint8_t[]> words(new uint8_t[8]());
  group->contents = words.get();
  xof_symbol *syms[] = {add_symbol(f, "grp", group, SYM_LOCAL, 0), nullptr};
  ASSERT_TRUE(xof_set_symtab(f, syms, 1));
  testing::internal::CaptureStderr();
  xof_set_error(xof_error_none);
  EXPECT_FALSE(xof_close(f));
  EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("group section `.group'"), std::string::npos) << err;
}

TEST(ElfOutGroup, GroupContentsListTheRingInHeaderByteOrder)
{
  Scratch dir;
  const char *path = dir / "group_ok.o";
  xof_file *f = open_output(path, "elf32-big");
  xof_section *group = add_section(f, ".group", SEC_HAS_CONTENTS | SEC_GROUP | SEC_LINK_ONCE, 16);
  elf_section_data(group)->header.sh_type = SHT_GROUP;
  xof_section *a = add_section(f, ".text.a", CONTENTS | SEC_CODE, 4);
  xof_section *b = add_section(f, ".data.a", CONTENTS | SEC_DATA, 4);
  elf_section_data(a)->next_in_group = b;
  elf_section_data(b)->next_in_group = a;
  elf_section_data(a)->group_name = elf_section_data(b)->group_name = "grp";
  elf_section_data(group)->next_in_group = a;
  // Without contents of its own the group lists its members' output sections.
  a->output_section = a;
  b->output_section = b;
  xof_symbol *syms[] = {add_symbol(f, "grp", group, SYM_LOCAL, 0), nullptr};
  ASSERT_TRUE(xof_set_symtab(f, syms, 1));
  ASSERT_TRUE(xof_close(f)) << xof_error_text(xof_get_error());

  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The group section comes first: at 52, four big-endian words: COMDAT,
  // a zero word, then the members' indexes in ring order from the end.
  ASSERT_GE(bytes.size(), 68u);
  // The sections are numbered in the order made: .group 1, .text.a 2, .data.a 3. The ring starts
  // at .text.a and fills the words from the end, so 2 comes last and 3 before it. Flag word and
  // two members need 12 of the 16 bytes, which leaves one word zero.
  const unsigned char want[] = {0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 2};
  EXPECT_EQ(std::memcmp(bytes.data() + 52, want, 16), 0);

  // Read back, the group is named by its section symbol and holds both.
  input back = open_input(path, "elf32-big");
  ASSERT_TRUE(back);
  xof_section *ra = xof_get_section_by_name(back.get(), ".text.a");
  xof_section *rb = xof_get_section_by_name(back.get(), ".data.a");
  ASSERT_TRUE(ra && rb);
  EXPECT_STREQ(elf_section_data(ra)->group_name, ".group");
  EXPECT_EQ(elf_section_data(ra)->next_in_group, rb);
  EXPECT_EQ(elf_section_data(rb)->next_in_group, ra);
  xof_section *rg = xof_get_section_by_name(back.get(), ".group");
  ASSERT_NE(rg, nullptr);
  // The link-once flag comes back from the COMDAT word at the start of the group's contents.
  EXPECT_TRUE(rg->flags & SEC_LINK_ONCE);
}

// ---------------------------------------------------------------------------
// String table.

struct strtab_deleter {
  void operator()(xof_elf_strtab *t) const { xof_elf_strtab_destroy(t); }
};
using strtab_ptr = std::unique_ptr<xof_elf_strtab, strtab_deleter>;

// The table starts with a zero byte and a name may point into the tail of a longer one. In the
// first row, 1 + 11 for ".rela.text" + 6 for ".data" makes 18, and ".text" starts five bytes into
// ".rela.text", at offset 6.
TEST(ElfStrtab, TailsShareBytesAndUnreferencedNamesAreDropped)
{
  struct {
    std::vector<const char *> names;
    uint64_t size;
    std::vector<uint32_t> offsets;
  } cases[] = {
      {{".text", ".rela.text", ".data"}, 18, {6, 1, 12}},
      {{"d", "bcd", "abcd"}, 6, {4, 2, 1}},
      {{"a", "aa", "ab", "ba"}, 1 + 3 + 3 + 3, {2, 1, 4, 7}},
      {{}, 1, {}},
  };
  for (auto &c : cases) {
    strtab_ptr t(xof_elf_strtab_create());
    std::vector<uint32_t> handles;
    for (const char *n : c.names)
      handles.push_back(xof_elf_strtab_add(t.get(), n, false));
    // Offsets are asked for only after this step, which merges the tails; until then only the
    // handles identify the names.
    xof_elf_strtab_finish(t.get());
    EXPECT_EQ(xof_elf_strtab_size(t.get()), c.size);
    for (size_t i = 0; i < handles.size(); ++i)
      EXPECT_EQ(xof_elf_strtab_offset_of(t.get(), handles[i]), c.offsets[i]) << c.names[i];
  }
}

TEST(ElfStrtab, ResetNamesAreNotWrittenAndWritingMatchesTheSize)
{
  Scratch dir;
  strtab_ptr t(xof_elf_strtab_create());
  uint32_t keep = xof_elf_strtab_add(t.get(), ".keep", true);
  uint32_t drop = xof_elf_strtab_add(t.get(), ".dropped", true);
  // Adding a name again returns its first handle, and the empty name has handle 0, the table's
  // leading zero byte.
  EXPECT_EQ(xof_elf_strtab_add(t.get(), ".keep", true), keep);
  EXPECT_EQ(xof_elf_strtab_add(t.get(), "", true), 0u);
  EXPECT_NE(drop, keep);
  // Drops the references that adding had counted. Only ".keep" is referenced again, so finishing
  // leaves the leading zero byte plus five characters and a terminator, 7 bytes in all.
  xof_elf_strtab_reset_refs(t.get());
  xof_elf_strtab_ref(t.get(), keep);
  xof_elf_strtab_finish(t.get());
  EXPECT_EQ(xof_elf_strtab_size(t.get()), 7u);
  EXPECT_EQ(xof_elf_strtab_offset_of(t.get(), keep), 1u);

  const char *path = dir / "strtab";
  // The "binary" target has no headers, so the file holds just the table's bytes and can be
  // compared as a whole.
  xof_file *f = xof_openw(path, "binary");
  ASSERT_NE(f, nullptr);
  ASSERT_TRUE(xof_elf_strtab_write(f, t.get()));
  xof_close_all_done(f);
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, std::string("\0.keep\0", 7));
}

TEST(ElfStrtab, SixtyFiveNamesDoubleTheHandleArray)
{
  strtab_ptr t(xof_elf_strtab_create());
  EXPECT_EQ(t->alloced, 64u);
  // Each name is a temporary string that is gone after its statement, so the table must hold its
  // own copy. These calls pass true as the last argument, whereas false is passed above with
  // literals. Handle 0 is the empty name, so handle 64 no longer fits the first 64 slots.
  for (int i = 0; i < 65; ++i)
    EXPECT_EQ(xof_elf_strtab_add(t.get(), ("n" + std::to_string(i)).c_str(), true), uint32_t(i + 1));
  EXPECT_EQ(t->alloced, 128u);
  // The table has not been finished, so this is the number of entries, 65 names and the empty one,
  // and not a size in bytes, which would be 1 + 10 * 3 + 55 * 4 = 251.
  EXPECT_EQ(xof_elf_strtab_size(t.get()), 66u);
}

}  // namespace
