// Nios II target internals: fix-up field values and range messages, relax
// reach and the conversion of long conditional branches.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kymat/config/nios2.h"
#include "kymat/config/nios2_target.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "kymat_test_util.h"
#include "xof/reloc_codes.h"

using namespace kymat;

namespace {

// Reads the four bytes at byte offset where back into an instruction word, so tests compare whole
// words instead of bytes. The caller keeps where + 4 within the literal, since nothing here checks
// it.
uint32_t word_at(const frag& f, uint32_t where) {
  return nios2_chars_to_number(f.literal.data() + where, 4);
}

// A frag holding words, at an address.
frag make_frag(std::vector<uint32_t> words, uint32_t address = 0) {
  // Each word takes four bytes of the literal, and fix starts as the full byte count, so the whole
  // frag counts as fixed contents. Tests that need a variable part set fix back to 0 afterwards.
  frag f;
  f.address = address;
  f.literal.resize(words.size() * 4);
  for (size_t i = 0; i < words.size(); i++) nios2_number_to_chars(&f.literal[i * 4], words[i], 4);
  f.fix = static_cast<uint32_t>(f.literal.size());
  return f;
}

// The fix-up keeps a plain pointer to the frag, so the frag must outlive it. The file and line set
// here produce the "t.s:7:" prefix that the message tests look for. No symbol is attached; a test
// that needs one sets add_symbol itself.
fix make_fix(frag* f, uint32_t where, int size, int code) {
  fix x;
  x.fx_frag = f;
  x.where = where;
  x.size = static_cast<uint8_t>(size);
  x.code = code;
  x.set_file("t.s");
  x.line = 7;
  return x;
}

}  // namespace

// An unsupported code must add exactly one error and still mark the fix-up done, even though it
// carries a symbol. The frag has two words because the fix-up is eight bytes wide.
TEST(Nios2Fix, UnhandledCodesAreAnOrdinaryError) {
  kymat_test::start_assembler();
  asm_symbol* sym = symbol_find_or_create("quad_target");
  for (int code : {static_cast<int>(XOF_RELOC_64), static_cast<int>(XOF_RELOC_RVA)}) {
    frag f = make_frag({0, 0});
    fix x = make_fix(&f, 0, 8, code);
    x.add_symbol = sym;
    // The error count runs on across the tests of a process, so only the difference is compared.
    int errors = error_count();
    int32_t value = 0;
    testing::internal::CaptureStderr();
    nios2_apply_fix(&x, &value, text_section);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("t.s:7: Error: relocation is not supported\n"), std::string::npos) << err;
    EXPECT_EQ(error_count(), errors + 1);
    EXPECT_TRUE(x.flags & FIX_DONE);
  }
}

TEST(Nios2Fix, FieldValues) {
  kymat_test::start_assembler();
  struct row {
    int code;
    int size;
    uint32_t word;
    int32_t value;
    uint32_t expected;
  } rows[] = {
      {XOF_RELOC_NIOS2_HIADJ16, 4, 0x00800034, static_cast<int32_t>(0xffff8000), 0x00800034},
      {XOF_RELOC_NIOS2_HIADJ16, 4, 0x00800034, 0x12348000, 0x00800034 | (0x1235u << 6)},
      {XOF_RELOC_NIOS2_HI16, 4, 0x00800034, 0x12345678, 0x00800034 | (0x1234u << 6)},
      {XOF_RELOC_NIOS2_LO16, 4, 0x10800004, 0x12345678, 0x10800004 | (0x5678u << 6)},
      {XOF_RELOC_NIOS2_S16, 4, 0x18800004, -4, 0x18800004 | (0xfffcu << 6)},
      {XOF_RELOC_NIOS2_U16, 4, 0x1880000c, 0xffff, 0x1880000c | (0xffffu << 6)},
      {XOF_RELOC_NIOS2_CALL26, 4, 0, 0x12345678, (0x12345678u >> 2) << 6},
      {XOF_RELOC_NIOS2_IMM5, 4, 0x1804917a & ~0x7c0u, 5, 0x1804917a},
      {XOF_RELOC_NIOS2_IMM8, 4, 0x19000032, 255, 0x19000032 | (255u << 6)},
      {XOF_RELOC_NIOS2_GPREL, 4, 0xd0800017, 0x12345, 0xd0800017 | (0x2345u << 6)},
      {XOF_RELOC_32, 4, 0, static_cast<int32_t>(0xdeadbeef), 0xdeadbeef},
  };
  // The 16-bit, 8-bit and 5-bit instruction fields start at bit 6, hence the shifts in the
  // expected words. HIADJ16 adds bit 15 into the high half, to make up for a sign-extended low
  // half: 0x12348000 gives 0x1235, and 0xffff8000 carries out of the field and leaves 0. GPREL
  // stores just the low 16 bits, 0x2345 of 0x12345.
  for (const row& r : rows) {
    frag f = make_frag({r.word});
    fix x = make_fix(&f, 0, r.size, r.code);
    int32_t value = r.value;
    nios2_apply_fix(&x, &value, text_section);
    EXPECT_EQ(word_at(f, 0), r.expected) << "code " << r.code << " value " << r.value;
    EXPECT_TRUE(x.flags & FIX_DONE);
  }

  // A pc-relative branch counts from the next instruction.
  frag branch = make_frag({0, 0, 0x10c00026}, 0x100);
  // The branch sits at 0x100 + 8, so the next instruction is at 0x10c and a target of 0x100 gives
  // -12, stored as 0xfff4.
  fix b = make_fix(&branch, 8, 4, XOF_RELOC_16_PCREL);
  int32_t target = 0x100;
  nios2_apply_fix(&b, &target, text_section);
  EXPECT_EQ(word_at(branch, 8), 0x10c00026u | (static_cast<uint32_t>(-12 & 0xffff) << 6));

  // Jump sequences: the high half in the orhi, the low half in the ori.
  frag jump = make_frag({0x00400034, 0x08400014, 0x0800683a});
  // One fix-up at the first word patches two words and leaves the third, the jump itself, alone.
  // The low half 0x8678 has its top bit set, yet the high half stays 0x1234: ori zero-extends, so
  // no carry adjustment is wanted here.
  fix j = make_fix(&jump, 0, 4, XOF_RELOC_NIOS2_UJMP);
  int32_t place = 0x12348678;
  nios2_apply_fix(&j, &place, text_section);
  EXPECT_EQ(word_at(jump, 0), 0x00400034u | (0x1234u << 6));
  EXPECT_EQ(word_at(jump, 4), 0x08400014u | (0x8678u << 6));
  EXPECT_EQ(word_at(jump, 8), 0x0800683au);

  // Data fields write only their own bytes.
  frag data = make_frag({0xaaaaaaaa});
  // Bytes are stored low first: the half puts 34 12 at offsets 0 and 1, the byte puts 56 at offset
  // 2, and the aa at offset 3 must survive.
  fix half = make_fix(&data, 0, 2, XOF_RELOC_16);
  int32_t v16 = 0x1234;
  nios2_apply_fix(&half, &v16, text_section);
  fix byte = make_fix(&data, 2, 1, XOF_RELOC_8);
  int32_t v8 = 0x56;
  nios2_apply_fix(&byte, &v8, text_section);
  EXPECT_EQ(word_at(data, 0), 0xaa561234u);

  // A fixup with a symbol stays a relocation whose addend is its offset.
  frag rel = make_frag({0});
  // With a symbol attached, the value passed in does not reach the word: the field stays 0, the
  // offset 8 goes to addnumber, and the fix-up is not marked done.
  fix r = make_fix(&rel, 0, 4, XOF_RELOC_NIOS2_CALL26);
  r.add_symbol = symbol_find_or_create("callee");
  r.offset = 8;
  int32_t ignored = 0x1000;
  nios2_apply_fix(&r, &ignored, text_section);
  EXPECT_FALSE(r.flags & FIX_DONE);
  EXPECT_EQ(r.addnumber, 8);
  EXPECT_EQ(word_at(rel, 0), 0u);
}

// A constant operand put in at once gives the word its fixup would have
// given, and is left to the fixup whenever that one would report a range
// error or fill a jump sequence.
TEST(Nios2Fix, ConstantsPutInAtOnceMatchTheirFixup) {
  kymat_test::start_assembler();
  // The values sit on both sides of the field limits, such as 31 and 32 for five bits or 0x7fff
  // and 0x8000 for signed sixteen.
  const int32_t values[] = {0, 5, -4, 31, 32, 255, 256, 0x7fff, 0x8000, 0xffff, 0x10000, -0x8000,
                            -0x8001, 0x12345678, static_cast<int32_t>(0x80000000)};
  const uint32_t word = 0x1234567c;
  // The loop walks the numeric range of the codes, so it relies on the Nios II codes from S16 to
  // ALIGN being consecutive.
  for (int code = XOF_RELOC_NIOS2_S16; code <= static_cast<int>(XOF_RELOC_NIOS2_ALIGN); code++) {
    for (int32_t value : values) {
      SCOPED_TRACE(testing::Message() << "code " << code << " value " << value);
      // Three words, because the jump sequence codes also patch the word after the first.
      frag by_fix = make_frag({word, 0x08400014, 0x0800683a});
      fix x = make_fix(&by_fix, 0, 4, code);
      int32_t v = value;
      int errors = error_count();
      testing::internal::CaptureStderr();
      nios2_apply_fix(&x, &v, text_section);
      testing::internal::GetCapturedStderr();
      bool reported = error_count() != errors;
      bool jump = code == XOF_RELOC_NIOS2_UJMP || code == XOF_RELOC_NIOS2_CJMP ||
                  code == XOF_RELOC_NIOS2_CALLR;

      frag now = make_frag({word, 0x08400014, 0x0800683a});
      bool put = nios2_apply_constant_now(now.literal.data(), code, value);
      EXPECT_EQ(put, !reported && !jump);
      // A refusal must leave the word untouched, since the fix-up will still be applied to it
      // later.
      EXPECT_EQ(word_at(now, 0), put ? word_at(by_fix, 0) : word);
    }
  }
  // Kinds of other targets' fields and PC-relative ones are never put in.
  unsigned char place[4] = {};
  for (int code : {static_cast<int>(XOF_RELOC_32), static_cast<int>(XOF_RELOC_16_PCREL),
                   static_cast<int>(XOF_RELOC_NIOS2_S16) - 1,
                   static_cast<int>(XOF_RELOC_NIOS2_ALIGN) + 1})
    EXPECT_FALSE(nios2_apply_constant_now(place, code, 1)) << code;
}

TEST(Nios2Fix, OverflowMessagesNameTheDecodedInstruction) {
  kymat_test::start_assembler();
  struct row {
    int code;
    int size;
    uint32_t word;
    int32_t value;
    const char* message;
  } rows[] = {
      {XOF_RELOC_NIOS2_S16, 4, 0x18800004, 32768, "immediate value 32768 out of range -32768 to 32767"},
      {XOF_RELOC_NIOS2_S16, 4, 0x18800004, -32769, "immediate value -32769 out of range -32768 to 32767"},
      {XOF_RELOC_NIOS2_S16, 4, 0x18800017, 40000, "ldw offset 40000 out of range -32768 to 32767"},
      {XOF_RELOC_NIOS2_U16, 4, 0x1880000c, 65536, "immediate value 65536 out of range 0 to 65535"},
      {XOF_RELOC_NIOS2_IMM5, 4, 0x1804903a, 32, "immediate value 32 out of range 0 to 31"},
      {XOF_RELOC_NIOS2_IMM8, 4, 0x19000032, 256, "custom instruction opcode 256 out of range 0 to 255"},
      {XOF_RELOC_16_PCREL, 4, 0x10c00026, 36004, "branch offset 36000 out of range -32768 to 32764"},
      // Zero data bytes decode as call, so a data field reports a call target.
      {XOF_RELOC_16, 2, 0, 70000, "call target address 0x00011170 out of range 0x00000000 to 0x0fffffff"},
  };
  // The wording follows the instruction in the frag as well as the code: S16 reports an immediate
  // value for opcode 0x04 but an ldw offset for 0x17. The branch row passes 36004 and reports
  // 36000, because the branch is at address 0 and counts from 4. The call row prints 70000 in hex,
  // 0x00011170.
  for (const row& r : rows) {
    frag f = make_frag({r.word});
    fix x = make_fix(&f, 0, r.size, r.code);
    int32_t value = r.value;
    testing::internal::CaptureStderr();
    nios2_apply_fix(&x, &value, text_section);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find(std::string("t.s:7: Error: ") + r.message + "\n"), std::string::npos)
        << "expected " << r.message << "\ngot " << err;
  }

  // The limits themselves are silent.
  for (const row& r : {row{XOF_RELOC_NIOS2_S16, 4, 0x18800004, -32768, ""},
                       row{XOF_RELOC_NIOS2_S16, 4, 0x18800004, 32767, ""},
                       row{XOF_RELOC_NIOS2_U16, 4, 0x1880000c, 65535, ""},
                       row{XOF_RELOC_NIOS2_IMM5, 4, 0x1804903a, 31, ""}}) {
    frag f = make_frag({r.word});
    fix x = make_fix(&f, 0, r.size, r.code);
    int32_t value = r.value;
    int errors = error_count();
    nios2_apply_fix(&x, &value, text_section);
    EXPECT_EQ(error_count(), errors) << r.value;
  }
}

TEST(Nios2Relax, ReachOfBranchesAndGrowth) {
  kymat_test::start_assembler();
  struct row {
    int state;
    int32_t aim;
    int32_t growth;
    int new_state;
  } rows[] = {
      {NIOS2_STATE_UBRANCH, 32764, 0, NIOS2_STATE_UBRANCH},
      {NIOS2_STATE_UBRANCH, 32768, 8, NIOS2_STATE_UJMP},
      {NIOS2_STATE_UBRANCH, -32768, 0, NIOS2_STATE_UBRANCH},
      {NIOS2_STATE_UBRANCH, -32772, 8, NIOS2_STATE_UJMP},
      {NIOS2_STATE_CBRANCH, 0, 0, NIOS2_STATE_CBRANCH},
      {NIOS2_STATE_CBRANCH, 40000, 12, NIOS2_STATE_CJMP},
      {NIOS2_STATE_CJMP, 0, 0, NIOS2_STATE_CJMP},  // states never go back
  };
  for (const row& r : rows) {
    // With fix at 0 the branch starts at the frag's own address, so the target is 0x1000 + 4 +
    // aim, measured from the next instruction. Growth is the long size less the short one: 12 - 4
    // = 8 for a plain branch, 16 - 4 = 12 for a conditional one.
    frag f = make_frag({0x00000006}, 0x1000);
    f.fix = 0;
    f.type = frag_machine;
    f.subtype = r.state;
    f.offset = 0x1000 + 4 + r.aim;
    EXPECT_EQ(nios2_relax_step(text_section, &f, 0), r.growth) << r.aim;
    EXPECT_EQ(f.subtype, r.new_state) << r.aim;
  }
}

TEST(Nios2Relax, RelaxAllStartsAtTheLongForm) {
  kymat_test::start_assembler();
  // The relax mode is a global shared with the other tests. The checks below are EXPECTs, which
  // carry on after a failure, so the restoring line at the end is still reached.
  int saved = nios2_relax_mode;
  frag u = make_frag({0x00000006});
  u.subtype = NIOS2_STATE_UBRANCH;
  frag c = make_frag({0x10c00026});
  c.subtype = NIOS2_STATE_CBRANCH;
  nios2_relax_mode = NIOS2_RELAX_SECTION;
  EXPECT_EQ(nios2_estimate_size(&u, text_section), 4);
  nios2_relax_mode = NIOS2_RELAX_ALL;
  EXPECT_EQ(nios2_estimate_size(&u, text_section), 12);
  EXPECT_EQ(nios2_estimate_size(&c, text_section), 16);
  EXPECT_EQ(c.subtype, NIOS2_STATE_CJMP);
  nios2_relax_mode = saved;
}

// The branch over the jump is the negation with the registers in place:
// with equal registers it must never fall into the jump.
TEST(Nios2Relax, LongConditionalBranchesNegateInPlace) {
  kymat_test::start_assembler();
  struct row {
    uint32_t op, negated;
  } rows[] = {{0x26, 0x1e}, {0x1e, 0x26}, {0x0e, 0x16}, {0x16, 0x0e}, {0x2e, 0x36}, {0x36, 0x2e}};
  for (const row& r : rows) {
    for (uint32_t b : {3u, 2u}) {
      // Register numbers go in at bits 27 and 22 and the opcode in the low six bits. The second
      // pass uses register 2 for both operands.
      uint32_t branch = (2u << 27) | (b << 22) | r.op;
      frag f = make_frag({branch, 0, 0, 0});
      f.fix = 0;
      f.type = frag_machine;
      f.subtype = NIOS2_STATE_CJMP;
      nios2_convert_frag(text_section, &f);
      EXPECT_EQ(f.fix, 16u);
      // The negated branch skips the three words after it, 12 bytes, and keeps both registers
      // where they were.
      EXPECT_EQ(word_at(f, 0), (2u << 27) | (b << 22) | (12u << 6) | r.negated) << r.op;
      EXPECT_EQ(word_at(f, 4), 0x00400034u);
      EXPECT_EQ(word_at(f, 8), 0x08400014u);
      EXPECT_EQ(word_at(f, 12), 0x0800683au);
      // The conversion appends its fix-up to the current frag chain, so the tail is the one just
      // made. It points at byte 4, the orhi after the negated branch, not at the start of the
      // frag.
      fix* made = frchain_now->fix_tail;
      ASSERT_NE(made, nullptr);
      EXPECT_EQ(made->fx_frag, &f);
      EXPECT_EQ(made->where, 4u);
      EXPECT_EQ(made->code, XOF_RELOC_NIOS2_CJMP);
    }
  }
}

// Checks both ends of the accepted range, c0 and c31, the first number past it, and control and
// general register names, which must be refused.
TEST(Nios2Insn, CoprocessorRegisterNames) {
  kymat_test::start_assembler();
  nios2_md_setup();
  EXPECT_TRUE(nios2_coproc_reg("c0"));
  EXPECT_TRUE(nios2_coproc_reg("c31"));
  EXPECT_FALSE(nios2_coproc_reg("c32"));
  EXPECT_FALSE(nios2_coproc_reg("ctl5"));
  EXPECT_FALSE(nios2_coproc_reg("cpuid"));
  EXPECT_FALSE(nios2_coproc_reg("r3"));
}
