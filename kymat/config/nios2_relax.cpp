// Nios II branch relaxation: a branch whose target is out of reach grows
// into a jump sequence (orhi at / ori at / jmp at), a conditional one
// behind its negation.
#include "kymat/config/nios2.h"
#include "kymat/config/nios2_target.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "xof/reloc_codes.h"

namespace kymat {

const nios2_relax_entry nios2_relax_table[5] = {
    {1, 1, 0, 0},
    {32764, -32768, 4, NIOS2_STATE_UJMP},
    {-1, -1, 12, 0},
    {32764, -32768, 4, NIOS2_STATE_CJMP},
    {-1, -1, 16, 0},
};

namespace {

constexpr uint32_t orhi_at = 0x00400034;  // orhi at, zero, 0
constexpr uint32_t ori_at = 0x08400014;   // ori at, at, 0
constexpr uint32_t jmp_at = 0x0800683a;   // jmp at

// The branch that skips the jump sequence: the true negation, registers in
// place, so equal registers never fall into the jump.
bool negate_branch(uint32_t* word) {
  static const struct {
    uint32_t op, negated;
  } pairs[] = {
      {0x26, 0x1e}, {0x1e, 0x26},  // beq, bne
      {0x0e, 0x16}, {0x16, 0x0e},  // bge, blt
      {0x2e, 0x36}, {0x36, 0x2e},  // bgeu, bltu
  };
  for (const auto& p : pairs) {
    if ((*word & 0x3f) == p.op) {
      *word = (*word & ~0x3fu) | p.negated;
      return true;
    }
  }
  return false;
}

fix* frag_fix(frag* f, uint32_t where, bool pcrel, int code) {
  fix* x = fix_new_internal(f, where, 4, f->symbol, nullptr, f->offset, pcrel, code);
  // Messages about the fixup name the branch's line.
  x->set_file(f->file);
  x->line = f->line;
  return x;
}

}  // namespace

int nios2_estimate_size(frag* f, asm_section*) {
  switch (nios2_relax_mode) {
    case NIOS2_RELAX_SECTION:
    case NIOS2_NO_RELAX:
      break;
    case NIOS2_RELAX_ALL:
      while (nios2_relax_table[f->subtype].next) f->subtype = nios2_relax_table[f->subtype].next;
      break;
    default:
      asm_abort();
  }
  return nios2_relax_table[f->subtype].length;
}

int32_t nios2_relax_step(asm_section* section, frag* f, int32_t stretch) {
  asm_symbol* symbol = f->symbol;
  int32_t target = f->offset;
  if (symbol) {
    target = wrap_add(target, resolve_symbol_value(symbol));
    // A target later in this pass has not moved yet.
    if (stretch && symbol->sym_frag && symbol->sym_frag->relax_marker != f->relax_marker &&
        symbol->section == section)
      target = wrap_add(target, stretch);
  }
  int32_t aim = wrap_sub(target, static_cast<int32_t>(f->address + f->fix + 4));

  int old_state = f->subtype;
  int state = old_state;
  while (nios2_relax_table[state].next) {
    const nios2_relax_entry& e = nios2_relax_table[state];
    if (aim >= 0) {
      if (e.forward == -1 || aim <= e.forward) break;
    } else {
      if (e.backward == -1 || aim >= e.backward) break;
    }
    state = e.next;
  }
  int32_t growth = nios2_relax_table[state].length - nios2_relax_table[old_state].length;
  if (growth) f->subtype = state;
  return growth;
}

void nios2_convert_frag(asm_section* section, frag* f) {
  int state = f->subtype;
  uint32_t length = static_cast<uint32_t>(nios2_relax_table[state].length);
  if (f->literal.size() < f->fix + length) f->literal.resize(f->fix + length);
  unsigned char* p = f->literal.data() + f->fix;
  switch (state) {
    case NIOS2_STATE_UBRANCH:
    case NIOS2_STATE_CBRANCH:
      // Most branches reach a label nearby: no fixup to keep for them.
      if (nios2_apply_branch_now(section, f, f->fix))
        fix_count_applied();
      else
        frag_fix(f, f->fix, true, XOF_RELOC_16_PCREL);
      break;
    case NIOS2_STATE_UJMP:
      asm_assert(f->literal.size() >= f->fix + 12u);
      nios2_number_to_chars(p, orhi_at, 4);
      nios2_number_to_chars(p + 4, ori_at, 4);
      nios2_number_to_chars(p + 8, jmp_at, 4);
      frag_fix(f, f->fix, false, XOF_RELOC_NIOS2_UJMP);
      break;
    case NIOS2_STATE_CJMP: {
      asm_assert(f->literal.size() >= f->fix + 16u);
      uint32_t branch = nios2_chars_to_number(p, 4);
      if (!negate_branch(&branch)) {
        asm_error_at(f->file, f->line, "expecting conditional branch for relaxation\n");
        asm_abort();
      }
      branch |= 12u << 6;  // skip the three words of the jump
      nios2_number_to_chars(p, branch, 4);
      nios2_number_to_chars(p + 4, orhi_at, 4);
      nios2_number_to_chars(p + 8, ori_at, 4);
      nios2_number_to_chars(p + 12, jmp_at, 4);
      frag_fix(f, f->fix + 4, false, XOF_RELOC_NIOS2_CJMP);
      break;
    }
    default:
      asm_error_at(f->file, f->line, "can't relax instruction\n");
      asm_abort();
  }
  f->fix += length;
}

}  // namespace kymat
