// A section's contents with its relocations applied, without a link: for
// the readers of debugging sections in relocatable objects.
#include <cstdlib>
#include <vector>

#include "xof/link_generic.h"

namespace {

// The link events of a forged link are accepted and dropped: the contents
// come back with what could be applied.  Links whose events nobody reads
// share the table.
bool accept_member(xof_link_info *, xof_file *, const char *) { return true; }
bool accept_duplicate(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma,
                      xof_file *, xof_section *, xof_vma)
{
  return true;
}
bool accept_common(xof_link_info *, const char *, xof_file *, xof_link_hash_type, uint32_t,
                   xof_file *, xof_link_hash_type, uint32_t)
{
  return true;
}
bool accept_set(xof_link_info *, xof_link_hash_entry *, xof_reloc_code, xof_file *,
                xof_section *, xof_vma)
{
  return true;
}
bool accept_ctor(xof_link_info *, bool, const char *, xof_file *, xof_section *, xof_vma)
{
  return true;
}
bool accept_warning(xof_link_info *, const char *, const char *, xof_file *, xof_section *,
                    xof_vma)
{
  return true;
}
bool accept_undefined(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma, bool)
{
  return true;
}
bool accept_overflow(xof_link_info *, const char *, const char *, int32_t, xof_file *,
                     xof_section *, xof_vma)
{
  return true;
}
bool accept_dangerous(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma)
{
  return true;
}
bool accept_unoutput(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma)
{
  return true;
}
bool accept_notice(xof_link_info *, const char *, xof_file *, xof_section *, xof_vma)
{
  return true;
}
void ignore_coded_error(int, const char *, ...) {}

}  // namespace

const xof_link_callbacks xof_accepting_link_callbacks = {
    accept_member,    accept_duplicate, accept_common,   accept_set,
    accept_ctor,      accept_warning,   accept_undefined, accept_overflow,
    accept_dangerous, accept_unoutput,  accept_notice,   ignore_coded_error,
};

namespace {


struct saved_output {
  xof_section *section;
  xof_section *output_section;
  xof_vma output_offset;
};

void map_to_itself(xof_file *, xof_section *section, void *data)
{
  static_cast<std::vector<saved_output> *>(data)->push_back(
      {section, section->output_section, section->output_offset});
  section->output_offset = 0;
  section->output_section = section;
}

}  // namespace

uint8_t *xof_relocated_section_contents(xof_file *file, xof_section *section, uint8_t *buffer,
                                        xof_symbol **symbols)
{
  // A linked file's words are final: relocations it kept (a link with -q)
  // describe them, and applying them again would count each twice.
  if (!(section->flags & SEC_RELOC) || (file->flags & (EXEC_P | DYNAMIC))) {
    uint8_t *data = buffer;
    if (!data)
      data = static_cast<uint8_t *>(xof_malloc(section->raw_size));
    if (data)
      xof_get_section_contents(file, section, data, 0, section->raw_size);
    return data;
  }

  xof_link_info info{};
  info.input_files = file;
  info.callbacks = &xof_accepting_link_callbacks;
  info.hash = _xof_generic_link_hash_table_new(file);
  if (!info.hash)
    return nullptr;

  xof_link_order order{};
  order.type = lo_indirect;
  order.offset = 0;
  order.size = section->raw_size;
  order.u.indirect.section = section;

  uint8_t *owned = nullptr;
  uint8_t *data = buffer;
  if (!data) {
    owned = data = static_cast<uint8_t *>(xof_malloc(section->raw_size));
    if (!data && section->raw_size != 0) {
      _xof_link_hash_table_free(info.hash);
      return nullptr;
    }
  }

  std::vector<saved_output> saved;
  xof_map_over_sections(file, map_to_itself, &saved);

  // Adding the file's symbols to the forged table stores its entries in
  // the symbols' user data; a real link may own those, so they come back.
  // The relocations read here keep pointers into the symbol array, and the
  // reader caches them with the section: the array read for links, which
  // lives as long as the file, serves every call.
  std::vector<void *> user_data;
  bool ok = true;
  if (!symbols) {
    ok = _xof_generic_link_read_symbols(file);
    if (ok) {
      user_data.resize(file->symcount);
      for (uint32_t i = 0; i < file->symcount; ++i)
        user_data[i] = file->outsymbols[i]->udata.p;
      ok = _xof_generic_link_add_symbols(file, &info);
    }
    symbols = file->outsymbols;
  }

  // Applying a relocation without an output consumes its addend, and the
  // reader hands out the same records next time: keep what they held.
  std::vector<xof_reloc *> relocs;
  std::vector<std::pair<uint32_t, int32_t>> fields;
  if (ok) {
    long bound = xof_get_reloc_upper_bound(file, section);
    if (bound > 0) {
      relocs.resize(static_cast<size_t>(bound) / sizeof(xof_reloc *) + 1);
      long count = xof_read_relocs(file, section, relocs.data(), symbols);
      relocs.resize(count > 0 ? static_cast<size_t>(count) : 0);
      for (xof_reloc *r : relocs)
        fields.emplace_back(r->address, r->addend);
    }
  }

  uint32_t cooked = section->cooked_size;
  unsigned reloc_done = section->reloc_done;
  if (cooked == 0)
    section->cooked_size = section->raw_size;

  uint8_t *result =
      ok ? xof_get_relocated_section_contents(file, &info, &order, data, false, symbols)
         : nullptr;

  for (size_t i = 0; i < relocs.size(); ++i) {
    relocs[i]->address = fields[i].first;
    relocs[i]->addend = fields[i].second;
  }
  section->cooked_size = cooked;
  section->reloc_done = reloc_done;
  for (const saved_output &s : saved) {
    s.section->output_section = s.output_section;
    s.section->output_offset = s.output_offset;
  }
  for (uint32_t i = 0; i < user_data.size() && i < file->symcount; ++i)
    file->outsymbols[i]->udata.p = user_data[i];
  _xof_link_hash_table_free(info.hash);
  if (!result)
    std::free(owned);
  return result;
}
