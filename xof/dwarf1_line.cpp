// Nearest-line lookup from DWARF 1: ".debug" holds the debugging entries,
// ".line" the line tables.  Units are read one at a time, only as far as a
// query needs; their rows and functions on first use.
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "xof/address_paint.h"
#include "xof/dwarf.h"
#include "xof/elf.h"
#include "xof/section.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

enum : uint16_t {
  TAG_padding = 0x0000,
  TAG_entry_point = 0x0003,
  TAG_global_subroutine = 0x0006,
  TAG_compile_unit = 0x0011,
  TAG_subroutine = 0x0014,
  TAG_inlined_subroutine = 0x001d,
};

enum : uint16_t {
  AT_sibling = 0x0012,
  AT_name = 0x0038,
  AT_stmt_list = 0x0106,
  AT_low_pc = 0x0111,
  AT_high_pc = 0x0121,
};

// The form is the low four bits of an attribute code and tells how its value is stored: AT_name,
// 0x0038, has form 8, a string, and AT_sibling, 0x0012, form 2, a four-byte reference.
enum : unsigned {
  FORM_ADDR = 1,
  FORM_REF = 2,
  FORM_BLOCK2 = 3,
  FORM_BLOCK4 = 4,
  FORM_DATA2 = 5,
  FORM_DATA4 = 6,
  FORM_DATA8 = 7,
  FORM_STRING = 8,
};

constexpr size_t NONE = SIZE_MAX;

// An attribute the entry lacks stays zero or null. A sibling of 0 therefore means none, whereas a
// stmt_list of 0 is a valid offset and needs has_stmt_list beside it.
struct dwarf1_entry_info {
  uint32_t length = 0;
  uint32_t sibling = 0;
  uint32_t low_pc = 0;
  uint32_t high_pc = 0;
  uint32_t stmt_list = 0;
  const char *name = nullptr;
  bool has_stmt_list = false;
  uint16_t tag = 0;
};

struct dwarf1_function {
  const char *name;
  uint32_t low, high;
};

// The unit covers low up to but not including high. Its name and those of its functions point into
// the state's `debug` bytes, which must not be resized or freed while they are in use.
struct dwarf1_unit_record {
  const char *name;
  uint32_t low, high;
  bool has_stmt_list;
  uint32_t stmt_list;
  size_t first_child;
  bool read = false;  // rows and functions
  bool failed = false;
  std::vector<std::pair<uint32_t, uint32_t>> rows;  // (address, line) in file order
  std::vector<dwarf1_function> functions;            // file order; the newest covering one wins
  xof_address_paint row_at;                          // address -> index into rows
  xof_address_paint function_at;                     // address -> index into functions
};

// Lives across queries: next_unread is where the walk over ".debug" resumes, so an entry passed by
// one query is not walked again by the next.
struct dwarf1_debug_state {
  bool have_debug = false;
  std::vector<uint8_t> debug;
  int line_state = 0;  // 0 unread, 1 read, -1 missing or unreadable
  std::vector<uint8_t> line;
  size_t next_unread = 0;
  std::vector<dwarf1_unit_record> units;  // in reading order; the newest covering one wins
  xof_address_paint unit_at;              // address -> index into units
};

bool read_section(xof_file *file, const char *name, std::vector<uint8_t> &out)
{
  xof_section *s = xof_get_section_by_name(file, name);
  if (!s)
    return false;
  // The size comes from the file's headers, so it is held against the file's real size before
  // memory is allocated for it.
  long file_size = xof_get_size(file);
  if (file_size >= 0 && s->raw_size > static_cast<unsigned long>(file_size))
    return false;
  out.resize(s->raw_size);
  if (!xof_get_section_contents(file, s, out.data(), 0, s->raw_size)) {
    out.clear();
    return false;
  }
  return true;
}

// One entry at `pos`; false for an entry that runs past the section.
bool dwarf1_read_die(xof_file *file, const std::vector<uint8_t> &debug, size_t pos,
                     dwarf1_entry_info *info)
{
  *info = dwarf1_entry_info{};
  const size_t size = debug.size();
  if (pos > size || size - pos < 4)
    return false;
  const uint8_t *p = debug.data() + pos;
  info->length = file->target->get_32(p);
  // A length of 0 would keep a walk at the same place for ever.
  if (info->length == 0 || info->length > size - pos)
    return false;
  // Four bytes of length and two of tag make 6; a shorter entry has no tag. It still succeeds,
  // with its length set, so that the caller can step over it.
  if (info->length < 6) {
    info->tag = TAG_padding;
    return true;
  }
  info->tag = file->target->get_16(p + 4);
  const uint8_t *end = p + info->length;
  const uint8_t *q = p + 6;
  // Every value stays inside its entry; one that does not ends the walk.
  while (end - q >= 2) {
    uint16_t attr = file->target->get_16(q);
    q += 2;
    size_t avail = static_cast<size_t>(end - q);
    switch (attr & 0xf) {
    case FORM_ADDR:
    case FORM_REF:
    case FORM_DATA4: {
      // A value cut short still returns true: the attributes gathered so far stand.
      if (avail < 4)
        return true;
      uint32_t v = file->target->get_32(q);
      if (attr == AT_sibling)
        info->sibling = v;
      else if (attr == AT_low_pc)
        info->low_pc = v;
      else if (attr == AT_high_pc)
        info->high_pc = v;
      else if (attr == AT_stmt_list) {
        info->has_stmt_list = true;
        info->stmt_list = v;
      }
      q += 4;
      break;
    }
    case FORM_BLOCK2: {
      // The first test guards both the read of the count and the subtraction; the count does not
      // include its own two bytes.
      if (avail < 2 || file->target->get_16(q) > avail - 2)
        return true;
      q += 2 + file->target->get_16(q);
      break;
    }
    case FORM_BLOCK4: {
      if (avail < 4 || file->target->get_32(q) > avail - 4)
        return true;
      q += 4 + file->target->get_32(q);
      break;
    }
    case FORM_DATA2:
      if (avail < 2)
        return true;
      q += 2;
      break;
    case FORM_DATA8:
      if (avail < 8)
        return true;
      q += 8;
      break;
    case FORM_STRING: {
      const void *nul = std::memchr(q, 0, avail);
      if (!nul)
        return true;
      // The name is not copied but points into `debug`; the NUL found above ends it.
      if (attr == AT_name)
        info->name = reinterpret_cast<const char *>(q);
      q = static_cast<const uint8_t *>(nul) + 1;
      break;
    }
    default:
      break;
    }
  }
  return true;
}

bool dwarf1_read_line_table(xof_file *file, dwarf1_debug_state &st, dwarf1_unit_record &unit)
{
  // ".line" is read once for all units, and a failure is remembered as -1 so that it is not tried
  // again.
  if (st.line_state == 0)
    st.line_state = read_section(file, ".line", st.line) ? 1 : -1;
  if (st.line_state < 0)
    return false;
  const size_t size = st.line.size();
  // An offset without room for the 8-byte header leaves the unit without rows but is no failure,
  // so its functions can still be found.
  if (unit.stmt_list >= size || size - unit.stmt_list < 8)
    return true;
  const uint8_t *p = st.line.data() + unit.stmt_list;
  uint32_t total = file->target->get_32(p);
  uint32_t base = file->target->get_32(p + 4);
  // A table that claims more than ".line" holds keeps the rows that fit.
  size_t rows = total < 8 ? 0 : (total - 8) / 10;
  rows = std::min(rows, (size - unit.stmt_list - 8) / 10);
  unit.rows.reserve(rows);
  for (size_t i = 0; i < rows; ++i) {
    // A row holds the line in its first 4 bytes and, from byte 6, the address relative to the
    // table's base; the 2 bytes between are not used.
    const uint8_t *r = p + 8 + i * 10;
    unit.rows.emplace_back(base + file->target->get_32(r + 6), file->target->get_32(r));
  }
  return true;
}

// Follows the sibling links from the unit's first child, so functions nested inside another entry
// are not collected. An unreadable entry returns false, and the caller then marks the whole unit
// as failed.
bool dwarf1_read_functions(xof_file *file, dwarf1_debug_state &st, dwarf1_unit_record &unit)
{
  size_t pos = unit.first_child;
  while (pos != NONE && pos < st.debug.size()) {
    dwarf1_entry_info info;
    if (!dwarf1_read_die(file, st.debug, pos, &info))
      return false;
    switch (info.tag) {
    case TAG_entry_point:
    case TAG_global_subroutine:
    case TAG_subroutine:
    case TAG_inlined_subroutine:
      unit.functions.push_back({info.name, info.low_pc, info.high_pc});
      break;
    default:
      break;
    }
    // A sibling that does not lead forward would loop.
    if (info.sibling == 0 || info.sibling <= pos)
      break;
    pos = info.sibling;
  }
  return true;
}

// The rows and functions are read on the first query that reaches the unit. True means that a line
// or a function was found; outputs for the missing one stay as the caller set them.
bool dwarf1_unit_nearest_line(xof_file *file, dwarf1_debug_state &st, dwarf1_unit_record &unit,
                              uint32_t address, const char **filename, const char **function,
                              unsigned *line)
{
  if (!(unit.low <= address && address < unit.high) || !unit.has_stmt_list || unit.failed)
    return false;
  if (!unit.read) {
    if (!dwarf1_read_line_table(file, st, unit) || !dwarf1_read_functions(file, st, unit)) {
      unit.failed = true;
      return false;
    }
    unit.read = true;
    // The last row has no end: it marks where the unit's code stops.  Rows
    // are not sorted and the first covering one wins, so they are painted
    // last to first.
    for (size_t i = unit.rows.size(); i-- > 1;)
      unit.row_at.paint(unit.rows[i - 1].first, unit.rows[i].first, static_cast<int64_t>(i - 1));
    for (size_t i = 0; i < unit.functions.size(); ++i)
      unit.function_at.paint(unit.functions[i].low, unit.functions[i].high,
                             static_cast<int64_t>(i));
  }
  bool line_found = false, function_found = false;
  if (int64_t i = unit.row_at.at(address); i != xof_address_paint::none) {
    *filename = unit.name;
    *line = unit.rows[static_cast<size_t>(i)].second;
    line_found = true;
  }
  if (int64_t i = unit.function_at.at(address); i != xof_address_paint::none) {
    *function = unit.functions[static_cast<size_t>(i)].name;
    function_found = true;
  }
  return line_found || function_found;
}

}  // namespace

// File and function names returned by earlier queries point into this state and die with it.
// Clearing the slot lets a later query start afresh.
void _xof_dwarf1_free_cache(void **cache)
{
  delete static_cast<dwarf1_debug_state *>(*cache);
  *cache = nullptr;
}

bool _xof_dwarf1_find_nearest_line(xof_file *file, xof_section *section, xof_vma offset,
                                   const char **filename, const char **function, unsigned *line)
{
  *filename = nullptr;
  *function = nullptr;
  *line = 0;
  void **slot = &elf_tdata(file)->dwarf1_cache;
  auto *st = static_cast<dwarf1_debug_state *>(*slot);
  // The state is stored even when ".debug" cannot be read, so later queries give up at once
  // instead of trying again.
  if (!st) {
    st = new dwarf1_debug_state;
    *slot = st;
    st->have_debug = read_section(file, ".debug", st->debug);
  }
  if (!st->have_debug)
    return false;

  uint32_t address = offset + section->vma;
  // Units read earlier are tried first. If one covers the address its answer is final, even when
  // false, and no further units are read.
  if (int64_t i = st->unit_at.at(address); i != xof_address_paint::none)
    return dwarf1_unit_nearest_line(file, *st, st->units[static_cast<size_t>(i)], address,
                                    filename, function, line);

  while (st->next_unread < st->debug.size()) {
    size_t pos = st->next_unread;
    dwarf1_entry_info info;
    // next_unread has not moved yet, so later queries stop at this same entry.
    if (!dwarf1_read_die(file, st->debug, pos, &info))
      return false;
    size_t after = pos + info.length;
    // The sibling link jumps over the unit's children, which are read later and only if the unit
    // is queried.
    if (info.sibling != 0)
      // A sibling that does not lead forward ends the walk.
      st->next_unread = info.sibling > pos ? info.sibling : st->debug.size();
    else
      st->next_unread = after;
    if (info.tag != TAG_compile_unit)
      continue;
    dwarf1_unit_record unit{};
    unit.name = info.name;
    unit.low = info.low_pc;
    unit.high = info.high_pc;
    unit.has_stmt_list = info.has_stmt_list;
    unit.stmt_list = info.stmt_list;
    // Children start right after the unit's own entry, unless the sibling is already there. A unit
    // at 0 with length 40 and sibling 200 has its first child at 40; with sibling 40 it has none.
    unit.first_child =
        info.sibling != 0 && after < st->debug.size() && after != info.sibling ? after : NONE;
    st->units.push_back(std::move(unit));
    // Taken after the push, which may move the records; the index painted below stays valid
    // through later growth, unlike a reference.
    dwarf1_unit_record &u = st->units.back();
    st->unit_at.paint(u.low, u.high, static_cast<int64_t>(st->units.size() - 1));
    if (u.low <= address && address < u.high)
      return dwarf1_unit_nearest_line(file, *st, u, address, filename, function, line);
  }
  return false;
}
