// Nios II relaxation through the library: kymat --relax-all objects linked
// with the test link driver, words read back from the output.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "kit_test_paths.h"
#include "tests/xof/elf_link_driver.h"
#include "xof/error.h"

using namespace elflink;

namespace {

// Checks which long jump and call sequences the linker shortens, and that the others keep their
// form. A case assembles source with the option below, or takes a generated object, links it
// through Link and compares words of the output's .text with encodings built here. A shortened
// sequence keeps its size, with nops filling the freed words, so offsets worked out from the
// source hold either way. The long form is recognised by its leading movhi and its closing
// register jump or call. The last case runs a linked program to show that the branches really
// arrive.
const std::vector<std::string> relax_all = {"--relax-all"};
constexpr uint32_t nop = 0x0001883a;
// Third word of a long jump; callr_at is the same for a long call. Both carry register 1, the
// assembler's temporary, in bits 31-27: 0x0800683a >> 27 is 1.
constexpr uint32_t jmp_at = 0x0800683a;
constexpr uint32_t callr_at = 0x083ee83a;

// Builds an immediate-format word: register A in bits 31-27, B in 26-22, the 16-bit offset in 21-6
// and the opcode in 5-0. The offset counts from the instruction after the branch. It is masked so
// that a negative one does not spill into the register fields: -0x8000 becomes 0x8000 << 6.
uint32_t branch(uint32_t op, uint32_t a, uint32_t b, int32_t offset)
{
  return a << 27 | b << 22 | (static_cast<uint32_t>(offset) & 0xffff) << 6 | op;
}
// Only the opcode bits are compared, because the immediate and register fields vary with the
// target and the code.
bool is_movhi(uint32_t word) { return (word & 0x3f) == 0x34; }

// Path of a relax_gc_fixtures.py object; all are written on first use.
const char *fixture(const std::string &name)
{
  // A function-local static runs the generator once per process and remembers the outcome, so
  // after a failure each test that asks for a fixture reports it without another run.
  static const bool written = [] {
    std::string dir = scratch_dir() + "/rfx";
    std::filesystem::create_directories(dir);
    return run({"python3", std::string(KIT_TEST_SRC_DIR) + "/xof/relax_gc_fixtures.py", "--all",
                dir}) == 0;
  }();
  EXPECT_TRUE(written) << "the fixture generator failed";
  return path_of("rfx/" + name + ".o");
}

// Turns a symbol's address into an offset from base, which must be the address .text was linked
// at. A missing symbol records a failure and yields 0, so the caller can go on without a null
// pointer.
uint32_t text_offset(const Output &out, const char *symbol, xof_vma base)
{
  const elf_internal_symbol *s = out.symbol(symbol);
  EXPECT_NE(s, nullptr) << symbol;
  return s ? static_cast<uint32_t>(s->st_value - base) : 0;
}

// A file that cannot be opened reads as an empty string, which then fails the caller's comparison.
std::string read_file(const std::string &path)
{
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// ------------------------------------------------------------ the three kinds

TEST(Nios2Relax, CallAndConditionalBranches)
{
  // Offsets in the linked code: the call takes 12 bytes at 0, the beq 16 at 0xc, the blt 16 at
  // 0x1c, so f is at 0x2c and g at 0x30. A conditional sequence is one word longer because a
  // negated branch skips over the long jump.
  const char *o = assemble("kinds",
                           ".text; .global _start; _start: call f; beq r2, r3, g; "
                           "blt r2, r3, g; f: ret; g: nop",
                           relax_all);
  Link link;
  link.relax = true;
  link.relax_min_rounds = 2;  // the second round must change nothing
  ASSERT_TRUE(link({o}, "kinds")) << xof_error_text(xof_get_error());
  EXPECT_FALSE(link.relax_asked_again);
  EXPECT_TRUE(link.events().empty());
  Output out(link.out_path);
  // CALLR: `call f` (f at 0x102c) and two nops.
  EXPECT_EQ(out.word(".text", 0), (0x102cu >> 2) << 6);
  EXPECT_EQ(out.word(".text", 4), nop);
  EXPECT_EQ(out.word(".text", 8), nop);
  // CJMP after `bne r2,r3` (kymat's negation of beq): beq r2,r3,g at P - 4.
  EXPECT_EQ(out.word(".text", 0xc), branch(38, 2, 3, 0x30 - 0x10));
  // The restored beq sits where the skip branch was, at 0xc, so all three words of the long jump
  // behind it become nops.
  for (uint32_t at : {0x10u, 0x14u, 0x18u})
    EXPECT_EQ(out.word(".text", at), nop) << at;
  // CJMP after `bge r2,r3`: blt with the registers in place.
  EXPECT_EQ(out.word(".text", 0x1c), branch(22, 2, 3, 0x30 - 0x20));
  for (uint32_t at : {0x20u, 0x24u, 0x28u})
    EXPECT_EQ(out.word(".text", at), nop) << at;
}

// Every negated skip branch goes back to the branch written in the source.
TEST(Nios2Relax, EachConditionalBranch)
{
  struct Case {
    const char *insn;
    uint32_t op;
  } cases[] = {{"beq", 38}, {"bne", 30}, {"blt", 22}, {"bge", 14}, {"bltu", 54}, {"bgeu", 46}};
  for (const Case &c : cases) {
    std::string name = std::string("cond_") + c.insn;
    const char *o = assemble(name,
                             std::string(".text; .global _start; _start: ") + c.insn +
                                 " r5, r6, t; nop; t: nop",
                             relax_all);
    Link link;
    link.relax = true;
    ASSERT_TRUE(link({o}, name)) << c.insn;
    Output out(link.out_path);
    // The sequence fills 16 bytes and the nop 4, which puts t at 0x14, and the offset counts from
    // 4. Two different registers are used so that a swapped pair would show.
    EXPECT_EQ(out.word(".text", 0), branch(c.op, 5, 6, 0x14 - 4)) << c.insn;
  }
}

// UJMP: br takes -0x8000 <= v <= 0x7ffc, an ALIGN after it or not.
TEST(Nios2Relax, UnconditionalJumpRange)
{
  // v is the distance from the word after the branch to far. In fwd_7ffc the long sequence takes
  // 12 bytes and the gap 0x7ff4, so far is at 0x8000 and v is 0x8000 - 4 = 0x7ffc. With .balign 16
  // the 12 bytes are padded to 16, so the same gap gives 0x8000, one word too far.
  struct Case {
    const char *name;
    std::string source;
    int32_t v;
    bool relaxed;
  } cases[] = {
      {"fwd_7ffc", "_start: br far; .space 0x7ff4; far: nop", 0x7ffc, true},
      {"fwd_8000", "_start: br far; .space 0x7ff8; far: nop", 0x8000, false},
      {"fwd_8000_align", "_start: br far; .balign 16; .space 0x7ff4; far: nop", 0x8000, false},
      {"fwd_7ffc_align", "_start: br far; .balign 16; .space 0x7ff0; far: nop", 0x7ffc, true},
      {"back_8000", "far: nop; .space 0x7ff8; _start: br far", -0x8000, true},
      {"back_8004", "far: nop; .space 0x7ffc; _start: br far", -0x8004, false},
  };
  for (const Case &c : cases) {
    const char *o =
        assemble(c.name, std::string(".text; .global _start; ") + c.source, relax_all);
    Link link;
    link.relax = true;
    ASSERT_TRUE(link({o}, c.name)) << c.name << ": " << xof_error_text(xof_get_error());
    EXPECT_TRUE(link.events().empty()) << c.name;
    Output out(link.out_path);
    uint32_t p = text_offset(out, "_start", link.text);
    uint32_t far = text_offset(out, "far", link.text);
    // Confirms that the source really produces the boundary distance before the encoding is
    // judged. The subtraction is unsigned and the cast restores the sign for the backward cases.
    EXPECT_EQ(static_cast<int32_t>(far - p - 4), c.v) << c.name;
    if (c.relaxed) {
      EXPECT_EQ(out.word(".text", p), branch(6, 0, 0, c.v)) << c.name;
      EXPECT_EQ(out.word(".text", p + 4), nop) << c.name;
      EXPECT_EQ(out.word(".text", p + 8), nop) << c.name;
    } else {
      EXPECT_TRUE(is_movhi(out.word(".text", p))) << c.name;
      EXPECT_EQ(out.word(".text", p + 8), jmp_at) << c.name;
    }
  }
  // The expectations above rely on branch(), so one word is checked against a literal: 0x7ffc << 6
  // is 0x1fff00, plus opcode 6.
  EXPECT_EQ(branch(6, 0, 0, 0x7ffc), 0x001fff06u);
}

// The addresses are not final in a relocatable link, so the long sequences and their relocations
// must survive for the later link, even with relaxation requested.
TEST(Nios2Relax, RelocatableLinkNeverRelaxes)
{
  const char *o = assemble("rel_kinds",
                           ".text; .global _start; _start: call f; br f; beq r2, r3, f; f: ret",
                           relax_all);
  Link link;
  link.flags = XOF_LINK_RELOCATABLE;
  link.relax = true;
  ASSERT_TRUE(link({o}, "rel_kinds_out.o")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  EXPECT_TRUE(is_movhi(out.word(".text", 0)));
  EXPECT_EQ(out.word(".text", 8), callr_at);
  // Relocation types are compared in the order of the source: call, br, beq, then the alignment.
  std::vector<uint32_t> types;
  for (const elf_internal_reloc &r : out.relocs(".text"))
    types.push_back(elf_r_type(r.r_info));
  // The alignment relocation of the section's end padding is kept too.
  EXPECT_EQ(types, (std::vector<uint32_t>{20, 18, 19, 21}));
}

// ------------------------------------------------------------ bounds and segments

// `call` keeps bits 31-28 of its own address: a call at 0x10000000 cannot
// reach 0x0fffff00, however near.
TEST(Nios2Relax, CallAcrossA256MegabyteBoundaryStaysLong)
{
  const char *o =
      assemble("segment", ".text; .global _start; _start: nop; .space 0xfc; call _start",
               relax_all);
  Link link;
  // The nop and the 0xfc bytes put the call 0x100 past this address, exactly at 0x10000000, while
  // its target stays in the segment below.
  link.text = 0x0fffff00;
  link.relax = true;
  ASSERT_TRUE(link({o}, "segment")) << xof_error_text(xof_get_error());
  Output out(link.out_path);
  EXPECT_TRUE(is_movhi(out.word(".text", 0x100)));
  EXPECT_EQ(out.word(".text", 0x108), callr_at);
}

TEST(Nios2Relax, SequencesThatCannotBeRelaxedAreLeftAlone)
{
  {
    Link link;
    link.relax = true;
    // The sequence starts at offset 0, so no word precedes it that could be turned back into a
    // conditional branch.
    ASSERT_TRUE(link({fixture("cjmp_at_zero")}, "cjmp_at_zero"));
    Output out(link.out_path);
    EXPECT_TRUE(is_movhi(out.word(".text", 0)));
    EXPECT_EQ(out.word(".text", 8), jmp_at);
  }
  {
    Link link;
    link.relax = true;
    // The word before the sequence is a nop and not a skip branch, so there is no condition to
    // restore.
    ASSERT_TRUE(link({fixture("cjmp_after_nop")}, "cjmp_after_nop"));
    Output out(link.out_path);
    EXPECT_EQ(out.word(".text", 0), nop);
    EXPECT_TRUE(is_movhi(out.word(".text", 4)));
    EXPECT_EQ(out.word(".text", 12), jmp_at);
  }
  {
    Link link;
    link.relax = true;
    ASSERT_TRUE(link({fixture("past_the_end")}, "past_the_end"));
    Output out(link.out_path);
    // The section holds the bne and only two more words, so a three-word sequence starting at 4
    // would run past its end.
    EXPECT_EQ(out.contents(".text").size(), 12u);
    EXPECT_EQ(out.word(".text", 0), 0x10c0031eu);  // the bne is untouched
    EXPECT_TRUE(is_movhi(out.word(".text", 4)));
  }
  {
    // A global index whose entry is empty: the final link reports it; the
    // relaxation leaves the sequence as it is.
    Link link;
    link.relax = true;
    EXPECT_TRUE(link({fixture("no_entry")}, "no_entry"));
    // Exactly one event is expected, so a second report coming from the relaxation would fail
    // here.
    EXPECT_EQ(link.events(), std::vector<std::string>{
                                 "undefined_reference(loc, no_entry.o, .text, 0, true)"});
    Output out(link.out_path);
    EXPECT_EQ(out.word(".text", 8), jmp_at);
  }
}

// ------------------------------------------------------------ a relaxed program runs

TEST(Nios2Relax, RelaxedProgramRunsUnderQemu)
{
  // The exit status tells which path ran: a wrong turn leaves 3 or 4 in r4, and only the jump to
  // far sets it to 0. The beq compares two ones and is taken; the blt compares r4 with itself and
  // falls through.
  const char *o = assemble(
      "prog",
      ".text; .global _start\n"
      "bad: movi r4, 4\n br done\n"
      "_start: call show\n"
      " movi r3, 1\n movi r5, 1\n"
      "cond: beq r3, r5, taken\n"
      " movi r4, 3\n br done\n"
      "taken: blt r4, r4, bad\n"
      "jump: br far\n"
      " .space 0x8004 - 12\n"
      "far: movi r4, 0\n"
      "done: movi r2, 93\n trap\n"
      "show: movi r4, 1\n movhi r5, %hiadj(msg)\n addi r5, r5, %lo(msg)\n movi r6, 3\n"
      " movi r2, 64\n trap\n ret\n"
      ".data; msg: .ascii \"ok\\n\"",
      relax_all);
  Link link;
  link.text = 0x10074;
  link.relax = true;
  ASSERT_TRUE(link({o}, "relaxed_prog")) << xof_error_text(xof_get_error());
  EXPECT_TRUE(link.events().empty());
  Output out(link.out_path);
  auto at = [&](const char *name) { return text_offset(out, name, link.text); };
  uint32_t start = at("_start");
  EXPECT_EQ(out.word(".text", start), ((link.text + at("show")) >> 2) << 6);  // call show
  EXPECT_EQ(out.word(".text", at("cond")),
            branch(38, 3, 5, static_cast<int32_t>(at("taken") - at("cond") - 4)));
  // bad lies before taken, so this offset is negative and covers a backward conditional branch.
  EXPECT_EQ(out.word(".text", at("taken")),
            branch(22, 4, 4, static_cast<int32_t>(at("bad") - at("taken") - 4)));
  // Counted from the next instruction the distance is 0x8000, just out of reach, so the program
  // also executes a jump left in its long form.
  EXPECT_EQ(at("far") - at("jump"), 0x8004u);
  EXPECT_TRUE(is_movhi(out.word(".text", at("jump"))));
  std::string stdout_path = scratch_dir() + "/relaxed_prog.stdout";
  // Status and printed text are both needed: the status covers the branches, the text the
  // shortened call to show and its return.
  EXPECT_EQ(run({"qemu-nios2", link.out_path}, stdout_path), 0);
  EXPECT_EQ(read_file(stdout_path), "ok\n");
}

}  // namespace
