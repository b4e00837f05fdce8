// Nios II alignment state and directives: code stays on 4-byte boundaries,
// labels just before an alignment move with the aligned code, and the
// target's own rows of the directive table.
#include <cstring>
#include <string>
#include <vector>

#include "kymat/config/nios2.h"
#include "kymat/config/nios2_target.h"
#include "kymat/directives.h"
#include "kymat/frags.h"
#include "kymat/messages.h"
#include "kymat/read.h"
#include "kymat/symbols.h"
#include "kymat/write.h"
#include "xof/reloc_codes.h"

namespace kymat {

namespace {

constexpr int max_alignment = 15;
constexpr char nop_pattern[4] = {0x3a, static_cast<char>(0x88), 0x01, 0x00};

// The alignment known at the end of the current subsection: each one keeps
// its own, so code after .previous or .popsection is aligned as it needs.
int& align_state_power() {
  static int none = 0;
  return frchain_now ? frchain_now->code_align_power : none;
}
// Each subsection keeps the label waiting for its code: bytes and labels
// put into another section or subsection between them do not end it.  A
// section directive ends every one (the round moves on).
uint64_t pending_label_round = 1;
bool auto_align = true;

asm_symbol* pending_here() {
  frchain* c = frchain_now;
  if (!c || c->pending_label_round != pending_label_round) return nullptr;
  return c->pending_label;
}

void end_pending_label_here() {
  if (frchain_now) frchain_now->pending_label = nullptr;
}

// The chain of the newest label of the source: a label left at the end of
// one subsection names code put next into another of the same section,
// when its own subsection has none waiting.
frchain* newest_label_chain = nullptr;

frchain* chain_waiting_for(const asm_symbol* label) {
  if (!label) return nullptr;
  for (frchain* c : {frchain_now, newest_label_chain})
    if (c && c->pending_label == label && c->pending_label_round == pending_label_round) return c;
  return nullptr;
}

asm_symbol* label_for_code_here() {
  if (asm_symbol* own = pending_here()) return own;
  frchain* c = newest_label_chain;
  if (!c || c == frchain_now || c->pending_label_round != pending_label_round) return nullptr;
  return c->pending_label;
}

// The labels defined at one place with no bytes between them (each chain
// keeps its own: a label of another section does not end them).  They all
// name the code that follows, but the chain walk alone can miss some: a
// label named by an earlier branch or .word sits far back in the chain,
// behind symbols of other frags (a later forward reference, a stabs line
// label).  The walk stops at the chain's mark: a symbol older than it can
// be at the place only as a label (kept in the lists) or as one made just
// before it there, so the walk ends after the run of those.
void move_symbol(asm_symbol* s) {
  s->sym_frag = frag_now;
  s->value.add_number = static_cast<int32_t>(frag_current_offset());
}

bool at_place(const asm_symbol* s, const frag* old_frag, int32_t old_value) {
  return s->section == now_seg && s->sym_frag == old_frag && s->value.add_number == old_value;
}

// The label and every symbol defined at the same place move behind the
// padding.  Symbols are searched from the newest, down to those at the place
// when its first label was defined: the walk costs what was made since.
void move_labels(asm_symbol* label, frag* old_frag, int32_t old_value, frchain* chain) {
  asm_assert(label->section == now_seg);
  move_symbol(label);
  chain_labels* h = chain ? &chain->labels : nullptr;
  if (!h || h->at_frag != old_frag || h->at_offset != old_value) {
    // Not the place of the chain's last labels: the whole chain, stopping
    // at another frag after a match.
    bool matched = false;
    for (asm_symbol* s = symbol_last; s; s = s->previous) {
      if (s->sym_frag == old_frag && s->value.add_number == old_value) {
        move_symbol(s);
        matched = true;
      } else if (matched && s->sym_frag != old_frag) {
        break;
      }
    }
    return;
  }
  bool past_mark = false;
  for (asm_symbol* s = symbol_last; s; s = s->previous) {
    bool match = s->sym_frag == old_frag && s->value.add_number == old_value;
    if (match) move_symbol(s);
    if (past_mark && !match) break;
    if (s == h->mark) past_mark = true;
  }
  for (asm_symbol* s : h->user)
    if (at_place(s, old_frag, old_value)) move_symbol(s);
  for (asm_symbol* s : h->generated)
    if (at_place(s, old_frag, old_value)) move_symbol(s);
}

// Labels the assembler makes for debugging records name the code that
// follows like any label, but never move a label of the source.
void move_generated_labels(frag* old_frag, int32_t old_value) {
  chain_labels& h = frchain_now->labels;
  if (h.at_frag != old_frag || h.at_offset != old_value) return;
  for (asm_symbol* s : h.generated)
    if (at_place(s, old_frag, old_value)) move_symbol(s);
}

void reset_after_section_change() {
  pending_label_round++;
  align_state_power() = 0;
}

}  // namespace

void nios2_align_reset() {
  align_state_power() = 0;
  pending_label_round++;
  newest_label_chain = nullptr;
  auto_align = true;
}

void nios2_align(int power, const char* pattern, asm_symbol* label) {
  if (power > max_alignment) {
    asm_error("Alignment too large: %d. assumed", max_alignment);
    power = max_alignment;
  } else if (power < 0) {
    asm_warning("Alignment negative: 0 assumed");
    return;
  }
  // Power 0 pads nothing but still records that the code may now be
  // misaligned, so the next instruction realigns.
  // A label that no longer lies here (.macro made its label undefined
  // again) stays where it is.
  if (label && label->section != now_seg) label = nullptr;
  // Nor does one with bytes after it (`l: .space 8` then code): it names
  // those bytes, not the code the padding aligns.
  frchain* pending = chain_waiting_for(label);
  if (pending && pending->emissions != pending->pending_label_emissions) label = nullptr;
  frag* old_frag = label ? label->sym_frag : nullptr;
  int32_t old_value = label ? label->value.add_number : 0;
  if (power > 0) {
    if (section_is_code(now_seg) && power >= 2) {
      if (align_state_power() < 2) frag_pad_to_alignment(2, 0, 0);
      if (pattern)
        frag_pad_with_pattern(power, pattern, 4, 0);
      else
        frag_pad_to_alignment(power, 0, 0);
    } else {
      frag_pad_to_alignment(power, 0, 0);
    }
  }
  align_state_power() = power;
  if (power >= 2 && frchain_now) frchain_now->bytes_since_word = 0;
  if (label && power > 0)
    move_labels(label, old_frag, old_value, pending);
  section_note_alignment(now_seg, static_cast<unsigned>(power));
}

void nios2_note_insn_end() {
  if (frchain_now) frchain_now->bytes_since_word = 0;
}

void nios2_align_for_insn() {
  bool off_word = frchain_now && frchain_now->bytes_since_word % 4 != 0;
  if (align_state_power() < 2 || off_word) {
    frag* old_frag = frag_now;
    int32_t old_value = static_cast<int32_t>(frag_current_offset());
    // The assembler's labels here move even when no label of the source
    // does (none pending, or one of another section).
    bool generated_here = frchain_now && frchain_now->emissions == frchain_now->labels.at_emissions;
    asm_symbol* label = label_for_code_here();
    frchain* waiting = chain_waiting_for(label);
    nios2_align(2, nullptr, label);
    // Moved or not, it has had its code.
    if (waiting && label->section == now_seg) waiting->pending_label = nullptr;
    if (generated_here) move_generated_labels(old_frag, old_value);
  } else if (align_state_power() > 2)
    align_state_power() = 2;
  end_pending_label_here();
}

void nios2_data_align(int size) {
  if (auto_align) {
    int power = 0;
    while ((size >>= 1) != 0) power++;
    nios2_align(power, section_is_code(now_seg) ? nop_pattern : nullptr, nullptr);
  }
  end_pending_label_here();
}

void nios2_label_hook(asm_symbol* symbol) {
  symbol->sym_frag = now_seg == absolute_section ? &zero_address_frag : frag_now;
  symbol->value.add_number = static_cast<int32_t>(frag_current_offset());
  if (frchain_now) {
    chain_labels& h = frchain_now->labels;
    if (symbol->sym_frag != h.at_frag || symbol->value.add_number != h.at_offset ||
        frchain_now->emissions != h.at_emissions) {
      h.user.clear();
      h.generated.clear();
      h.at_frag = symbol->sym_frag;
      h.at_offset = symbol->value.add_number;
      h.at_emissions = frchain_now->emissions;
      h.mark = symbol_last;
    }
    (label_is_generated ? h.generated : h.user).push_back(symbol);
  }
  if (label_is_generated || !frchain_now) return;
  frchain_now->pending_label = symbol;
  frchain_now->pending_label_emissions = frchain_now->emissions;
  frchain_now->pending_label_round = pending_label_round;
  newest_label_chain = frchain_now;
}

// Under relax-all the linker may shorten code, so it must know where the
// alignments were.
void nios2_align_frag_fill(frag* f) {
  if (nios2_relax_mode != NIOS2_RELAX_ALL) return;
  if (f->type != frag_align && f->type != frag_align_code) return;
  if (f->address + f->fix == 0 || f->offset <= 1 || now_seg == bss_section) return;
  fix* x = fix_new_internal(f, f->fix, 4, &abs_symbol, nullptr, f->offset, false,
                            XOF_RELOC_NIOS2_ALIGN);
  x->set_file(f->file);
  x->line = f->line;
}

uint32_t nios2_section_letter(int letter, const char** message) {
  if (letter == 's') return 0x10000000;
  *message = "Bad .section directive: want a,s,w,x,M,S,G,T in string";
  return 0;
}

uint32_t nios2_section_flag_bits(uint32_t flags, uint32_t elf_attributes) {
  if (elf_attributes & 0x10000000) flags |= SEC_SMALL_DATA;
  return flags;
}

// --- directives ---------------------------------------------------------------

void nios2_align_directive(int) {
  int32_t power = read_absolute_expression();
  if (power > max_alignment) {
    asm_error("Alignment too large: %d. assumed", max_alignment);
    power = max_alignment;
  } else if (power < 0) {
    asm_warning("Alignment negative: 0 assumed");
    power = 0;
  }
  char fill_pattern[4];
  const char* pattern = nullptr;
  skip_whitespace();
  if (*input_pointer == ',') {
    input_pointer++;
    int32_t fill = read_absolute_expression();
    // Outside code the padding is zeros whatever the fill.
    if (section_is_code(now_seg)) {
      memset(fill_pattern, fill & 0xff, sizeof fill_pattern);
      pattern = fill_pattern;
    }
  } else if (section_is_code(now_seg)) {
    pattern = nop_pattern;
  } else {
    end_pending_label_here();
  }
  if (power != 0) {
    auto_align = true;
    nios2_align(power, pattern, pending_here());
    end_pending_label_here();
  } else {
    auto_align = false;
  }
  demand_end_of_statement();
}

void nios2_text_directive(int value) {
  s_text(value);
  reset_after_section_change();
}

void nios2_data_directive(int value) {
  s_data(value);
  reset_after_section_change();
}

void nios2_section_directive(int) {
  obj_elf_section(0);
  reset_after_section_change();
}

void nios2_unaligned_data_directive(int size) {
  bool saved = auto_align;
  auto_align = false;
  s_cons(size);
  auto_align = saved;
}

void nios2_sdata_directive(int) {
  read_absolute_expression();
  bool fresh = section_get_or_make(".sdata", false)->info->first_frchain == nullptr;
  asm_section* s = section_enter(".sdata", 0);
  // A new .sdata is small, writable, allocated data.
  if (fresh && s->flags == 0) s->flags = SEC_ALLOC | SEC_LOAD | SEC_RELOC | SEC_DATA | SEC_SMALL_DATA;
  demand_end_of_statement();
}

void nios2_set_directive(int value) {
  char* start = input_pointer;
  char end = scan_symbol_name();
  std::string word(start, static_cast<size_t>(input_pointer - start));
  *input_pointer = end;
  char* after = input_pointer;
  if (*after == ' ') after++;
  if (!word.empty() && is_end_of_statement_char(*after)) {
    struct set_word {
      const char* word;
      bool* flag;
      bool flag_value;
      int relax_mode;
    };
    static const set_word words[] = {
        {"noat", &nios2_noat, true, -1},
        {"at", &nios2_noat, false, -1},
        {"nobreak", &nios2_nobreak, true, -1},
        {"break", &nios2_nobreak, false, -1},
        {"norelax", nullptr, false, NIOS2_NO_RELAX},
        {"relaxsection", nullptr, false, NIOS2_RELAX_SECTION},
        {"relaxall", nullptr, false, NIOS2_RELAX_ALL},
    };
    for (const auto& w : words) {
      if (word != w.word) continue;
      if (w.flag)
        *w.flag = w.flag_value;
      else
        nios2_relax_mode = w.relax_mode;
      input_pointer = after;
      demand_end_of_statement();
      return;
    }
  }
  input_pointer = start;
  s_set(value);
}

}  // namespace kymat
