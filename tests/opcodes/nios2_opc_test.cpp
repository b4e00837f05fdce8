// The opcode and register tables and the opcode lookup.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "opcodes/nios2.h"

namespace {

// The instruction set as documented: name, match, mask, flags of each row.
struct documented_row {
  const char *name;
  // A set mask bit is fixed by the row and a clear one is left to operands, so a word fits a row
  // when (word & mask) == match. The mask of add, 0x0001f83f, fixes bits 0 to 5 and 11 to 16 and
  // leaves bits 6 to 10 and 17 to 31 free. Bit 31 of flags marks a pseudo instruction.
  uint32_t match, mask, flags;
};
// Row order matters, because the test of the rows compares row i here with entry i of the real
// table. A new instruction has to go in at the same position in both, and the counts 101 and 19
// used further down change with it. Several rows share match and mask, such as bge and ble, and
// differ only in name and flags.
const documented_row documented[] = {
    {"add", 0x0001883a, 0x0001f83f, 0x00000000},
    {"addi", 0x00000004, 0x0000003f, 0x00000080},
    {"subi", 0x00000004, 0x0000003f, 0x80000000},
    {"and", 0x0000703a, 0x0001f83f, 0x00000000},
    {"andhi", 0x0000002c, 0x0000003f, 0x00000000},
    {"andi", 0x0000000c, 0x0000003f, 0x00000100},
    {"beq", 0x00000026, 0x0000003f, 0x00000020},
    {"bge", 0x0000000e, 0x0000003f, 0x00000020},
    {"bgeu", 0x0000002e, 0x0000003f, 0x00000020},
    {"bgt", 0x00000016, 0x0000003f, 0x80000020},
    {"bgtu", 0x00000036, 0x0000003f, 0x80000020},
    {"ble", 0x0000000e, 0x0000003f, 0x80000020},
    {"bleu", 0x0000002e, 0x0000003f, 0x80000020},
    {"blt", 0x00000016, 0x0000003f, 0x00000020},
    {"bltu", 0x00000036, 0x0000003f, 0x00000020},
    {"bne", 0x0000001e, 0x0000003f, 0x00000020},
    {"br", 0x00000006, 0x0000003f, 0x00000010},
    {"break", 0x003da03a, 0xfffff03f, 0x00000000},
    {"bret", 0xf000483a, 0xffffffff, 0x00000000},
    {"flushd", 0x0000003b, 0x0000003f, 0x00000000},
    {"flushi", 0x0000603a, 0x07fff83f, 0x00000000},
    {"flushp", 0x0000203a, 0xffffffff, 0x00000000},
    {"initd", 0x00000033, 0x0000003f, 0x00000000},
    {"initi", 0x0001483a, 0x07fff83f, 0x00000000},
    {"call", 0x00000000, 0x0000003f, 0x00000040},
    {"callr", 0x003ee83a, 0x07fff83f, 0x00000000},
    {"cmpeq", 0x0001003a, 0x0001f83f, 0x00000000},
    {"cmpeqi", 0x00000020, 0x0000003f, 0x00000000},
    {"cmpge", 0x0000403a, 0x0001f83f, 0x00000000},
    {"cmpgei", 0x00000008, 0x0000003f, 0x00000000},
    {"cmpgeu", 0x0001403a, 0x0001f83f, 0x00000000},
    {"cmpgeui", 0x00000028, 0x0000003f, 0x00000000},
    {"cmpgt", 0x0000803a, 0x0001f83f, 0x80000000},
    {"cmpgti", 0x00000008, 0x0000003f, 0x80000000},
    {"cmpgtu", 0x0001803a, 0x0001f83f, 0x80000000},
    {"cmpgtui", 0x00000028, 0x0000003f, 0x80000000},
    {"cmple", 0x0000403a, 0x0001f83f, 0x80000000},
    {"cmplei", 0x00000010, 0x0000003f, 0x80000000},
    {"cmpleu", 0x0001403a, 0x0001f83f, 0x80000000},
    {"cmpleui", 0x00000030, 0x0000003f, 0x80000000},
    {"cmplt", 0x0000803a, 0x0001f83f, 0x00000000},
    {"cmplti", 0x00000010, 0x0000003f, 0x00000000},
    {"cmpltu", 0x0001803a, 0x0001f83f, 0x00000000},
    {"cmpltui", 0x00000030, 0x0000003f, 0x00000000},
    {"cmpne", 0x0000c03a, 0x0001f83f, 0x00000000},
    {"cmpnei", 0x00000018, 0x0000003f, 0x00000000},
    {"div", 0x0001283a, 0x0001f83f, 0x00000000},
    {"divu", 0x0001203a, 0x0001f83f, 0x00000000},
    {"jmp", 0x0000683a, 0x07fff83f, 0x00000000},
    {"ldb", 0x00000007, 0x0000003f, 0x00000000},
    {"ldbio", 0x00000027, 0x0000003f, 0x00000000},
    {"ldbu", 0x00000003, 0x0000003f, 0x00000000},
    {"ldbuio", 0x00000023, 0x0000003f, 0x00000000},
    {"ldh", 0x0000000f, 0x0000003f, 0x00000000},
    {"ldhio", 0x0000002f, 0x0000003f, 0x00000000},
    {"ldhu", 0x0000000b, 0x0000003f, 0x00000000},
    {"ldhuio", 0x0000002b, 0x0000003f, 0x00000000},
    {"ldw", 0x00000017, 0x0000003f, 0x00000000},
    {"ldwio", 0x00000037, 0x0000003f, 0x00000000},
    {"mov", 0x0001883a, 0x07c1f83f, 0x80000001},
    {"movhi", 0x00000034, 0xf800003f, 0x80000002},
    {"movui", 0x00000014, 0xf800003f, 0x80000002},
    {"movi", 0x00000004, 0xf800003f, 0x80000002},
    {"movia", 0x00000034, 0x0000003f, 0x80000004},
    {"mul", 0x0001383a, 0x0001f83f, 0x00000000},
    {"muli", 0x00000024, 0x0000003f, 0x00000000},
    {"mulxss", 0x0000f83a, 0x0001f83f, 0x00000000},
    {"mulxsu", 0x0000b83a, 0x0001f83f, 0x00000000},
    {"mulxuu", 0x0000383a, 0x0001f83f, 0x00000000},
    {"nextpc", 0x0000e03a, 0xffc1f83f, 0x00000000},
    {"nop", 0x0001883a, 0xffffffff, 0x80000001},
    {"nor", 0x0000303a, 0x0001f83f, 0x00000000},
    {"or", 0x0000b03a, 0x0001f83f, 0x00000000},
    {"orhi", 0x00000034, 0x0000003f, 0x00000000},
    {"ori", 0x00000014, 0x0000003f, 0x00000200},
    {"rdctl", 0x0001303a, 0xffc1f83f, 0x00000000},
    {"ret", 0xf800283a, 0xffffffff, 0x00000000},
    {"rol", 0x0000183a, 0x0001f83f, 0x00000000},
    {"roli", 0x0000103a, 0x07c1f83f, 0x00000000},
    {"ror", 0x0000583a, 0x0001f83f, 0x00000000},
    {"sll", 0x0000983a, 0x0001f83f, 0x00000000},
    {"slli", 0x0000903a, 0x07c1f83f, 0x00000000},
    {"sra", 0x0001d83a, 0x0001f83f, 0x00000000},
    {"srai", 0x0001d03a, 0x07c1f83f, 0x00000000},
    {"srl", 0x0000d83a, 0x0001f83f, 0x00000000},
    {"srli", 0x0000d03a, 0x07c1f83f, 0x00000000},
    {"stb", 0x00000005, 0x0000003f, 0x00000000},
    {"stbio", 0x00000025, 0x0000003f, 0x00000000},
    {"sth", 0x0000000d, 0x0000003f, 0x00000000},
    {"sthio", 0x0000002d, 0x0000003f, 0x00000000},
    {"stw", 0x00000015, 0x0000003f, 0x00000000},
    {"stwio", 0x00000035, 0x0000003f, 0x00000000},
    {"sub", 0x0001c83a, 0x0001f83f, 0x00000000},
    {"sync", 0x0001b03a, 0x07fff83f, 0x00000000},
    {"trap", 0x003b683a, 0xfffff83f, 0x00000000},
    {"eret", 0xe800083a, 0xffffffff, 0x00000000},
    {"custom", 0x00000032, 0x0000003f, 0x00000000},
    {"wrctl", 0x0001703a, 0x07fff83f, 0x00000000},
    {"xor", 0x0000f03a, 0x0001f83f, 0x00000000},
    {"xorhi", 0x0000003c, 0x0000003f, 0x00000000},
    {"xori", 0x0000001c, 0x0000003f, 0x00000400},
};

TEST(Nios2Tables, CountsAndRegisterPositions) {
  EXPECT_EQ(nios2_opcode_count, 101);
  EXPECT_EQ(nios2_reg_count, 115);
  // Both arrays are later walked with one index bounded by nios2_opcode_count, so a shorter array
  // here would be read past its end.
  EXPECT_EQ(sizeof documented / sizeof documented[0], size_t(nios2_opcode_count));
  struct {
    // Entry is the position in nios2_reg_table, while index is the register's number within its
    // own bank. Two entries can carry one number: 31 is "ra" and 41 is "r31", both with index 31.
    // Positions of the aliases do not follow from their numbers: ctl0 is entry 74 but ctl8 is
    // entry 80, six places on and not eight.
    int entry;
    const char *name;
    uint32_t index;
  } regs[] = {{0, "zero", 0},   {1, "at", 1},       {24, "et", 24},    {31, "ra", 31},
              {32, "r0", 0},    {34, "r24", 24},    {41, "r31", 31},   {42, "status", 0},
              {47, "cpuid", 5}, {52, "tlbmisc", 10}, {73, "ctl31", 31}, {74, "ctl0", 0},
              {80, "ctl8", 8},  {82, "ctl10", 10},  {83, "c0", 0},     {114, "c31", 31}};
  for (auto &r : regs) {
    SCOPED_TRACE(r.entry);
    EXPECT_STREQ(nios2_reg_table[r.entry].name, r.name);
    EXPECT_EQ(nios2_reg_table[r.entry].index, r.index);
  }
  // Control n is entry 42 + n, coprocessor n entry 83 + n.
  for (uint32_t n = 0; n < 32; ++n) {
    // Entries 42 to 73 are the 32 control registers and 83 to 114 the 32 coprocessor registers.
    // That last position, 114, agrees with a count of 115.
    EXPECT_EQ(nios2_reg_table[NIOS2_CONTROL_REG_BASE + n].index, n);
    EXPECT_EQ(nios2_reg_table[NIOS2_COPRO_REG_BASE + n].name, "c" + std::to_string(n));
  }
}

TEST(Nios2Tables, RowsMatchTheInstructionSet) {
  for (int i = 0; i < nios2_opcode_count; ++i) {
    const nios2_opcode_entry &e = nios2_opcode_table[i];
    SCOPED_TRACE(i);
    EXPECT_STREQ(e.name, documented[i].name);
    EXPECT_EQ(e.match, documented[i].match);
    EXPECT_EQ(e.mask, documented[i].mask);
    // The flags are compared whole, so a pseudo bit that is lost or added shows up here as well as
    // in the lookup tests.
    EXPECT_EQ(e.insn_flags, documented[i].flags);
    // The test syntax is the syntax with the end marker.
    std::string args = e.args;
    // The marker takes a comma unless the syntax is empty or ends in a parenthesis: "x,y" gives
    // "x,y,E", "x(y)" gives "x(y)E" and "" gives "E". The empty check must come first, since
    // back() on an empty string is undefined.
    std::string want = args.empty() || args.back() == ')' ? args + "E" : args + ",E";
    EXPECT_EQ(want, e.args_test);
    uint32_t letters = 0;
    // Whatever is not a comma or parenthesis counts as one operand, so "x,y(z)" has three. An
    // operand is therefore always a single letter.
    for (char c : args) letters += std::strchr(",()", c) == nullptr;
    EXPECT_EQ(e.num_args, letters);
  }
}

// These texts are printf formats, so the number, order and signedness of their conversions are a
// contract with the code that fills them in. The address message takes a string and then three
// signed values; the custom one takes three unsigned values.
TEST(Nios2Tables, OverflowMessages) {
  EXPECT_STREQ(nios2_overflow_messages[NIOS2_OVERFLOW_CALL],
               "call target address 0x%08x out of range 0x%08x to 0x%08x");
  EXPECT_STREQ(nios2_overflow_messages[NIOS2_OVERFLOW_ADDRESS], "%s offset %d out of range %d to %d");
  EXPECT_STREQ(nios2_overflow_messages[NIOS2_OVERFLOW_UNSIGNED],
               nios2_overflow_messages[NIOS2_OVERFLOW_SHIFT]);
  EXPECT_STREQ(nios2_overflow_messages[NIOS2_OVERFLOW_CUSTOM],
               "custom instruction opcode %u out of range %u to %u");
}

// The expected row is not simply the first one that fits. Add stands before mov, yet 0x0001883a
// gives mov; bgt stands before blt, yet 0x00000016 gives blt. The B field, bits 22 to 26,
// separates the first pair: 0x0041883a has B = 1, fails the wider mask of mov and falls to add.
// The A field, bits 27 to 31, does the same for movhi and orhi. For break, 0x003da83a & 0xfffff03f
// is 0x003da03a, which is its match.
TEST(Nios2Lookup, EdgeCases) {
  struct {
    uint32_t word;
    const char *name;  // nullptr: no row
  } cases[] = {
      {0xffffffff, nullptr},          // OP 0x3f has no rows
      {0x0001883a, "mov"},            // the nop word: mov precedes nop
      {0x0041883a, "add"},            // add with B = 1
      {0x00c00034, "movhi"},          // orhi r3,zero,0
      {0x08c00034, "orhi"},           // orhi r3,at,0
      {0x0000803a, "cmplt"},          // never cmpgt
      {0x00000016, "blt"},            // never bgt
      {0x0000000e, "bge"},            // never ble
      {0x00000004, "movi"},           // addi with A = 0
      {0x08000004, "addi"},           // never subi
      {0x00000834, "movhi"},          // movia is never a decoding
      {0x003da83a, "break"},          // bit 11 is not tested
      {0x0000003a, nullptr},          // R-type OPX 0 is unused
  };
  for (auto &c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << c.word);
    const nios2_opcode_entry *e = nios2_lookup_opcode(c.word);
    if (!c.name) {
      EXPECT_EQ(e, nullptr);
    } else {
      // The assertion leaves the test before a null row is dereferenced, so the cases after a
      // missing row are not run.
      ASSERT_NE(e, nullptr);
      EXPECT_STREQ(e->name, c.name);
    }
  }
}

// Every row a lookup can give is found from its own encoding with random
// operand bits.
TEST(Nios2Lookup, EveryDecodableRowIsFound) {
  // The seed is fixed and the output of mt19937 is set by the C++ standard, so a failing word
  // comes back on the next run.
  std::mt19937 rng(12345);
  // Each field is five bits wide: A is bits 27 to 31 and B is bits 22 to 26.
  const uint32_t a_field = 0xf8000000, b_field = 0x07c00000;
  int checked = 0;
  for (const documented_row &r : documented) {
    bool pseudo = r.flags & 0x80000000;
    // Of the pseudo rows only these four moves can come out of a lookup. The others share their
    // encoding with a real instruction that is reported instead, and nop gives way to mov.
    bool decodable = !pseudo || !std::strcmp(r.name, "mov") || !std::strcmp(r.name, "movhi") ||
                     !std::strcmp(r.name, "movui") || !std::strcmp(r.name, "movi");
    if (!decodable) continue;
    ++checked;
    for (int round = 0; round < 200; ++round) {
      // Only bits outside the mask are randomised, so the word still fits its row. For addi, with
      // mask 0x3f, the upper 26 bits vary.
      uint32_t word = r.match | (rng() & ~r.mask);
      // Free A and B fields are made non-zero, so that a real instruction
      // is not taken for one of the pseudo moves.
      if (!(r.mask & a_field) && !(word & a_field)) word |= 1u << 27;
      // A field is touched only when the mask leaves it free and the draw made it zero; setting
      // its lowest bit gives register 1. An add drawn with B = 0 would be found as mov, and an
      // addi with A = 0 as movi. The moves themselves fix that field at zero in their masks, so it
      // stays zero for them.
      if (!(r.mask & b_field) && !(word & b_field)) word |= 1u << 22;
      const nios2_opcode_entry *e = nios2_lookup_opcode(word);
      // The word is printed in hex on failure, because the row name alone would not tell which
      // operand bits caused it.
      ASSERT_NE(e, nullptr) << r.name << " " << std::hex << word;
      ASSERT_STREQ(e->name, r.name) << std::hex << word;
    }
  }
  // The sum is 86. It catches a row that drops out of the loop unnoticed, for example through a
  // changed flag.
  EXPECT_EQ(checked, 101 - 19 + 4);  // 19 pseudo rows, 4 of them decodable
}

}  // namespace
