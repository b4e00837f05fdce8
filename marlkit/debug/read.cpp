// Reading a file's debugging information into the model: stabs from
// section pairs or among a.out symbols, with the ring of recent stabs that
// gives a parse error its context.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "marlkit/debug/coff.h"
#include "marlkit/debug/ieee695.h"
#include "marlkit/debug/stabs_read.h"
#include "marlkit/tool.h"
#include "xof/section.h"
#include "xof/stabs.h"
#include "xof/symbol.h"
#include "xof/target.h"
#include "xof/xof.h"

namespace {

// Fills a debug model from whichever format the file carries: read_debugging_info tries stab
// section pairs first, then a.out symbols or an IEEE section according to the target, and COFF
// symbols only when nothing was found. The stab readers share one pattern: start a handle at the
// first data, feed it entries in file order, finish it only if all went well, and free it either
// way. An entry goes into a file-wide ring before it is parsed, so a failure can print what led up
// to it. The ring is shared state, so two reads must not overlap.
constexpr size_t STAB_SIZE = 12;
constexpr unsigned SAVE_STABS_COUNT = 16;

// Owns a copy of the string, so it can be printed whatever becomes of the text it came from.
// `used` tells a filled slot from an empty one, since a saved entry may hold zeros.
struct saved_stab {
  int type = 0;
  int desc = 0;
  xof_vma value = 0;
  bool used = false;
  std::string string;
};

saved_stab saved_stabs[SAVE_STABS_COUNT];
// The slot that the next save overwrites; once the ring is full, it is also the oldest entry.
unsigned saved_stabs_index;

// The whole section, or false after a message naming the file and the
// section.  A section that claims more bytes than the file holds is refused
// before anything is allocated.
bool read_section(xof_file *file, xof_section *section, std::vector<uint8_t> &out,
                  size_t extra) {
  const bool in_memory = (section->flags & SEC_IN_MEMORY) && section->contents;
  if (!in_memory && uint64_t(section->raw_size) > uint64_t(xof_get_size(file))) {
    xof_set_error(xof_error_file_truncated);
  } else {
    // The extra bytes stay zero behind the data; the string section asks for one as its final NUL.
    out.assign(size_t(section->raw_size) + extra, 0);
    if (xof_get_section_contents(file, section, out.data(), 0, section->raw_size)) return true;
  }
  std::fprintf(stderr, "%s: %s: %s\n", file->filename, section->name,
               xof_error_text(xof_get_error()));
  return false;
}

// A missing section counts as success with nothing found, so the caller can go on to another pair.
// `*pst` may already have been started by an earlier pair; the entries then go into that same
// handle.
bool read_pair(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h,
               const char *stab_name, const char *str_name, stab_handle **pst, bool *found,
               const stab_value_deltas *deltas) {
  xof_section *stab_sec = xof_get_section_by_name(file, stab_name);
  xof_section *str_sec = xof_get_section_by_name(file, str_name);
  if (!stab_sec || !str_sec) return true;
  std::vector<uint8_t> stabs;
  if (!read_section(file, stab_sec, stabs, 0)) return false;
  // The strings stay with the model, which points into them; a NUL after
  // the last one ends a string that the section leaves open.
  auto strings = std::make_shared<std::vector<uint8_t>>();
  if (!read_section(file, str_sec, *strings, 1)) return false;
  debug_keep(h, strings);
  const uint64_t strsize = str_sec->raw_size;
  const char *strdata = reinterpret_cast<const char *>(strings->data());

  if (!*pst) {
    *pst = start_stab(h, file, true, syms, symcount);
    *found = true;
  }
  const xof_target *t = file->target;
  // String offsets count from the unit's own part of the string section, and a type 0 header gives
  // the size of that part. If the first header says 0x40, the second sets base to 0x40, and an
  // strx of 5 there means byte 0x45. The sums are 64 bits wide, so they cannot wrap past the check
  // against strsize.
  uint64_t base = 0, next_base = 0;
  // A ragged last entry is no entry.
  const size_t count = stabs.size() / STAB_SIZE;
  auto corrupt = [&](size_t i, uint32_t strx, int type) {
    std::fprintf(stderr, "%s: %s: stab entry %ld is corrupt, strx = 0x%" PRIx32 ", type = %d\n",
                 file->filename, stab_name, long(i), strx, type);
  };
  for (size_t i = 0; i < count; ++i) {
    // An entry holds the string offset in bytes 0 to 3, the type in 4, the desc in 6 and 7 and the
    // value in 8 to 11, read in the target's byte order.
    const uint8_t *e = stabs.data() + i * STAB_SIZE;
    uint32_t strx = t->get_32(e);
    int type = e[4];
    int desc = t->get_16(e + 6);
    const xof_vma raw = t->get_32(e + 8);
    xof_vma value = raw;
    // Deltas are keyed by the section offset of the value field, so entry 2 is looked up at 2 * 12
    // + 8 = 32. The sum is cut back to the field's 32 bits.
    if (deltas)
      if (auto d = deltas->find(i * STAB_SIZE + 8); d != deltas->end())
        value = uint32_t(value + d->second);
    if (type == 0) {
      base = next_base;
      next_base += value;
      continue;
    }
    // A bad offset costs just this entry: it is reported and reading goes on.
    if (base + strx >= strsize) {
      corrupt(i, strx, type);
      continue;
    }
    const char *s = strdata + base + strx;
    size_t len = std::strlen(s);
    std::string joined;
    // A trailing backslash continues the string in the next entry: `ab\` and `cd` become `abcd`,
    // which is then tested again. `i` moves along, so continuation entries are not parsed on their
    // own, while type, desc and value stay those of the first. A corrupt continuation ends the
    // joining, and what was gathered so far is parsed.
    while (len > 0 && s[len - 1] == '\\' && i + 1 < count) {
      ++i;
      const uint8_t *n = stabs.data() + i * STAB_SIZE;
      uint32_t nstrx = t->get_32(n);
      if (base + nstrx >= strsize) {
        corrupt(i, nstrx, n[4]);
        break;
      }
      joined.assign(s, len - 1);
      joined += strdata + base + nstrx;
      s = debug_strndup(h, joined.data(), joined.size());
      len = joined.size();
    }
    // The recent stabs are listed as the file holds them.
    save_stab(type, desc, raw, s);
    if (!parse_stab(h, *pst, type, desc, value, s)) {
      print_saved_stabs();
      free_saved_stabs();
      return false;
    }
  }
  free_saved_stabs();
  return true;
}

// The whole ".debug" section of an IEEE-695 file.
bool read_ieee_section(xof_file *file, debug_handle *h, bool *found) {
  xof_section *sec = xof_get_section_by_name(file, ".debug");
  if (!sec) return true;
  std::vector<uint8_t> bytes;
  if (!read_section(file, sec, bytes, 0)) return false;
  *found = true;
  return parse_ieee(h, file, bytes.data(), bytes.size());
}

}  // namespace

// Must be called before parse_stab, so that the entry that fails is itself the last one listed.
void save_stab(int type, int desc, xof_vma value, const char *string) {
  saved_stab &s = saved_stabs[saved_stabs_index];
  s.type = type;
  s.desc = desc;
  s.value = value;
  s.used = true;
  s.string = string;
  saved_stabs_index = (saved_stabs_index + 1) % SAVE_STABS_COUNT;
}

void print_saved_stabs() {
  std::fputs("Last stabs entries before error:\n", stderr);
  std::fputs("n_type n_desc n_value  string\n", stderr);
  // Starting at the next slot to be written lists the oldest first: with index 3 the order is 3 to
  // 15, then 0 to 2.
  for (unsigned k = 0; k < SAVE_STABS_COUNT; ++k) {
    const saved_stab &s = saved_stabs[(saved_stabs_index + k) % SAVE_STABS_COUNT];
    if (!s.used) continue;
    if (const char *name = xof_stab_type_name(s.type))
      std::fprintf(stderr, "%-6s", name);
    else if (s.type == 0)
      std::fputs("HdrSym", stderr);
    else
      std::fprintf(stderr, "%-6d", s.type);
    std::fprintf(stderr, " %-6d %08" PRIx32, s.desc, uint32_t(s.value));
    if (s.type != 0) std::fprintf(stderr, " %s", s.string.c_str());
    std::fputc('\n', stderr);
  }
}

void free_saved_stabs() {
  for (saved_stab &s : saved_stabs) s = saved_stab{};
  saved_stabs_index = 0;
}

bool read_section_stabs(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h,
                        bool *found, const stab_value_deltas *deltas) {
  stab_handle *st = nullptr;
  // Both pairs feed one handle, and the second is not read if the first fails. The deltas are
  // offsets into `.stab`, so the other pair gets none.
  bool ok = read_pair(file, syms, symcount, h, ".stab", ".stabstr", &st, found, deltas) &&
            read_pair(file, syms, symcount, h, "LC_SYMTAB.stabs", "LC_SYMTAB.stabstr", &st,
                      found, nullptr);
  if (ok && st) ok = finish_stab(h, st);
  free_stab(st);
  return ok;
}

// Here the entries are symbols: the target supplies each name and value, so there are no headers
// and no string base to track.
bool read_symbol_stabs(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h,
                       bool *found) {
  stab_handle *st = nullptr;
  bool ok = true;
  for (long i = 0; i < symcount && ok; ++i) {
    xof_symbol_info info{};
    file->target->get_symbol_info(file, syms[i], &info);
    if (info.type != '-') continue;
    if (!st) {
      st = start_stab(h, file, false, syms, symcount);
      *found = true;
    }
    const char *name = info.name ? info.name : "";
    // A name ending in a backslash goes on in the next symbol's.
    while (*name && name[std::strlen(name) - 1] == '\\' && i + 1 < symcount) {
      ++i;
      xof_symbol_info next{};
      file->target->get_symbol_info(file, syms[i], &next);
      std::string joined(name, std::strlen(name) - 1);
      joined += next.name ? next.name : "";
      name = debug_strndup(h, joined.data(), joined.size());
    }
    // The desc is taken as unsigned 16 bits, the same range the section reader delivers: -1
    // becomes 65535.
    save_stab(info.stab_type, uint16_t(info.stab_desc), info.value, name);
    if (!parse_stab(h, st, info.stab_type, uint16_t(info.stab_desc), info.value, name)) {
      print_saved_stabs();
      ok = false;
    }
  }
  free_saved_stabs();
  if (ok && st) ok = finish_stab(h, st);
  free_stab(st);
  return ok;
}

// On success the caller owns the model. Null covers both a failure and a file with nothing
// recognized, and the model is freed in both cases.
debug_handle *read_debugging_info(xof_file *file, xof_symbol **syms, long symcount,
                                  const stab_value_deltas *deltas) {
  debug_handle *h = debug_init();
  bool found = false;
  bool ok = read_section_stabs(file, syms, symcount, h, &found, deltas);
  if (ok && file->target->flavour == xof_flavour_aout)
    ok = read_symbol_stabs(file, syms, symcount, h, &found);
  if (ok && file->target->flavour == xof_flavour_ieee) ok = read_ieee_section(file, h, &found);
  // COFF symbols are a last resort, so they do not add to a model that stabs have already filled.
  // The parser's result serves as both flags.
  if (ok && !found && file->target->flavour == xof_flavour_coff && symcount > 0)
    found = ok = parse_coff(file, syms, symcount, h);
  if (ok && !found) tool_error("%s: no recognized debugging information", file->filename);
  if (!ok || !found) {
    debug_free(h);
    return nullptr;
  }
  return h;
}
