// Symbol versions, the ELF symbol hash and the discarding of section groups.
#include "xof/elf.h"

namespace {

bool wrong_format()
{
  xof_set_error(xof_error_wrong_format);
  return false;
}

// Whether a record of `size` bytes fits at `offset` in a section of `total`.
bool fits(uint64_t offset, uint64_t size, uint64_t total)
{
  // The subtraction happens only once `offset` is known not to exceed `total`, so nothing wraps as
  // offset + size could. Offset 30 and size 20 in 40 bytes fail, because only 10 remain.
  return offset <= total && size <= total - offset;
}

// Walks the records twice: first to check their positions and find the highest version index, then
// to fill an array in which version k sits at slot k - 1. The file may list versions in any order.
bool read_definitions(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  const elf_internal_section_header &h = d->verdef_header;
  const uint8_t *buf = xof_elf_read_raw(file, h.sh_offset, h.sh_size);
  if (!buf)
    return false;
  // Each record takes at least its own size: a count beyond that is corrupt.
  if (uint64_t{h.sh_info} * ELF_VERDEF_SIZE > h.sh_size)
    return wrong_format();

  // The array is sized by the highest index, not by the record count: two records with indices 1
  // and 3 need three slots, and the middle one stays zeroed.
  uint32_t n = 0;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < h.sh_info; ++i) {
    if (!fits(pos, ELF_VERDEF_SIZE, h.sh_size))
      return wrong_format();
    elf_internal_verdef def;
    xof_elf_swap_verdef_in(file, buf + pos, &def);
    // The index is the low 15 bits, which limits the array to 32767 entries. Zero is refused
    // because the slot is index - 1.
    uint32_t ndx = def.vd_ndx & 0x7fff;
    if (ndx == 0)
      return wrong_format();
    if (ndx > n)
      n = ndx;
    // The offset is relative to the current record. A zero step reads the same record again, but
    // the loop still ends after sh_info rounds.
    pos += def.vd_next;
  }
  auto *defs = static_cast<elf_internal_verdef *>(xof_zalloc(file, sizeof(elf_internal_verdef) * n));
  if (!defs && n != 0)
    return false;

  const uint32_t strtab = h.sh_link;
  // Follows the same offsets as the first walk, so the record bounds and indices need no second
  // check.
  pos = 0;
  for (uint32_t i = 0; i < h.sh_info; ++i) {
    elf_internal_verdef def;
    xof_elf_swap_verdef_in(file, buf + pos, &def);
    elf_internal_verdef &out = defs[(def.vd_ndx & 0x7fff) - 1];
    out.vd_version = def.vd_version;
    out.vd_flags = def.vd_flags;
    out.vd_ndx = def.vd_ndx;
    out.vd_cnt = def.vd_cnt;
    out.vd_hash = def.vd_hash;
    out.vd_aux = def.vd_aux;
    out.vd_next = def.vd_next;
    out.vd_owner = file;
    if (def.vd_cnt != 0) {
      // Auxiliary entries lie in the section: their count is bounded by it.
      if (uint64_t{def.vd_cnt} * ELF_VERDAUX_SIZE > h.sh_size)
        return wrong_format();
      out.vd_auxptr = static_cast<elf_internal_verdaux *>(
          xof_zalloc(file, sizeof(elf_internal_verdaux) * def.vd_cnt));
      if (!out.vd_auxptr)
        return false;
      // `vd_aux` counts from the start of its record, and `vda_next` from the start of its own
      // entry. Since the file supplies both, each position is checked before it is read.
      uint64_t apos = pos + def.vd_aux;
      for (uint32_t a = 0; a < def.vd_cnt; ++a) {
        if (!fits(apos, ELF_VERDAUX_SIZE, h.sh_size))
          return wrong_format();
        elf_internal_verdaux &aux = out.vd_auxptr[a];
        xof_elf_swap_verdaux_in(file, buf + apos, &aux);
        aux.vda_nodename = xof_elf_string_at(file, strtab, aux.vda_name);
        if (!aux.vda_nodename)
          return false;
        aux.vda_nextptr = a + 1 < def.vd_cnt ? &out.vd_auxptr[a + 1] : nullptr;
        apos += aux.vda_next;
      }
      // In the ELF format the first auxiliary entry names the version itself, and later ones name
      // its predecessors.
      out.vd_nodename = out.vd_auxptr[0].vda_nodename;
    }
    out.vd_nextdef = nullptr;
    // The link goes to the next index, not the next record in the file: with index 2 and n 3 it is
    // slot 2, which holds version 3. The highest index gets none.
    if (i + 1 < h.sh_info && (def.vd_ndx & 0x7fff) < n)
      out.vd_nextdef = &defs[def.vd_ndx & 0x7fff];
    pos += def.vd_next;
  }
  // Stored only after the whole table has parsed, so a failure leaves these fields as they were.
  d->verdefs = defs;
  d->verdef_count = n;
  return true;
}

// Needs a single walk, unlike the definitions, because the records are kept in file order and
// sh_info gives their number.
bool read_requirements(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  const elf_internal_section_header &h = d->verneed_header;
  // Widened to 64 bits so that a huge count cannot wrap the product and pass the test.
  if (uint64_t{h.sh_info} * ELF_VERNEED_SIZE > h.sh_size)
    return wrong_format();
  // The section is read (and so checked against the file) before the
  // records its header counts are allocated.
  const uint8_t *buf = xof_elf_read_raw(file, h.sh_offset, h.sh_size);
  if (!buf)
    return false;
  auto *needs = static_cast<elf_internal_verneed *>(
      xof_zalloc(file, sizeof(elf_internal_verneed) * h.sh_info));
  if (!needs && h.sh_info != 0)
    return false;
  const uint32_t strtab = h.sh_link;
  uint64_t pos = 0;
  for (uint32_t i = 0; i < h.sh_info; ++i) {
    if (!fits(pos, ELF_VERNEED_SIZE, h.sh_size))
      return wrong_format();
    elf_internal_verneed &out = needs[i];
    xof_elf_swap_verneed_in(file, buf + pos, &out);
    out.vn_owner = file;
    out.vn_filename = xof_elf_string_at(file, strtab, out.vn_file);
    if (!out.vn_filename)
      return false;
    if (out.vn_cnt != 0) {
      if (uint64_t{out.vn_cnt} * ELF_VERNAUX_SIZE > h.sh_size)
        return wrong_format();
      out.vn_auxptr = static_cast<elf_internal_vernaux *>(
          xof_zalloc(file, sizeof(elf_internal_vernaux) * out.vn_cnt));
      if (!out.vn_auxptr)
        return false;
      uint64_t apos = pos + out.vn_aux;
      for (uint32_t a = 0; a < out.vn_cnt; ++a) {
        if (!fits(apos, ELF_VERNAUX_SIZE, h.sh_size))
          return wrong_format();
        elf_internal_vernaux &aux = out.vn_auxptr[a];
        xof_elf_swap_vernaux_in(file, buf + apos, &aux);
        aux.vna_nodename = xof_elf_string_at(file, strtab, aux.vna_name);
        if (!aux.vna_nodename)
          return false;
        aux.vna_nextptr = a + 1 < out.vn_cnt ? &out.vn_auxptr[a + 1] : nullptr;
        apos += aux.vna_next;
      }
    }
    // Joins the array into the same kind of list that xof_elf_find_version_dependencies builds for
    // the output.
    out.vn_nextref = i + 1 < h.sh_info ? &needs[i + 1] : nullptr;
    pos += out.vn_next;
  }
  d->verneeds = needs;
  d->verneed_count = h.sh_info;
  return true;
}

}  // namespace

bool xof_elf_read_version_tables(xof_file *file)
{
  xof_elf_file_data *d = elf_tdata(file);
  // A section index of 0 means the file has no such table, which is not an error.
  if (d->verdef_index != 0 && !read_definitions(file))
    return false;
  if (d->verneed_index != 0 && !read_requirements(file))
    return false;
  return true;
}

// The System V ELF hash, which a dynamic loader computes too, so a changed result would make
// lookups fail. Bytes are read as unsigned to keep those above 127 from being sign-extended. "ab"
// gives 0x61, then 0x610 + 0x62 = 0x672.
uint32_t xof_elf_hash(const char *name)
{
  uint32_t h = 0;
  for (const auto *p = reinterpret_cast<const unsigned char *>(name); *p; ++p) {
    h = (h << 4) + *p;
    uint32_t g = h & 0xf0000000u;
    if (g != 0) {
      // Folds the top four bits into bits 4 to 7 and clears them, so the result stays below 2^28.
      h ^= g >> 24;
      h &= ~g;
    }
  }
  return h;
}

// Drops a group by pointing its members' output at the absolute section. The walk starts at the
// section's successor, so the section itself is marked only if it lies on the ring; without a
// successor nothing happens.
bool xof_elf_discard_group(xof_file *file, xof_section *section)
{
  xof_section *first = elf_section_data(section)->next_in_group;
  xof_section *s = first;
  // A ring never holds more sections than the file has.
  for (uint32_t n = 0; s && n <= file->section_count; ++n) {
    s->output_section = &xof_abs_section;
    s = elf_section_data(s)->next_in_group;
    if (s == first)
      break;
  }
  return true;
}
