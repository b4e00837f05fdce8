// The Nios II instruction printer with the default hooks.
#include <gtest/gtest.h>

#include "disassembler_test_util.h"

namespace {

// Immediates sit in bits 6 to 21. In 0x003fff06 that field is 0xfffc, or -4, so the branch at
// 0x100 goes to 0x100 + 4 - 4 = 0x100. In the custom words, bits 14 and 15 clear give c3 and c2,
// and set give r3 and r2.
TEST(Nios2Printer, Words) {
  struct {
    uint32_t word;
    xof_vma address;
    const char *text;
  } cases[] = {
      {0x0001883a, 0, "nop"},
      {0x0003883a, 0, "mov\tat,zero"},
      {0x0841883a, 0, "add\tzero,at,at"},
      {0xd8800217, 0, "ldw\tr2,8(sp)"},
      {0xd93ffe15, 0, "stw\tr4,-8(sp)"},
      {0xf800283a, 0, "ret"},
      {0x00c48d34, 0, "movhi\tr3,4660"},
      {0x08c48d34, 0, "orhi\tr3,at,4660"},
      {0x00bfffc4, 0, "movi\tr2,-1"},
      {0x00a00014, 0, "movui\tr2,32768"},
      {0x0000803a, 0, "cmplt\tzero,zero,zero"},
      {0x1804913a, 0, "slli\tr2,r3,4"},
      {0x003da03a, 0, "break\t0"},
      {0x003da83a, 0, "break\t0"},
      {0x0005303a, 0, "rdctl\tr2,status"},
      {0x000531ba, 0, "rdctl\tr2,ctl6"},
      {0x2001733a, 0, "wrctl\tctl12,r4"},
      {0x08870172, 0, "custom\t5,c3,at,c2"},
      {0x0887fff2, 0, "custom\t255,r3,at,r2"},
      {0x003fff06, 0x100, "br\t0x00000100"},
      {0x00000006, 0x100, "br\t0x00000104"},
      {0x00000040, 0x10000008, "call\t0x10000004"},
      {0x08800026, 0, "beq\tat,r2,0x00000004"},
      {0xffffffff, 0, "0xffffffff"},
      {0x0000003a, 0, "0x3a"},
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    string_disasm d;
    uint8_t bytes[4] = {uint8_t(c.word), uint8_t(c.word >> 8), uint8_t(c.word >> 16),
                        uint8_t(c.word >> 24)};
    d.info.buffer = bytes;
    d.info.buffer_vma = c.address;
    d.info.buffer_length = 4;
    d.info.byte_order = DIS_BIG_ENDIAN;  // words are little-endian regardless
    EXPECT_EQ(print_insn_nios2(c.address, &d.info), 4);
    EXPECT_EQ(d.out, c.text);
    // A word with no row prints as bare hex and has type 0. Only a leading "0x" counts, so
    // "br\t0x00000100" is still type 1.
    EXPECT_EQ(d.info.insn_type, std::string(c.text).rfind("0x", 0) == 0 ? 0 : 1);
    EXPECT_EQ(d.info.insn_info_valid, 1);
    EXPECT_EQ(d.info.bytes_per_line, 4);
    EXPECT_EQ(d.info.bytes_per_chunk, 4);
    EXPECT_EQ(d.info.display_byte_order, DIS_BIG_ENDIAN);
    // The target field stays zero even for branches and calls; their destination appears only in
    // the text.
    EXPECT_EQ(d.info.target, 0u);
  }
}

// The client's print_address hook receives branch and call targets.
TEST(Nios2Printer, TargetsGoThroughPrintAddress) {
  // Static, because a lambda can become a plain function pointer only if it captures nothing.
  static xof_vma seen;
  string_disasm d;
  d.info.print_address = [](xof_vma a, disasm_info *) { seen = a; };
  struct {
    uint32_t word;
    xof_vma address, target;
  } cases[] = {
      {0x003fff06, 0x100, 0x100},                 // br -4
      {0x00000006, 0x100, 0x104},                 // br 0
      {0x00000040, 0xa0000010, 0xa0000004},       // call keeps the top four bits
      {0x00000206, 0xfffffffc, 0x00000008},       // br 8 wraps around
  };
  for (auto &c : cases) {
    // This value is none of the expected targets, so a hook that is not called cannot pass on the
    // result of the previous row.
    seen = 0xdeadbeef;
    nios2_print_insn_word(c.address, c.word, &d.info);
    EXPECT_EQ(seen, c.target) << std::hex << c.word;
  }
}

TEST(Nios2Printer, FailedReadReportsAndGivesMinusOne) {
  string_disasm d;
  uint8_t bytes[8] = {};
  d.info.buffer = bytes;
  // Four bytes read at address 5 would end at 9, past the buffer, while a read at 4 ends exactly
  // at 8. The zero word there is a call, whose match is 0.
  d.info.buffer_length = 8;
  EXPECT_EQ(print_insn_nios2(5, &d.info), -1);
  EXPECT_EQ(d.out, "Address 0x5 is out of bounds.\n");
  d.out.clear();
  EXPECT_EQ(print_insn_nios2(4, &d.info), 4);
  EXPECT_EQ(d.out, "call\t0x00000000");
}

TEST(Nios2Printer, UnknownOperandLetter) {
  string_disasm d;
  nios2_print_insn_arg('q', 0, 0, &d.info);
  EXPECT_EQ(d.out, "unknown");
}

}  // namespace
