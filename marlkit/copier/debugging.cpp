// The copier's debugging rewrite: the model read from the input is written
// back into the output as fresh ".stab"/".stabstr" sections.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_set>

#include "marlkit/copier/copier.h"
#include "marlkit/debug/debug.h"
#include "marlkit/tool.h"
#include "marlkit/debug/stabs_write.h"
#include "xof/error.h"
#include "xof/reloc.h"
#include "xof/section.h"
#include "xof/stabs.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// Both sections are made before either gets contents: the first write
// closes the output to new sections.
xof_section *make_debug_section(xof_file *output, const char *name, size_t size,
                                unsigned align, uint32_t extra_flags = 0) {
  xof_section *s = xof_make_section(output, name);
  if (!s || !xof_set_section_size(output, s, uint32_t(size)) ||
      !xof_set_section_flags(output, s,
                             SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING | extra_flags)) {
    tool_error("%s: can't create debugging section: %s", copier_shown(output->filename),
               xof_error_text(xof_get_error()));
    return nullptr;
  }
  s->alignment_power = align;
  return s;
}

bool fill_debug_section(xof_file *output, xof_section *s, const uint8_t *data, size_t size) {
  if (!xof_set_section_contents(output, s, data, 0, size)) {
    tool_error("%s: can't set debugging section contents: %s", copier_shown(output->filename),
               xof_error_text(xof_get_error()));
    return false;
  }
  return true;
}

constexpr size_t STAB_SIZE = 12;
// Undefined and common symbols have no section to place them: each gets a
// stretch of its own past the sections.
constexpr uint64_t SYMBOL_ROOM = 0x100000;

bool plain_32bit(const xof_reloc_howto *h) {
  return h && h->rightshift == 0 && h->size == 2 && h->bitsize == 32 && !h->pc_relative &&
         h->bitpos == 0 && h->dst_mask == 0xffffffff;
}

// Whether a stab's value is an address (a unit, a file change, a function,
// static data or a line outside functions) rather than an offset into the
// open function; `in_function` follows the functions' stabs.
bool value_is_address(const xof_target *t, const uint8_t *e, bool *in_function) {
  using namespace xof_stab;
  switch (e[4]) {
    case N_FUN:
      *in_function = t->get_32(e) != 0;
      return *in_function;
    case N_SO:
      *in_function = false;
      return true;
    case N_SOL:
    case N_STSYM:
    case N_LCSYM:
      return true;
    case N_SLINE:
      return !*in_function;
    default:
      return false;
  }
}

// The relocation a written stab's value needs, or false when none places it.
bool place_of(const copier_stab_relocs &r, uint32_t value, copier_stab_relocs::target *out) {
  if (auto it = r.by_value.find(value); it != r.by_value.end()) {
    *out = it->second;
    return true;
  }
  // A symbol's stretch is centred on its place.
  auto room = std::upper_bound(r.rooms.begin(), r.rooms.end(), value + SYMBOL_ROOM / 2,
                               [](uint32_t v, const auto &p) { return v < p.first; });
  if (room != r.rooms.begin() && value + SYMBOL_ROOM / 2 - (room - 1)->first < SYMBOL_ROOM) {
    --room;
    *out = {room->second, int32_t(value - room->first), 0};
    return true;
  }
  // The section that holds the value, or else the one it ends (a unit's
  // end): sections lie apart, so no value is both.
  auto it = std::upper_bound(r.places.begin(), r.places.end(), value,
                             [](uint32_t v, const auto &p) { return v < p.first; });
  if (it == r.places.begin()) return false;
  --it;
  xof_section *s = it->second;
  if (value - it->first > s->raw_size || !s->symbol_ptr_ptr) return false;
  *out = {s->symbol_ptr_ptr, int32_t(value - it->first), 0};
  return true;
}

// A symbol the output no longer has is replaced by its section's; false
// when neither is there.
bool in_output(const std::unordered_set<const xof_symbol *> &kept, copier_stab_relocs::target *t) {
  xof_symbol *sym = *t->slot;
  xof_section *s = sym->section;
  if (sym->flags & SYM_SECTION_SYM) return s && s->output_section;
  if (kept.count(sym)) return true;
  if (!s || !s->output_section || !s->symbol_ptr_ptr || xof_is_und_section(s) ||
      xof_is_abs_section(s) || xof_is_com_section(s))
    return false;
  t->addend += int32_t(sym->value);
  t->slot = s->symbol_ptr_ptr;
  return true;
}

// Relocations for the values of the written stabs that are addresses: units,
// file changes, functions, static data and lines outside functions.
bool relocate_written(xof_file *output, const copier_stab_relocs &r, uint8_t *syms, size_t size,
                      std::vector<xof_reloc *> &out) {
  using namespace xof_stab;
  std::unordered_set<const xof_symbol *> kept(output->outsymbols,
                                              output->outsymbols + output->symcount);
  const xof_target *t = output->target;
  bool in_function = false;
  for (size_t at = 0; at + STAB_SIZE <= size; at += STAB_SIZE) {
    uint8_t *e = syms + at;
    uint32_t value = t->get_32(e + 8);
    copier_stab_relocs::target where;
    if (!value_is_address(t, e, &in_function)) {
      // A line the input placed by a relocation of its own.
      auto line = r.line_by_value.find(value);
      if (e[4] != xof_stab::N_SLINE || line == r.line_by_value.end()) continue;
      where = line->second;
    } else if (value == 0xffffffffu || !place_of(r, value, &where)) {
      // Past every function, or outside every section: a value the input
      // did not relocate either.
      continue;
    }
    if (!in_output(kept, &where)) {
      // A stab's value is its object's whatever the copy keeps: what the
      // copy dropped leaves it as it was, unrelocated.
      t->put_32(where.raw, e + 8);
      continue;
    }
    auto *rel = static_cast<xof_reloc *>(xof_alloc(output, sizeof(xof_reloc)));
    if (!rel) return false;
    rel->sym_ptr_ptr = where.slot;
    rel->address = uint32_t(at + 8);
    rel->addend = where.addend;
    rel->howto = r.howto;
    t->put_32(where.raw, e + 8);
    out.push_back(rel);
  }
  return true;
}

}  // namespace

bool copier_is_stabs_section(const xof_section *section) {
  for (const char *name : {".stab", ".stabstr", "LC_SYMTAB.stabs", "LC_SYMTAB.stabstr"})
    if (std::strcmp(section->name, name) == 0) return true;
  return false;
}

bool copier_read_stab_relocs(xof_file *input, xof_symbol **symbols, copier_stab_relocs &out) {
  out = copier_stab_relocs{};
  if (!(input->flags & HAS_RELOC) || (input->flags & (EXEC_P | DYNAMIC))) return true;
  xof_section *stab = xof_get_section_by_name(input, ".stab");
  if (!stab || !(stab->flags & SEC_RELOC) || stab->reloc_count == 0) return true;
  long bound = xof_get_reloc_upper_bound(input, stab);
  if (bound <= 0) return bound == 0;
  std::vector<xof_reloc *> relocs(size_t(bound) / sizeof(xof_reloc *) + 1);
  long count = xof_read_relocs(input, stab, relocs.data(), symbols);
  std::vector<uint8_t> fields;
  if (count > 0 && uint64_t(stab->raw_size) <= uint64_t(xof_get_size(input))) {
    fields.resize(stab->raw_size);
    if (!xof_get_section_contents(input, stab, fields.data(), 0, stab->raw_size)) count = -1;
  } else if (count > 0) {
    xof_set_error(xof_error_file_truncated);
    count = -1;
  }
  if (count < 0) {
    tool_error("%s: %s: %s", input->filename, stab->name, xof_error_text(xof_get_error()));
    return false;
  }
  // Every section at a place of its own, in file order, as a link would,
  // with room between them: a value at the end of one is then never the
  // start of the next.
  constexpr uint64_t GAP = 16;
  std::unordered_map<const xof_section *, uint32_t> place;
  uint64_t next = GAP;
  for (xof_section *s = input->sections; s; s = s->next) {
    if (copier_is_stabs_section(s) || !(s->flags & (SEC_ALLOC | SEC_HAS_CONTENTS))) continue;
    uint64_t align = uint64_t(1) << std::min<uint32_t>(s->alignment_power, 31);
    next = (next + align - 1) & ~(align - 1);
    if (next + s->raw_size + GAP > 0xffffffffu) break;
    place[s] = uint32_t(next);
    out.places.push_back({uint32_t(next), s});
    next += s->raw_size + GAP;
  }
  // The copy relocates against such a symbol itself.
  next = (next + SYMBOL_ROOM - 1) & ~(SYMBOL_ROOM - 1);
  std::unordered_map<const xof_symbol *, uint32_t> symbol_place;
  // The fields that hold addresses; a relocation of any other (an offset
  // into a function) has no stab of the copy to go to.
  std::unordered_set<uint64_t> addresses, lines;
  bool in_function = false;
  for (size_t at = 0; at + STAB_SIZE <= fields.size(); at += STAB_SIZE)
    if (value_is_address(input->target, fields.data() + at, &in_function))
      addresses.insert(at + 8);
    else if (fields[at + 4] == xof_stab::N_SLINE)
      lines.insert(at + 8);
  for (long i = 0; i < count; ++i) {
    const xof_reloc *r = relocs[size_t(i)];
    xof_symbol *sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    auto base = sym ? place.find(sym->section) : place.end();
    bool absolute = sym && xof_is_abs_section(sym->section);
    bool outside = sym && !(sym->flags & SYM_SECTION_SYM) &&
                   (xof_is_und_section(sym->section) || xof_is_com_section(sym->section));
    uint32_t start = 0;
    if (outside) {
      auto found = symbol_place.find(sym);
      if (found != symbol_place.end()) {
        start = found->second;
      } else if (next + SYMBOL_ROOM <= 0xffffffffu) {
        start = uint32_t(next + SYMBOL_ROOM / 2);
        symbol_place.emplace(sym, start);
        out.rooms.push_back({start, r->sym_ptr_ptr});
        next += SYMBOL_ROOM;
      } else {
        outside = false;
      }
    } else if (base != place.end()) {
      start = base->second;
    }
    // A line's offset into the open function that the input relocates all
    // the same: its value is an address.
    bool line = lines.count(r->address) != 0;
    if (!plain_32bit(r->howto) || (!addresses.count(r->address) && !line) ||
        (base == place.end() && !absolute && !outside)) {
      if (out.unkept < 0) out.unkept = long(r->address);
      continue;
    }
    uint32_t delta = uint32_t(start + (outside ? 0 : sym->value) + uint32_t(r->addend));
    uint32_t raw = input->target->get_32(fields.data() + r->address);
    out.deltas[r->address] = delta;
    (line ? out.line_by_value : out.by_value)
        .try_emplace(uint32_t(raw + delta),
                     copier_stab_relocs::target{r->sym_ptr_ptr, r->addend, raw});
    out.kept.push_back(sym);
    if (!absolute && !outside && sym->section->symbol) out.kept.push_back(sym->section->symbol);
    if (!out.howto) out.howto = r->howto;
  }
  out.active = out.howto != nullptr;
  // The written stabs may be relocated against any section (a function's
  // end, a unit's): the symbols of all stay in the output, also in a copy
  // without symbols.
  if (out.active)
    for (const auto &p : out.places)
      if (p.second->symbol) out.kept.push_back(p.second->symbol);
  return true;
}

void copier_keep_stab_symbols(xof_file *input, const copier_stab_relocs &relocs) {
  if (relocs.unkept >= 0)
    tool_error("%s: warning: a .stab relocation at 0x%08x cannot be kept", input->filename,
               unsigned(relocs.unkept));
  for (xof_symbol *sym : relocs.kept) sym->flags |= SYM_KEEP;
}

bool copier_write_debugging(xof_file *output, debug_handle *h, const copier_stab_relocs &relocs) {
  xof_flavour flavour = output->target->flavour;
  if (flavour != xof_flavour_elf && flavour != xof_flavour_coff) {
    tool_error("%s: don't know how to write debugging information for %s",
               copier_shown(output->filename), output->target->target_name);
    return false;
  }
  uint8_t *syms = nullptr, *strs = nullptr;
  size_t syms_size = 0, strs_size = 0;
  if (!write_stabs_in_sections_debugging_info(output, h, &syms, &syms_size, &strs, &strs_size))
    return false;
  std::vector<xof_reloc *> stab_relocs;
  bool ok = !relocs.active || relocate_written(output, relocs, syms, syms_size, stab_relocs);
  xof_section *stab = ok ? make_debug_section(output, ".stab", syms_size, 2,
                                              stab_relocs.empty() ? 0 : SEC_RELOC)
                         : nullptr;
  xof_section *stabstr = stab ? make_debug_section(output, ".stabstr", strs_size, 0) : nullptr;
  if (stabstr && !stab_relocs.empty()) {
    auto **array = static_cast<xof_reloc **>(
        xof_alloc(output, stab_relocs.size() * sizeof(xof_reloc *)));
    if (array) {
      std::copy(stab_relocs.begin(), stab_relocs.end(), array);
      xof_set_reloc(output, stab, array, uint32_t(stab_relocs.size()));
    }
    ok = array != nullptr;
  }
  ok = ok && stabstr && fill_debug_section(output, stab, syms, syms_size) &&
       fill_debug_section(output, stabstr, strs, strs_size);
  std::free(syms);
  std::free(strs);
  return ok;
}
