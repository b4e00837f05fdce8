#include "kymat/write.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <unordered_map>

#include "kymat/dwarf2_line.h"
#include "kymat/frame_opt.h"
#include "kymat/frags.h"
#include "kymat/input.h"
#include "kymat/messages.h"
#include "kymat/symbols.h"
#include "kymat/target.h"

namespace kymat {

object_format_hooks object_format = {nullptr, nullptr, nullptr};

namespace {

// Spent when the object is written, while the other records live on.
arena_pool fix_pool;
arena<fix, 1024> fix_store(&fix_pool);
int fix_count = 0;
bool frchains_chained = false;
std::vector<asm_symbol*> symtab;
// Each section's relocations, by creation order (sections are walked in
// that order, and a hash lookup for each would miss the cache).
std::vector<std::vector<out_reloc>> relocs;
int relax_pass_count = 0;

void append_fix(fix* f, fix** root, fix** tail) {
  f->next = nullptr;
  if (*tail)
    (*tail)->next = f;
  else
    *root = f;
  *tail = f;
}

uint32_t pad_for(uint32_t address, int power, int max_skip) {
  uint32_t pad = alignment_padding(address, power);
  if (max_skip != 0 && pad > static_cast<uint32_t>(max_skip)) return 0;
  return pad;
}

bool leb_may_shrink() { return relax_pass_count < relax_shrink_passes; }

[[noreturn]] void bad_case(long value, int line) {
  asm_fatal("Case value %ld unexpected at line %d of file \"%s\"\n", value, line, __FILE__);
}

// A space whose count depends on its own size (through a later label) may
// flip between sizes or grow forever.  After a few changes the size the
// last two samples point at (where count and size agree, the count taken as
// linear in the size) is tried; after many the space is given up.
struct space_history {
  int changes = 0;
  int64_t size = 0;
  int64_t amount = 0;
  // The size last given: a later layout round starts from it, so that two
  // sections whose counts use each other's labels are sought together.
  int64_t given = 0;
  bool guessed = false;  // the size given was worked out, not the count
};
std::unordered_map<const frag*, space_history> space_histories;
std::vector<const frag*> spaces_sought;  // in the order they were met

space_history& history_of(const frag* f) {
  auto [at, fresh] = space_histories.try_emplace(f);
  if (fresh) spaces_sought.push_back(f);
  return at->second;
}
constexpr int space_plain_changes = 3;
constexpr int space_max_changes = 1000;

// Whether the expression of s names a label of a section other than
// `section` (so its value moves only when that section is laid out).
bool names_other_section(const asm_symbol* s, const asm_section* section, int depth = 0) {
  if (!s || depth > 64) return false;
  if (s->mini) return s->section != section && s->section != absolute_section;
  if (s->value.kind == O_constant)
    return s->section != section && s->section != absolute_section &&
           s->section != undefined_section;
  return names_other_section(s->value.add_symbol, section, depth + 1) ||
         names_other_section(s->value.op_symbol, section, depth + 1);
}

int64_t space_size_to_try(const frag* f, const asm_section* section, int64_t size,
                          int64_t amount) {
  space_history& h = history_of(f);
  int64_t want = amount;
  bool guessed = h.guessed;
  h.guessed = false;
  if (++h.changes > space_plain_changes) {
    int64_t ds = size - h.size, da = amount - h.amount;
    if (guessed && da == 0 && ds != 0 && names_other_section(f->symbol, section)) {
      // The count did not follow the guess: it depends on another
      // section, whose next round is to answer it.
      want = size;
    } else {
      // amount + (s - size) * da / ds = s
      int64_t num = amount * ds - da * size, den = ds - da;
      if (ds != 0 && den != 0 && num % den == 0 && num / den >= 0) {
        want = num / den;
        h.guessed = want != amount;
      }
    }
  }
  h.size = size;
  h.amount = amount;
  return want;
}

// The fragments' addresses after each section's last relaxation, by
// creation order, kept only while the sections are relaxed.
std::vector<std::vector<uint32_t>> relaxed_addresses;

template <class T>
T& of_section(std::vector<T>& table, const asm_section* section) {
  size_t at = static_cast<size_t>(section->ordinal);
  if (at >= table.size()) table.resize(at + 1);
  return table[at];
}

// Whether a branch to this symbol is sized by this section alone: a label
// in it, or a constant that no relaxation moves.
bool settles_within(const asm_symbol* s, const asm_section* section) {
  if (s->mini) return s->section == section && s->sym_frag;
  if (s->value.kind != O_constant || (s->flags & SF_MRI_COMMON)) return false;
  return s->section == section || s->section == undefined_section || s->section == absolute_section;
}

// `settled` tells whether relaxing the section again would give the same
// addresses: it holds only fills, alignments that gave no message and
// branches sized by the section alone.
bool relax_section_frags(asm_section* section, bool* settled) {
  frag* first = section->info->chain;
  subsection_switch(section, 0);
  *settled = true;

  // First addresses.
  uint32_t address = 0;
  for (frag* f = first; f; f = f->next) {
    f->relax_marker = 0;
    f->address = address;
    address += f->fix;
    switch (f->type) {
      case frag_fill:
        address += f->var * static_cast<uint32_t>(f->offset);
        break;
      case frag_align:
      case frag_align_code:
      case frag_align_check: {
        uint32_t pad = pad_for(address, f->offset, f->subtype);
        if (f->var > 1 && pad % f->var) {
          asm_error_at(f->file, f->line, "alignment padding (%lu bytes) not a multiple of %ld",
                       static_cast<unsigned long>(pad), static_cast<long>(f->var));
          pad -= pad % f->var;
          *settled = false;  // another round gives the message again
        }
        address += pad;
        break;
      }
      case frag_org:
      case frag_space: {
        *settled = false;
        auto sought = space_histories.find(f);
        if (sought != space_histories.end()) address += static_cast<uint32_t>(sought->second.given);
        break;
      }
      case frag_word_table:
        *settled = false;
        break;
      case frag_machine:
        if (f->symbol) {
          resolve_symbol_value(f->symbol);
          if (!settles_within(f->symbol, section)) *settled = false;
        }
        address += static_cast<uint32_t>(target().md_estimate_size_before_relax(f, section));
        break;
      case frag_leb128:
        *settled = false;
        if (leb_may_shrink()) f->offset = 1;
        address += static_cast<uint32_t>(f->offset);
        break;
      case frag_dwarf_line:
        *settled = false;
        address += static_cast<uint32_t>(dwarf_line_estimate_frag(f));
        break;
      case frag_cfa:
        *settled = false;
        address += static_cast<uint32_t>(eh_frame_frag_size(f));
        break;
      default:
        bad_case(f->type, __LINE__);
    }
  }

  // Passes until nothing changes.
  bool stretched;
  do {
    stretched = false;
    int32_t stretch = 0;
    relax_pass_count++;
    for (frag* f = first; f; f = f->next) {
      f->relax_marker ^= 1;
      uint32_t was_address = f->address;
      f->address = was_address + static_cast<uint32_t>(stretch);
      int32_t growth = 0;
      switch (f->type) {
        case frag_fill:
        case frag_word_table:
          break;
        case frag_align:
        case frag_align_code:
        case frag_align_check:
          growth = static_cast<int32_t>(pad_for(f->address + f->fix, f->offset, f->subtype)) -
                   static_cast<int32_t>(pad_for(was_address + f->fix, f->offset, f->subtype));
          break;
        case frag_org: {
          int32_t target_address = f->offset;
          resolved_value_wrapped = false;
          if (f->symbol) {
            int32_t value = resolve_symbol_value(f->symbol);
            target_address = wrap_add(target_address, value);
            if (int64_t{f->offset} + value != target_address) resolved_value_wrapped = true;
          }
          uint32_t after = f->next ? f->next->address : f->address + f->fix;
          growth = wrap_sub(target_address, static_cast<int32_t>(after));
          // A target that depends on the .org's own size is sought as a
          // space's count is; while sought, a target behind is a sample.
          bool seeking = f->symbol && space_histories.count(f);
          bool give_up = false;
          if (f->symbol && resolved_value_wrapped) {
            // Only wrapping made the target meet the end.
            asm_error_at(f->file, f->line, ".org target does not settle");
            give_up = true;
          } else if (growth < 0 && !seeking) {
            asm_error_at(f->file, f->line, "attempt to move .org backwards");
            give_up = true;
          } else if (f->symbol) {
            int64_t size = static_cast<int64_t>(after) - was_address - f->fix;
            int64_t want = size + growth - stretch;
            if (want != size) {
              if (history_of(f).changes >= space_max_changes) {
                asm_error_at(f->file, f->line, ".org target does not settle");
                give_up = true;
              } else {
                want = std::max<int64_t>(space_size_to_try(f, section, size, want), 0);
                history_of(f).given = want;
                growth = static_cast<int32_t>(want - size) + stretch;
              }
            }
          }
          if (give_up) {
            // Keeps the room it holds, when its bytes are there (a sought
            // size is not).
            uint32_t room = after - was_address;
            if (room > f->literal.size()) room = f->fix;
            f->type = frag_align;
            f->subtype = 0;
            f->offset = 0;
            f->fix = room;
            growth = static_cast<int32_t>(room - (after - was_address)) + stretch;
          }
          growth -= stretch;
          break;
        }
        case frag_space:
          if (f->symbol) {
            asm_symbol* s = f->symbol;
            // Judged by the section the count resolves to: an expression's
            // own section is known only once the object is written.
            asm_section* seg;
            resolved_value_wrapped = false;
            int32_t amount = resolve_symbol_value(s, &seg);
            if (seg == absolute_section &&
                (resolved_value_wrapped || int64_t{was_address} + f->fix + amount > UINT32_MAX)) {
              // Only wrapping could make the count meet the size, or no
              // 32-bit section holds it.
              asm_error_at(f->file, f->line, ".space or .fill size does not settle");
              f->symbol = nullptr;
              break;
            }
            // A count that went negative while its size is being sought
            // (it depends on the layout) is one more sample, not a value.
            auto seeking = space_histories.find(f);
            if (seg == absolute_section && (amount >= 0 || seeking != space_histories.end())) {
              uint32_t after = f->next ? f->next->address : f->address + f->fix;
              int64_t size = static_cast<int64_t>(after) - was_address - f->fix;
              int64_t want = amount;
              if (want != size) {
                if (history_of(f).changes >= space_max_changes) {
                  asm_error_at(f->file, f->line, ".space or .fill size does not settle");
                  f->symbol = nullptr;
                  break;
                }
                want = std::max<int64_t>(space_size_to_try(f, section, size, amount), 0);
                history_of(f).given = want;
              }
              growth = static_cast<int32_t>(was_address + f->fix + static_cast<uint32_t>(want) - after);
            } else {
              if (seg == absolute_section)
                asm_warning_at(f->file, f->line, ".space or .fill with negative value, ignored");
              else
                asm_error_at(f->file, f->line, ".space specifies non-absolute value");
              f->symbol = nullptr;
            }
          }
          break;
        case frag_machine:
          growth = target().md_relax_step(section, f, stretch);
          break;
        case frag_dwarf_line:
          growth = dwarf_line_relax_frag(f);
          break;
        case frag_cfa:
          growth = eh_frame_frag_growth(f, leb_may_shrink());
          break;
        case frag_leb128: {
          int size = leb128_size(static_cast<uint32_t>(resolve_symbol_value(f->symbol)), f->subtype != 0);
          // After enough passes the value keeps the room it holds, so two
          // values that depend on each other cannot flip forever.
          if (!leb_may_shrink() && size < f->offset) size = f->offset;
          growth = size - f->offset;
          f->offset = size;
          break;
        }
        default:
          bad_case(f->type, __LINE__);
      }
      if (growth) {
        stretch = wrap_add(stretch, growth);
        stretched = true;
      }
    }
  } while (stretched);

  // Changed when a fragment moved since the section's last relaxation
  // (before the first, every fragment was at 0).
  bool changed = false;
  std::vector<uint32_t>& last = of_section(relaxed_addresses, section);
  size_t i = 0;
  for (frag* f = first; f; f = f->next, i++) {
    if (i == last.size()) last.push_back(0);
    if (f->address != last[i]) changed = true;
    last[i] = f->address;
  }
  return changed;
}

// The symbol at the end of a chain of equates to be relocated against, with
// their addends summed into *addend. Every equate on the way is pointed at
// that symbol with its own sum, so a chain is walked once however many
// fixups use it. Resolution has broken definition loops; the walk stops at a
// symbol seen twice all the same.
static asm_symbol* reloc_equate_target(asm_symbol* s, int32_t* addend) {
  std::vector<asm_symbol*> path;
  while (symbol_is_reloc_equate(s) && s->value.add_symbol && !(s->flags & SF_RESOLVING)) {
    s->flags |= SF_RESOLVING;
    path.push_back(s);
    s = s->value.add_symbol;
  }
  int32_t sum = 0;
  for (size_t i = path.size(); i-- > 0;) {
    asm_symbol* e = path[i];
    e->flags &= ~SF_RESOLVING;
    sum = wrap_add(sum, e->value.add_number);
    e->value.add_symbol = s;
    e->value.op_symbol = s;
    e->value.add_number = sum;
  }
  *addend = wrap_add(*addend, sum);
  return s;
}

void cvt_frag_to_fill(asm_section* section, frag* f) {
  switch (f->type) {
    case frag_fill:
      break;
    case frag_align:
    case frag_align_code:
    case frag_align_check:
    case frag_org:
    case frag_space: {
      if ((f->type == frag_align || f->type == frag_align_code || f->type == frag_align_check) &&
          target().align_frag_fill)
        target().align_frag_fill(f);
      uint32_t next = f->next ? f->next->address : f->address + f->fix;
      int64_t room = static_cast<int64_t>(next) - f->address - f->fix;
      int64_t count = f->var ? room / static_cast<int64_t>(f->var) : 0;
      if (count < 0) {
        asm_error_at(f->file, f->line, "attempt to .org/.space backwards? (%ld)", static_cast<long>(count));
        count = 0;
      }
      f->offset = static_cast<int32_t>(count);
      f->type = frag_fill;
      break;
    }
    case frag_word_table:
      f->type = frag_fill;
      f->offset = 0;
      f->var = 0;
      break;
    case frag_machine:
      target().md_convert_frag(section, f);
      asm_assert(!f->next || f->next->address == f->address + f->fix);
      f->type = frag_fill;
      f->offset = 0;
      f->var = 0;
      break;
    case frag_dwarf_line:
      dwarf2dbg_convert_frag(f);
      break;
    case frag_cfa:
      eh_frame_convert_frag(f);
      break;
    case frag_leb128: {
      asm_section* seg;
      uint32_t value = static_cast<uint32_t>(resolve_symbol_value(f->symbol, &seg));
      // No relocation can carry it: its 0 would pass for the value.  (A
      // chain that ends in an equate is a loop, reported already.)
      if (seg == undefined_section || seg == common_section) {
        int32_t addend = 0;
        asm_symbol* end = reloc_equate_target(f->symbol, &addend);
        if (!symbol_is_reloc_equate(end))
          asm_error_at(f->file, f->line, "undefined symbol `%s' in LEB128 value", end->name ? end->name : "");
      }
      f->literal.resize(f->fix + 16);
      int n = leb128_write(f->literal.data() + f->fix, value, f->subtype != 0, f->offset);
      // The addresses after it are fixed: more bytes would make the section
      // disagree with its own layout.
      if (n > f->offset) {
        asm_error_at(f->file, f->line, "LEB128 value 0x%x does not fit the %d bytes laid out for it",
                     static_cast<unsigned>(value), static_cast<int>(f->offset));
        n = f->offset;
      }
      f->fix += static_cast<uint32_t>(n);
      f->literal.resize(f->fix);
      f->type = frag_fill;
      f->var = 0;
      f->offset = 0;
      f->symbol = nullptr;
      break;
    }
    default:
      bad_case(f->type, __LINE__);
  }
}

void size_seg(asm_section* section) {
  subsection_switch(section, 0);
  frag* last = nullptr;
  uint64_t total = 0;
  for (frag* f = section->info->chain; f; f = f->next) {
    cvt_frag_to_fill(section, f);
    total += f->fix + (f->offset > 0 ? uint64_t{f->var} * static_cast<uint32_t>(f->offset) : 0);
    last = f;
  }
  // The addresses are 32-bit: a larger section (reserved space without
  // contents too) is known by its fragments' own sizes.
  section->size_too_big = total > UINT32_MAX;
  uint32_t size = last ? last->address + last->fix : 0;
  if (target().section_size_round) {
    uint32_t rounded = target().section_size_round(section, size);
    if (rounded > size && last) {
      last->literal.resize(last->fix + (rounded - size));
      last->fix += rounded - size;
      size = rounded;
    }
  }
  section->size = size;
  if (size && !section->info->bss)
    section->flags |= SEC_HAS_CONTENTS;
  else
    section->flags &= ~SEC_HAS_CONTENTS;
  if (section->info->fix_root)
    section->flags |= SEC_RELOC;
  else
    section->flags &= ~SEC_RELOC;
}

void adjust_reloc_syms(asm_section* section) {
  for (fix* f = section->info->fix_root; f; f = f->next) {
    if ((f->flags & FIX_DONE) || !f->add_symbol) continue;
    asm_symbol* sym = f->add_symbol;
    resolve_symbol_value(sym);
    if (f->subtract_symbol) resolve_symbol_value(f->subtract_symbol);
    if (symbol_is_reloc_equate(sym)) {
      sym = f->add_symbol = reloc_equate_target(sym, &f->offset);
      resolve_symbol_value(sym);
    }
    if (!sym->mini && (sym->flags & SF_MRI_COMMON)) continue;
    if (symbol_forces_reloc(sym, true)) continue;
    if (target().reloc_may_use_section && !target().reloc_may_use_section(f)) continue;
    if (symbol_is_section_symbol(sym)) continue;
    asm_section* s = sym->section;
    if (s == absolute_section) continue;
    if (s != section && !S_IS_LOCAL(sym) &&
        ((s->flags & SEC_LINK_ONCE) || s->name.rfind(".gnu.linkonce", 0) == 0))
      continue;
    if ((s->flags & SEC_MERGE) && (f->offset || f->subtract_symbol)) continue;
    if (s->flags & SEC_THREAD_LOCAL) continue;
    f->offset = wrap_add(f->offset, resolve_symbol_value(sym));
    f->add_symbol = section_symbol(s);
  }
}

int fixup_section(asm_section* section) {
  int relocations = 0;
  for (fix* f = section->info->fix_root; f; f = f->next) {
    int32_t add_number = f->offset;
    asm_symbol* add = f->add_symbol;
    asm_symbol* sub = f->subtract_symbol;
    if (add && !add->mini && (add->flags & SF_MRI_COMMON)) {
      add_number = wrap_add(add_number, resolve_symbol_value(add));
      f->offset = add_number;
      add = f->add_symbol = add->value.add_symbol;
    }
    if (sub) {
      resolve_symbol_value(sub);
      if (add && add->section == sub->section && !add->section->special) {
        add_number = wrap_add(add_number, wrap_sub(resolve_symbol_value(add), resolve_symbol_value(sub)));
        add = f->add_symbol = nullptr;
        sub = f->subtract_symbol = nullptr;
      } else if (sub->section == absolute_section) {
        add_number = wrap_sub(add_number, resolve_symbol_value(sub));
        // The addend of a relocation against the add symbol.
        f->offset = add_number;
        sub = f->subtract_symbol = nullptr;
      } else if (f->code != RELOC_GPREL16 && f->code != RELOC_GPREL32) {
        asm_error_at(f->file(), f->line, "can't resolve `%s' {%s section} - `%s' {%s section}",
                     add ? add->name : "0", add ? add->section->name.c_str() : absolute_section->name.c_str(),
                     sub->name, sub->section->name.c_str());
      }
    }
    bool forced = target().reloc_forced && target().reloc_forced(f);
    if (add) {
      if (add->section == section && (f->flags & FIX_PCREL) && !forced) {
        add_number = wrap_add(add_number, resolve_symbol_value(add));
        f->offset = add_number;
        add_number = wrap_sub(add_number, target().pcrel_base ? target().pcrel_base(f) : 0);
        add = f->add_symbol = nullptr;
        f->flags &= ~FIX_PCREL;
      } else if (add->section == absolute_section && !forced) {
        add_number = wrap_add(add_number, resolve_symbol_value(add));
        f->offset = add_number;
        add = f->add_symbol = nullptr;
      } else if (add->section != undefined_section && add->section != common_section) {
        add_number = wrap_add(add_number, resolve_symbol_value(add));
      }
    }
    if (f->flags & FIX_PCREL) {
      add_number = wrap_sub(add_number, target().pcrel_base ? target().pcrel_base(f) : 0);
      if (!(f->flags & FIX_DONE) && !add) add = f->add_symbol = section_symbol(absolute_section);
    }
    if (!(f->flags & FIX_DONE)) target().md_apply_fix3(f, &add_number, section);
    if (!(f->flags & FIX_DONE)) {
      relocations++;
      if (!f->add_symbol) f->add_symbol = section_symbol(absolute_section);
      symbol_mark_used_in_reloc(f->add_symbol);
      if (f->subtract_symbol) symbol_mark_used_in_reloc(f->subtract_symbol);
    }
    if (f->size >= 1 && f->size <= 3 && !(f->flags & FIX_NO_OVERFLOW)) {
      uint32_t mask = ~0u << (8 * f->size - ((f->flags & FIX_SIGNED) ? 1 : 0));
      uint32_t bits = static_cast<uint32_t>(add_number) & mask;
      if (bits != 0 && bits != mask)
        asm_error_at(f->file(), f->line, "value of %ld too large for field of %d bytes at %ld",
                     static_cast<long>(add_number), f->size,
                     static_cast<long>(f->fx_frag->address + f->where));
    }
  }
  return relocations;
}

void write_section_relocs(asm_section* section) {
  std::vector<out_reloc>& list = of_section(relocs, section);
  // Sized once: a doubling vector of a million entries wastes half of it.
  size_t wanted = list.size();
  for (fix* f = section->info->fix_root; f; f = f->next)
    if (!(f->flags & FIX_DONE)) wanted++;
  list.reserve(wanted);
  for (fix* f = section->info->fix_root; f; f = f->next) {
    if (f->flags & FIX_DONE) continue;
    if (f->add_symbol) f->add_symbol = reloc_equate_target(f->add_symbol, &f->addnumber);
    out_reloc r;
    if (target().tc_gen_reloc(section, f, &r)) list.push_back(r);
  }
  if (list.empty()) section->flags &= ~SEC_RELOC;
}

// Fill runs at least this long stay out of the contents (see fill_run).
constexpr uint64_t long_fill_run = 64 * 1024;

void write_contents(asm_section* section) {
  section->contents.clear();
  section->fill_runs.clear();
  if (!(section->flags & SEC_HAS_CONTENTS)) return;
  auto fill_bytes = [](const frag* f) { return uint64_t{f->var} * static_cast<uint32_t>(f->offset); };
  auto is_long = [&](const frag* f) {
    return f->var <= sizeof(fill_run::pattern) && fill_bytes(f) >= long_fill_run;
  };
  size_t wanted = 0;
  for (const frag* f = section->info->chain; f; f = f->next)
    wanted += f->fix + (f->var && f->offset > 0 && !is_long(f) ? fill_bytes(f) : 0);
  section->contents.resize(wanted);
  unsigned char* out = section->contents.data();
  uint64_t position = 0;  // in the section
  for (frag* f = section->info->chain; f; f = f->next) {
    asm_assert(f->type == frag_fill);
    asm_assert(f->offset >= 0);
    if (f->fix) memcpy(out, f->literal.data(), f->fix);
    out += f->fix;
    position += f->fix;
    if (!f->var || !f->offset) continue;
    unsigned char pattern[sizeof(fill_run::pattern)] = {};
    uint32_t size = std::min<uint32_t>(f->var, sizeof pattern);
    for (uint32_t i = 0; i < size && f->fix + i < f->literal.size(); i++) pattern[i] = f->literal[f->fix + i];
    uint64_t bytes = fill_bytes(f);
    if (is_long(f)) {
      fill_run run;
      run.offset = position;
      run.size = bytes;
      run.at = static_cast<size_t>(out - section->contents.data());
      run.pattern_size = static_cast<uint8_t>(f->var);
      memcpy(run.pattern, pattern, sizeof pattern);
      section->fill_runs.push_back(run);
    } else if (f->var == 1) {
      memset(out, pattern[0], bytes);
      out += bytes;
    } else {
      std::vector<unsigned char> whole(f->var, 0);
      for (uint32_t i = 0; i < f->var && f->fix + i < f->literal.size(); i++) whole[i] = f->literal[f->fix + i];
      for (int32_t n = 0; n < f->offset; n++, out += f->var) memcpy(out, whole.data(), f->var);
    }
    position += bytes;
  }
}

}  // namespace

namespace {

std::vector<const char*> fix_files{nullptr};
std::unordered_map<const char*, uint32_t> fix_file_indexes;

}  // namespace

uint32_t fix_file_index(const char* file) {
  // Fixups come line after line from one file: the last answer is the
  // likely one.
  static const char* last_file = nullptr;
  static uint32_t last_index = 0;
  if (file == last_file) return last_index;
  auto [it, added] = fix_file_indexes.emplace(file, static_cast<uint32_t>(fix_files.size()));
  if (added) fix_files.push_back(file);
  last_file = file;
  last_index = it->second;
  return last_index;
}

const char* fix_file_name(uint32_t index) {
  return index < fix_files.size() ? fix_files[index] : nullptr;
}

fix* fix_new_internal(frag* fr, uint32_t where, int size, asm_symbol* add, asm_symbol* subtract,
                      int32_t offset, bool pcrel, int code) {
  if (size > 255) {
    asm_error("field fx_size too small to hold %d", size);
    asm_abort();
  }
  fix* f = fix_store.make();
  fix_count++;
  f->fx_frag = fr;
  f->where = where;
  f->size = static_cast<uint8_t>(size);
  f->add_symbol = add;
  f->subtract_symbol = subtract;
  f->offset = offset;
  f->flags = pcrel ? FIX_PCREL : 0;
  f->code = code;
  const char* file;
  asm_where(&file, &f->line);
  f->set_file(file);
  if (frchains_chained)
    append_fix(f, &now_seg->info->fix_root, &now_seg->info->fix_tail);
  else
    append_fix(f, &frchain_now->fix_root, &frchain_now->fix_tail);
  return f;
}

void fix_count_applied() { fix_count++; }

fix* fix_add(frag* fr, uint32_t where, int size, asm_symbol* symbol, int32_t offset, bool pcrel, int code) {
  return fix_new_internal(fr, where, size, symbol, nullptr, offset, pcrel, code);
}

fix* fix_add_expr(frag* fr, uint32_t where, int size, expression* e, bool pcrel, int code) {
  asm_symbol* add = nullptr;
  asm_symbol* sub = nullptr;
  int32_t offset = 0;
  switch (e->kind) {
    case O_absent:
      break;
    case O_constant:
      offset = e->add_number;
      break;
    case O_rva_symbol:
      code = RELOC_RVA;
      [[fallthrough]];
    case O_symbol:
      add = e->add_symbol;
      offset = e->add_number;
      break;
    case O_register:
      asm_error("register value used as expression");
      break;
    case O_uminus:
      sub = e->add_symbol;
      offset = e->add_number;
      break;
    case O_add: {
      expression wrapped;
      wrapped.kind = O_symbol;
      wrapped.add_symbol = expr_make_symbol(e);
      return fix_add_expr(fr, where, size, &wrapped, pcrel, code);
    }
    case O_subtract:
      add = e->add_symbol;
      sub = e->op_symbol;
      offset = e->add_number;
      break;
    default:
      add = expr_make_symbol(e);
      break;
  }
  return fix_new_internal(fr, where, size, add, sub, offset, pcrel, code);
}

void section_note_alignment(asm_section* section, unsigned power) {
  if (section == absolute_section) return;
  if (power > section->alignment_power) section->alignment_power = power;
}

unsigned section_noted_alignment(const asm_section* section) { return section->alignment_power; }

uint32_t alignment_padding(uint32_t address, int power) {
  uint32_t mask = (power >= 32) ? ~0u : ((1u << power) - 1);
  return (0u - address) & mask;
}

void number_to_chars_littleendian(unsigned char* buffer, uint32_t value, int n) {
  if (n == 4) {  // every instruction word
    buffer[0] = static_cast<unsigned char>(value);
    buffer[1] = static_cast<unsigned char>(value >> 8);
    buffer[2] = static_cast<unsigned char>(value >> 16);
    buffer[3] = static_cast<unsigned char>(value >> 24);
    return;
  }
  asm_assert(n > 0);
  for (int i = 0; i < n; i++) {
    buffer[i] = static_cast<unsigned char>(i < 4 ? value >> (8 * i) : 0);
  }
}

void number_to_chars_bigendian(unsigned char* buffer, uint32_t value, int n) {
  asm_assert(n > 0);
  for (int i = 0; i < n; i++) {
    int shift = 8 * (n - 1 - i);
    buffer[i] = static_cast<unsigned char>(shift < 32 ? value >> shift : 0);
  }
}

int leb128_size(uint32_t value, bool is_signed) {
  unsigned char scratch[8];
  return leb128_write(scratch, value, is_signed, 0);
}

int leb128_write(unsigned char* out, uint32_t value, bool is_signed, int min_size) {
  int n = 0;
  if (is_signed) {
    int32_t v = static_cast<int32_t>(value);
    for (;;) {
      unsigned char byte = v & 0x7f;
      v >>= 7;
      bool done = (v == 0 && !(byte & 0x40)) || (v == -1 && (byte & 0x40));
      if (done && n + 1 >= min_size) {
        out[n++] = byte;
        break;
      }
      out[n++] = byte | 0x80;
      if (done) {
        // Padding keeps the sign in the continuation bytes.
        unsigned char fill = v < 0 ? 0x7f : 0x00;
        while (n + 1 < min_size) out[n++] = fill | 0x80;
        out[n++] = fill;
        break;
      }
    }
  } else {
    uint32_t v = value;
    for (;;) {
      unsigned char byte = v & 0x7f;
      v >>= 7;
      if (v == 0 && n + 1 >= min_size) {
        out[n++] = byte;
        break;
      }
      out[n++] = byte | 0x80;
      if (v == 0) {
        while (n + 1 < min_size) out[n++] = 0x80;
        out[n++] = 0;
        break;
      }
    }
  }
  return n;
}

const std::vector<asm_symbol*>& object_symbols() { return symtab; }

void section_relocs_release() { std::vector<std::vector<out_reloc>>().swap(relocs); }

const std::vector<out_reloc>& section_relocs(const asm_section* section) {
  static const std::vector<out_reloc> none;
  size_t at = static_cast<size_t>(section->ordinal);
  return at < relocs.size() ? relocs[at] : none;
}

void write_object(bool release_bytes) {
  int errors = error_count();
  int warnings = warning_count();
  if (opts.keep_output_on_error) {
    if (errors || warnings)
      asm_warning("%d error%s, %d warning%s, generating bad object file", errors,
                  errors == 1 ? "" : "s", warnings, warnings == 1 ? "" : "s");
  } else if (errors) {
    asm_fatal("%d error%s, %d warning%s, no object file generated", errors, errors == 1 ? "" : "s",
              warnings, warnings == 1 ? "" : "s");
  }

  // The register and expression sections are never in the written list.
  const std::vector<asm_section*> sections = all_sections();
  int index = 0;
  for (asm_section* s : sections) s->index = index++;

  // Join each section's subsections into one chain.
  for (asm_section* s : sections) {
    asm_section_info* info = s->info;
    frag* tail = nullptr;
    for (frchain* fc = info->first_frchain; fc; fc = fc->next) {
      asm_assert(fc->last->type != frag_dummy);
      if (tail)
        tail->next = fc->first;
      else
        info->chain = fc->first;
      tail = fc->last;
      for (fix* f = fc->fix_root; f;) {
        fix* next = f->next;
        append_fix(f, &info->fix_root, &info->fix_tail);
        f = next;
      }
      fc->fix_root = fc->fix_tail = nullptr;
    }
    if (tail) tail->next = nullptr;
  }
  frchains_chained = true;

  if (opts.data_into_text && data_section && text_section && data_section->info->chain) {
    // The data section's fragments and their fixups move behind .text.
    frag* last = text_section->info->chain;
    while (last && last->next) last = last->next;
    if (last)
      last->next = data_section->info->chain;
    else
      text_section->info->chain = data_section->info->chain;
    for (fix* f = data_section->info->fix_root; f;) {
      fix* next = f->next;
      append_fix(f, &text_section->info->fix_root, &text_section->info->fix_tail);
      f = next;
    }
    data_section->info->fix_root = data_section->info->fix_tail = nullptr;
    frag* empty = frag_new_record();
    empty->type = frag_fill;
    data_section->info->chain = empty;
  }

  bool changed;
  do {
    changed = false;
    bool all_settled = true;
    for (asm_section* s : sections) {
      bool settled;
      if (relax_section_frags(s, &settled)) changed = true;
      all_settled = all_settled && settled;
    }
    // When every section's fragments depend on that section alone, the
    // next round would reach the same addresses and stop: it is not run.
    if (all_settled) break;
  } while (changed);
  std::vector<std::vector<uint32_t>>().swap(relaxed_addresses);
  // A sought size the passes left behind (its count negative, or other
  // counts depending on it) is not what the source asks.
  for (const frag* f : spaces_sought) {
    if (!f->symbol || (f->type != frag_space && f->type != frag_org)) continue;
    asm_section* seg;
    int32_t amount = resolve_symbol_value(f->symbol, &seg);
    uint32_t after = f->next ? f->next->address : f->address + f->fix;
    int64_t size = static_cast<int64_t>(after) - f->address - f->fix;
    if (f->type == frag_org) {
      int64_t want = static_cast<int64_t>(wrap_add(f->offset, amount)) - f->address - f->fix;
      if (want < 0)
        asm_error_at(f->file, f->line, "attempt to move .org backwards");
      else if (want != size)
        asm_error_at(f->file, f->line, ".org target does not settle");
    } else if (seg == absolute_section && amount != size) {
      asm_error_at(f->file, f->line, ".space or .fill size does not settle");
    }
  }
  std::unordered_map<const frag*, space_history>().swap(space_histories);
  std::vector<const frag*>().swap(spaces_sought);

  symbols_finalise = true;
  for (asm_section* s : sections) size_seg(s);

  for (asm_symbol* s = symbol_root; s; s = s->next) resolve_symbol_value(s);
  local_symbols_resolve_all();

  if (object_format.finish_before_adjust) object_format.finish_before_adjust();

  for (asm_section* s : sections) {
    adjust_reloc_syms(s);
    fixup_section(s);
  }

  for (asm_symbol* s = symbol_root; s;) {
    asm_symbol* next = s->next;
    if (s->flags & SF_MRI_COMMON) {
      if (S_IS_EXTERNAL(s))
        asm_error("%s: global symbols not supported in common sections", s->name);
      symbol_remove(s);
      s = next;
      continue;
    }
    if (s->name && (strchr(s->name, '\001') || strchr(s->name, '\002')) &&
        s->section == undefined_section && strcmp(s->name, "L0\001") != 0)
      asm_error("local label `%s' is not defined", local_label_pretty_name(s->name));
    resolve_symbol_value(s);
    if (symbol_is_reloc_equate(s)) {
      symbol_remove(s);
      s = next;
      continue;
    }
    if (s->section == undefined_section && s->value.kind == O_constant && s->value.add_number != 0)
      s->section = common_section;
    bool dropped = object_format.symbol_hook && object_format.symbol_hook(s);
    // The hook may append symbols (a .symver alias): they are finished in
    // this walk too, also when `s` was the last.
    next = s->next;
    if ((!dropped || (s->flags & SF_USED_IN_RELOC)) && target().symbol_droppable &&
        target().symbol_droppable(s))
      dropped = true;
    bool keep = s != &abs_symbol &&
                (S_IS_EXTERNAL(s) || (!dropped && !S_IS_LOCAL(s)) || (s->flags & SF_USED_IN_RELOC));
    if (!keep) {
      symbol_remove(s);
      s = next;
      continue;
    }
    if (!(s->flags & SF_RESOLVED)) {
      asm_error("can't resolve value for symbol `%s'", s->name);
      s->flags |= SF_RESOLVED;
    }
    s->final_value = static_cast<uint32_t>(s->value.add_number);
    s = next;
  }

  symtab.clear();
  for (asm_symbol* s = symbol_root; s; s = s->next) {
    s->flags |= SF_WRITTEN;
    symtab.push_back(s);
  }
  symtab_frozen = true;

  if (object_format.file_hook) object_format.file_hook();
  for (asm_section* s : sections) write_contents(s);
  if (release_bytes) {
    // A relocation needs only its fixup's place in the section: with that
    // kept in the fixup, the fragments go before the entries are made.
    for (asm_section* s : sections)
      for (fix* f = s->info->fix_root; f; f = f->next) {
        f->where += f->fx_frag->address;
        f->fx_frag = &zero_address_frag;
      }
    frags_release();
  }
  for (asm_section* s : sections) write_section_relocs(s);
  // The fixups are spent: their memory goes to the object.
  for (asm_section* s : sections) {
    s->info->fix_root = s->info->fix_tail = nullptr;
    for (frchain* fc = s->info->first_frchain; fc; fc = fc->next) fc->fix_root = fc->fix_tail = nullptr;
  }
  fix_store.clear();
}

void write_statistics(FILE* stream) { fprintf(stream, "fixups: %d\n", fix_count); }

}  // namespace kymat
