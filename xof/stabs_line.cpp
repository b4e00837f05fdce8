// Nearest-line lookup from ".stab" and ".stabstr": the first query relocates
// a copy of the stabs and builds an index of functions (and of files without
// functions) sorted by address; each query then walks one function's stabs.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "xof/error.h"
#include "xof/link_generic.h"
#include "xof/reloc.h"
#include "xof/section.h"
#include "xof/stabs.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

enum : uint8_t {
  N_FUN = 0x24,
  N_SLINE = 0x44,
  N_DSLINE = 0x46,
  N_BSLINE = 0x48,
  N_SO = 0x64,
  N_SOL = 0x84,
};

constexpr size_t STABSIZE = 12;
constexpr size_t NONE = SIZE_MAX;

struct stab_index_entry {
  uint32_t address;
  size_t stab;         // index of the N_FUN (or N_SO) stab it starts at
  size_t end_stab;     // where the next entry begins in the stabs' own order
  uint32_t str_base;   // string base of its unit, an offset into the strings
  const char *directory;
  const char *file;
  const char *function;  // cut at ':'; NULL for a file without functions
};

struct stab_line_cache {
  std::vector<uint8_t> stabs;  // relocated copy
  std::vector<char> strings;   // with a NUL past the section's end
  std::vector<stab_index_entry> index;  // sorted, the end marker last
  std::vector<std::string> function_names;
  size_t cached_entry = NONE;
  uint32_t cached_offset = 0;
  size_t cached_stab = 0;
  const char *cached_file = nullptr;
  const char *composed_dir = nullptr;
  const char *composed_for = nullptr;
  std::string composed;
};

struct stab {
  uint32_t strx;
  uint8_t type;
  uint16_t desc;
  uint32_t value;
};

stab stab_at(const xof_file *file, const stab_line_cache &c, size_t i)
{
  const uint8_t *p = c.stabs.data() + i * STABSIZE;
  return {file->target->get_32(p), p[4], file->target->get_16(p + 6), file->target->get_32(p + 8)};
}

// A name of the unit whose strings begin at `base`; outside the strings, "".
const char *stab_name(const stab_line_cache &c, uint32_t base, uint32_t strx)
{
  uint64_t at = uint64_t{base} + strx;
  if (at >= c.strings.size() - 1)
    return "";
  return c.strings.data() + at;
}

// A section larger than its file is refused before anything is allocated.
bool fits_file(xof_file *file, const xof_section *section)
{
  long file_size = xof_get_size(file);
  if (file_size >= 0 && section->raw_size > static_cast<unsigned long>(file_size)) {
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  return true;
}

bool plain_32bit(const xof_reloc_howto *h)
{
  return h && h->rightshift == 0 && h->size == 2 && h->bitsize == 32 && !h->pc_relative &&
         h->bitpos == 0 && h->dst_mask == 0xffffffff;
}

bool relocate_stabs(xof_file *file, xof_section *stab_section, xof_symbol **symbols,
                    std::vector<uint8_t> &data)
{
  if (!symbols) {
    // The array read for links lives as long as the file; the relocation
    // reader keeps pointers into it.
    if (!_xof_generic_link_read_symbols(file))
      return false;
    symbols = file->outsymbols;
  }
  long bound = xof_get_reloc_upper_bound(file, stab_section);
  if (bound < 0)
    return false;
  std::vector<xof_reloc *> relocs(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
  long count = xof_read_relocs(file, stab_section, relocs.data(), symbols);
  if (count < 0)
    return false;
  for (long i = 0; i < count; ++i) {
    const xof_reloc *r = relocs[i];
    if (!plain_32bit(r->howto)) {
      _xof_report("Unsupported .stab relocation");
      xof_set_error(xof_error_invalid_operation);
      return false;
    }
    // A field outside the copy would be a write past it.
    if (data.size() < 4 || r->address > data.size() - 4) {
      xof_set_error(xof_error_bad_value);
      return false;
    }
    uint8_t *field = data.data() + r->address;
    uint32_t value = file->target->get_32(field) & r->howto->src_mask;
    const xof_symbol *sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    if (sym) {
      value += sym->value;
      if (sym->section)
        value += sym->section->vma;
    }
    value += static_cast<uint32_t>(r->addend);
    file->target->put_32(value, field);
  }
  return true;
}

void build_index(xof_file *file, stab_line_cache &c)
{
  size_t count = c.stabs.size() / STABSIZE;
  uint64_t str_size = c.strings.size() - 1;
  uint32_t base = 0;
  uint32_t unit_size = 0;
  bool saw_function = true;
  const char *directory = nullptr;
  const char *filename = nullptr;
  size_t file_stab = NONE;
  std::vector<std::pair<stab_index_entry, std::string>> entries;

  auto add_file_entry = [&] {
    if (file_stab == NONE)
      return;
    entries.push_back({{stab_at(file, c, file_stab).value, file_stab, count, base, directory,
                        filename, nullptr},
                       {}});
  };
  for (size_t i = 0; i < count; ++i) {
    stab s = stab_at(file, c, i);
    switch (s.type) {
    case 0:
      // The next unit's strings begin where this one's end.
      if (unit_size <= str_size - base)
        base += unit_size;
      unit_size = s.value;
      break;
    case N_SO: {
      if (!saw_function)
        add_file_entry();
      saw_function = false;
      const char *name = stab_name(c, base, s.strx);
      if (!*name) {
        directory = filename = nullptr;
        file_stab = NONE;
        saw_function = true;
      } else {
        file_stab = i;
        if (i + 1 < count && stab_at(file, c, i + 1).type == N_SO) {
          directory = name;
          filename = stab_name(c, base, stab_at(file, c, i + 1).strx);
          ++i;
        } else {
          directory = nullptr;
          filename = name;
        }
      }
      break;
    }
    case N_SOL:
      filename = stab_name(c, base, s.strx);
      break;
    case N_FUN: {
      saw_function = true;
      const char *name = stab_name(c, base, s.strx);
      if (!*name)
        break;  // the end of a function
      const char *colon = std::strchr(name, ':');
      entries.push_back({{s.value, i, count, base, directory, filename, name},
                         std::string(name, colon ? size_t(colon - name) : std::strlen(name))});
      break;
    }
    default:
      break;
    }
  }
  if (!saw_function)
    add_file_entry();
  if (entries.empty())
    return;

  // A function of a section placed below an earlier one (.init after .text)
  // sorts before it by address; its stabs still end where the next entry of
  // the stabs begins, not at the next entry by address.
  std::vector<size_t> starts;
  starts.reserve(entries.size());
  for (const auto &e : entries)
    starts.push_back(e.first.stab);
  std::sort(starts.begin(), starts.end());
  for (auto &e : entries) {
    auto next = std::upper_bound(starts.begin(), starts.end(), e.first.stab);
    e.first.end_stab = next == starts.end() ? count : *next;
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) {
    return a.first.address < b.first.address;
  });
  c.function_names.reserve(entries.size());
  for (auto &e : entries) {
    if (e.first.function) {
      c.function_names.push_back(std::move(e.second));
      e.first.function = c.function_names.back().c_str();
    }
    c.index.push_back(e.first);
  }
  c.index.push_back({0xffffffff, count, count, base, nullptr, nullptr, nullptr});
}

// Reads, relocates and indexes the stabs; nullptr with the slot left empty
// on a failure, so that the next query tries again.
stab_line_cache *load(xof_file *file, xof_symbol **symbols, bool *ok)
{
  auto c = std::make_unique<stab_line_cache>();
  *ok = true;
  xof_section *stab_section = xof_get_section_by_name(file, ".stab");
  xof_section *str_section = xof_get_section_by_name(file, ".stabstr");
  if (!stab_section || !str_section)
    return c.release();

  if (!fits_file(file, stab_section) || !fits_file(file, str_section)) {
    *ok = false;
    return nullptr;
  }
  c->stabs.resize(stab_section->raw_size);
  c->strings.resize(size_t{str_section->raw_size} + 1, '\0');
  // A linked file's stabs are final: relocations it kept (a link with -q)
  // describe them, and applying them again would count each twice.
  bool relocatable = !(file->flags & (EXEC_P | DYNAMIC));
  if (!xof_get_section_contents(file, stab_section, c->stabs.data(), 0, stab_section->raw_size) ||
      !xof_get_section_contents(file, str_section, c->strings.data(), 0, str_section->raw_size) ||
      (relocatable && !relocate_stabs(file, stab_section, symbols, c->stabs))) {
    *ok = false;
    return nullptr;
  }
  build_index(file, *c);
  if (c->index.empty()) {
    // Nothing to look in: keep no data.
    c->stabs.clear();
    c->strings.assign(1, '\0');
  }
  return c.release();
}

}  // namespace

void _xof_stab_free_cache(void **cache)
{
  delete static_cast<stab_line_cache *>(*cache);
  *cache = nullptr;
}

bool _xof_stab_find_nearest_line(xof_file *file, xof_symbol **symbols, xof_section *section,
                                 xof_vma offset, bool *found, const char **filename,
                                 const char **function, unsigned *line, void **cache)
{
  *found = false;
  *filename = file->filename;
  *function = nullptr;
  *line = 0;

  auto *c = static_cast<stab_line_cache *>(*cache);
  if (!c) {
    bool ok;
    c = load(file, symbols, &ok);
    if (!ok)
      return false;
    *cache = c;
  }
  if (c->index.empty())
    return true;

  uint32_t address = offset + section->vma;
  size_t entry;
  size_t start;
  const char *file_name;
  const std::vector<stab_index_entry> &index = c->index;
  if (c->cached_entry != NONE && address >= c->cached_offset &&
      address < index[c->cached_entry + 1].address) {
    entry = c->cached_entry;
    start = c->cached_stab;
    file_name = c->cached_file;
  } else {
    size_t low = 0, high = index.size() - 1;
    entry = NONE;
    while (low != high) {
      size_t mid = (low + high) / 2;
      if (index[mid].address <= address && address < index[mid + 1].address) {
        entry = mid;
        break;
      }
      if (index[mid].address <= address)
        low = mid + 1;
      else
        high = mid;
    }
    if (entry == NONE)
      return true;
    start = index[entry].stab + 1;
    file_name = index[entry].file;
  }

  const stab_index_entry &e = index[entry];
  size_t end = std::min(e.end_stab, c->stabs.size() / STABSIZE);
  bool saw_line = false, saw_function = false;
  for (size_t i = start; i < end; ++i) {
    stab s = stab_at(file, *c, i);
    bool stop = false;
    switch (s.type) {
    case N_SOL:
      if (s.value <= address) {
        file_name = stab_name(*c, e.str_base, s.strx);
        *line = 0;
      }
      break;
    case N_SLINE:
    case N_DSLINE:
    case N_BSLINE: {
      // Inside a function line values count from its start.
      uint32_t value = s.value + (e.function ? e.address : 0);
      if (!saw_line || value <= address) {
        *line = s.desc;
        c->cached_stab = i;
        c->cached_offset = value;
        c->cached_file = file_name;
        c->cached_entry = entry;
      }
      if (value > address)
        stop = true;
      saw_line = true;
      break;
    }
    case N_FUN:
    case N_SO:
      if (saw_function || saw_line)
        stop = true;
      saw_function = true;
      break;
    default:
      break;
    }
    if (stop)
      break;
  }

  *found = true;
  if (!file_name || file_name[0] == '/' || !e.directory) {
    *filename = file_name;
  } else {
    if (c->composed_dir != e.directory || c->composed_for != file_name) {
      c->composed.assign(e.directory);
      c->composed += file_name;
      c->composed_dir = e.directory;
      c->composed_for = file_name;
    }
    *filename = c->composed.c_str();
  }
  *function = e.function;
  return true;
}
