// The message formatter: every escape, the %C function header, and what
// %X, %F and --fatal-warnings do.
#include <cstdlib>
#include <cstring>
#include <string>

#include "support/demangle.h"
#include "vork_test_util.h"
#include "xof/error.h"
#include "xof/nios2_elf32.h"
#include "xof/reloc.h"
#include "xof/section.h"
#include "xof/symbol.h"

using namespace vork;
using vork_test::VorkTest;

namespace {

// What the fake nearest-line lookup answers next.
struct line_answer {
  // The lookup's result. When false, %C prints just the file, section and offset, whatever the
  // other fields hold.
  bool found = true;
  const char *source = nullptr;
  const char *function = nullptr;
  unsigned line = 0;
} answer;

// Ignores the address it is asked about, so a test moves to another line or function by changing
// answer, not the offset.
bool fake_nearest_line(xof_file *, xof_section *, uint32_t, const char **source,
                       const char **function, unsigned *line) {
  *source = answer.source;
  *function = answer.function;
  *line = answer.line;
  return answer.found;
}

// Returns what print_message writes, by way of a temporary file. Side effects of the escapes stay:
// %X still changes the settings.
std::string format(const char *fmt, ...) {
  std::FILE *f = std::tmpfile();
  va_list args;
  va_start(args, fmt);
  print_message(f, fmt, args);
  va_end(args);
  // The file was empty at the start, so the position after writing is the length of the text.
  std::string out(size_t(std::ftell(f)), '\0');
  // C requires repositioning between writing and reading the same stream.
  std::rewind(f);
  out.resize(std::fread(out.data(), 1, out.size(), f));
  std::fclose(f);
  return out;
}

class MessagesTest : public VorkTest {
 protected:
  void SetUp() override {
    VorkTest::SetUp();
    nearest_line_hook = fake_nearest_line;
    // answer is shared by all tests here, so each starts from the defaults.
    answer = line_answer();
  }
  void TearDown() override {
    // The hook is global and outlives the test, so the real lookup is put back.
    nearest_line_hook = default_nearest_line;
    for (void *p : owned_) std::free(p);
    VorkTest::TearDown();
  }
  // Zero-filled, so fields not set here are null or 0. The name is not copied and must outlive the
  // object. With an archive given, the file counts as its member.
  xof_file *file(const char *name, xof_file *archive = nullptr) {
    auto *f = static_cast<xof_file *>(std::calloc(1, sizeof(xof_file)));
    f->filename = name;
    f->my_archive = archive;
    owned_.push_back(f);
    return f;
  }
  xof_section *section(const char *name) {
    auto *s = static_cast<xof_section *>(std::calloc(1, sizeof(xof_section)));
    s->name = name;
    owned_.push_back(s);
    return s;
  }
  // Everything from file() and section(). It comes from calloc, so TearDown uses free, not delete.
  std::vector<void *> owned_;
};

TEST_F(MessagesTest, SimpleEscapes) {
  // %V pads with zeros to eight digits, %W pads with blanks to ten columns including the 0x, and
  // %v does not pad.
  EXPECT_EQ(format("%V|%V|%W|%W|%v|%v", 0x1cu, 0xffffffffu, 0x1cu, 0x12345678u, 0x1cu, 0u),
            "0000001c|ffffffff|      0x1c|0x12345678|1c|0");
  EXPECT_EQ(format("%T|%T|%T", "", nullptr, "main"), "no symbol|no symbol|main");
  // An unknown escape is printed as it stands and takes no argument: -3 still goes to %d.
  EXPECT_EQ(format("%Q %% %d %u %s %P", -3, 7u, "s"), "%Q % -3 7 s vork");
  // %E takes no argument; it prints the text of the last error set.
  xof_set_error(xof_error_bad_value);
  EXPECT_EQ(format("%E"), "Bad value");
  xof_file *lib = file("lib.a");
  EXPECT_EQ(format("%B %B", file("m.o", lib), lib), "lib.a(m.o) lib.a");
}

TEST_F(MessagesTest, SymbolNamesAreDemangled) {
  settings.demangle = true;
  // Two mangling schemes are recognised in one setting; the older one spells an empty parameter
  // list as (void).
  EXPECT_EQ(format("%T|%T|%T", "_ZN3foo3barEv", "bar__3foo", "plain"),
            "foo::bar()|foo::bar(void)|plain");
  // Dots in front stay; the rest is demangled.
  EXPECT_EQ(format("%T|%T", "._ZN3foo3bazEi", "..bar__3foo"), ".foo::baz(int)|..foo::bar(void)");
  // The style is global to the demangler, so it is saved here and put back below.
  int kept = current_demangling_style;
  // With no style the name stays mangled even though settings.demangle is on; the last check has
  // it the other way round.
  set_demangling_style(DEMANGLE_STYLE_NONE);
  EXPECT_EQ(format("%T", "_ZN3foo3barEv"), "_ZN3foo3barEv");
  set_demangling_style(kept);
  settings.demangle = false;
  EXPECT_EQ(format("%T", "_ZN3foo3barEv"), "_ZN3foo3barEv");
}

TEST_F(MessagesTest, InputFileEscape) {
  input_file_statement *libc = lang_new_input_file("c", input_library_by_name, nullptr, false);
  EXPECT_EQ(format("%I", libc), "-lc (c)");
  // Changing the file name alters just the part in parentheses; the option text comes from
  // local_sym_name.
  libc->filename = "./libc.a";
  EXPECT_EQ(format("%I", libc), "-lc (./libc.a)");
  input_file_statement *plain = lang_new_input_file("a.o", input_plain_file, nullptr, false);
  EXPECT_EQ(format("%I", plain), "a.o");
  plain->the_file = file("m.o", file("lib.a"));
  plain->local_sym_name = "m.o";
  // The archive stands in front here, whereas %B writes lib.a(m.o).
  EXPECT_EQ(format("%I", plain), "(lib.a)m.o");
}

TEST_F(MessagesTest, RelocationEscape) {
  xof_symbol foo{};
  foo.name = "foo";
  xof_symbol *slot = &foo;
  xof_reloc reloc{};
  reloc.sym_ptr_ptr = &slot;
  reloc.addend = 4;
  reloc.howto = &nios2_elf32_howto_table[R_NIOS2_CALL26];
  EXPECT_EQ(format("%R", &reloc), "foo+0x4 (type R_NIOS2_CALL26)");
}

// The settings pile up without a reset, which shows the precedence: --defsym over built-in script
// text, and that over the scanner's file name.
TEST_F(MessagesTest, ScriptPosition) {
  scanner_file_name = "t.ld";
  scanner_line = 3;
  EXPECT_EQ(format("%S"), "t.ld:3");
  settings.current_script_text = "a=1";
  EXPECT_EQ(format("%S"), "built in linker script:3");
  settings.parsing_defsym = true;
  EXPECT_EQ(format("%S"), "--defsym a=1");
}

TEST_F(MessagesTest, FunctionHeaderOncePerFunction) {
  xof_file *foo = file("foo.o");
  xof_section *text = section(".text");
  answer = {true, "foo.c", "main", 12};
  EXPECT_EQ(format("%C: x", foo, text, 0x10u), "foo.o(.text+0x10): In function `main':\nfoo.c:12: x");
  answer.line = 13;
  // File, source and function are as before, so a new line number alone brings no header.
  EXPECT_EQ(format("%C: x", foo, text, 0x14u), "foo.o(.text+0x14):foo.c:13: x");
  answer.line = 14;
  EXPECT_EQ(format("%D", foo, text, 0x18u), "foo.o(.text+0x18):foo.c:14");
  // %D forgot the function: the header comes again.
  answer.line = 15;
  EXPECT_EQ(format("%C", foo, text, 0x1cu), "foo.o(.text+0x1c): In function `main':\nfoo.c:15");
  // %G puts the function where the others put the line.
  EXPECT_EQ(format("%G", foo, text, 0x10u), "foo.o(.text+0x10):foo.c:main");
  answer.found = false;
  EXPECT_EQ(format("%C", foo, text, 0x10u), "foo.o(.text+0x10)");
}

TEST_F(MessagesTest, FunctionHeaderWithoutSourceFile) {
  xof_file *bar = file("bar.o");
  xof_section *text = section(".text");
  answer = {true, nullptr, "_start", 0};
  // Without a source file nothing follows the header's newline; the ": x" comes from the format.
  EXPECT_EQ(format("%C: x", bar, text, 0u), "bar.o(.text+0x0): In function `_start':\n: x");
  EXPECT_EQ(format("%C: x", bar, text, 4u), "bar.o(.text+0x4): x");
  // Another file is another header.
  EXPECT_EQ(format("%C: x", file("baz.o"), text, 4u),
            "baz.o(.text+0x4): In function `_start':\n: x");
  // A source file appearing makes the triple differ.
  answer.source = "s.c";
  answer.line = 2;
  EXPECT_EQ(format("%C", bar, text, 8u), "bar.o(.text+0x8): In function `_start':\ns.c:2");
  // Without a function the triple is forgotten.
  answer.function = nullptr;
  EXPECT_EQ(format("%C", bar, text, 8u), "bar.o(.text+0x8):s.c:2");
  answer.function = "_start";
  EXPECT_EQ(format("%C", bar, text, 8u), "bar.o(.text+0x8): In function `_start':\ns.c:2");
}

TEST_F(MessagesTest, KeepOutputAndFatalMessages) {
  format("%X");
  EXPECT_FALSE(settings.keep_output);
  settings.keep_output = true;
  testing::internal::CaptureStderr();
  // %F stands before the text, yet the whole message is printed before the exit.
  EXPECT_THROW(report_message("%P%F: stop %s\n", "here"), vork_test::fatal_exit);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "vork: stop here\n");
  // %F alone does not clear keep_output; that takes %X.
  EXPECT_TRUE(settings.keep_output);
}

TEST_F(MessagesTest, FatalWarningsCountOnlyStandardError) {
  settings.fatal_warnings = true;
  testing::internal::CaptureStdout();
  info_message("%P: mode %s\n", "nios2elf");
  std::FILE *map = std::tmpfile();
  map_stream = map;
  map_message("map line\n");
  // Cleared before the file is closed, so map_stream never points to a closed stream.
  map_stream = nullptr;
  std::fclose(map);
  testing::internal::GetCapturedStdout();
  EXPECT_TRUE(settings.keep_output);
  testing::internal::CaptureStderr();
  // No %X here: with fatal_warnings on, writing to standard error is enough to clear keep_output.
  report_message("%P: warning: careful\n");
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(settings.keep_output);
}

}  // namespace
