// The Nios II instruction printer.
#include <cassert>
#include <cstdint>

#include "opcodes/dis_asm.h"
#include "opcodes/nios2.h"

namespace {

// Turns one 32-bit instruction word into assembler text. print_insn_nios2 fetches the bytes and
// builds the word, nios2_print_insn_word finds its table row and prints the mnemonic, and
// nios2_print_insn_arg is then called for each character of the row's operand syntax. The small
// field functions cut the operands out of the word, and text leaves through the record's
// output_func.
uint32_t field_a(uint32_t w) { return w >> 27; }
uint32_t field_b(uint32_t w) { return (w >> 22) & 0x1f; }
uint32_t field_c(uint32_t w) { return (w >> 17) & 0x1f; }
uint32_t field_imm5(uint32_t w) { return (w >> 6) & 0x1f; }
uint32_t field_imm16(uint32_t w) { return (w >> 6) & 0xffff; }
// The casts sign-extend the field: 0xfffc becomes -4.
int32_t field_simm16(uint32_t w) { return int16_t(uint16_t(field_imm16(w))); }

constexpr uint32_t OP_CUSTOM = 0x32;

// A register of field d, s or t.  In a custom instruction a clear selector
// bit names a coprocessor register instead of a general one.
const char *reg_name(uint32_t word, uint32_t reg, uint32_t selector_bit) {
  // The register number has five bits, so the index stays within 83 to 114, the last block of
  // nios2_reg_table.
  if ((word & 0x3f) == OP_CUSTOM && !(word & (1u << selector_bit)))
    return nios2_reg_table[NIOS2_COPRO_REG_BASE + reg].name;
  return nios2_reg_table[reg].name;
}

}  // namespace

int print_insn_nios2(xof_vma address, disasm_info *info) {
  assert(info);
  uint8_t bytes[4];
  int status = info->read_memory(address, bytes, 4, info);
  // On a failed read nothing is decoded, and the insn_* fields keep their earlier values.
  if (status != 0) {
    info->memory_error(status, address, info);
    return -1;
  }
  // Instruction words are little-endian whatever the file's data order.
  uint32_t word = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16 |
                  uint32_t(bytes[3]) << 24;
  return nios2_print_insn_word(address, word, info);
}

int nios2_print_insn_word(xof_vma address, uint32_t word, disasm_info *info) {
  // Filled in before the lookup, so the client also finds the layout fields set for a word that
  // matches no row.
  info->bytes_per_line = 4;
  info->bytes_per_chunk = 4;
  info->display_byte_order = info->byte_order;
  info->insn_info_valid = 1;
  info->branch_delay_insns = 0;
  info->data_size = 0;
  info->insn_type = 1;
  info->target = 0;
  info->target2 = 0;

  const nios2_opcode_entry *e = nios2_lookup_opcode(word);
  if (!e) {
    // An unmatched word is shown as a hex number and still counts as 4 octets, so the caller can
    // go on to the next word.
    info->insn_type = 0;
    info->output_func(info->stream, "0x%x", unsigned(word));
    return 4;
  }
  // The lookup finds the nop word as mov (zero,zero); print it by its name.
  if (e->insn_flags == (NIOS2_F_PSEUDO | NIOS2_F_MOV) && field_c(word) == 0 &&
      field_a(word) == 0) {
    info->output_func(info->stream, "nop");
    return 4;
  }
  info->output_func(info->stream, "%s", e->name);
  if (*e->args) {
    info->output_func(info->stream, "\t");
    // Punctuation of the syntax is printed as operands of its own.
    for (const char *p = e->args; *p; ++p) nios2_print_insn_arg(*p, word, address, info);
  }
  return 4;
}

int nios2_print_insn_arg(char letter, uint32_t word, xof_vma address, disasm_info *info) {
  assert(letter && info);
  switch (letter) {
    case '(':
    case ')':
    case ',':
      info->output_func(info->stream, "%c", letter);
      break;
    case 'b':
    case 'j':
      info->output_func(info->stream, "%d", int(field_imm5(word)));
      break;
    case 'c':
      info->output_func(info->stream, "%s",
                        nios2_reg_table[NIOS2_CONTROL_REG_BASE + field_imm5(word)].name);
      break;
    case 'd':
      info->output_func(info->stream, "%s", reg_name(word, field_c(word), 14));
      break;
    case 's':
      // Selector bits differ by operand: 16 for s, 15 for t and 14 for d.
      info->output_func(info->stream, "%s", reg_name(word, field_a(word), 16));
      break;
    case 't':
      info->output_func(info->stream, "%s", reg_name(word, field_b(word), 15));
      break;
    case 'i':
      info->output_func(info->stream, "%d", int(field_simm16(word)));
      break;
    case 'u':
      // Not sign-extended: 0xffff prints as 65535 here and as -1 under 'i'.
      info->output_func(info->stream, "%d", int(field_imm16(word)));
      break;
    case 'l':
      info->output_func(info->stream, "%u", unsigned((word >> 6) & 0xff));
      break;
    case 'o':
      // Branch offsets count from the next instruction: at 0x1000 an offset of -8 gives 0xffc.
      info->print_address(address + 4 + uint32_t(field_simm16(word)), info);
      break;
    case 'm':
      // The 26-bit field is a word address, so it gives 28 bits and the top four come from the
      // instruction's own address. Word 0x00001000 at 0x10000000 gives 0x40 << 2, that is
      // 0x10000100.
      info->print_address((address & 0xf0000000u) | ((word >> 6) << 2), info);
      break;
    case 'p':
      info->output_func(info->stream, "%d", int(field_b(word)));
      break;
    default:
      info->output_func(info->stream, "unknown");
      break;
  }
  return 0;
}
