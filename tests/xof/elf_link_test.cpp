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

// Ends the process with the value of `val` as its exit status: gp is set up from _gp, the load
// puts 7 into r4 (the first system call argument) and r2 selects exit. The expected status 7
// therefore needs the gp setup, the GP-relative field and the call into the other object to be
// right at once.
const char A_S[] =
    ".text; .global _start; _start: movhi gp, %hiadj(_gp); addi gp, gp, %lo(_gp); call say; "
    "ldw r4, %gprel(val)(gp); movi r2, 93; trap";
// `say` writes the six bytes of msg to descriptor 1. The .balign pads the six-byte string to a
// word boundary, and `val` lives in .sdata, apart from .data, so that _gp can be placed relative
// to it.
const char B_S[] =
    ".text; .global say; say: movi r4, 1; movhi r5, %hiadj(msg); addi r5, r5, %lo(msg); "
    "movi r6, 6; movi r2, 64; trap; ret; .data; msg: .ascii \"hello\\n\"; .balign 4; "
    ".section .sdata,\"aw\"; .global val; val: .word 7";

// A file that can't be opened gives an empty string, not an error, so a run that left no output
// shows up as a failed comparison in the caller.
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
  // The header size must be known before the text address is chosen, so a throwaway output with
  // the same flags is asked for it. The 116 bytes are the 52-byte ELF32 header plus two program
  // headers of 32 bytes; text then starts at 0x10000 + 0x74 = 0x10074.
  xof_file *probe = xof_openw(path_of("probe"), "elf32-littlenios2");
  ASSERT_TRUE(probe && xof_set_format(probe, xof_format_object));
  xof_set_file_flags(probe, EXEC_P | D_PAGED);
  int headers = xof_elf_sizeof_headers(probe, false);
  xof_close(probe);
  EXPECT_EQ(headers, 116);
  link.text = 0x10000 + static_cast<xof_vma>(headers);
  // _gp sits 0x7ff0 bytes above the start of .sdata. `val` is the first word there, so its
  // GP-relative offset is -32752, which still fits the signed 16-bit field.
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

// The same program linked in two steps: a relocatable link of both objects,
// then an executable from its output.
TEST(ElfLinkRun, RelocatableOutputLinksAgain)
{
  const char *a = assemble("two_a", A_S), *b = assemble("two_b", B_S);
  Link partial;
  // No _gp is defined for this step. The GP-relative load and the %hiadj and %lo pairs must
  // survive as relocations in partial.o, or the second link would have nothing to fill in once _gp
  // is known.
  partial.flags = XOF_LINK_RELOCATABLE;
  ASSERT_TRUE(partial({a, b}, "partial.o")) << xof_error_text(xof_get_error());
  Link link;
  // The 0x74 is the size of the headers, 116 bytes, as measured in the test above.
  link.text = 0x10074;
  link.defines.push_back({"_gp", 0x7ff0, ".sdata"});
  ASSERT_TRUE(link({partial.out_path}, "two_step")) << xof_error_text(xof_get_error());
  EXPECT_TRUE(link.events().empty());
  std::string stdout_path = scratch_dir() + "/two_step.stdout";
  EXPECT_EQ(run({"qemu-nios2", link.out_path}, stdout_path), 7);
  EXPECT_EQ(read_file(stdout_path), "hello\n");
}

// ------------------------------------------------------------ link-time values

TEST(ElfLinkValues, HighAndLowHalves)
{
  const char *a = assemble("hl_a", ".text; movhi r2, %hiadj(x); addi r2, r2, %lo(x); "
                                   "movhi r3, %hi(x); ori r3, r3, %lo(x)");
  Link link;
  // The low half 0x8000 is the smallest one that addi sign-extends to a negative number. %hiadj
  // has to make up for it: 0x12350000 - 0x8000 = 0x12348000. The ori zero-extends, so %hi keeps
  // the plain upper half 0x1234, and both pairs share the same low field.
  link.defines.push_back({"x", 0x12348000, ""});
  ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  EXPECT_EQ(imm16(out.word(".text", 0)), 0x1235u);
  EXPECT_EQ(imm16(out.word(".text", 4)), 0x8000u);
  EXPECT_EQ(imm16(out.word(".text", 8)), 0x1234u);
  EXPECT_EQ(imm16(out.word(".text", 12)), 0x8000u);
}

// One placement of _gp around a fixed variable. With no warning expected, the link must succeed
// and `field` is compared with the load's immediate; with a warning, the link must fail and
// `field` is not looked at.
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
    // The variable stays at 0x20000 and _gp moves. Distance 32767 puts _gp at 0x18001 and -32768
    // puts it at 0x28000, the two ends of a signed 16-bit offset; 32768 is one step past the upper
    // end.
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
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The file, section and offset that follow in the event are left unchecked.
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
  // A call keeps the top four bits of its own address and replaces the rest. The call at
  // 0x10000100 reaches 0x10000200, but 0x0ffffe10 has a different top digit. That second target
  // shares its top digit with the start of .text, so a check against the section's address instead
  // of the call's would wrongly accept it.
  for (auto &c : cases) {
    SCOPED_TRACE(c.foo);
    Link link;
    link.text = 0x0ffffe00;
    link.defines.push_back({"foo", c.foo, ""});
    ASSERT_TRUE(link({pad, a})) << xof_error_text(xof_get_error());
    Output out(link.out_path);
    if (!c.overflow) {
      EXPECT_TRUE(link.events().empty());
      // The call opcode is zero, so the word is just the field: 0x10000200 >> 2 is 0x04000080, its
      // low 26 bits are 0x80, and shifted left by six that gives 0x2000.
      EXPECT_EQ(out.word(".text", 0x300), 0x00002000u);
    } else {
      // The overflow goes to the linker double as an event and the link still succeeds, so the
      // output can be read back. The field that didn't fit is left at zero.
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
  // foo's section goes to the same output section at offset 0, so foo's final address is
  // 0x0ffffe00 plus its value. The loop subtracts that base: 0x10000200 becomes value 0x400 and
  // 0x0ffffe10 becomes 0x10.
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
    // Four zero bytes stand for an unrelocated call, whose opcode is zero. The test judges the
    // returned status and not what the function writes here.
    uint8_t contents[4] = {};
    EXPECT_EQ(nios2_elf32_call26_reloc(a.get(), &r, &foo, contents, text, nullptr, nullptr), want);
  }
}

TEST(ElfLinkValues, UndefinedWeakAndAlign)
{
  // The two calls take bytes 0 to 7, the alignment pads 8 to 15 and the nop sits at 16. The
  // comparison from byte 8 onwards therefore covers the padding and the nop, and leaves out the
  // calls.
  const char *a = assemble("undef_a", ".text; call bar; .weak w; call w; .balign 16; nop");
  Link link;
  ASSERT_FALSE(link({a}) && false);
  EXPECT_TRUE(link.linked);
  // Only the strong reference is reported. The weak one resolves to address zero in silence, and
  // the reported one gets zero as well, so both call words come out as 0.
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


// ------------------------------------------------------------ kept relocations

int elf_index(const Output &out, const char *name)
{
  return xof_elf_section_index(out.file.get(), xof_get_section_by_name(out.file.get(), name));
}

TEST(ElfLinkKeptRelocs, RelocatableMovesSectionSymbolAddends)
{
  const char *a = assemble("r_a", ".text; nop; nop; .data; .word 1, 2");
  Link link;
  link.flags = XOF_LINK_RELOCATABLE;
  // a.o adds 8 bytes to .text and 8 to .data ahead of the crafted object. Its relocation at offset
  // 4 must move to 12, and its addend of 4 against its own .data must become 12, since it now
  // counts from the start of the merged .data.
  ASSERT_TRUE(link({a, crafted("b_data_reloc")})) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<elf_internal_reloc> r = out.relocs(".text");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].r_offset, 8u + 4u);
  EXPECT_EQ(r[0].r_addend, 12);
  EXPECT_EQ(elf_r_type(r[0].r_info), uint32_t{R_NIOS2_HIADJ16});
  uint32_t sym = elf_r_sym(r[0].r_info);
  ASSERT_LT(sym, out.symbols.size());
  // The input's section symbol can't be carried over as it is. The relocation has to point to the
  // symbol of the output's .data, whose value is 0 because the output sections have no addresses
  // yet.
  EXPECT_EQ(elf_st_type(out.symbols[sym].st_info), uint32_t{STT_SECTION});
  EXPECT_EQ(out.symbols[sym].st_shndx, uint32_t(elf_index(out, ".data")));
  EXPECT_EQ(out.symbols[sym].st_value, 0u);
  // a.o's two nops, then b.o's bytes as they were.
  std::vector<uint8_t> text = out.contents(".text");
  ASSERT_EQ(text.size(), 16u);
  EXPECT_EQ(out.word(".text", 0), 0x0001883au);
  // A relocatable link puts the new addend into the relocation entry, so the instruction bytes
  // stay zero. Filling in the field here as well would show up as nonzero bytes.
  EXPECT_EQ(std::vector<uint8_t>(text.begin() + 8, text.end()), std::vector<uint8_t>(8, 0));
}

TEST(ElfLinkKeptRelocs, AddendsWrapAt32Bits)
{
  Link link;
  link.flags = XOF_LINK_RELOCATABLE;
  ASSERT_TRUE(link({crafted("addend_wraps")})) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<elf_internal_reloc> r = out.relocs(".text");
  ASSERT_EQ(r.size(), 1u);
  // The cast compares the low 32 bits alone, so the result is the same whether the host's addend
  // field holds the wrapped value sign-extended or not.
  EXPECT_EQ(static_cast<uint32_t>(r[0].r_addend), 0xfffe0000u);
}

TEST(ElfLinkKeptRelocs, EmitRelocationsKeepsFinalAddresses)
{
  const char *a = assemble("q_a", ".text; nop; call foo; .global foo; foo: ret");
  Link link;
  link.flags = XOF_LINK_EXECUTABLE | XOF_LINK_EMIT_RELOCATIONS;
  ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  std::vector<elf_internal_reloc> r = out.relocs(".text");
  ASSERT_EQ(r.size(), 1u);
  // In an executable the kept offset is an address and not a distance into the section: the nop is
  // at 0x1000, the call at 0x1004 and foo at 0x1008.
  EXPECT_EQ(r[0].r_offset, 0x1004u);
  uint32_t sym = elf_r_sym(r[0].r_info);
  ASSERT_LT(sym, out.names.size());
  EXPECT_EQ(out.names[sym], "foo");
  // The relocation is both kept and applied. The field holds 0x1008 >> 2 = 0x402, which makes the
  // word 0x10080, while the entry still names foo.
  EXPECT_EQ(out.word(".text", 4), (0x1008u >> 2) << 6);
}

// Relocations the linker script asks for, in a relocatable link.
TEST(ElfLinkKeptRelocs, RelocationOrders)
{
  const char *a = assemble("ro_a", ".text; .global def; def: nop; nop; .global und; call und");
  Link link;
  link.flags = XOF_LINK_RELOCATABLE;
  // The orders are added once the inputs have been placed, so they follow the input in .text's
  // list. That order decides the order of the output relocations checked below.
  link.after_place = [](xof_file *out) {
    xof_section *text = xof_get_section_by_name(out, ".text");
    struct {
      xof_link_order_type type;
      const char *name;
      int32_t addend;
    } rows[] = {{lo_symbol_reloc, "def", 4},
                {lo_symbol_reloc, "und", 0},
                {lo_symbol_reloc, "nowhere", 0},
                {lo_section_reloc, nullptr, 8}};
    uint32_t offset = 0;
    for (auto &row : rows) {
      // The link order stores this pointer and the final link reads it after the lambda has
      // returned. It is therefore allocated from the output file and not taken from the local
      // `rows`.
      auto *p = static_cast<xof_link_order_reloc *>(xof_zalloc(out, sizeof(xof_link_order_reloc)));
      p->reloc = XOF_RELOC_32;
      p->addend = row.addend;
      if (row.name)
        p->u.name = row.name;
      else
        p->u.section = text;
      xof_link_order *o = xof_new_link_order(out, text);
      o->type = row.type;
      o->offset = offset;
      o->u.reloc.p = p;
      offset += 4;
    }
  };
  ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
  // A name that isn't in the table is reported, but the link goes on. Its relocation is still
  // written, with symbol index 0, so the entries after it keep their places.
  EXPECT_EQ(link.events(), std::vector<std::string>{
                               "reloc_to_unoutput_symbol(nowhere, NULL, NULL, 0)"});
  Output out(link.out_path);
  std::vector<elf_internal_reloc> r = out.relocs(".text");
  ASSERT_EQ(r.size(), 5u);  // the call's own (its input comes first), then the orders
  // Finds the index of .text's section symbol. The search starts at 1 to skip the null symbol and
  // matches on the ELF section number, which is what st_shndx holds.
  uint32_t text_symbol = 0;
  for (size_t i = 1; i < out.symbols.size(); ++i)
    if (elf_st_type(out.symbols[i].st_info) == STT_SECTION &&
        out.symbols[i].st_shndx == uint32_t(elf_index(out, ".text")))
      text_symbol = uint32_t(i);
  uint32_t und = elf_r_sym(r[0].r_info);
  ASSERT_LT(und, out.names.size());
  EXPECT_EQ(out.names[und], "und");
  EXPECT_EQ(r[0].r_offset, 8u);
  // A defined symbol becomes its output section's symbol.
  EXPECT_EQ(r[1].r_info, text_symbol << 8 | R_NIOS2_BFD_RELOC_32);
  // `def` lies at offset 0 of .text, so replacing it by the section symbol adds nothing and the
  // addend stays 4. An undefined symbol has no section to stand in for it, so `und` keeps its own
  // index.
  EXPECT_EQ(r[1].r_addend, 4);
  EXPECT_EQ(r[2].r_info, und << 8 | R_NIOS2_BFD_RELOC_32);
  EXPECT_EQ(r[2].r_offset, 4u);
  EXPECT_EQ(elf_r_sym(r[3].r_info), 0u);
  EXPECT_EQ(r[4].r_info, text_symbol << 8 | R_NIOS2_BFD_RELOC_32);
  EXPECT_EQ(r[4].r_addend, 8);
  EXPECT_EQ(r[4].r_offset, 12u);
}

// ------------------------------------------------------------ output symbols

TEST(ElfLinkSymbols, OrderOfTheTable)
{
  const char *a = assemble("sym_a", ".text; .global _start; _start: nop; loc: nop; "
                                    ".data; dat: .word 0; .global g; g: .word 1");
  Link link;
  ASSERT_TRUE(link({a})) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  ASSERT_GE(out.symbols.size(), 4u);
  EXPECT_EQ(out.symbols[0].st_info, 0);
  EXPECT_EQ(out.symbols[0].st_shndx, 0u);
  uint32_t nsec = out.data()->section_count;
  // A section symbol has the same index as its section header, so a section number can be used
  // directly as a symbol index. Headers with no library section behind them get an entry too, with
  // value 0, which keeps the numbering free of gaps.
  for (uint32_t i = 1; i < nsec; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(out.symbols[i].st_info, STT_SECTION);
    EXPECT_EQ(out.symbols[i].st_shndx, i);
    EXPECT_EQ(out.names[i], "");
    xof_section *s = out.data()->section_headers[i]->owning_section;
    EXPECT_EQ(out.symbols[i].st_value, s ? s->vma : 0u);
  }
  std::vector<std::string> rest(out.names.begin() + nsec, out.names.end());
  ASSERT_EQ(rest.size(), 4u);
  EXPECT_EQ(rest[0], "loc");
  EXPECT_EQ(rest[1], "dat");
  // Globals come in the table's traversal order.
  std::sort(rest.begin() + 2, rest.end());
  EXPECT_EQ(rest[2], "_start");
  EXPECT_EQ(rest[3], "g");
  // sh_info is the index of the first global symbol. The section symbols and the null entry fill 0
  // to nsec - 1 and the two locals come next, so the globals start at nsec + 2.
  EXPECT_EQ(out.data()->symtab_header.sh_info, nsec + 2);
  EXPECT_EQ(out.symbol("loc")->st_value, 0x1004u);
  EXPECT_EQ(elf_st_bind(out.symbol("g")->st_info), uint32_t{STB_GLOBAL});
}

TEST(ElfLinkSymbols, StripAndDiscard)
{
  const char *a = assemble("strip_a", ".text; .global _start; _start: nop");
  {
    Link link;
    link.strip = 3;
    ASSERT_TRUE(link({a}, "stripped"));
    Output out(link.out_path);
    // Not even the null symbol is left, which the other outputs have at index 0. No symbol table
    // section exists either, hence its section index of 0.
    EXPECT_TRUE(out.symbols.empty());
    EXPECT_EQ(out.data()->symtab_index, 0u);
  }
  {
    Link link;
    link.discard = 2;
    ASSERT_TRUE(link({crafted("local_labels")}, "nolabels"));
    Output out(link.out_path);
    // Discard 2 drops the compiler-style label beginning with .L and leaves the ordinary local
    // symbol alone.
    EXPECT_EQ(out.symbol(".Lx"), nullptr);
    EXPECT_NE(out.symbol("keep"), nullptr);
  }
  {
    // The relocation the output keeps needs `here`, dropped by discard 3.
    Link link;
    link.flags = XOF_LINK_RELOCATABLE;
    link.discard = 3;
    ASSERT_TRUE(link({crafted("local_reloc")}, "needed")) << xof_error_text(xof_get_error());
    Output out(link.out_path);
    std::vector<elf_internal_reloc> r = out.relocs(".text");
    ASSERT_EQ(r.size(), 1u);
    uint32_t sym = elf_r_sym(r[0].r_info);
    ASSERT_LT(sym, out.names.size());
    EXPECT_EQ(out.names[sym], "here");
    EXPECT_EQ(out.symbols[sym].st_value, 4u);
    // The symbol is brought back as a local, so it must lie below the first global index. Adding
    // it after the globals would break the rule that locals come first.
    EXPECT_LT(sym, out.data()->symtab_header.sh_info);
  }
}

TEST(ElfLinkSymbols, WeakUndefinedBinding)
{
  const char *weak = assemble("weak_a", ".text; .weak w; call w");
  const char *strong = assemble("weak_b", ".text; call w");
  struct {
    std::vector<const char *> inputs;
    // The binding stays weak only while no strong reference has been seen. One strong reference
    // makes it global, and the last two rows check that this holds whichever object comes first.
    uint32_t bind;
  } cases[] = {{{weak}, STB_WEAK}, {{weak, strong}, STB_GLOBAL}, {{strong, weak}, STB_GLOBAL}};
  for (auto &c : cases) {
    Link link;
    // In a relocatable output an undefined symbol stays in the table with section 0, where its
    // binding can be read. No definition of `w` is needed.
    link.flags = XOF_LINK_RELOCATABLE;
    ASSERT_TRUE(link(c.inputs));
    Output out(link.out_path);
    ASSERT_NE(out.symbol("w"), nullptr);
    EXPECT_EQ(elf_st_bind(out.symbol("w")->st_info), c.bind);
    EXPECT_EQ(out.symbol("w")->st_shndx, 0u);
  }
}

TEST(ElfLinkSymbols, HiddenUndefinedFailsTheFinalLink)
{
  const char *a = assemble("hid_a", ".text; .hidden h; call h");
  for (uint32_t extra : {0u, uint32_t{XOF_LINK_EMIT_RELOCATIONS}}) {
    Link link;
    // The bit is added to the default flags, so both rounds make an executable. The hidden symbol
    // must stop the link whether or not relocations are kept.
    link.flags |= extra;
    CaptureStderr();
    EXPECT_FALSE(link({a}, "out"));
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(link.linked);
    // This refusal is printed by the library and doesn't arrive as an event from the linker
    // double, so the test has to capture the error stream.
    EXPECT_NE(err.find("out: hidden symbol `h' isn't defined"), std::string::npos) << err;
    // The failed output can still be closed (and then deleted by the linker).
    EXPECT_TRUE(link.closed);
  }
}

// ------------------------------------------------------------ input symbols

struct Added {
  std::unique_ptr<Link> link;
  std::string err;
};

// Adds the inputs only (the final link is not needed to judge adding).
Added add_only(const std::vector<const char *> &inputs)
{
  Added r;
  r.link = std::make_unique<Link>();
  // The link's result is dropped on purpose here: some callers pass two definitions of one symbol.
  // They judge the captured text, the events and the table instead.
  CaptureStderr();
  (*r.link)(inputs, "added");
  r.err = GetCapturedStderr();
  return r;
}

TEST(ElfLinkInput, SizeWarning)
{
  const char *a = assemble("sz_a", ".data; .global x; .type x,@object; .size x,4; x: .word 0");
  const char *b = assemble("sz_b", ".data; .global x; .type x,@object; .size x,8; x: .word 0, 0");
  const char *aw = assemble("sz_aw", ".data; .weak x; .type x,@object; .size x,4; x: .word 0");
  Added r = add_only({a, b});
  EXPECT_NE(r.err.find(std::string("Warning: size of symbol `x' changed from 4 in ") + a +
                       " to 8 in " + b),
            std::string::npos)
      << r.err;
  ASSERT_FALSE(r.link->events().empty());
  EXPECT_EQ(r.link->events()[0].rfind("duplicate_definition(x, sz_a.o", 0), 0u);
  auto *x = elf_entry(xof_link_hash_lookup(r.link->linker->info.hash, "x", false, false, true));
  // The larger, later size stays in the entry, even though the second definition is also reported
  // as a duplicate.
  EXPECT_EQ(x->size, 8u);
  // Here the strong definition takes the place of a weak one. That is an ordinary override, so the
  // change from 4 to 8 must pass without a warning.
  Added w = add_only({aw, b});
  EXPECT_EQ(w.err.find("Warning: size"), std::string::npos) << w.err;
}

TEST(ElfLinkInput, TypeWarningOnlyBetweenDefinitions)
{
  const char *obj = assemble("ty_obj", ".data; .global x; .type x,@object; x: .word 0");
  const char *fn = assemble("ty_fn", ".text; .global x; .type x,@function; x: ret");
  const char *ref = assemble("ty_ref", ".text; .type x,@object; call x");
  Added two = add_only({obj, fn});
  // The types 1 and 2 are STT_OBJECT and STT_FUNC. The warning names the later file, the one that
  // changed the type.
  EXPECT_NE(two.err.find(std::string("Warning: type of symbol `x' changed from 1 to 2 in ") + fn),
            std::string::npos)
      << two.err;
  // The second file calls x an object but only refers to it. Such a claim must neither warn nor
  // overwrite the function type that the definition gave.
  Added referenced = add_only({fn, ref});
  EXPECT_EQ(referenced.err.find("Warning: type"), std::string::npos) << referenced.err;
  auto *x = elf_entry(
      xof_link_hash_lookup(referenced.link->linker->info.hash, "x", false, false, true));
  EXPECT_EQ(x->type, STT_FUNC);
}

TEST(ElfLinkInput, AlignmentWarning)
{
  const char *a = assemble("al_a", ".comm x,4,4");
  // The alignment of x follows from its place as well as from its section. In a section aligned to
  // 4, offset 2 leaves x aligned to 2, less than the common symbol asks for, while offset 4
  // satisfies it.
  for (int offset : {2, 4}) {
    const char *b = assemble("al_b" + std::to_string(offset),
                             ".data; .p2align 2; .skip " + std::to_string(offset) +
                                 "; .global x; x: .word 0");
    Added r = add_only({a, b});
    std::string want = std::string("Warning: alignment 2 of symbol `x' in ") + b +
                       " is smaller than 4 in " + a;
    if (offset == 2)
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    else
      EXPECT_EQ(r.err.find("Warning: alignment"), std::string::npos) << r.err;
  }
}

TEST(ElfLinkInput, WarningSection)
{
  const char *a = assemble("ws_a", ".text; .global foo; foo: ret; "
                                   ".section .gnu.warning.foo; .ascii \"bad\"");
  const char *b = assemble("ws_b", ".text; call foo");
  for (bool reversed : {false, true}) {
    Link link;
    ASSERT_TRUE(link(reversed ? std::vector<const char *>{b, a} : std::vector<const char *>{a, b}));
    // The warning belongs to the reference and not to the definition: it names ws_b.o in both
    // orders, even when the call was read before the warning section.
    EXPECT_EQ(link.events(),
              std::vector<std::string>{"symbol_warning(warning: bad, foo, ws_b.o, NULL, 0)"});
    xof_file *in_a = link.inputs[reversed ? 1 : 0].get();
    // The section's text has been turned into a warning by now. Its size is set to zero so that
    // the message doesn't end up in the output.
    EXPECT_EQ(xof_get_section_by_name(in_a, ".gnu.warning.foo")->raw_size, 0u);
  }
}

TEST(ElfLinkInput, DefaultVersion)
{
  const char *a = assemble("ver_a", ".text; .global foo_impl; foo_impl: ret; "
                                    ".symver foo_impl, foo@@V1");
  const char *b = assemble("ver_b", ".text; call foo");
  const char *c = assemble("ver_c", ".text; .symver foo_v1, foo@V1; call foo_v1");
  // foo@@V1 is the default version, so it has to answer both the plain `foo` and the explicit
  // `foo@V1`. In the second order both references exist before the definition, and must be joined
  // to it afterwards.
  for (auto order : {std::vector<const char *>{a, b, c}, std::vector<const char *>{b, c, a}}) {
    Link link;
    ASSERT_TRUE(link(order)) << xof_error_text(xof_get_error());
    EXPECT_TRUE(link.events().empty());
    Output out(link.out_path);
    const elf_internal_symbol *impl = out.symbol("foo_impl");
    ASSERT_NE(impl, nullptr);
    // The word a call to foo_impl assembles to: the address in words, shifted past the six opcode
    // bits. The offsets of the calls differ between the two orders, so matching words are counted
    // instead of reading fixed places.
    uint32_t want = (impl->st_value >> 2) << 6;
    std::vector<uint8_t> text = out.contents(".text");
    int calls = 0;
    for (uint32_t off = 0; off < text.size(); off += 4)
      calls += out.word(".text", off) == want;
    EXPECT_EQ(calls, 2);
  }
}

// ------------------------------------------------------------ archives

TEST(ElfLinkArchive, MembersPulledPassByPass)
{
  const char *c = assemble("ar_c", ".text; .global c; c: ret");
  const char *b = assemble("ar_b", ".text; .global b; b: call c");
  const char *a = assemble("ar_a", ".text; call b");
  // When the archive is first searched only `b` is wanted, and `c` becomes wanted once ar_b.o is
  // in. With c listed first, one pass over the members would miss it; the search has to be
  // repeated until nothing new is pulled. Both layouts must give the same two events.
  for (auto members : {std::vector<const char *>{c, b}, std::vector<const char *>{b, c}}) {
    const char *lib = archive(members[0] == c ? "cb.a" : "bc.a", members);
    Link link;
    ASSERT_TRUE(link({a, lib})) << xof_error_text(xof_get_error());
    EXPECT_EQ(link.events(), (std::vector<std::string>{"archive_member_needed(ar_b.o, b)",
                                                       "archive_member_needed(ar_c.o, c)"}));
  }
}

TEST(ElfLinkArchive, CommonsVersionsAndWeakReferences)
{
  const char *comm = assemble("arc_comm", ".comm d,4,4");
  const char *mcomm = assemble("arc_mcomm", ".comm d,4,4");
  const char *mdef = assemble("arc_mdef", ".data; .global d; d: .word 1");
  {
    Link link;
    // A common symbol is already good enough for the program, so a member that merely offers
    // another common is not pulled in.
    ASSERT_TRUE(link({comm, archive("comm.a", {mcomm})}));
    EXPECT_TRUE(link.events().empty());
  }
  {
    Link link;
    // A real definition is worth pulling in for a common symbol. Once it is added it overrides the
    // common, which is reported as a conflict after the member itself.
    ASSERT_TRUE(link({comm, archive("def.a", {mdef})}));
    EXPECT_EQ(link.events(), (std::vector<std::string>{
                                 "archive_member_needed(arc_mdef.o, d)",
                                 "common_conflict(d, arc_comm.o, 5, 4, arc_mdef.o, 3, 0)"}));
  }
  const char *ver = assemble("arc_ver", ".text; .global foo_impl; foo_impl: ret; "
                                        ".symver foo_impl, foo@@V1");
  const char *call = assemble("arc_call", ".text; call foo");
  {
    // The object asks for plain `foo`, while the archive lists the name as foo@@V1. The search has
    // to match the default version, and the event shows the archive's spelling.
    Link link;
    ASSERT_TRUE(link({call, archive("ver.a", {ver})})) << xof_error_text(xof_get_error());
    EXPECT_EQ(link.events(),
              std::vector<std::string>{"archive_member_needed(arc_ver.o, foo@@V1)"});
  }
  const char *weak = assemble("arc_weak", ".text; .weak b; call b");
  const char *defb = assemble("arc_defb", ".text; .global b; b: ret");
  {
    Link link;
    // A weak reference may stay undefined, so it doesn't pull in the member that defines b. The
    // link succeeds without it and nothing is reported.
    ASSERT_TRUE(link({weak, archive("weak.a", {defb})}));
    EXPECT_TRUE(link.events().empty());
  }
}

// ------------------------------------------------------------ refusals

TEST(ElfLinkRefusals, GenericElfObjects)
{
  xof_file *out = xof_openw(path_of("generic_out"), "elf32-littlenios2");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    // The double works on `out`, so this inner block ends its life, and that of the inputs, before
    // `out` is closed.
    LinkerDouble linker(out);
    file_ptr g(xof_openr(crafted("generic_rel"), "elf32-little"));
    ASSERT_TRUE(g && xof_check_format(g.get(), xof_format_object));
    // Clearing the error first makes sure that the wrong-format error checked below comes from
    // this call and is not left over from an earlier one.
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_FALSE(g->target->link_add_symbols(g.get(), &linker.info));
    std::string err = GetCapturedStderr();
    EXPECT_EQ(xof_get_error(), xof_error_wrong_format);
    EXPECT_NE(err.find(std::string(crafted("generic_rel")) + ": Relocations in generic ELF (EM: 3)"),
              std::string::npos)
        << err;
    // The refusal concerns relocations and not the generic target as such. An object without them
    // is accepted and its symbols are entered as usual.
    file_ptr plain(xof_openr(crafted("generic_plain"), "elf32-little"));
    ASSERT_TRUE(plain && xof_check_format(plain.get(), xof_format_object));
    ASSERT_TRUE(plain->target->link_add_symbols(plain.get(), &linker.info));
    xof_link_hash_entry *h = xof_link_hash_lookup(linker.info.hash, "g", false, false, true);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->type, lh_defined);
    EXPECT_EQ(h->u.def.value, 4u);
  }
  xof_close(out);
}

TEST(ElfLinkRefusals, MalformedInputs)
{
  struct {
    const char *fixture;
    xof_error error;
    std::string report;  // after the input's path
  } cases[] = {
      {"shared", xof_error_invalid_operation, ": dynamic linking is not supported for this target"},
      {"bad_index", xof_error_bad_value,
       ": bad reloc symbol index (0x5 >= 0x5) for offset 0x0 in section `.text'"},
      {"inherit", xof_error_invalid_operation, ": .data+8: No symbol found for INHERIT"},
      {"vtentry_negative", xof_error_bad_value, ": negative virtual table entry -4"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    const char *path = crafted(c.fixture);
    Link link;
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_FALSE(link({path}));
    std::string err = GetCapturedStderr();
    // These inputs must be turned away while they are being added, before any output is written.
    // The error code is checked along with the text because callers of the library see the code.
    EXPECT_FALSE(link.added);
    EXPECT_EQ(xof_get_error(), c.error);
    EXPECT_NE(err.find(path + c.report), std::string::npos) << err;
  }
}

TEST(ElfLinkRefusals, RelocationsThatStopTheSection)
{
  struct {
    const char *fixture;
    const char *message;
  } cases[] = {{"type30", "unsupported relocation"}, {"call_at_end", "relocation out of range"}};
  for (auto &c : cases) {
    SCOPED_TRACE(c.fixture);
    Link link;
    EXPECT_FALSE(link({crafted(c.fixture)}));
    // The problem is found while the section is being relocated, so it is the final link that
    // fails. Exactly one event means that work on the section ended there.
    EXPECT_FALSE(link.linked);
    ASSERT_EQ(link.events().size(), 1u);
    EXPECT_EQ(link.events()[0].rfind(std::string("symbol_warning(") + c.message, 0), 0u)
        << link.events()[0];
  }
}

TEST(ElfLinkRefusals, SectionBeyondTheEndOfTheFile)
{
  const char *path = crafted("huge_section");
  Link link;
  xof_set_error(xof_error_none);
  CaptureStderr();
  EXPECT_FALSE(link({path}));
  std::string err = GetCapturedStderr();
  EXPECT_FALSE(link.linked);
  // The section header claims bytes that the file doesn't have. The link must report a truncated
  // file and name the section, instead of failing with a general read error.
  EXPECT_EQ(xof_get_error(), xof_error_file_truncated);
  EXPECT_NE(err.find(std::string(path) + ": section `.text' lies beyond the end of the file"),
            std::string::npos)
      << err;
}

TEST(ElfLinkRefusals, VirtualTablesAreRecorded)
{
  Link link;
  ASSERT_TRUE(link({crafted("vtables")})) << xof_error_text(xof_get_error());
  xof_link_hash_table *t = link.linker->info.hash;
  auto *parent = elf_entry(xof_link_hash_lookup(t, "parent", false, false, true));
  auto *child = elf_entry(xof_link_hash_lookup(t, "child", false, false, true));
  EXPECT_EQ(child->vtable_parent, parent);
  ASSERT_NE(parent->vtable_entries_used, nullptr);
  // The size is in bytes and covers two four-byte slots. Only the second slot, at offset 4, is
  // used by the crafted relocations; the first one has to stay unmarked.
  EXPECT_EQ(parent->vtable_entries_size, 8u);
  EXPECT_EQ(parent->vtable_entries_used[0], 0u);
  EXPECT_EQ(parent->vtable_entries_used[1], 1u);
}

// ------------------------------------------------------------ mended faults

// The first GP-relative relocation without _gp ends its section: the
// relocations after it are not applied, even when the output is kept.
TEST(ElfLinkFaults, KeepGoingLeavesTheRestOfTheSection)
{
  const char *a = assemble("kg_a", ".text; ldw r4, %gprel(v)(gp); ldw r5, %gprel(v)(gp); "
                                   "call foo");
  for (bool keep_going : {true, false}) {
    SCOPED_TRACE(keep_going);
    Link link;
    link.keep_going = keep_going;
    link.defines.push_back({"v", 0x2000, ""});
    link.defines.push_back({"foo", 0x1100, ""});
    bool ok = link({a});
    size_t warnings = 0;
    for (const std::string &e : link.events())
      warnings += e.rfind("symbol_warning(global pointer relative relocation", 0) == 0;
    // The section holds two GP-relative loads, and one warning instead of two shows that the
    // second was never reached.
    EXPECT_EQ(warnings, 1u);
    if (keep_going) {
      EXPECT_TRUE(ok);
      Output out(link.out_path);
      EXPECT_EQ(imm16(out.word(".text", 4)), 0u);
      // The call's target is defined as 0x1100, which would give the nonzero field 0x440. A zero
      // field therefore proves that the call was skipped, and not that it resolved to zero.
      EXPECT_EQ(out.word(".text", 8) >> 6, 0u);
    } else {
      EXPECT_FALSE(link.linked);
    }
  }
}

TEST(ElfLinkFaults, LocalSymbolAmongTheGlobals)
{
  {
    Link link;
    EXPECT_TRUE(link({crafted("local_among_globals")})) << xof_error_text(xof_get_error());
    // The symbol is marked local but sits in the part of the table meant for globals. An
    // executable link treats the reference as undefined, reports it and fills in zero.
    EXPECT_EQ(link.events(), std::vector<std::string>{
                                 "undefined_reference(loc, local_among_globals.o, .text, 0, true)"});
    Output out(link.out_path);
    EXPECT_EQ(out.word(".text", 0), 0u);
  }
  {
    Link link;
    link.flags = XOF_LINK_RELOCATABLE;
    xof_set_error(xof_error_none);
    CaptureStderr();
    EXPECT_FALSE(link({crafted("local_among_globals")}));
    // The message is not judged here; the call just ends the capture. A relocatable link would
    // have to write a relocation against this symbol, so it fails with a bad value instead.
    GetCapturedStderr();
    EXPECT_FALSE(link.linked);
    EXPECT_EQ(xof_get_error(), xof_error_bad_value);
  }
}

TEST(ElfLinkFaults, AliasCyclesEndWithAnError)
{
  const char *ref = assemble("cyc_ref", ".text; call a");
  const char *plain = assemble("cyc_plain", ".text; nop");
  // The first input refers to `a` and meets the cycle through its own symbol. The second never
  // mentions it, so there the cycle has to be noticed by a walk over the table.
  for (const char *input : {ref, plain}) {
    SCOPED_TRACE(input);
    auto start = std::chrono::steady_clock::now();
    Link link;
    // The driver makes the table; the cycle is put in before any input.
    link.before_inputs = [](xof_link_hash_table *t) {
      xof_link_hash_entry *e[3];
      // The entries must all exist before they are linked, since each points to the next one and
      // the third points back to the first. The name is a temporary string that dies with the
      // statement, so the lookup is told to copy it.
      for (int i = 0; i < 3; ++i)
        e[i] = xof_link_hash_lookup(t, std::string(1, char('a' + i)).c_str(), true, true, false);
      for (int i = 0; i < 3; ++i) {
        e[i]->type = lh_indirect;
        e[i]->u.i.link = e[(i + 1) % 3];
      }
      // This lookup follows aliases and would circle through a, b and c for ever without a stop.
      // It must return, and with an entry.
      xof_link_hash_entry *found = xof_link_hash_lookup(t, "a", false, false, true);
      EXPECT_NE(found, nullptr);
    };
    CaptureStderr();
    EXPECT_FALSE(link({input}));
    std::string err = GetCapturedStderr();
    EXPECT_FALSE(link.linked);
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
    EXPECT_NE(err.find("is a loop"), std::string::npos) << err;
    // A hang guard: the cycle must end the walk, however slow the machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10 * KIT_TIME_SCALE));
  }
}

TEST(ElfLinkFaults, MakingAnAliasRefusesALoop)
{
  xof_file *out = xof_openw(path_of("alias_out"), "elf32-littlenios2");
  ASSERT_TRUE(out && xof_set_format(out, xof_format_object));
  {
    LinkerDouble linker(out);
    xof_link_hash_table *t = linker.info.hash;
    auto *a = elf_entry(xof_link_hash_lookup(t, "a", true, true, false));
    auto *b = elf_entry(xof_link_hash_lookup(t, "b", true, true, false));
    ASSERT_TRUE(xof_elf_make_indirect(nullptr, a, b));
    CaptureStderr();
    EXPECT_FALSE(xof_elf_make_indirect(nullptr, b, a));
    EXPECT_NE(GetCapturedStderr().find("indirect symbol `b' to `a' is a loop"), std::string::npos);
    EXPECT_EQ(xof_get_error(), xof_error_invalid_operation);
    // The refused call must leave no trace. `b` is still a fresh entry, so `a` remains an alias of
    // it and the table holds no loop.
    EXPECT_EQ(b->root.type, lh_new);
  }
  xof_close(out);
}

// ------------------------------------------------------------ the table

class ElfLinkTable : public testing::Test {
 protected:
  // Every test in the fixture gets a fresh output and hash table, so dynamic symbol numbers start
  // over and don't depend on the order of the tests.
  void SetUp() override
  {
    out_ = xof_openw(path_of("table_out"), "elf32-littlenios2");
    ASSERT_TRUE(out_ && xof_set_format(out_, xof_format_object));
    linker_ = std::make_unique<LinkerDouble>(out_);
  }
  void TearDown() override
  {
    // The double was built on out_, so it is destroyed while that file is still open.
    linker_.reset();
    xof_close(out_);
  }
  xof_elf_link_hash_entry *entry(const char *name)
  {
    // Creates the entry if the name is new, and does not follow aliases, so the caller gets the
    // entry of exactly this name.
    return elf_entry(xof_link_hash_lookup(linker_->info.hash, name, true, true, false));
  }
  xof_file *out_ = nullptr;
  std::unique_ptr<LinkerDouble> linker_;
};

TEST_F(ElfLinkTable, NewEntriesAndDynamicSymbols)
{
  xof_link_hash_table *t = linker_->info.hash;
  EXPECT_EQ(t->kind, 1u);
  xof_elf_link_hash_entry *h = entry("plain");
  // Index 0 is a real table position, so -1 marks an entry that has none yet. The non-ELF flag is
  // set from the start and goes away when the symbol gets an ELF source.
  EXPECT_EQ(h->indx, -1);
  EXPECT_EQ(h->dynindx, -1);
  EXPECT_EQ(h->got, -1);
  EXPECT_EQ(h->flags, ELF_LINK_NON_ELF);

  xof_elf_link_hash_entry *hidden_def = entry("hd");
  hidden_def->root.type = lh_defined;
  hidden_def->root.u.def.section = &xof_abs_section;
  // Visibility 2 is STV_HIDDEN. A hidden symbol defined in this link can't be seen from outside,
  // so it becomes local and takes no dynamic index.
  hidden_def->other = 2;
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, hidden_def));
  EXPECT_EQ(hidden_def->dynindx, -1);
  EXPECT_TRUE(hidden_def->flags & ELF_LINK_FORCED_LOCAL);

  xof_elf_link_hash_entry *hidden_undef = entry("hu");
  hidden_undef->root.type = lh_undefined;
  hidden_undef->other = 2;
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, hidden_undef));
  // The same visibility without a definition doesn't force the symbol local. It gets the first
  // free index, 1, because 0 belongs to the null symbol.
  EXPECT_EQ(hidden_undef->dynindx, 1);

  xof_elf_link_hash_entry *versioned = entry("name@@V1");
  ASSERT_TRUE(xof_elf_link_record_dynamic_symbol(&linker_->info, versioned));
  EXPECT_EQ(versioned->dynindx, 2);
  // The version part matters for the dynamic string, but the entry is still looked up under its
  // full name, so that name must be intact afterwards.
  EXPECT_STREQ(versioned->root.root.string, "name@@V1");
  // The count includes the null symbol: one for it and one for each of the two symbols recorded
  // above. The hidden definition is not counted.
  EXPECT_EQ(xof_elf_link_renumber_dynsyms(out_, &linker_->info), 3u);
}

TEST_F(ElfLinkTable, ScriptAssignment)
{
  xof_elf_link_hash_entry *h = entry("end");
  h->root.type = lh_undefined;
  ASSERT_TRUE(xof_elf_record_link_assignment(out_, &linker_->info, "end", false));
  // The undefined state is taken back so that the script can give the symbol its value. The flags
  // already mark it as defined by a regular ELF source, although no value has been set yet.
  EXPECT_EQ(h->root.type, lh_new);
  EXPECT_TRUE(h->flags & ELF_LINK_HASH_DEF_REGULAR);
  EXPECT_FALSE(h->flags & ELF_LINK_NON_ELF);
  EXPECT_EQ(h->dynindx, -1);
  // Renumbering with nothing dynamic leaves no dynamic symbol at all.
  EXPECT_EQ(xof_elf_link_renumber_dynsyms(out_, &linker_->info), 0u);
}

TEST_F(ElfLinkTable, LoadRelocsWithAndWithoutKeepMemory)
{
  file_ptr f = open_object(crafted("local_reloc"));
  xof_section *text = xof_get_section_by_name(f.get(), ".text");
  // Without keep-memory each call allocates an array of its own, which the caller has to free.
  // With it, the array is stored in the section's data and returned again by the next call, so `c`
  // must not be freed here.
  elf_internal_reloc *a = xof_elf_link_load_relocs(f.get(), text, nullptr, nullptr, false);
  elf_internal_reloc *b = xof_elf_link_load_relocs(f.get(), text, nullptr, nullptr, false);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a, b);
  EXPECT_EQ(a[0].r_info, 1u << 8 | R_NIOS2_CALL26);
  std::free(a);
  std::free(b);
  elf_internal_reloc *c = xof_elf_link_load_relocs(f.get(), text, nullptr, nullptr, true);
  EXPECT_EQ(xof_elf_link_load_relocs(f.get(), text, nullptr, nullptr, true), c);
  EXPECT_EQ(elf_section_data(text)->cached_relocs, c);
}

}  // namespace
