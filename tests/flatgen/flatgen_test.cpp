// flatgen's library: common symbols, the symbol index and a relocation
// without a symbol (which no ELF file can carry: index 0 reads as the
// absolute symbol, so the test clears it in the reader's records).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "flatgen/flatgen.h"
#include "kit_test_paths.h"
#include "marlkit/tool.h"
#include "xof/reloc.h"
#include "xof/xof.h"

namespace {

TEST(PlaceCommons, SizesBecomeAddressesAfterTheBss) {
  struct row {
    uint32_t bss_start, bss_length, a, b;
  };
  // The bss at 0, and one after the data as a relocatable input places it.
  for (const row &r : {row{0, 0x10, 0x10, 0x14}, row{0x28, 0x10, 0x38, 0x3c}}) {
    // A common symbol's value is its size until it is placed. With the bss at 0x28 and 0x10 long,
    // a goes to 0x38 and b, after a's 4 bytes, to 0x3c. The sizes 4 and 8 add up to the 0xc
    // returned; plain lies between them in the list but is in another section, so it neither moves
    // nor counts.
    xof_section text{};
    xof_symbol a{}, plain{}, b{};
    a.section = &xof_com_section;
    a.value = 4;
    plain.section = &text;
    plain.value = 0x40;
    b.section = &xof_com_section;
    b.value = 8;
    std::vector<xof_symbol *> syms{&a, &plain, &b};
    EXPECT_EQ(place_commons(syms, r.bss_start, r.bss_length), 0xcu);
    EXPECT_EQ(a.value, r.a);
    EXPECT_EQ(b.value, r.b);
    EXPECT_EQ(plain.value, 0x40u);
  }
}

TEST(PlaceCommons, SizesPastTheAddressSpaceAreNotCut) {
  xof_symbol a{}, b{};
  a.section = b.section = &xof_com_section;
  a.value = b.value = 0x80000000u;
  std::vector<xof_symbol *> syms{&a, &b};
  // Twice 0x80000000 needs 33 bits, so the total must be held in a type wider than the 32-bit
  // addresses.
  EXPECT_EQ(place_commons(syms, 0, 0x10), 0x100000000u);
}

TEST(SymbolIndex, FirstOfNameInSectionAndGpAsAnAddress) {
  xof_section text{}, data{};
  text.vma = 0x100;
  data.vma = 0x200;
  xof_symbol f1{}, f2{}, other{}, gp{};
  f1 = {nullptr, "f", 0x8, 0, &text, {}};
  f2 = {nullptr, "f", 0xc, 0, &text, {}};
  other = {nullptr, "f", 0x4, 0, &data, {}};
  gp = {nullptr, "_gp", 0x7ff0, 0, &data, {}};
  std::vector<xof_symbol *> syms{&f1, &f2, &other, &gp};
  flat_symbol_index index(syms);
  // Values come back relative to the section, without its vma, and the earlier of two equal names
  // wins: f1's 0x8, not f2's 0xc.
  EXPECT_EQ(index.symbol_value_in_section("f", &text), 0x8);
  EXPECT_EQ(index.symbol_value_in_section("f", &data), 0x4);
  EXPECT_EQ(index.symbol_value_in_section("g", &text), -1);
  // Here the section's address is added: 0x200 + 0x7ff0 = 0x81f0. Without a _gp symbol the answer
  // is -1.
  EXPECT_EQ(index.gp_value(), 0x81f0);
  EXPECT_EQ(flat_symbol_index({&f1}).gp_value(), -1);
}

std::string fixture_dir() {
  // The static makes the script run once per process; later calls return the same directory.
  static std::string dir = [] {
    char templ[] = "/tmp/flatgen-test.XXXXXX";
    std::string d = mkdtemp(templ);
    std::string script = std::string(KIT_TEST_SRC_DIR) + "/flatgen/flatfix.py";
    std::string path = std::string(KIT_TEST_SRC_DIR) + "/fixtures";
    pid_t pid = fork();
    if (pid == 0) {
      setenv("PYTHONPATH", path.c_str(), 1);
      execlp("python3", "python3", script.c_str(), "--all", d.c_str(), static_cast<char *>(nullptr));
      // Reached only if python3 could not be started; _exit keeps the child from going on as a
      // second copy of the test program.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "flatfix.py failed";
    return d;
  }();
  return dir;
}

struct FixtureDirCleanup : testing::Environment {
  void TearDown() override {
    std::error_code ec;
    // The error_code overload reports a failed removal without throwing.
    std::filesystem::remove_all(fixture_dir(), ec);
  }
};
// Registered during static initialization, before the tests run; googletest takes ownership of the
// object and deletes it.
testing::Environment *const cleanup = testing::AddGlobalTestEnvironment(new FixtureDirCleanup);

TEST(OutputRelocs, RelocationWithoutSymbolFailsTheRun) {
  program_name = "flatgen";
  xof_init();
  tool_set_default_target();
  std::string path = fixture_dir() + "/p.elf";
  xof_file *file = xof_openr(path.c_str(), nullptr);
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(xof_check_format(file, xof_format_object));
  long storage = file->target->get_symtab_upper_bound(file);
  ASSERT_GT(storage, 0);
  // The bound is in bytes, so it is divided into pointers, with one to spare. The resize below
  // cuts the list to the symbols really read, so that no null entries reach output_relocs.
  std::vector<xof_symbol *> syms(size_t(storage) / sizeof(xof_symbol *) + 1);
  long nsyms = file->target->read_symtab(file, syms.data());
  ASSERT_GT(nsyms, 0);
  syms.resize(size_t(nsyms));

  xof_section *text = xof_get_section_by_name(file, ".text");
  ASSERT_NE(text, nullptr);
  std::vector<xof_reloc *> relocs(size_t(xof_get_reloc_upper_bound(file, text)) /
                                  sizeof(xof_reloc *) + 1);
  ASSERT_EQ(xof_read_relocs(file, text, relocs.data(), syms.data()), 4);
  relocs[0]->sym_ptr_ptr = nullptr;  // the CALL26 loses its symbol

  // One buffer holds both sections: 0x20 bytes of text, then 0xc of data, 0x2c in all. This is why
  // the data pointer and data_start are both 0x20 past the text.
  std::vector<uint8_t> image(0x2c);
  flatgen_options opts;
  flat_reloc_context ctx;
  ctx.image = ctx.relfile = file;
  ctx.symbols = &syms;
  ctx.rel_symbols = &syms;
  ctx.text = image.data();
  ctx.text_len = 0x20;
  ctx.data = image.data() + 0x20;
  ctx.data_len = 0xc;
  ctx.data_start = 0x20;
  ctx.options = &opts;
  // The capture spans both calls, so the expected message is the whole of what they print
  // together.
  testing::internal::CaptureStderr();
  flat_reloc_result result = output_relocs(ctx);
  int status = flat_reloc_status(result);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(result.undefined);
  // A missing symbol is kept apart from the bad count, which stays 0, yet it alone makes the
  // status 1.
  EXPECT_EQ(result.bad, 0);
  EXPECT_EQ(err, "ERROR: undefined relocation entry\n");
  EXPECT_EQ(status, 1);
  // The other relocations were still worked through.
  EXPECT_EQ(result.words.size(), 2u);
  xof_close(file);
}

}  // namespace
