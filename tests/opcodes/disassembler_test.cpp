// The disasm_info record and its default hooks.
#include <gtest/gtest.h>

#include "disassembler_test_util.h"

namespace {

// Checks a freshly initialised disasm_info and then calls its default hooks directly, without
// decoding any instruction. Output from the hooks collects in the string_disasm's own string.
TEST(DisasmInfo, InitSetsDefaults) {
  string_disasm d;
  EXPECT_EQ(d.info.octets_per_byte, 1u);
  EXPECT_EQ(d.info.byte_order, DIS_UNKNOWN_ENDIAN);
  EXPECT_EQ(d.info.display_byte_order, DIS_UNKNOWN_ENDIAN);
  EXPECT_EQ(d.info.flavour, 0);
  EXPECT_EQ(d.info.arch, 0);
  EXPECT_EQ(d.info.buffer_length, 0u);
  EXPECT_EQ(d.info.insn_type, 0);
  EXPECT_EQ(d.info.stream, &d.out);
  EXPECT_EQ(d.info.read_memory, dis_read_buffer);
  EXPECT_EQ(d.info.memory_error, dis_report_memory_error);
  EXPECT_EQ(d.info.print_address, dis_print_address_hex);
  // By default any address counts as having a symbol and any symbol as valid, even a null one.
  EXPECT_TRUE(d.info.symbol_at_address(0x1234, &d.info));
  EXPECT_TRUE(d.info.symbol_is_valid(nullptr, &d.info));
}

TEST(DisasmInfo, ReadBufferBounds) {
  string_disasm d;
  uint8_t bytes[16];
  for (int i = 0; i < 16; ++i) bytes[i] = uint8_t(i);
  d.info.buffer = bytes;
  d.info.buffer_vma = 0x1000;
  d.info.buffer_length = 16;
  // The buffer covers 0x1000 up to but not including 0x1010. Four bytes at 0x100c just fit, while
  // at 0x100d they would end at 0x1011 and give status 5. Reading nothing at the very end is
  // allowed.
  struct {
    xof_vma address;
    unsigned length;
    int status;
  } cases[] = {
      {0x1000, 4, 0},  {0x100c, 4, 0},  {0x100d, 4, 5}, {0x0fff, 4, 5},
      {0x1010, 0, 0},  {0x1010, 1, 5},  {0xffffffff, 4, 5},  // no wrap-around
  };
  for (auto &c : cases) {
    uint8_t out[4] = {};
    EXPECT_EQ(dis_read_buffer(c.address, out, c.length, &d.info), c.status) << std::hex << c.address;
    // Each byte holds its own index, so the first one read must equal the offset.
    if (c.status == 0 && c.length) EXPECT_EQ(out[0], c.address - 0x1000);
  }
}

TEST(DisasmInfo, DefaultMessagesAndAddresses) {
  string_disasm d;
  dis_print_address_hex(0x1000, &d.info);
  EXPECT_EQ(d.out, "0x00001000");
  d.out.clear();
  // Status 5 is the one dis_read_buffer returns.
  dis_report_memory_error(5, 0x20, &d.info);
  dis_report_memory_error(3, 0x20, &d.info);
  EXPECT_EQ(d.out, "Address 0x20 is out of bounds.\nUnknown error 3\n");
}

}  // namespace
