// Where the ELF linker meets the editors of special input sections: .stab
// and SEC_MERGE sections are registered while an input's symbols are added,
// their contents are written by their editor in the final link, and the
// merged .stabstr and .eh_frame_hdr come last.
#include <cctype>
#include <cstring>

#include "xof/elf_edit.h"
#include "xof/error.h"

namespace {

// Connects the ELF link with the editors for stabs, merged and exception frame sections.
// Registration leaves a record in the section's data and a kind in `sec_info_type`, and that kind
// later selects who writes the section, who maps its offsets and whether relocations to discarded
// code are ignored. A section without a kind is left to the caller's ordinary copying. The editors
// share state across inputs through the link hash table, so without an ELF table registration,
// writing and finishing do nothing and report success.
bool is_stab_name(const char *name)
{
  return std::strcmp(name, ".stab") == 0 ||
         (std::strncmp(name, ".stab.", 6) == 0 &&
          std::isdigit(static_cast<unsigned char>(name[6])));
}

bool goes_nowhere(const xof_section *s)
{
  // A section with no output section yet does not count as dropped; only one assigned to the
  // absolute section does.
  return s->output_section && xof_is_abs_section(s->output_section);
}

}  // namespace

bool _xof_section_contents_in_file(xof_file *file, xof_section *s)
{
  long size = xof_get_size(file);
  // An empty section passes whatever its file position, since no byte of it is read.
  if (s->raw_size && (size < 0 || s->filepos < 0 ||
                      uint64_t(s->filepos) + s->raw_size > uint64_t(size))) {
    _xof_report("%s: section `%s' lies beyond the end of the file", xof_display_name(file),
                s->name);
    xof_set_error(xof_error_file_truncated);
    return false;
  }
  return true;
}

bool xof_elf_link_register_special_sections(xof_file *file, xof_link_info *info)
{
  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  // The sections of a shared object are not copied to the output, so there is nothing to edit.
  if (!et || (file->flags & DYNAMIC))
    return true;
  if (!(info->flags & XOF_LINK_TRADITIONAL_FORMAT) && info->strip != 1 && info->strip != 3) {
    if (xof_section *stabstr = xof_get_section_by_name(file, ".stabstr")) {
      // Declared outside the loop because the `.stab` sections of one file share one `.stabstr`:
      // the offset carries over from each section to the next, in file order.
      uint32_t string_offset = 0;
      for (xof_section *s = file->sections; s; s = s->next) {
        if (!is_stab_name(s->name) || (s->flags & SEC_MERGE) || goes_nowhere(s) ||
            !elf_section_data(s))
          continue;
        xof_elf_section_data *esd = elf_section_data(s);
        if (!_xof_stabs_prepare_section(file, &et->stab_info, s, stabstr, &esd->section_info,
                                        &string_offset))
          return false;
        // The editor may succeed without taking the section. Only a record earns the kind, so a
        // declined section is copied like any other.
        if (esd->section_info)
          s->sec_info_type = XOF_SEC_INFO_STABS;
      }
    }
  }
  if (!xof_link_relocatable(info)) {
    for (xof_section *s = file->sections; s; s = s->next) {
      if (!(s->flags & SEC_MERGE) || goes_nowhere(s) || !elf_section_data(s))
        continue;
      xof_elf_section_data *esd = elf_section_data(s);
      if (!_xof_merge_register_section(file, &et->merge_info, s, &esd->section_info))
        return false;
      if (esd->section_info)
        s->sec_info_type = XOF_SEC_INFO_MERGE;
    }
  }
  return true;
}

bool xof_elf_write_special_section(xof_file *output, xof_link_info *info, xof_section *s,
                                   uint8_t *contents, bool *done)
{
  *done = false;
  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  xof_elf_section_data *esd = elf_section_data(s);
  if (!et || !esd)
    return true;
  switch (s->sec_info_type) {
  case XOF_SEC_INFO_STABS:
    *done = true;
    return _xof_stabs_write_section(output, &et->stab_info, s, &esd->section_info, contents);
  case XOF_SEC_INFO_MERGE:
    *done = true;
    // `contents` is not used here: the merge editor writes from the copy it took at registration.
    return _xof_merge_write_section(output, s, esd->section_info);
  case XOF_SEC_INFO_EH_FRAME:
    *done = true;
    return _xof_elf_write_section_eh_frame(
        output, info, s, contents, static_cast<xof_elf_eh_frame_hdr_info *>(et->eh_info));
  default:
    return true;
  }
}

bool xof_elf_ignore_discarded_relocs(xof_section *s)
{
  if (s->sec_info_type == XOF_SEC_INFO_STABS || s->sec_info_type == XOF_SEC_INFO_EH_FRAME)
    return true;
  if (!s->owner || !xof_is_elf_file(s->owner))
    return false;
  // The back end holds the hook under another type, so it is cast back before the call; a null
  // hook means no.
  auto hook =
      reinterpret_cast<bool (*)(xof_section *)>(elf_backend(s->owner)->ignore_discarded_relocs);
  return hook && hook(s);
}

bool xof_elf_finish_special_sections(xof_file *output, xof_link_info *info)
{
  xof_elf_link_hash_table *et = xof_elf_hash_table(info);
  if (!et)
    return true;
  if (et->stab_info && !_xof_stabs_write_strings(output, &et->stab_info))
    return false;
  if ((info->flags & XOF_LINK_EH_FRAME_HDR) && et->eh_info &&
      !_xof_elf_eh_frame_hdr_write(output, info,
                                   static_cast<xof_elf_eh_frame_hdr_info *>(et->eh_info)))
    return false;
  return true;
}

xof_vma xof_elf_section_offset(xof_file *file, xof_link_info *info, xof_section *section,
                               xof_vma offset)
{
  xof_elf_section_data *esd = elf_section_data(section);
  switch (section->sec_info_type) {
  case XOF_SEC_INFO_STABS: {
    xof_elf_link_hash_table *et = info ? xof_elf_hash_table(info) : nullptr;
    if (!esd)
      return offset;
    return static_cast<xof_vma>(_xof_stabs_map_offset(
        file, et ? &et->stab_info : nullptr, section, &esd->section_info, offset));
  }
  case XOF_SEC_INFO_EH_FRAME:
    return static_cast<xof_vma>(_xof_elf_eh_frame_section_offset(file, section, offset));
  // Merged sections also land here and keep their offset: theirs are mapped through
  // `_xof_merged_section_offset`, which may change the section too.
  default:
    return offset;
  }
}
