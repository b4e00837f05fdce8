// The Nios II opcode and register tables and the opcode lookup.
#include "opcodes/nios2.h"

#include <array>
#include <vector>

// Row order decides lookups: the first matching row wins.
const nios2_opcode_entry nios2_opcode_table[nios2_opcode_count] = {
    {"add", "d,s,t", "d,s,t,E", 3, 0x0001883a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"addi", "t,s,i", "t,s,i,E", 3, 0x00000004, 0x0000003f, 0x00000080, NIOS2_OVERFLOW_SIGNED},
    {"subi", "t,s,i", "t,s,i,E", 3, 0x00000004, 0x0000003f, 0x80000000, NIOS2_OVERFLOW_SIGNED},
    {"and", "d,s,t", "d,s,t,E", 3, 0x0000703a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"andhi", "t,s,u", "t,s,u,E", 3, 0x0000002c, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_UNSIGNED},
    {"andi", "t,s,u", "t,s,u,E", 3, 0x0000000c, 0x0000003f, 0x00000100, NIOS2_OVERFLOW_UNSIGNED},
    {"beq", "s,t,o", "s,t,o,E", 3, 0x00000026, 0x0000003f, 0x00000020, NIOS2_OVERFLOW_BRANCH},
    {"bge", "s,t,o", "s,t,o,E", 3, 0x0000000e, 0x0000003f, 0x00000020, NIOS2_OVERFLOW_BRANCH},
    {"bgeu", "s,t,o", "s,t,o,E", 3, 0x0000002e, 0x0000003f, 0x00000020, NIOS2_OVERFLOW_BRANCH},
    {"bgt", "s,t,o", "s,t,o,E", 3, 0x00000016, 0x0000003f, 0x80000020, NIOS2_OVERFLOW_BRANCH},
    {"bgtu", "s,t,o", "s,t,o,E", 3, 0x00000036, 0x0000003f, 0x80000020, NIOS2_OVERFLOW_BRANCH},
    {"ble", "s,t,o", "s,t,o,E", 3, 0x0000000e, 0x0000003f, 0x80000020, NIOS2_OVERFLOW_BRANCH},
    {"bleu", "s,t,o", "s,t,o,E", 3, 0x0000002e, 0x0000003f, 0x80000020, NIOS2_OVERFLOW_BRANCH},
    {"blt", "s,t,o", "s,t,o,E", 3, 0x00000016, 0x0000003f, 0x00000020, NIOS2_OVERFLOW_BRANCH},
    {"bltu", "s,t,o", "s,t,o,E", 3, 0x00000036, 0x0000003f, 0x00000020, NIOS2_OVERFLOW_BRANCH},
    {"bne", "s,t,o", "s,t,o,E", 3, 0x0000001e, 0x0000003f, 0x00000020, NIOS2_OVERFLOW_BRANCH},
    {"br", "o", "o,E", 1, 0x00000006, 0x0000003f, 0x00000010, NIOS2_OVERFLOW_BRANCH},
    {"break", "b", "b,E", 1, 0x003da03a, 0xfffff03f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"bret", "", "E", 0, 0xf000483a, 0xffffffff, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"flushd", "i(s)", "i(s)E", 2, 0x0000003b, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"flushi", "s", "s,E", 1, 0x0000603a, 0x07fff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"flushp", "", "E", 0, 0x0000203a, 0xffffffff, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"initd", "i(s)", "i(s)E", 2, 0x00000033, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"initi", "s", "s,E", 1, 0x0001483a, 0x07fff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"call", "m", "m,E", 1, 0x00000000, 0x0000003f, 0x00000040, NIOS2_OVERFLOW_CALL},
    {"callr", "s", "s,E", 1, 0x003ee83a, 0x07fff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmpeq", "d,s,t", "d,s,t,E", 3, 0x0001003a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmpeqi", "t,s,i", "t,s,i,E", 3, 0x00000020, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"cmpge", "d,s,t", "d,s,t,E", 3, 0x0000403a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmpgei", "t,s,i", "t,s,i,E", 3, 0x00000008, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"cmpgeu", "d,s,t", "d,s,t,E", 3, 0x0001403a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmpgeui", "t,s,u", "t,s,u,E", 3, 0x00000028, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_UNSIGNED},
    {"cmpgt", "d,s,t", "d,s,t,E", 3, 0x0000803a, 0x0001f83f, 0x80000000, NIOS2_OVERFLOW_NONE},
    {"cmpgti", "t,s,i", "t,s,i,E", 3, 0x00000008, 0x0000003f, 0x80000000, NIOS2_OVERFLOW_SIGNED},
    {"cmpgtu", "d,s,t", "d,s,t,E", 3, 0x0001803a, 0x0001f83f, 0x80000000, NIOS2_OVERFLOW_NONE},
    {"cmpgtui", "t,s,u", "t,s,u,E", 3, 0x00000028, 0x0000003f, 0x80000000, NIOS2_OVERFLOW_UNSIGNED},
    {"cmple", "d,s,t", "d,s,t,E", 3, 0x0000403a, 0x0001f83f, 0x80000000, NIOS2_OVERFLOW_NONE},
    {"cmplei", "t,s,i", "t,s,i,E", 3, 0x00000010, 0x0000003f, 0x80000000, NIOS2_OVERFLOW_SIGNED},
    {"cmpleu", "d,s,t", "d,s,t,E", 3, 0x0001403a, 0x0001f83f, 0x80000000, NIOS2_OVERFLOW_NONE},
    {"cmpleui", "t,s,u", "t,s,u,E", 3, 0x00000030, 0x0000003f, 0x80000000, NIOS2_OVERFLOW_UNSIGNED},
    {"cmplt", "d,s,t", "d,s,t,E", 3, 0x0000803a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmplti", "t,s,i", "t,s,i,E", 3, 0x00000010, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"cmpltu", "d,s,t", "d,s,t,E", 3, 0x0001803a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmpltui", "t,s,u", "t,s,u,E", 3, 0x00000030, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_UNSIGNED},
    {"cmpne", "d,s,t", "d,s,t,E", 3, 0x0000c03a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"cmpnei", "t,s,i", "t,s,i,E", 3, 0x00000018, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"div", "d,s,t", "d,s,t,E", 3, 0x0001283a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"divu", "d,s,t", "d,s,t,E", 3, 0x0001203a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"jmp", "s", "s,E", 1, 0x0000683a, 0x07fff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"ldb", "t,i(s)", "t,i(s)E", 3, 0x00000007, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldbio", "t,i(s)", "t,i(s)E", 3, 0x00000027, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldbu", "t,i(s)", "t,i(s)E", 3, 0x00000003, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldbuio", "t,i(s)", "t,i(s)E", 3, 0x00000023, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldh", "t,i(s)", "t,i(s)E", 3, 0x0000000f, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldhio", "t,i(s)", "t,i(s)E", 3, 0x0000002f, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldhu", "t,i(s)", "t,i(s)E", 3, 0x0000000b, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldhuio", "t,i(s)", "t,i(s)E", 3, 0x0000002b, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldw", "t,i(s)", "t,i(s)E", 3, 0x00000017, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"ldwio", "t,i(s)", "t,i(s)E", 3, 0x00000037, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"mov", "d,s", "d,s,E", 2, 0x0001883a, 0x07c1f83f, 0x80000001, NIOS2_OVERFLOW_NONE},
    {"movhi", "t,u", "t,u,E", 2, 0x00000034, 0xf800003f, 0x80000002, NIOS2_OVERFLOW_UNSIGNED},
    {"movui", "t,u", "t,u,E", 2, 0x00000014, 0xf800003f, 0x80000002, NIOS2_OVERFLOW_UNSIGNED},
    {"movi", "t,i", "t,i,E", 2, 0x00000004, 0xf800003f, 0x80000002, NIOS2_OVERFLOW_SIGNED},
    {"movia", "t,o", "t,o,E", 2, 0x00000034, 0x0000003f, 0x80000004, NIOS2_OVERFLOW_NONE},
    {"mul", "d,s,t", "d,s,t,E", 3, 0x0001383a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"muli", "t,s,i", "t,s,i,E", 3, 0x00000024, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_SIGNED},
    {"mulxss", "d,s,t", "d,s,t,E", 3, 0x0000f83a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"mulxsu", "d,s,t", "d,s,t,E", 3, 0x0000b83a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"mulxuu", "d,s,t", "d,s,t,E", 3, 0x0000383a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"nextpc", "d", "d,E", 1, 0x0000e03a, 0xffc1f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"nop", "", "E", 0, 0x0001883a, 0xffffffff, 0x80000001, NIOS2_OVERFLOW_NONE},
    {"nor", "d,s,t", "d,s,t,E", 3, 0x0000303a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"or", "d,s,t", "d,s,t,E", 3, 0x0000b03a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"orhi", "t,s,u", "t,s,u,E", 3, 0x00000034, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_UNSIGNED},
    {"ori", "t,s,u", "t,s,u,E", 3, 0x00000014, 0x0000003f, 0x00000200, NIOS2_OVERFLOW_UNSIGNED},
    {"rdctl", "d,c", "d,c,E", 2, 0x0001303a, 0xffc1f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"ret", "", "E", 0, 0xf800283a, 0xffffffff, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"rol", "d,s,t", "d,s,t,E", 3, 0x0000183a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"roli", "d,s,j", "d,s,j,E", 3, 0x0000103a, 0x07c1f83f, 0x00000000, NIOS2_OVERFLOW_SHIFT},
    {"ror", "d,s,t", "d,s,t,E", 3, 0x0000583a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"sll", "d,s,t", "d,s,t,E", 3, 0x0000983a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"slli", "d,s,j", "d,s,j,E", 3, 0x0000903a, 0x07c1f83f, 0x00000000, NIOS2_OVERFLOW_SHIFT},
    {"sra", "d,s,t", "d,s,t,E", 3, 0x0001d83a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"srai", "d,s,j", "d,s,j,E", 3, 0x0001d03a, 0x07c1f83f, 0x00000000, NIOS2_OVERFLOW_SHIFT},
    {"srl", "d,s,t", "d,s,t,E", 3, 0x0000d83a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"srli", "d,s,j", "d,s,j,E", 3, 0x0000d03a, 0x07c1f83f, 0x00000000, NIOS2_OVERFLOW_SHIFT},
    {"stb", "t,i(s)", "t,i(s)E", 3, 0x00000005, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"stbio", "t,i(s)", "t,i(s)E", 3, 0x00000025, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"sth", "t,i(s)", "t,i(s)E", 3, 0x0000000d, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"sthio", "t,i(s)", "t,i(s)E", 3, 0x0000002d, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"stw", "t,i(s)", "t,i(s)E", 3, 0x00000015, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"stwio", "t,i(s)", "t,i(s)E", 3, 0x00000035, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_ADDRESS},
    {"sub", "d,s,t", "d,s,t,E", 3, 0x0001c83a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"sync", "", "E", 0, 0x0001b03a, 0x07fff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"trap", "", "E", 0, 0x003b683a, 0xfffff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"eret", "", "E", 0, 0xe800083a, 0xffffffff, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"custom", "l,d,s,t", "l,d,s,t,E", 4, 0x00000032, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_CUSTOM},
    {"wrctl", "c,s", "c,s,E", 2, 0x0001703a, 0x07fff83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"xor", "d,s,t", "d,s,t,E", 3, 0x0000f03a, 0x0001f83f, 0x00000000, NIOS2_OVERFLOW_NONE},
    {"xorhi", "t,s,u", "t,s,u,E", 3, 0x0000003c, 0x0000003f, 0x00000000, NIOS2_OVERFLOW_UNSIGNED},
    {"xori", "t,s,u", "t,s,u,E", 3, 0x0000001c, 0x0000003f, 0x00000400, NIOS2_OVERFLOW_UNSIGNED},
};

// Position matters here, since the disassembler indexes by entry and not by the index field.
// Entries 0-31 are the general registers, 32-41 their aliases, 42-73 the control registers, 74-82
// their aliases and 83-114 the coprocessor registers. Control register 5 is entry 47, "cpuid".
// Register 24 prints as "et" from entry 24, while "r24" at entry 34 carries the same number for
// lookups by name. A row added or removed shifts what follows, so the two base constants and
// nios2_reg_count must change with it.
const nios2_reg_entry nios2_reg_table[nios2_reg_count] = {
    {"zero", 0}, {"at", 1}, {"r2", 2}, {"r3", 3}, {"r4", 4}, {"r5", 5},
    {"r6", 6}, {"r7", 7}, {"r8", 8}, {"r9", 9}, {"r10", 10}, {"r11", 11},
    {"r12", 12}, {"r13", 13}, {"r14", 14}, {"r15", 15}, {"r16", 16},
    {"r17", 17}, {"r18", 18}, {"r19", 19}, {"r20", 20}, {"r21", 21},
    {"r22", 22}, {"r23", 23}, {"et", 24}, {"bt", 25}, {"gp", 26},
    {"sp", 27}, {"fp", 28}, {"ea", 29}, {"ba", 30}, {"ra", 31},
    // Numeric aliases of the registers that have ABI names.
    {"r0", 0}, {"r1", 1}, {"r24", 24}, {"r25", 25}, {"r26", 26},
    {"r27", 27}, {"r28", 28}, {"r29", 29}, {"r30", 30}, {"r31", 31},
    // Control registers 0-31 (entry 42 + n).
    {"status", 0}, {"estatus", 1}, {"bstatus", 2}, {"ienable", 3},
    {"ipending", 4}, {"cpuid", 5}, {"ctl6", 6}, {"ctl7", 7},
    {"pteaddr", 8}, {"tlbacc", 9}, {"tlbmisc", 10}, {"ctl11", 11},
    {"ctl12", 12}, {"ctl13", 13}, {"ctl14", 14}, {"ctl15", 15},
    {"ctl16", 16}, {"ctl17", 17}, {"ctl18", 18}, {"ctl19", 19},
    {"ctl20", 20}, {"ctl21", 21}, {"ctl22", 22}, {"ctl23", 23},
    {"ctl24", 24}, {"ctl25", 25}, {"ctl26", 26}, {"ctl27", 27},
    {"ctl28", 28}, {"ctl29", 29}, {"ctl30", 30}, {"ctl31", 31},
    // Numeric aliases of the named control registers.
    {"ctl0", 0}, {"ctl1", 1}, {"ctl2", 2}, {"ctl3", 3}, {"ctl4", 4},
    {"ctl5", 5}, {"ctl8", 8}, {"ctl9", 9}, {"ctl10", 10},
    // Coprocessor registers (entry 83 + n).
    {"c0", 0}, {"c1", 1}, {"c2", 2}, {"c3", 3}, {"c4", 4}, {"c5", 5},
    {"c6", 6}, {"c7", 7}, {"c8", 8}, {"c9", 9}, {"c10", 10}, {"c11", 11},
    {"c12", 12}, {"c13", 13}, {"c14", 14}, {"c15", 15}, {"c16", 16},
    {"c17", 17}, {"c18", 18}, {"c19", 19}, {"c20", 20}, {"c21", 21},
    {"c22", 22}, {"c23", 23}, {"c24", 24}, {"c25", 25}, {"c26", 26},
    {"c27", 27}, {"c28", 28}, {"c29", 29}, {"c30", 30}, {"c31", 31},
};

// The order must follow nios2_overflow_kind. Kind 7, NIOS2_OVERFLOW_NONE, lies past the end and
// must not be used as an index. The conversions differ between rows, so the arguments have to fit
// the kind: the address row takes a string before its three signed numbers, the call row three
// unsigned ones.
const char *const nios2_overflow_messages[7] = {
    "call target address 0x%08x out of range 0x%08x to 0x%08x",
    "branch offset %d out of range %d to %d",
    "%s offset %d out of range %d to %d",
    "immediate value %d out of range %d to %d",
    "immediate value %u out of range %u to %u",
    "immediate value %u out of range %u to %u",
    "custom instruction opcode %u out of range %u to %u",
};

namespace {

// One lookup table: the rows of each OP bucket, in table order, laid out
// one bucket after another (rows[start[b]] .. rows[start[b + 1]]).
struct opcode_hash {
  // Sized for the whole table, so the rows fit however they divide between the pseudo and the real
  // table. Entries past start[64] stay null.
  std::array<const nios2_opcode_entry *, nios2_opcode_count> rows{};
  // There are 64 buckets and one closing entry, so that start[b + 1] also exists for bucket 63. An
  // empty bucket has start[b] equal to start[b + 1].
  std::array<int, 65> start{};
  // The register-form bucket, the largest, split again by its OPX field:
  // the rows that can match a word with that OPX, in table order.
  std::vector<const nios2_opcode_entry *> r_rows;
  // Bounds into r_rows in the same manner as start, indexed by the OPX value 0-63.
  std::array<int, 65> r_start{};
};

// The major opcode shared by the register-form instructions. It tells too little to pick a row by
// itself, hence the second split by OPX.
constexpr uint32_t OP_RTYPE = 0x3a;
constexpr uint32_t OPX_SHIFT = 11;
// Bits 11-16, that is 0x1f800. For add, 0x0001883a & 0x1f800 is 0x18800, and shifted down by 11
// that is OPX 0x31.
constexpr uint32_t OPX_MASK = 0x3fu << OPX_SHIFT;

// Builds the second level for the register-form bucket by going through that bucket once for each
// OPX value. It reads h.rows and the bounds of bucket 0x3a, so both must be complete before the
// call. Clearing r_rows first lets the tables be built again without doubling the rows.
void split_rtype(opcode_hash &h) {
  h.r_rows.clear();
  for (uint32_t k = 0; k < 64; ++k) {
    h.r_start[k] = int(h.r_rows.size());
    const uint32_t opx = k << OPX_SHIFT;
    // Walking the bucket in its stored order keeps table order within each OPX group, on which the
    // first-match rule depends.
    for (int i = h.start[OP_RTYPE]; i < h.start[OP_RTYPE + 1]; ++i) {
      const nios2_opcode_entry *e = h.rows[i];
      // Compares just the OPX bits that the row fixes, so a row that leaves one free goes into
      // more than one group. The break row does so: its mask 0xfffff03f leaves bit 11 open, and
      // its match has OPX 0x34, so it is stored under both 0x34 and 0x35. This is why r_rows is a
      // vector and not an array of bucket size.
      if ((opx & e->mask & OPX_MASK) == (e->match & e->mask & OPX_MASK)) h.r_rows.push_back(e);
    }
  }
  // Closes group 63, so find_in can read r_start[k + 1] for the last OPX value too.
  h.r_start[64] = int(h.r_rows.size());
}

// Kept apart from the real instructions so that it can be searched first. Both tables hold
// pointers into nios2_opcode_table, which is static, so nothing here is owned or freed.
opcode_hash pseudo_hash;  // only the pseudo moves: mov, movhi, movui, movi, nop
opcode_hash opcode_hash_table;  // every real instruction
// Set at the end of nios2_build_opcode_hash and tested by each lookup.
bool hash_built = false;

// Gives the first row of the word's bucket whose fixed bits agree with the word, or nullptr. The
// word is masked but match is not, so a row with a match bit outside its mask could never be
// found. The tables must have been built; on unbuilt ones the bounds are zero and nothing is
// found.
const nios2_opcode_entry *find_in(const opcode_hash &h, uint32_t word) {
  const uint32_t b = word & 0x3f;
  if (b == OP_RTYPE) {
    // Register-form words go straight to their OPX group. The nop word 0x0001883a has k 0x31, and
    // in the pseudo table that group holds mov and then nop, so mov is the row returned.
    const uint32_t k = (word & OPX_MASK) >> OPX_SHIFT;
    for (int i = h.r_start[k]; i < h.r_start[k + 1]; ++i)
      if ((word & h.r_rows[i]->mask) == h.r_rows[i]->match) return h.r_rows[i];
    // No fall back to the full bucket is needed, because split_rtype has put each row under every
    // OPX value it can match.
    return nullptr;
  }
  // Other opcodes have short buckets, and a plain scan serves. Opcode 0x01 has no rows, so
  // start[1] equals start[2] and the loop does not run.
  for (int i = h.start[b]; i < h.start[b + 1]; ++i)
    if ((word & h.rows[i]->mask) == h.rows[i]->match) return h.rows[i];
  return nullptr;
}

}  // namespace

// Sorts the rows into buckets by going through the whole table once for each of the 64 opcodes.
// That keeps table order within a bucket and lets the buckets follow one another without gaps. The
// counters start from zero, so a second call gives the same tables.
void nios2_build_opcode_hash() {
  int np = 0, no = 0;
  for (uint32_t b = 0; b < 64; ++b) {
    // The bounds are noted before the bucket's rows are added, so they also come out right for a
    // bucket that gets none.
    pseudo_hash.start[b] = np;
    opcode_hash_table.start[b] = no;
    for (const nios2_opcode_entry &e : nios2_opcode_table) {
      // The bucket comes from match alone, which is enough because the rows' masks all fix the low
      // six bits.
      if ((e.match & 0x3f) != b) continue;
      // The 3 below is NIOS2_F_MOV | NIOS2_F_MOVI: movhi (0x80000002) is kept, bgt (0x80000020)
      // and movia (0x80000004) are left out. Storing bgt would do harm, as it has the same match
      // and mask as blt, and with the pseudo table searched first each blt would print as bgt with
      // its operands unswapped.
      if (!(e.insn_flags & NIOS2_F_PSEUDO))
        opcode_hash_table.rows[no++] = &e;
      else if (e.insn_flags & 3)
        pseudo_hash.rows[np++] = &e;
      // Other pseudo rows (subi, the swapped branches and compares, movia)
      // only exist for the assembler and are never a decoding.
    }
  }
  // Closes bucket 63 in each table; without this its end would be 0 and its rows would not be
  // found.
  pseudo_hash.start[64] = np;
  opcode_hash_table.start[64] = no;
  // Has to follow the loop, since it reads the finished bounds of buckets 0x3a and 0x3b.
  split_rtype(pseudo_hash);
  split_rtype(opcode_hash_table);
  hash_built = true;
}

// The result points into nios2_opcode_table and stays valid for the whole run. It is nullptr when
// neither table has a matching row, which the instruction printer shows as a plain number.
const nios2_opcode_entry *nios2_lookup_opcode(uint32_t word) {
  if (!hash_built) nios2_build_opcode_hash();
  // The pseudo rows have tighter masks than the real rows they overlap, so they must be tried
  // first. Word 0x00800144 has field A zero and is found as movi, printed movi r2,5. With A set to
  // 3, 0x18800144, the movi mask 0xf800003f no longer agrees and the word is found below as addi
  // r2,r3,5. A single list in table order would not do, as add and addi stand before mov and movi.
  if (const nios2_opcode_entry *e = find_in(pseudo_hash, word)) return e;
  return find_in(opcode_hash_table, word);
}
