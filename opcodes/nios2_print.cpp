// The Nios II instruction printer.
#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "opcodes/disassembler.h"
#include "opcodes/nios2.h"

namespace {

uint32_t field_a(uint32_t w) { return w >> 27; }
uint32_t field_b(uint32_t w) { return (w >> 22) & 0x1f; }
uint32_t field_c(uint32_t w) { return (w >> 17) & 0x1f; }
uint32_t field_imm5(uint32_t w) { return (w >> 6) & 0x1f; }
uint32_t field_imm16(uint32_t w) { return (w >> 6) & 0xffff; }
int32_t field_simm16(uint32_t w) { return int16_t(uint16_t(field_imm16(w))); }

constexpr uint32_t OP_CUSTOM = 0x32;

// A register of field d, s or t.  In a custom instruction a clear selector
// bit names a coprocessor register instead of a general one.
int reg_index(uint32_t word, uint32_t reg, uint32_t selector_bit) {
  if ((word & 0x3f) == OP_CUSTOM && !(word & (1u << selector_bit)))
    return NIOS2_COPRO_REG_BASE + int(reg);
  return int(reg);
}

// The register names and mnemonics padded to a fixed width with their
// lengths, measured once: a name is then copied in one fixed-size move
// instead of a character at a time.
constexpr size_t NAME_WIDTH = 16;

struct padded_name {
  char text[NAME_WIDTH];
  size_t len;
};

struct name_tables {
  padded_name reg[nios2_reg_count];
  padded_name opcode[nios2_opcode_count];
  name_tables() {
    for (int i = 0; i < nios2_reg_count; ++i) fill(reg[i], nios2_reg_table[i].name);
    for (int i = 0; i < nios2_opcode_count; ++i) fill(opcode[i], nios2_opcode_table[i].name);
  }
  static void fill(padded_name &p, const char *s) {
    std::memset(p.text, 0, NAME_WIDTH);
    p.len = std::strlen(s);
    std::memcpy(p.text, s, std::min(p.len, NAME_WIDTH));
  }
};

// The tables it reads are constants, so building it at start-up is safe.
const name_tables name_table;

const name_tables &names() { return name_table; }

// The text of one instruction, built here and handed to output_func in as
// few pieces as possible: a format pass per operand costs more than the
// decoding itself.
struct insn_text {
  char buf[96];
  size_t len = 0;
  void add(const char *s) {
    while (*s && len < sizeof buf - 1) buf[len++] = *s++;
  }
  void add(char c) {
    if (len < sizeof buf - 1) buf[len++] = c;
  }
  void add(const padded_name &name, const char *full) {
    if (name.len <= NAME_WIDTH && len + NAME_WIDTH < sizeof buf) {
      std::memcpy(buf + len, name.text, NAME_WIDTH);
      len += name.len;
    } else {
      add(full);
    }
  }
  [[gnu::always_inline]] void add_reg(int index) { add(names().reg[index], nios2_reg_table[index].name); }
  void add_unsigned(uint32_t v) {
    size_t n = 1;
    for (uint32_t rest = v / 10; rest; rest /= 10) ++n;
    if (len + n >= sizeof buf) {
      char digits[10];
      int k = 0;
      do {
        digits[k++] = char('0' + v % 10);
        v /= 10;
      } while (v);
      while (k) add(digits[--k]);
      return;
    }
    len += n;
    char *out = buf + len;
    do {
      *--out = char('0' + v % 10);
      v /= 10;
    } while (v);
  }
  void add_signed(int32_t v) {
    if (v < 0) {
      add('-');
      add_unsigned(uint32_t(0) - uint32_t(v));
    } else {
      add_unsigned(uint32_t(v));
    }
  }
  void flush(disasm_info *info) {
    if (!len) return;
    buf[len] = '\0';
    info->output_func(info->stream, "%s", buf);
    len = 0;
  }
};

[[gnu::always_inline]] inline void print_arg(insn_text &text, char letter, uint32_t word, xof_vma address, disasm_info *info) {
  switch (letter) {
    case '(':
    case ')':
    case ',':
      text.add(letter);
      break;
    case 'b':
    case 'j':
      text.add_unsigned(field_imm5(word));
      break;
    case 'c':
      text.add_reg(NIOS2_CONTROL_REG_BASE + int(field_imm5(word)));
      break;
    case 'd':
      text.add_reg(reg_index(word, field_c(word), 14));
      break;
    case 's':
      text.add_reg(reg_index(word, field_a(word), 16));
      break;
    case 't':
      text.add_reg(reg_index(word, field_b(word), 15));
      break;
    case 'i':
      text.add_signed(field_simm16(word));
      break;
    case 'u':
      text.add_unsigned(field_imm16(word));
      break;
    case 'l':
      text.add_unsigned((word >> 6) & 0xff);
      break;
    case 'o':
      text.flush(info);
      info->print_address(address + 4 + uint32_t(field_simm16(word)), info);
      break;
    case 'm':
      text.flush(info);
      info->print_address((address & 0xf0000000u) | ((word >> 6) << 2), info);
      break;
    case 'p':
      text.add_unsigned(field_b(word));
      break;
    default:
      text.add("unknown");
      break;
  }
}

}  // namespace

int print_insn_nios2(xof_vma address, disasm_info *info) {
  assert(info);
  uint8_t bytes[4];
  int status = info->read_memory(address, bytes, 4, info);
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
    info->insn_type = 0;
    info->output_func(info->stream, "0x%x", unsigned(word));
    return 4;
  }
  // The lookup finds the nop word as mov (zero,zero); print it by its name.
  if (e->insn_flags == (NIOS2_F_PSEUDO | NIOS2_F_MOV) && field_c(word) == 0 &&
      field_a(word) == 0) {
    info->output_func(info->stream, "%s", "nop");
    return 4;
  }
  insn_text text;
  text.add(names().opcode[e - nios2_opcode_table], e->name);
  if (*e->args) {
    text.add('\t');
    // Punctuation of the syntax is printed as operands of its own.
    for (const char *p = e->args; *p; ++p) print_arg(text, *p, word, address, info);
  }
  text.flush(info);
  return 4;
}

int nios2_print_insn_arg(char letter, uint32_t word, xof_vma address, disasm_info *info) {
  assert(letter && info);
  insn_text text;
  print_arg(text, letter, word, address, info);
  text.flush(info);
  return 0;
}
