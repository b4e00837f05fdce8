// Stabs at link time: the .stabstr tables of all inputs become one, unit
// headers but the first go, and a header-file block (N_BINCL .. N_EINCL)
// met again with the same contents becomes a single N_EXCL.
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "xof/elf_edit.h"
#include "xof/error.h"
#include "xof/hash.h"

namespace {

// Merges the stabs of the link's inputs in passes that share one stab_info. The prepare pass adds
// a section's strings to the shared table and records in a section_info which entries go and which
// header blocks change. The discard pass can then drop entries of deleted functions and variables.
// The write pass applies the records and packs the contents. The strings go out last, because
// writing them frees the table that the write pass still asks for its size.
constexpr const char SOURCE[] = "xof/stabslink";
constexpr uint32_t STABSIZE = 12;
constexpr uint32_t TYPEOFF = 4, DESCOFF = 6, VALOFF = 8;

struct total {
  int32_t sum;
  // Kept beside the sum because different texts can add up to the same number.
  std::string chars;
};

struct section_info;

struct stab_info {
  // Owned here; null once _xof_stabs_write_strings has written and freed the table.
  xof_string_table *strings;
  // By the offset of the header file's name in the merged strings, which
  // stands for the name.
  std::unordered_map<int64_t, std::vector<total>> includes;
  xof_section *stabstr;
  std::vector<section_info *> sections;  // to free
};

struct rewrite {
  uint32_t offset;
  uint32_t value;
  uint8_t type;
};

struct section_info {
  std::vector<rewrite> incls;
  std::vector<uint32_t> cumulative_skips;  // empty: nothing dropped
  // One per input entry: its string's offset in the merged table. While a section is being
  // prepared, 0 also marks an entry not yet handled.
  std::vector<int64_t> stridxs;           // -1: dropped
};

// The string at `index` of the table, or NULL when it has no end inside it.
const char *string_at(const std::vector<char> &strs, uint64_t index)
{
  if (index >= strs.size())
    return nullptr;
  const void *nul = std::memchr(strs.data() + index, 0, strs.size() - index);
  return nul ? strs.data() + index : nullptr;
}

bool bad_index(xof_file *input, xof_section *stab, uint32_t offset)
{
  _xof_report("%s(%s+0x%lx): Stabs entry has invalid string index.", xof_display_name(input),
              stab->name, static_cast<unsigned long>(offset));
  xof_set_error(xof_error_bad_value);
  return false;
}

// Each slot holds the number of bytes dropped before that entry. With stridxs {5, -1, 9} the slots
// become {0, 0, 12}, so entry 2 moves from offset 24 to 12. At least one entry must be dropped,
// which both callers check first.
void fill_skips(section_info *si, uint32_t count)
{
  si->cumulative_skips.assign(count, 0);
  uint32_t offset = 0;
  for (uint32_t i = 0; i < count; ++i) {
    si->cumulative_skips[i] = offset;
    if (si->stridxs[i] == -1)
      offset += STABSIZE;
  }
  XOF_ASSERT(SOURCE, offset != 0);
}

}  // namespace

bool _xof_stabs_prepare_section(xof_file *input, void **pinfo, xof_section *stab,
                                xof_section *stabstr, void **psecinfo, uint32_t *pstring_offset)
{
  // A section that fails these tests stays unmerged, which still counts as success: *psecinfo is
  // not set, and a null slot there makes _xof_stabs_write_section copy the contents unchanged.
  if (stab->raw_size == 0 || stabstr->raw_size == 0 || stab->raw_size % STABSIZE != 0 ||
      (stabstr->flags & SEC_RELOC) ||
      (stab->output_section && xof_is_abs_section(stab->output_section)) ||
      (stabstr->output_section && xof_is_abs_section(stabstr->output_section)))
    return true;
  if (!_xof_section_contents_in_file(input, stab) || !_xof_section_contents_in_file(input, stabstr))
    return false;
  bool first = false;
  if (!*pinfo) {
    first = true;
    auto *sinfo = new stab_info;
    sinfo->strings = _xof_string_table_init();
    // Spread before the first string, so that every string is looked up
    // the same way.
    if (!sinfo->strings || !_xof_string_table_spread(sinfo->strings, 1024) ||
        _xof_string_table_add(sinfo->strings, "", true, true) < 0) {
      if (sinfo->strings)
        _xof_string_table_free(sinfo->strings);
      delete sinfo;
      return false;
    }
    // The merged strings go out through a section of this input, which the
    // linker places where the inputs' .stabstr sections go.
    sinfo->stabstr = xof_make_section_anyway(input, ".stabstr");
    if (!sinfo->stabstr) {
      _xof_string_table_free(sinfo->strings);
      delete sinfo;
      return false;
    }
    sinfo->stabstr->flags |= SEC_HAS_CONTENTS | SEC_READONLY | SEC_DEBUGGING;
    *pinfo = sinfo;
  }
  auto *sinfo = static_cast<stab_info *>(*pinfo);
  uint32_t count = stab->raw_size / STABSIZE;
  auto *si = new section_info;
  si->stridxs.assign(count, 0);
  std::vector<uint8_t> stabbuf(stab->raw_size);
  std::vector<char> strbuf(stabstr->raw_size);
  if (!xof_get_section_contents(input, stab, stabbuf.data(), 0, stab->raw_size) ||
      !xof_get_section_contents(input, stabstr, strbuf.data(), 0, stabstr->raw_size)) {
    // Only the section's record is freed; the shared state already hangs from *pinfo and is left
    // to _xof_stabs_free.
    delete si;
    return false;
  }
  uint32_t bincls = 0;
  for (uint32_t i = 0; i < count; ++i)
    bincls += stabbuf[size_t{i} * STABSIZE + TYPEOFF] == STAB_N_BINCL;
  sinfo->includes.reserve(sinfo->includes.size() + bincls);
  const xof_target *t = input->target;
  uint64_t base = 0;
  // Carries on from the string position that an earlier call left in the same *pstring_offset.
  uint64_t next_base = pstring_offset ? *pstring_offset : 0;
  uint32_t skip = 0;
  std::string buf;
  for (uint32_t i = 0; i < count; ++i) {
    uint8_t *sym = stabbuf.data() + size_t{i} * STABSIZE;
    if (si->stridxs[i] != 0)
      continue;
    uint8_t type = sym[TYPEOFF];
    if (type == 0) {
      // A unit header's value is the size of its strings. Starting from 0, headers with sizes 50
      // and 30 give bases 0 and 50 and leave next_base at 80.
      base = next_base;
      next_base += t->get_32(sym + VALOFF);
      if (pstring_offset)
        *pstring_offset = static_cast<uint32_t>(next_base);
      // Only a header that opens the first prepared section is kept; the write pass fills it in
      // for the merged output.
      if (!first || i != 0) {
        si->stridxs[i] = -1;
        ++skip;
        continue;
      }
    }
    const char *string = string_at(strbuf, base + t->get_32(sym));
    if (!string) {
      delete si;
      return bad_index(input, stab, i * STABSIZE);
    }
    int64_t at = _xof_string_table_add(sinfo->strings, string, true, true);
    if (at < 0) {
      delete si;
      return false;
    }
    si->stridxs[i] = at;
    if (type != STAB_N_BINCL)
      continue;

    // The block's contents, file numbers after '(' left out.
    int32_t sum = 0;
    buf.clear();
    int nest = 0;
    for (uint32_t j = i + 1; j < count; ++j) {
      const uint8_t *inc = stabbuf.data() + size_t{j} * STABSIZE;
      uint8_t itype = inc[TYPEOFF];
      if (itype == 0)
        break;
      if (itype == STAB_N_EXCL)
        continue;
      if (itype == STAB_N_EINCL) {
        if (nest == 0)
          break;
        --nest;
        continue;
      }
      if (itype == STAB_N_BINCL) {
        ++nest;
        continue;
      }
      // Entries of a nested block are left out here; the outer loop compares that block on its own
      // when it reaches it.
      if (nest != 0)
        continue;
      const char *str = string_at(strbuf, base + t->get_32(inc));
      if (!str) {
        delete si;
        return bad_index(input, stab, j * STABSIZE);
      }
      for (; *str; ++str) {
        buf.push_back(*str);
        sum += static_cast<signed char>(*str);
        // The same header can have another file number in another unit, so (3,1) and (5,1) both
        // become (,1) and add 40 + 44 + 49 + 41 = 174 to the sum.
        if (*str == '(') {
          while (str[1] >= '0' && str[1] <= '9')
            ++str;
        }
      }
    }
    std::vector<total> &totals = sinfo->includes[at];
    total *found = nullptr;
    for (total &x : totals)
      if (x.sum == sum && x.chars == buf) {
        found = &x;
        break;
      }
    // The kept N_BINCL and an N_EXCL that replaces a repeat carry the same sum as their value,
    // which ties the two together.
    rewrite r{i * STABSIZE, static_cast<uint32_t>(sum), STAB_N_BINCL};
    if (!found) {
      totals.push_back(total{sum, buf});
      si->incls.push_back(r);
      continue;
    }
    r.type = STAB_N_EXCL;
    si->incls.push_back(r);
    nest = 0;
    // Drops the repeat's own entries and its closing N_EINCL. Nested blocks stay, since the outer
    // loop has yet to judge them, and an N_EXCL stays because it stands for a block held
    // elsewhere.
    for (uint32_t j = i + 1; j < count; ++j) {
      const uint8_t *inc = stabbuf.data() + size_t{j} * STABSIZE;
      uint8_t itype = inc[TYPEOFF];
      if (itype == 0)
        break;
      if (itype == STAB_N_EINCL) {
        if (nest == 0) {
          si->stridxs[j] = -1;
          ++skip;
          break;
        }
        --nest;
      } else if (itype == STAB_N_BINCL) {
        ++nest;
      } else if (itype == STAB_N_EXCL) {
        // Left as it is.
      } else if (nest == 0) {
        si->stridxs[j] = -1;
        ++skip;
      }
    }
  }
  stab->cooked_size = (count - skip) * STABSIZE;
  if (stab->cooked_size == 0)
    stab->flags |= SEC_EXCLUDE;
  stabstr->flags |= SEC_EXCLUDE;
  sinfo->stabstr->cooked_size = _xof_string_table_size(sinfo->strings);
  if (skip)
    fill_skips(si, count);
  sinfo->sections.push_back(si);
  *psecinfo = si;
  return true;
}

bool _xof_stabs_discard_section(xof_file *input, xof_section *stab, void *psecinfo,
                                xof_deleted_test deleted, void *cookie)
{
  auto *si = static_cast<section_info *>(psecinfo);
  if (stab->raw_size == 0 || stab->raw_size % STABSIZE != 0 ||
      (stab->output_section && xof_is_abs_section(stab->output_section)) || !si)
    return false;
  uint32_t count = stab->raw_size / STABSIZE;
  if (si->stridxs.size() != count)
    return false;
  std::vector<uint8_t> stabbuf(stab->raw_size);
  if (!xof_get_section_contents(input, stab, stabbuf.data(), 0, stab->raw_size))
    return false;
  uint32_t skip = 0;
  // -1 outside any function, 0 inside a kept one, 1 inside a deleted one.
  int deleting = -1;
  for (uint32_t i = 0; i < count; ++i) {
    if (si->stridxs[i] == -1)
      continue;
    const uint8_t *sym = stabbuf.data() + size_t{i} * STABSIZE;
    uint8_t type = sym[TYPEOFF];
    uint32_t offset = i * STABSIZE;
    if (type == STAB_N_FUN) {
      // An N_FUN with string index 0 ends a function. Both nonzero states drop it, so it survives
      // only after a function that was kept.
      if (input->target->get_32(sym) == 0) {
        if (deleting) {
          si->stridxs[i] = -1;
          ++skip;
        }
        deleting = -1;
        continue;
      }
      deleting = deleted(offset + VALOFF, cookie) ? 1 : 0;
    }
    // Inside a kept function nothing more is tested. Outside functions, stabs of static variables
    // are tested, each by its own value field.
    if (deleting == 1) {
      si->stridxs[i] = -1;
      ++skip;
    } else if (deleting == -1 && (type == STAB_N_STSYM || type == STAB_N_LCSYM) &&
               deleted(offset + VALOFF, cookie)) {
      si->stridxs[i] = -1;
      ++skip;
    }
  }
  if (!skip)
    return false;
  // cooked_size already leaves out what the prepare pass dropped, so only the new drops are
  // subtracted.
  uint32_t dropped = skip * STABSIZE;
  stab->cooked_size = stab->cooked_size > dropped ? stab->cooked_size - dropped : 0;
  if (stab->cooked_size == 0)
    stab->flags |= SEC_EXCLUDE;
  // Rebuilt from the start, because the slots must count the drops of both passes.
  fill_skips(si, count);
  return true;
}

bool _xof_stabs_write_section(xof_file *output, void **pinfo, xof_section *stab, void **psecinfo,
                              uint8_t *contents)
{
  auto *si = static_cast<section_info *>(*psecinfo);
  if (!si)
    return xof_set_section_contents(output, stab->output_section, contents, stab->output_offset,
                                    stab->raw_size);
  auto *sinfo = static_cast<stab_info *>(*pinfo);
  const xof_target *t = output->target;
  // These are offsets in the input section, so the changes go in before any entry moves.
  for (const rewrite &r : si->incls) {
    if (r.offset >= stab->raw_size) {
      _xof_assert(SOURCE, __LINE__);
      continue;
    }
    t->put_32(r.value, contents + r.offset + VALOFF);
    contents[r.offset + TYPEOFF] = r.type;
  }
  uint32_t count = stab->raw_size / STABSIZE;
  // This pointer never gets ahead of the entry being read, so packing in place overwrites nothing
  // still needed.
  uint8_t *to = contents;
  for (uint32_t i = 0; i < count && i < si->stridxs.size(); ++i) {
    if (si->stridxs[i] == -1)
      continue;
    uint8_t *from = contents + size_t{i} * STABSIZE;
    if (to != from)
      std::memmove(to, from, STABSIZE);
    t->put_32(static_cast<uint32_t>(si->stridxs[i]), to);
    if (to[TYPEOFF] == 0) {
      // A kept header must be the first entry. Its value becomes the size of the merged strings
      // and its desc the number of entries after it: an output section of 1200 bytes gives 1200 /
      // 12 - 1 = 99.
      if (to != contents) {
        _xof_assert(SOURCE, __LINE__);
      } else {
        t->put_32(_xof_string_table_size(sinfo->strings), to + VALOFF);
        uint32_t osize = stab->output_section->raw_size;
        t->put_16(static_cast<uint16_t>(osize / STABSIZE - 1), to + DESCOFF);
      }
    }
    to += STABSIZE;
  }
  if (static_cast<uint32_t>(to - contents) != stab->cooked_size)
    _xof_assert(SOURCE, __LINE__);
  if (stab->cooked_size == 0)
    return true;
  return xof_set_section_contents(output, stab->output_section, contents, stab->output_offset,
                                  stab->cooked_size);
}

bool _xof_stabs_write_strings(xof_file *output, void **pinfo)
{
  auto *sinfo = static_cast<stab_info *>(*pinfo);
  if (!sinfo || !sinfo->strings)
    return true;
  xof_section *s = sinfo->stabstr;
  if (!s->output_section || xof_is_abs_section(s->output_section))
    return true;
  uint32_t size = _xof_string_table_size(sinfo->strings);
  if (uint64_t{s->output_offset} + size > s->output_section->raw_size) {
    _xof_assert(SOURCE, __LINE__);
    return true;
  }
  // Through the section writer, so the layout is fixed first.
  std::vector<uint8_t> bytes;
  bytes.reserve(size);
  // The indexes put into the stabs hold only if the strings go out in the order they received
  // their offsets, each with its NUL.
  for (xof_string_table_entry *e = sinfo->strings->first; e; e = e->next) {
    const char *str = e->root.string;
    bytes.insert(bytes.end(), str, str + std::strlen(str) + 1);
  }
  if (bytes.size() != size) {
    _xof_assert(SOURCE, __LINE__);
    return true;
  }
  bool ok = xof_set_section_contents(output, s->output_section, bytes.data(), s->output_offset,
                                     size);
  _xof_string_table_free(sinfo->strings);
  sinfo->strings = nullptr;
  sinfo->includes.clear();
  return ok;
}

int64_t _xof_stabs_map_offset(xof_file *, void **, xof_section *stab, void **psecinfo,
                              int64_t offset)
{
  auto *si = static_cast<section_info *>(*psecinfo);
  if (!si)
    return offset;
  // Past the entries, an offset shifts by the whole shrinkage: with 120 bytes packed to 84, offset
  // 120 becomes 84.
  if (offset >= stab->raw_size)
    return offset - (int64_t{stab->raw_size} - stab->cooked_size);
  if (!si->cumulative_skips.empty()) {
    size_t i = static_cast<size_t>(offset / STABSIZE);
    if (i >= si->stridxs.size())
      return offset;
    if (si->stridxs[i] == -1)
      return -1;
    // Offset 32 lies in entry 2; with 12 bytes dropped before it, the result is 20.
    return offset - si->cumulative_skips[i];
  }
  return offset;
}

void _xof_stabs_free(void *p)
{
  auto *sinfo = static_cast<stab_info *>(p);
  if (!sinfo)
    return;
  if (sinfo->strings)
    _xof_string_table_free(sinfo->strings);
  // The section records are owned here, so pointers handed out through *psecinfo end with this
  // call.
  for (section_info *si : sinfo->sections)
    delete si;
  delete sinfo;
}
