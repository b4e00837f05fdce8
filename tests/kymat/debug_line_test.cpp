// DWARF 2 line advances: (line delta, address delta) -> program bytes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kymat/dwarf2_line.h"

namespace {

std::string hex(const std::vector<unsigned char>& bytes) {
  std::string s;
  char buf[4];
  for (unsigned char b : bytes) {
    snprintf(buf, sizeof buf, "%02x ", b);
    s += buf;
  }
  if (!s.empty()) s.pop_back();
  return s;
}

TEST(DwarfLineAdvance, EncodesSpecialStandardAndEndOpcodes) {
  struct advance {
    int64_t line;
    uint32_t address;
    const char* bytes;
  };
  const int64_t end = kymat::dwarf_line_end_sequence;
  const advance cases[] = {
      {1, 4, "48"},
      {0, 0, "0f"},
      {20, 4, "03 14 47"},
      {0, 20, "08 39"},
      {0, 17, "fd"},
      {8, 17, "08 17"},
      {-6, 0, "03 7a 01"},
      {-5, 0, "0a"},
      {8, 0, "17"},
      {9, 0, "03 09 01"},
      {0, 300, "02 ac 02 0f"},   // beyond const_add_pc: advance_pc then a special opcode
      {20, 300, "03 14 02 ac 02 01"},  // with advance_line: copy
      {end, 17, "08 00 01 01"},
      {end, 4, "02 04 00 01 01"},
      {end, 0, "02 00 00 01 01"},
      {end, 0xffffffff, "02 ff ff ff ff 0f 00 01 01"},
  };
  for (const advance& c : cases) {
    // The buffer gets exactly the size asked for beforehand, so the size function and the emitter
    // must choose the same encoding.
    int n = kymat::dwarf_line_advance_size(c.line, c.address);
    std::vector<unsigned char> out(static_cast<size_t>(n));
    kymat::emit_inc_line_addr(c.line, c.address, out.data(), n);
    EXPECT_EQ(hex(out), c.bytes) << "line " << c.line << " address " << c.address;
  }
}

}  // namespace
