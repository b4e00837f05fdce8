// Nios II instruction assembly: operand splitting and checks, the
// pseudo-instruction rewrites, field encoding and emission.  Immediate and
// address fields are never filled here: each becomes a fixup.
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "kymat/asm_hash.h"
#include "kymat/assembler.h"
#include "kymat/config/nios2.h"
#include "kymat/config/nios2_target.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "opcodes/nios2.h"
#include "xof/reloc_codes.h"

namespace kymat {

bool nios2_noat = false;
bool nios2_nobreak = false;

namespace {

constexpr int max_tokens = 8;
constexpr int max_operands = 6;
constexpr uint32_t custom_match = 0x32;

// The instruction being assembled.
struct nios2_insn {
  uint32_t word = 0;
  const nios2_opcode_entry* row = nullptr;
  char* tokens[max_tokens] = {};
  // A token's general register when the check found it; moved with its
  // token by the rewrites.
  const nios2_reg_entry* regs[max_tokens] = {};
  std::vector<nios2_insn_reloc> relocs;  // reused: cleared per instruction
};

nios2_insn insn;
std::deque<std::string> made_texts;  // tokens made by the pseudo rewrites

// --- operand formats --------------------------------------------------------

// What a format's handler does beyond encoding its operands in self-test
// mode.
enum format_test : uint8_t {
  TEST_COMPARE,        // compare with the token after the operands
  TEST_NONE,           // no operands, no comparison
  TEST_COMPARE_TWICE,  // the optional break code
};

struct format_row {
  const char* format;
  format_test test;
};

// Each pair shares one handler: the second text is the self-test form.
constexpr format_row format_table[32] = {
    {"d,s,t", TEST_COMPARE},     {"d,s,t,E", TEST_COMPARE},
    {"t,s,i", TEST_COMPARE},     {"t,s,i,E", TEST_COMPARE},
    {"t,s,u", TEST_COMPARE},     {"t,s,u,E", TEST_COMPARE},
    {"s,t,o", TEST_COMPARE},     {"s,t,o,E", TEST_COMPARE},
    {"o", TEST_COMPARE},         {"o,E", TEST_COMPARE},
    {"s", TEST_COMPARE},         {"s,E", TEST_COMPARE},
    {"", TEST_NONE},             {"E", TEST_NONE},
    {"i(s)", TEST_COMPARE},      {"i(s)E", TEST_COMPARE},
    {"m", TEST_COMPARE},         {"m,E", TEST_COMPARE},
    {"t,i(s)", TEST_COMPARE},    {"t,i(s)E", TEST_COMPARE},
    {"d,c", TEST_COMPARE},       {"d,c,E", TEST_COMPARE},
    {"c,s", TEST_COMPARE},       {"c,s,E", TEST_COMPARE},
    {"l,d,s,t", TEST_COMPARE},   {"l,d,s,t,E", TEST_COMPARE},
    {"d,s,j", TEST_COMPARE},     {"d,s,j,E", TEST_COMPARE},
    {"d", TEST_COMPARE},         {"d,E", TEST_COMPARE},
    {"b", TEST_COMPARE_TWICE},   {"b,E", TEST_COMPARE_TWICE},
};

// --- pseudo-instructions ----------------------------------------------------

enum rewrite_kind : uint8_t { APPEND, INSERT, SWAP, MODIFY, NEGATE };

struct pseudo_row {
  const char* pseudo;
  const char* real;
  const char* arg;
  rewrite_kind rewrite;
  int num1;
  int num2;
};

// The register the rewrites add: one text, so it is known without a lookup.
constexpr char zero_name[] = "zero";

constexpr pseudo_row pseudo_table[19] = {
    {"mov", "add", zero_name, APPEND, 3, 1},
    {"movi", "addi", zero_name, INSERT, 2, 1},
    {"movhi", "orhi", zero_name, INSERT, 2, 1},
    {"movui", "ori", zero_name, INSERT, 2, 1},
    {"movia", "orhi", zero_name, INSERT, 2, 1},
    {"nop", "add", zero_name, APPEND, 1, 3},
    {"bgt", "blt", nullptr, SWAP, 1, 2},
    {"bgtu", "bltu", nullptr, SWAP, 1, 2},
    {"ble", "bge", nullptr, SWAP, 1, 2},
    {"bleu", "bgeu", nullptr, SWAP, 1, 2},
    {"cmpgt", "cmplt", nullptr, SWAP, 2, 3},
    {"cmpgtu", "cmpltu", nullptr, SWAP, 2, 3},
    {"cmple", "cmpge", nullptr, SWAP, 2, 3},
    {"cmpleu", "cmpgeu", nullptr, SWAP, 2, 3},
    {"cmpgti", "cmpgei", "+1", MODIFY, 3, 0},
    {"cmpgtui", "cmpgeui", "+1", MODIFY, 3, 0},
    {"cmplei", "cmplti", "+1", MODIFY, 3, 0},
    {"cmpleui", "cmpltui", "+1", MODIFY, 3, 0},
    {"subi", "addi", nullptr, NEGATE, 3, 0},
};

// What every instruction of a row needs from its operand syntax, worked out
// once at set-up instead of on each statement.
struct row_facts {
  const nios2_opcode_entry* row = nullptr;
  const format_row* handler = nullptr;       // of args
  const format_row* test_handler = nullptr;  // of args_test
  char letters[max_operands + 2] = {};       // the operand letters of args
  int count = 0;
  bool base_register = false;                // args has a "(" operand
  const pseudo_row* pseudo = nullptr;        // a pseudo-instruction's rewrite
  const row_facts* real = nullptr;           // and the opcode it becomes
};
// The opcode table looks a mnemonic up to these: row_facts::row is the
// opcode's row.
row_facts facts_of_row[nios2_opcode_count];

std::unique_ptr<asm_hash> opcode_hash;
std::unique_ptr<asm_hash> reg_hash;
std::unique_ptr<asm_hash> format_hash;
std::unique_ptr<asm_hash> pseudo_hash;

// The answers of a fixed table for names of up to 8 bytes, packed in one
// word: every statement looks up its mnemonic and most operands a register,
// and a handful of names make up most of a program.
class short_name_cache {
 public:
  explicit short_name_cache(std::unique_ptr<asm_hash>& table) : table_(table) {}
  const void* lookup(const char* name) {
    uint64_t word = 0;
    for (int i = 0; i < 8; i++) {
      if (!name[i]) return lookup_packed(name, word, i);
      word |= uint64_t{static_cast<unsigned char>(name[i])} << (8 * i);
    }
    return table_->lookup(name);
  }
  // The same for a name whose length and first 8 bytes (packed as above)
  // the caller has already.
  [[gnu::always_inline]] const void* lookup_packed(const char* name, uint64_t word, size_t length) {
    if (length >= 8) return table_->lookup(name);
    line& l = lines_[(word * 0x9E3779B97F4A7C15ull) >> 58];
    if (l.word != word || !l.known) l = line{word, table_->lookup(name), true};
    return l.value;
  }
  void clear() {
    for (line& l : lines_) l = line{};
  }

 private:
  struct line {
    uint64_t word = 0;
    const void* value = nullptr;
    bool known = false;
  };
  line lines_[64];
  std::unique_ptr<asm_hash>& table_;
};

short_name_cache opcodes_by_name(opcode_hash);
short_name_cache regs_by_name(reg_hash);

void hash_or_die(asm_hash& table, const char* key, const void* value) {
  const char* answer = table.add(key, const_cast<void*>(value));
  if (answer) {
    fprintf(stderr, "internal error: can't hash `%s': %s\n", key, answer);
    asm_fatal("Broken assembler.  No assembly attempted.");
  }
}

char* new_text(std::string text) {
  made_texts.push_back(std::move(text));
  return made_texts.back().data();
}

// Every operand meets several of these: no strlen and no call.
bool begins(const char* text, const char* prefix) {
  for (; *prefix; text++, prefix++)
    if (*text != *prefix) return false;
  return true;
}

// The formats' operand letters (static ASCII texts).
bool is_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A blank or the end of the text: the two bytes whose value is 0 once bit 5
// is set.
bool ends_word(char c) { return (static_cast<unsigned char>(c) | 0x20) == 0x20; }

// strchr for the short texts of one statement: a loop beats the call.
char* find_char(char* text, char c) {
  for (;; text++) {
    if (*text == c) return text;
    if (*text == '\0') return nullptr;
  }
}

// --- registers --------------------------------------------------------------

enum reg_kind : uint8_t { REG_GENERAL = 1, REG_CONTROL = 2, REG_COPROC = 4 };

reg_kind kind_of(const nios2_reg_entry* e) {
  long index = e - nios2_reg_table;
  if (index < NIOS2_CONTROL_REG_BASE) return REG_GENERAL;
  if (index < NIOS2_COPRO_REG_BASE) return REG_CONTROL;
  return REG_COPROC;
}

// A register name of one of the allowed kinds; the general names never
// stand for a control register nor the reverse.
// r0 to r31 as the table has them, found once at set-up: most operands
// are one of these.
const nios2_reg_entry* numbered_regs[32];
const nios2_reg_entry* zero_reg;  // the entry of zero_name
// General registers whose name draws no message from the operand check
// (sp, fp, ra...), marked at set-up by that check's own tests.
bool quiet_general[nios2_reg_count];

// The general register of a name written r0..r31 (no leading zero), else
// null: the table's own entry for that name.
const nios2_reg_entry* numbered_reg(const char* name) {
  if (name[0] != 'r') return nullptr;
  unsigned first = static_cast<unsigned char>(name[1]) - '0';
  if (first > 9) return nullptr;
  if (name[2] == '\0') return numbered_regs[first];
  unsigned second = static_cast<unsigned char>(name[2]) - '0';
  if (first == 0 || second > 9 || name[3] != '\0') return nullptr;
  unsigned n = first * 10 + second;
  return n < 32 ? numbered_regs[n] : nullptr;
}

const nios2_reg_entry* find_reg(const char* name, unsigned kinds) {
  const nios2_reg_entry* e = numbered_reg(name);
  if (e) return (kinds & REG_GENERAL) ? e : nullptr;
  if (name == zero_name)
    e = zero_reg;
  else
    e = static_cast<const nios2_reg_entry*>(regs_by_name.lookup(name));
  if (!e || !(kind_of(e) & kinds)) return nullptr;
  return e;
}

bool is_control_name(const char* text) {
  static const char* const names[] = {"ctl", "status", "estatus", "bstatus", "ienable", "ipending"};
  // None begins with r, the general registers' letter.
  if (*text == 'r' || *text == '\0') return false;
  for (const char* n : names)
    if (begins(text, n)) return true;
  return false;
}

// --- splitting --------------------------------------------------------------

char* cut_at_separator(char* text, char separator) {
  char* at = separator == '(' ? strrchr(text, '(') : find_char(text, separator);
  if (!at) {
    asm_error("expecting %c near %s", separator, text);
    return nullptr;
  }
  *at = '\0';
  return at + 1;
}

// Reports what is wrong with an operand for its letter; returns the
// general register of a register operand written rN, for the encoder.
// Kept out of line: its messages make a large frame the common operands
// should not pay for.
[[gnu::noinline]] const nios2_reg_entry* check_operand_fully(char* text, char letter) {
  const nios2_reg_entry* reg = nullptr;
  switch (letter) {
    case 'b':
    case 'j':
    case 'k':
    case 'l':
    case 'm':
      if (text[0] == '%') asm_error("badly formed expression near %s", text);
      break;
    case 'c':
      if (!is_control_name(text)) asm_error("expecting control register");
      break;
    case 'd':
    case 's':
    case 't': {
      // The register's number, when written rN: only 1, 25 and 30 matter.
      // No control, coprocessor or alias name begins with r.
      long number = -1;
      if (text[0] == 'r') {
        reg = numbered_reg(text);
        if (reg) {
          number = reg->index;
        } else if (text[1] >= '0' && text[1] <= '9') {
          number = 0;
          for (const char* d = text + 1; *d >= '0' && *d <= '9' && number < 1000; d++)
            number = number * 10 + (*d - '0');
        }
      } else {
        if (is_control_name(text)) {
          asm_error("illegal use of control register");
          break;
        }
        if (nios2_coproc_reg(text) && insn.row->match != custom_match)
          asm_error("illegal use of coprocessor register\n");
      }
      if (!nios2_noat && (number == 1 || begins(text, "at")))
        asm_warning(
            "Register at (r1) can sometimes be corrupted by assembler optimizations.\n"
            "Use .set noat to turn off those optimizations (and this warning).");
      if (!nios2_nobreak) {
        if (number == 25 || begins(text, "bt"))
          asm_warning(
              "The debugger will corrupt bt (r25). If you don't need to debug this\n"
              "code then use .set nobreak to turn off this warning.");
        else if (number == 30 || begins(text, "ba"))
          asm_warning(
              "The debugger will corrupt ba (r30). If you don't need to debug this\n"
              "code then use .set nobreak to turn off this warning.");
      }
      break;
    }
    case 'i':
    case 'u':
      if (text[0] == '%') {
        if (strstr(text, "%hi(") || strstr(text, "%lo(") || strstr(text, "%hiadj(") ||
            strstr(text, "%gprel(")) {
          // The operator's parentheses become blanks for the expression
          // reader.
          if (char* open = strchr(text, '(')) *open = ' ';
          if (char* close = strchr(text, ')')) *close = ' ';
        } else {
          asm_error("badly formed expression near %s", text);
        }
      }
      break;
    default:
      break;
  }
  return reg;
}

// A general register named sp, fp, ra...: its entry when the check has
// nothing to say about it, else null.
[[gnu::noinline]] const nios2_reg_entry* quiet_named_reg(const char* text) {
  auto* e = static_cast<const nios2_reg_entry*>(regs_by_name.lookup(text));
  return e && quiet_general[e - nios2_reg_table] ? e : nullptr;
}

// The same messages without the call for the operands most statements
// have: a general register with no warning of its own (whose entry it
// returns), an immediate or address without an operator.
inline const nios2_reg_entry* check_operand(char* text, char letter) {
  switch (letter) {
    case 'd':
    case 's':
    case 't':
      if (const nios2_reg_entry* reg = numbered_reg(text)) {
        if (reg->index != 1 && reg->index != 25 && reg->index != 30) return reg;
      } else if (const nios2_reg_entry* e = quiet_named_reg(text)) {
        return e;
      }
      break;
    case 'b':
    case 'i':
    case 'j':
    case 'k':
    case 'l':
    case 'm':
    case 'u':
      if (text[0] != '%') return nullptr;
      break;
    case 'c':
      break;
    default:
      return nullptr;
  }
  return check_operand_fully(text, letter);
}

// Splits the operand text by the format into tokens 1 and up.
void split_operands(char* text, const char* format) {
  int n = 1;
  if (*format == '\0' && text) {
    asm_error("too many arguments");
    insn.tokens[1] = nullptr;
    return;
  }
  const char* f = format;
  char* rest = text;
  while (*f && rest && *rest && n <= max_operands) {
    char letter = *f;
    char separator = f[1];
    char* token = rest;
    const nios2_reg_entry* reg;
    if (separator == '(') {
      // An operator's parentheses are blanked before the base register's
      // "(" is looked for, so they are never taken for it.  The token is
      // not cut yet: no register is taken from it.
      check_operand(token, letter);
      reg = nullptr;
      rest = cut_at_separator(rest, separator);
      f += 2;
    } else if (separator) {
      rest = cut_at_separator(rest, separator);
      f += 2;
      reg = check_operand(token, letter);
    } else {
      f++;
      rest = nullptr;
      reg = check_operand(token, letter);
      // The last operand is one item; commas only inside an operator.
      bool operator_text = token[0] == '%' && (begins(token, "%lo") || begins(token, "%hi") ||
                                               begins(token, "%gprel"));
      const char* c = token;
      if (operator_text) {
        while (*c && *c != ',') c++;
      } else {
        while (!ends_word(*c) && *c != ',') c++;
      }
      if (*c) asm_error("too many arguments");
    }
    insn.regs[n] = reg;
    insn.tokens[n++] = token;
  }
  insn.tokens[n] = nullptr;
  insn.regs[n] = nullptr;
  if (*f && strcmp(insn.row->name, "break") != 0) asm_error("missing argument");
}

// --- pseudo rewrites --------------------------------------------------------

void append_arg(const char* text, int position, int count) {
  asm_assert(position <= 5 && position + count <= 5);
  char* old = insn.tokens[position];
  const nios2_reg_entry* old_reg = insn.regs[position];
  for (int i = 0; i < count; i++) {
    insn.tokens[position + i] = const_cast<char*>(text);
    insn.regs[position + i] = nullptr;
  }
  insn.tokens[position + count] = old;
  insn.regs[position + count] = old_reg;
  if (old) {
    insn.tokens[position + count + 1] = nullptr;
    insn.regs[position + count + 1] = nullptr;
  }
}

void insert_arg(const char* text, int position, int count) {
  asm_assert(position <= 5 && position + count <= 5);
  size_t moved = static_cast<size_t>(max_operands + 1 - position - count);
  memmove(&insn.tokens[position + count], &insn.tokens[position], moved * sizeof insn.tokens[0]);
  memmove(&insn.regs[position + count], &insn.regs[position], moved * sizeof insn.regs[0]);
  for (int i = 0; i < count; i++) {
    insn.tokens[position + i] = const_cast<char*>(text);
    insn.regs[position + i] = nullptr;
  }
}

void swap_args(int a, int b) {
  asm_assert(a <= 5 && b <= 5);
  std::swap(insn.tokens[a], insn.tokens[b]);
  std::swap(insn.regs[a], insn.regs[b]);
}

void modify_arg(const char* suffix, int position) {
  asm_assert(position <= 5);
  if (insn.tokens[position]) {
    insn.tokens[position] = new_text(std::string(insn.tokens[position]) + suffix);
    insn.regs[position] = nullptr;
  }
}

void negate_arg(int position) {
  asm_assert(position <= 5);
  if (insn.tokens[position]) {
    insn.tokens[position] = new_text("~(" + std::string(insn.tokens[position]) + ")+1");
    insn.regs[position] = nullptr;
  }
}

// Rewrites the operands for the real instruction; returns its facts.
const row_facts* expand_pseudo(const row_facts& facts) {
  const pseudo_row* p = facts.pseudo;
  if (!p) asm_fatal("unrecognized pseudo-instruction %s", insn.row->name);
  const row_facts* real = facts.real;
  asm_assert(real);
  insn.row = real->row;
  insn.tokens[0] = const_cast<char*>(real->row->name);
  switch (p->rewrite) {
    case APPEND:
      append_arg(p->arg, p->num1, p->num2);
      break;
    case INSERT:
      insert_arg(p->arg, p->num1, p->num2);
      break;
    case SWAP:
      swap_args(p->num1, p->num2);
      break;
    case MODIFY:
      modify_arg(p->arg, p->num1);
      break;
    case NEGATE:
      negate_arg(p->num1);
      break;
  }
  return real;
}

// --- encoding ---------------------------------------------------------------

void set_field(int shift, uint32_t mask, uint32_t value) {
  insn.word = (insn.word & ~(mask << shift)) | ((value & mask) << shift);
}

// Register operand into field A (27), B (22) or C (17); false when unknown.
// known: the general register the check found, if any.
// Inlined: its three uses are most of the encoder's work.
[[gnu::always_inline]] bool reg_operand(const char* text, const nios2_reg_entry* known, int shift,
                                        unsigned kinds, const char* unknown) {
  const nios2_reg_entry* e = known && (kinds & REG_GENERAL) ? known : find_reg(text, kinds);
  if (!e) {
    asm_error(unknown, text);
    return false;
  }
  set_field(shift, 0x1f, e->index);
  return true;
}

void selftest_compare(uint32_t word, const char* expected) {
  if (!expected) {
    asm_error("expecting opcode string in self test mode");
    return;
  }
  uint32_t want = static_cast<uint32_t>(strtoul(expected, nullptr, 16));
  if (want != word) asm_error("assembly 0x%08x, expected %s", word, expected);
}

// The handler every format row shares: each operand letter has one field
// and one relocation code.
void encode_operands(const format_row& format, const row_facts& facts) {
  const char* args = insn.row->args;
  for (int i = 1; i <= facts.count; i++)
    if (!insn.tokens[i]) return;  // missing operand: the word keeps its match

  bool custom = insn.row->match == custom_match;
  unsigned reg_kinds = custom ? (REG_GENERAL | REG_COPROC) : REG_GENERAL;
  bool base_register = facts.base_register;
  uint32_t test_bits = 0;  // self-test values shown only to the comparison
  int index = 1;
  for (const char* p = facts.letters; *p; p++) {
    char letter = *p;
    const nios2_reg_entry* known = insn.regs[index];
    char* token = insn.tokens[index++];
    int32_t value = 0;
    switch (letter) {
      case 'd':
        if (reg_operand(token, known, 17, reg_kinds, "unknown register %s") && custom)
          set_field(14, 1, nios2_coproc_reg(token) ? 0 : 1);
        break;
      case 's':
        if (reg_operand(token, known, 27, reg_kinds,
                        base_register ? "unknown base register %s" : "unknown register %s") &&
            custom)
          set_field(16, 1, nios2_coproc_reg(token) ? 0 : 1);
        break;
      case 't':
        if (reg_operand(token, known, 22, reg_kinds, "unknown register %s") && custom)
          set_field(15, 1, nios2_coproc_reg(token) ? 0 : 1);
        break;
      case 'c': {
        const nios2_reg_entry* e = find_reg(token, REG_CONTROL);
        if (!e) {
          asm_error("unknown register %s", token);
        } else if (args[0] == 'c' && e->index == 4) {
          asm_error("ipending control register (ctl4) is read-only\n");
        } else {
          set_field(6, 0x1f, e->index);
        }
        break;
      }
      case 'i':
        if (nios2_assemble_expression(token, XOF_RELOC_NIOS2_S16, false, &value))
          test_bits |= (static_cast<uint32_t>(value) & 0xffff) << 6;
        break;
      case 'u':
        if (nios2_assemble_expression(token, XOF_RELOC_NIOS2_U16, false, &value))
          test_bits |= (static_cast<uint32_t>(value) & 0xffff) << 6;
        break;
      case 'o':
        if (nios2_assemble_expression(token, XOF_RELOC_16_PCREL, true, &value))
          test_bits |= (static_cast<uint32_t>(value) & 0xffff) << 6;
        break;
      case 'm':
        if (nios2_assemble_expression(token, XOF_RELOC_NIOS2_CALL26, false, &value))
          test_bits |= ((static_cast<uint32_t>(value) >> 2) & 0x3ffffff) << 6;
        break;
      case 'j':
        if (nios2_assemble_expression(token, XOF_RELOC_NIOS2_IMM5, false, &value))
          test_bits |= (static_cast<uint32_t>(value) & 0x1f) << 6;
        break;
      case 'b':
        if (nios2_assemble_expression(token, XOF_RELOC_NIOS2_IMM5, false, &value))
          set_field(6, 0x1f, static_cast<uint32_t>(value));
        break;
      case 'l':
        if (nios2_assemble_expression(token, XOF_RELOC_NIOS2_IMM8, false, &value))
          set_field(6, 0xff, static_cast<uint32_t>(value));
        break;
      default:
        break;
    }
  }
  if (!nios2_r_switch || format.test == TEST_NONE) return;
  selftest_compare(insn.word | test_bits, insn.tokens[index]);
  if (format.test == TEST_COMPARE_TWICE) selftest_compare(insn.word | test_bits, insn.tokens[index]);
}

// --- emission ---------------------------------------------------------------

// An instruction word, little-endian as nios2_number_to_chars writes it.
void put_word(unsigned char* p, uint32_t word) {
  p[0] = static_cast<unsigned char>(word);
  p[1] = static_cast<unsigned char>(word >> 8);
  p[2] = static_cast<unsigned char>(word >> 16);
  p[3] = static_cast<unsigned char>(word >> 24);
}

// The branch target of a relaxable frag: a symbol and an offset.
void frag_target(expression* e, asm_symbol** symbol, int32_t* offset) {
  switch (e->kind) {
    case O_constant:
      *symbol = nullptr;
      *offset = e->add_number;
      break;
    case O_symbol:
      *symbol = e->add_symbol;
      *offset = e->add_number;
      break;
    case O_absent:
    case O_illegal:
      *symbol = nullptr;
      *offset = 0;
      break;
    default:
      // A target with a second symbol keeps its whole expression.
      *symbol = expr_make_symbol(e);
      *offset = 0;
      break;
  }
}

void emit(bool is_movia) {
  uint32_t flags = insn.row->insn_flags;
  nios2_insn_reloc* reloc = insn.relocs.empty() ? nullptr : &insn.relocs.front();

  if (nios2_relax_mode != NIOS2_NO_RELAX && (flags & (NIOS2_F_UBRANCH | NIOS2_F_CBRANCH))) {
    if (!reloc) return;
    int state = (flags & NIOS2_F_UBRANCH) ? NIOS2_STATE_UBRANCH : NIOS2_STATE_CBRANCH;
    const nios2_relax_entry& now = nios2_relax_table[state];
    asm_symbol* symbol;
    int32_t offset;
    frag_target(&reloc->exp, &symbol, &offset);
    // Only the branch word is reserved: most branches reach their label,
    // and one that grows into a jump makes room for it when converted.
    unsigned char* p = frag_variable(frag_machine, now.length, now.length, state, symbol, offset, 0);
    put_word(p, insn.word);
    return;
  }

  if (nios2_relax_mode == NIOS2_RELAX_ALL && (flags & NIOS2_F_CALL)) {
    // Reserved bytes are zeros, so a call without its operand holds no
    // stale bytes.
    unsigned char* p = frag_extend(12);
    if (!reloc) return;
    uint32_t where = static_cast<uint32_t>(p - frag_now->literal.data());
    put_word(p, 0x00400034);      // orhi at, zero, 0
    put_word(p + 4, 0x08400014);  // ori at, at, 0
    put_word(p + 8, 0x083ee83a);  // callr at
    fix_add_expr(frag_now, where, 4, &reloc->exp, false, XOF_RELOC_NIOS2_CALLR);
    return;
  }

  if (is_movia) {
    unsigned char* p = frag_extend(8);
    if (!reloc) return;
    uint32_t where = static_cast<uint32_t>(p - frag_now->literal.data());
    uint32_t b = (insn.word >> 22) & 0x1f;
    put_word(p, insn.word);
    put_word(p + 4, 0x4 | (b << 27) | (b << 22));  // addi rB, rB, 0
    fix_add_expr(frag_now, where, 4, &reloc->exp, false, XOF_RELOC_NIOS2_HIADJ16);
    fix_add_expr(frag_now, where + 4, 4, &reloc->exp, false, XOF_RELOC_NIOS2_LO16);
    return;
  }

  unsigned char* p = frag_extend(4);
  uint32_t where = static_cast<uint32_t>(p - frag_now->literal.data());
  put_word(p, insn.word);
  for (nios2_insn_reloc& r : insn.relocs) {
    // Most immediates are plain numbers: no fixup to keep until the end.
    if (r.exp.kind == O_constant && !r.pcrel && nios2_apply_constant_now(p, r.code, r.exp.add_number)) {
      fix_count_applied();
      continue;
    }
    fix_add_expr(frag_now, where, 4, &r.exp, r.pcrel, r.code);
  }
}

}  // namespace

// Only c0..c31: a control name beginning with "c" (cpuid) is not one.
bool nios2_coproc_reg(const char* text) {
  if (text[0] != 'c' || begins(text, "ctl") || !reg_hash) return false;
  return find_reg(text, REG_COPROC) != nullptr;
}

bool nios2_assemble_expression(char* text, int code, bool pcrel, int32_t* constant) {
  asm_assert(text);
  static const struct {
    const char* text;
    int code;
  } operators[] = {
      {"%hiadj", XOF_RELOC_NIOS2_HIADJ16},
      {"%hi", XOF_RELOC_NIOS2_HI16},
      {"%lo", XOF_RELOC_NIOS2_LO16},
      {"%gprel", XOF_RELOC_NIOS2_GPREL},
  };
  bool has_operator = strchr(text, '%') != nullptr;
  for (const auto& op : operators) {
    if (!has_operator) break;
    if (strstr(text, op.text)) {
      code = op.code;
      // The checker has blanked the parenthesis after the operator.
      size_t skip = strlen(op.text) + 1;
      size_t length = strlen(text);
      text += skip < length ? skip : length;
      break;
    }
  }
  insn.relocs.emplace_back();
  nios2_insn_reloc& r = insn.relocs.back();
  r.code = code;
  r.pcrel = pcrel;

  // The reader ends names in place and puts their ends back: the operand is
  // the statement's own text (or a rewrite's), read where it is.
  char* saved = input_pointer;
  input_pointer = text;
  expr(0, &r.exp);
  input_pointer = saved;

  if (nios2_r_switch && r.exp.kind == O_constant) {
    *constant = r.exp.add_number;
    return true;
  }
  return false;
}

void nios2_md_setup() {
  // Looked up for every instruction and operand, never walked.
  opcode_hash = std::make_unique<asm_hash>(true, true);
  reg_hash = std::make_unique<asm_hash>(true, true);
  format_hash = std::make_unique<asm_hash>(true, true);
  pseudo_hash = std::make_unique<asm_hash>(true, true);
  for (int i = 0; i < nios2_opcode_count; i++)
    hash_or_die(*opcode_hash, nios2_opcode_table[i].name, &facts_of_row[i]);
  for (const nios2_reg_entry& reg : nios2_reg_table) hash_or_die(*reg_hash, reg.name, &reg);
  for (const format_row& row : format_table) hash_or_die(*format_hash, row.format, &row);
  for (const pseudo_row& row : pseudo_table) hash_or_die(*pseudo_hash, row.pseudo, &row);
  for (int i = 0; i < nios2_opcode_count; i++) {
    const nios2_opcode_entry& row = nios2_opcode_table[i];
    row_facts& facts = facts_of_row[i];
    facts = row_facts{};
    facts.row = &row;
    facts.handler = static_cast<const format_row*>(format_hash->lookup(row.args));
    facts.test_handler = static_cast<const format_row*>(format_hash->lookup(row.args_test));
    for (const char* p = row.args; *p; p++) {
      if (*p == '(') facts.base_register = true;
      if (!is_letter(*p)) continue;
      asm_assert(facts.count <= max_operands);
      facts.letters[facts.count++] = *p;
    }
    if (row.insn_flags & NIOS2_F_PSEUDO) {
      facts.pseudo = static_cast<const pseudo_row*>(pseudo_hash->lookup(row.name));
      if (facts.pseudo)
        facts.real = static_cast<const row_facts*>(opcode_hash->lookup(facts.pseudo->real));
    }
  }
  opcodes_by_name.clear();
  regs_by_name.clear();
  for (int n = 0; n < 32; n++) {
    std::string name = "r" + std::to_string(n);
    // Only a general register: a name rN is never read as another kind.
    auto* e = static_cast<const nios2_reg_entry*>(reg_hash->lookup(name.c_str()));
    numbered_regs[n] = e && kind_of(e) == REG_GENERAL ? e : nullptr;
  }
  zero_reg = static_cast<const nios2_reg_entry*>(reg_hash->lookup(zero_name));
  for (int i = 0; i < nios2_reg_count; i++) {
    const char* name = nios2_reg_table[i].name;
    quiet_general[i] = kind_of(&nios2_reg_table[i]) == REG_GENERAL &&
                       reg_hash->lookup(name) == &nios2_reg_table[i] && !numbered_reg(name) &&
                       !is_control_name(name) && !nios2_coproc_reg(name) && !begins(name, "at") &&
                       !begins(name, "bt") && !begins(name, "ba");
  }
  nios2_noat = false;
  nios2_nobreak = false;
  // The relax mode stays as the options set it with debugging output too:
  // the line rows and stab records follow the relaxed code, and -g never
  // changes the code.
  nios2_align_reset();
}

void nios2_assemble_insn(char* text) {
  nios2_align_for_insn();
  struct insn_end {
    ~insn_end() { nios2_note_insn_end(); }
  } note_end;

  // The statement is the reader's to end in place: tokens are cut in it.
  if (!made_texts.empty()) made_texts.clear();
  // The mnemonic's end and its first bytes packed for the lookup, in one
  // pass.
  char* mnemonic = text;
  uint64_t word = 0;
  size_t length = 0;
  for (; length < 8 && !ends_word(mnemonic[length]); length++)
    word |= uint64_t{static_cast<unsigned char>(mnemonic[length])} << (8 * length);
  while (!ends_word(mnemonic[length])) length++;
  char* operands = nullptr;
  if (mnemonic[length] == ' ') {
    mnemonic[length] = '\0';
    operands = mnemonic + length + 1;
    if (*operands == '\0') operands = nullptr;
  }
  // A slot's register is written with its token; one whose token is null
  // is never read.
  for (char*& t : insn.tokens) t = nullptr;
  insn.tokens[0] = mnemonic;

  auto* facts =
      static_cast<const row_facts*>(opcodes_by_name.lookup_packed(mnemonic, word, length));
  if (!facts) {
    asm_error("unrecognised instruction %s", mnemonic);
    return;
  }
  const nios2_opcode_entry* row = facts->row;
  insn.relocs.clear();
  insn.row = row;
  insn.word = row->match;

  split_operands(operands, nios2_r_switch ? row->args_test : row->args);

  bool is_movia = row->insn_flags == (NIOS2_F_PSEUDO | NIOS2_F_MOVIA);
  if (row->insn_flags & NIOS2_F_PSEUDO) facts = expand_pseudo(*facts);

  const format_row* handler = nios2_r_switch ? facts->test_handler : facts->handler;
  if (!handler) {
    fprintf(stderr, "internal error: %s is not a valid argument syntax\n",
            nios2_r_switch ? insn.row->args_test : insn.row->args);
    asm_fatal("Broken assembler.  No assembly attempted.");
  }
  encode_operands(*handler, *facts);
  emit(is_movia);
}

}  // namespace kymat
