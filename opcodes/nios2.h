// Nios II instruction set as data: the opcode table, the register table,
// the assembler's overflow messages and the opcode lookup shared by the
// disassembler and the assembler.
#pragma once

#include <cstdint>

// Instruction word fields (bit 0 is the least significant bit).
//   OP     0-5    major opcode (0x3a: R-type group, 0x32: custom)
//   A      27-31  register operand 's'
//   B      22-26  register operand 't'
//   C      17-21  register operand 'd'
//   OPX    11-16  R-type minor opcode
//   IMM5   6-10   shift amount, break code, control register number
//   IMM16  6-21   16-bit immediate or branch offset
//   IMM26  6-31   call target (word address)
//   N      6-13   custom-instruction number
//   readra 16, readrb 15, writerc 14: custom register selectors

// insn_flags bits.
inline constexpr uint32_t NIOS2_F_PSEUDO = 0x80000000u;
inline constexpr uint32_t NIOS2_F_MOV = 0x00000001u;
inline constexpr uint32_t NIOS2_F_MOVI = 0x00000002u;
inline constexpr uint32_t NIOS2_F_MOVIA = 0x00000004u;
inline constexpr uint32_t NIOS2_F_UBRANCH = 0x00000010u;
inline constexpr uint32_t NIOS2_F_CBRANCH = 0x00000020u;
inline constexpr uint32_t NIOS2_F_CALL = 0x00000040u;
inline constexpr uint32_t NIOS2_F_ADDI = 0x00000080u;
inline constexpr uint32_t NIOS2_F_ANDI = 0x00000100u;
inline constexpr uint32_t NIOS2_F_ORI = 0x00000200u;
inline constexpr uint32_t NIOS2_F_XORI = 0x00000400u;

// Which range check and message the assembler applies to a row's
// immediate field; indexes nios2_overflow_messages.
enum nios2_overflow_kind : int {
  NIOS2_OVERFLOW_CALL = 0,
  NIOS2_OVERFLOW_BRANCH = 1,
  NIOS2_OVERFLOW_ADDRESS = 2,
  NIOS2_OVERFLOW_SIGNED = 3,
  NIOS2_OVERFLOW_UNSIGNED = 4,
  NIOS2_OVERFLOW_SHIFT = 5,
  NIOS2_OVERFLOW_CUSTOM = 6,
  NIOS2_OVERFLOW_NONE = 7,
};

struct nios2_opcode_entry {
  const char *name;       // mnemonic
  const char *args;       // operand syntax: letters, ',' '(' ')'
  const char *args_test;  // args with the end marker 'E'
  uint32_t num_args;      // operand letters in args
  uint32_t match;         // fixed bits
  uint32_t mask;          // which bits are fixed
  uint32_t insn_flags;    // NIOS2_F_*
  nios2_overflow_kind overflow_kind;
};

struct nios2_reg_entry {
  const char *name;
  uint32_t index;
};

inline constexpr int nios2_opcode_count = 101;
inline constexpr int nios2_reg_count = 115;

// Positions in nios2_reg_table: general register n is entry n, control
// register n entry NIOS2_CONTROL_REG_BASE + n, coprocessor register n entry
// NIOS2_COPRO_REG_BASE + n.
inline constexpr int NIOS2_CONTROL_REG_BASE = 42;
inline constexpr int NIOS2_COPRO_REG_BASE = 83;

extern const nios2_opcode_entry nios2_opcode_table[nios2_opcode_count];
extern const nios2_reg_entry nios2_reg_table[nios2_reg_count];

// printf formats indexed by nios2_overflow_kind; NIOS2_OVERFLOW_NONE has
// no text.
extern const char *const nios2_overflow_messages[7];

// First row matching the word (pseudo moves first, then table order within
// the OP bucket), or nullptr.  Builds the hash tables on the first call.
const nios2_opcode_entry *nios2_lookup_opcode(uint32_t word);

// Fills the lookup tables; nios2_lookup_opcode calls it when needed.
void nios2_build_opcode_hash();
