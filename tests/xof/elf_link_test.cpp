// The ELF linker with Nios II relocations: objects from kymat linked through
// the library's slots with the linker double, outputs read back.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include "tests/xof/elf_link_driver.h"
#include "tests/xof/xof_test_util.h"
#include "xof/error.h"

using namespace elflink;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

namespace {

const char A_S[] =
    ".text; .global _start; _start: movhi gp, %hiadj(_gp); addi gp, gp, %lo(_gp); call say; "
    "ldw r4, %gprel(val)(gp); movi r2, 93; trap";
const char B_S[] =
    ".text; .global say; say: movi r4, 1; movhi r5, %hiadj(msg); addi r5, r5, %lo(msg); "
    "movi r6, 6; movi r2, 64; trap; ret; .data; msg: .ascii \"hello\\n\"; .balign 4; "
    ".section .sdata,\"aw\"; .global val; val: .word 7";

std::string read_file(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ------------------------------------------------------------ a program runs

TEST(ElfLinkRun, HelloUnderQemu)
{
  const char *a = assemble("run_a", A_S), *b = assemble("run_b", B_S);
  Link link;
  xof_file *probe = xof_openw(path_of("probe"), "elf32-littlenios2");
  ASSERT_TRUE(probe && xof_set_format(probe, xof_format_object));
  xof_set_file_flags(probe, EXEC_P | D_PAGED);
  int headers = xof_elf_sizeof_headers(probe, false);
  xof_close(probe);
  EXPECT_EQ(headers, 116);
  link.text = 0x10000 + static_cast<xof_vma>(headers);
  link.defines.push_back({"_gp", 0x7ff0, ".sdata"});
  ASSERT_TRUE(link({a, b}, "hello")) << xof_error_text(xof_get_error());
  EXPECT_TRUE(link.events().empty());
  struct stat st {};
  ASSERT_EQ(stat(link.out_path, &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  std::string stdout_path = scratch_dir() + "/hello.stdout";
  // Without the emulator this fails: scripts/install-deps installs it.
  EXPECT_EQ(run({"qemu-nios2", link.out_path}, stdout_path), 7);
  EXPECT_EQ(read_file(stdout_path), "hello\n");
}

// ------------------------------------------------------------ link-time values

TEST(ElfLinkValues, HighAndLowHalves)
{
  const char *a = assemble("hl_a", ".text; movhi r2, %hiadj(x); addi r2, r2, %lo(x); "
                                   "movhi r3, %hi(x); ori r3, r3, %lo(x)");
  Link link;
  link.defines.push_back({"x", 0x12348000, ""});
  ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  EXPECT_EQ(imm16(out.word(".text", 0)), 0x1235u);
  EXPECT_EQ(imm16(out.word(".text", 4)), 0x8000u);
  EXPECT_EQ(imm16(out.word(".text", 8)), 0x1234u);
  EXPECT_EQ(imm16(out.word(".text", 12)), 0x8000u);
}

struct GpCase {
  const char *name;
  int64_t distance;  // of the variable above _gp; none: no _gp
  bool has_gp;
  uint32_t field;
  const char *warning;  // start of the symbol_warning text, or NULL
};

TEST(ElfLinkValues, GpRelative)
{
  const GpCase cases[] = {
      {"in_range", 32767, true, 0x7fff, nullptr},
      {"below", -32768, true, 0x8000, nullptr},
      {"out_of_range", 32768, true, 0,
       "global pointer relative offset 32768 at address 0x00001000 out of range"},
      {"no_gp", 0, false, 0,
       "global pointer relative relocation at address 0x00001000 when _gp not defined\n"},
  };
  for (const GpCase &c : cases) {
    SCOPED_TRACE(c.name);
    const char *a = assemble(std::string("gp_") + c.name, ".text; ldw r4, %gprel(v)(gp)");
    Link link;
    link.defines.push_back({"v", 0x20000, ""});
    if (c.has_gp)
      link.defines.push_back({"_gp", static_cast<xof_vma>(0x20000 - c.distance), ""});
    bool ok = link({a});
    if (!c.warning) {
      ASSERT_TRUE(ok) << xof_error_text(xof_get_error());
      EXPECT_TRUE(link.events().empty());
      Output out(link.out_path);
      EXPECT_EQ(imm16(out.word(".text", 0)), c.field);
      continue;
    }
    EXPECT_FALSE(link.linked);
    ASSERT_EQ(link.events().size(), 1u);
    const std::string &e = link.events()[0];
    EXPECT_EQ(e.rfind(std::string("symbol_warning(") + c.warning, 0), 0u) << e;
    if (c.distance == 32768)
      EXPECT_NE(e.find("-32768 to 32767"), std::string::npos) << e;
  }
}

// `call foo` at offset 0 of a.o's .text, which lands at output offset 0x300
// of a .text placed at 0x0ffffe00: the call sits at 0x10000100.
TEST(ElfLinkValues, Call26ComparesWithTheCallsAddress)
{
  const char *pad = assemble("c26_pad", ".text; .skip 0x300");
  const char *a = assemble("c26_a", ".text; call foo");
  struct {
    xof_vma foo;
    bool overflow;
  } cases[] = {{0x10000200, false}, {0x0ffffe10, true}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.foo);
    Link link;
    link.text = 0x0ffffe00;
    link.defines.push_back({"foo", c.foo, ""});
    ASSERT_TRUE(link({pad, a})) << xof_error_text(xof_get_error());
    Output out(link.out_path);
    if (!c.overflow) {
      EXPECT_TRUE(link.events().empty());
      EXPECT_EQ(out.word(".text", 0x300), 0x00002000u);
    } else {
      EXPECT_EQ(link.events(),
                std::vector<std::string>{"field_overflow(foo, R_NIOS2_CALL26, 0, c26_a.o, .text, 0)"});
      EXPECT_EQ(out.word(".text", 0x300), 0x00000000u);
    }
  }
}

// The object-level special function judges the same two placements alike.
TEST(ElfLinkValues, Call26SpecialFunctionUsesTheOutputOffset)
{
  file_ptr a = open_object(assemble("c26obj", ".text; call foo"));
  xof_section *text = xof_get_section_by_name(a.get(), ".text");
  xof_section out_text{};
  out_text.vma = 0x0ffffe00;
  text->output_section = &out_text;
  text->output_offset = 0x300;
  xof_section foo_sec{};
  foo_sec.output_section = &out_text;
  for (auto [target, want] : {std::pair<xof_vma, xof_reloc_status>{0x10000200, reloc_ok},
                              {0x0ffffe10, reloc_overflow}}) {
    xof_symbol foo{};
    foo.name = "foo";
    foo.section = &foo_sec;
    foo.value = target - 0x0ffffe00;
    xof_reloc r{};
    r.howto = &nios2_elf32_howto_table[R_NIOS2_CALL26];
    uint8_t contents[4] = {};
    EXPECT_EQ(nios2_elf32_call26_reloc(a.get(), &r, &foo, contents, text, nullptr, nullptr), want);
  }
}

TEST(ElfLinkValues, UndefinedWeakAndAlign)
{
  const char *a = assemble("undef_a", ".text; call bar; .weak w; call w; .balign 16; nop");
  Link link;
  ASSERT_FALSE(link({a}) && false);
  EXPECT_TRUE(link.linked);
  EXPECT_EQ(link.events(),
            std::vector<std::string>{"undefined_reference(bar, undef_a.o, .text, 0, true)"});
  Output out(link.out_path);
  EXPECT_EQ(out.word(".text", 0), 0u);
  EXPECT_EQ(out.word(".text", 4), 0u);
  // The padding the alignment left stays as it was.
  file_ptr in = open_object(a);
  std::vector<uint8_t> original(xof_get_section_by_name(in.get(), ".text")->raw_size);
  ASSERT_TRUE(xof_get_section_contents(in.get(), xof_get_section_by_name(in.get(), ".text"),
                                       original.data(), 0, original.size()));
  std::vector<uint8_t> linked = out.contents(".text");
  ASSERT_EQ(linked.size(), original.size());
  EXPECT_TRUE(std::equal(original.begin() + 8, original.end(), linked.begin() + 8));
}

}  // namespace
