// libFuzzer target of the link-time section editors: the input, read from
// memory as a Nios II object, is linked with a fixed object (its path in
// ELF_EDIT_FUZZ_FIXED) holding stabs, mergeable strings and constants and
// an .eh_frame.  Mergeable sections are merged, every .eh_frame is edited
// with a deleted test that drops every other FDE, offsets are mapped, and the
// output is written in memory.  Nothing may hang, abort or touch memory it
// does not own.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz_link_util.h"
#include "xof/elf_edit.h"

namespace {

std::vector<uint8_t> fixed_bytes;

bool every_other(uint32_t offset, void *) { return (offset / 4) % 2 == 0; }

void edit_eh_frames(xof_file *in, xof_link_info *info, xof_elf_eh_frame_hdr_info *hdr)
{
  for (xof_section *s = in->sections; s; s = s->next) {
    if (std::strcmp(s->name, ".eh_frame") != 0 || !s->output_section ||
        xof_is_abs_section(s->output_section))
      continue;
    std::vector<elf_internal_reloc> relocs;
    if ((s->flags & SEC_RELOC) && s->reloc_count && xof_elf_relocs_in_file(in, s)) {
      elf_internal_reloc *r = xof_elf_link_load_relocs(in, s, nullptr, nullptr, false);
      if (!r)
        continue;
      relocs.assign(r, r + s->reloc_count);
      std::free(r);
    }
    xof_elf_reloc_cookie cookie{};
    cookie.rels = cookie.rel = relocs.data();
    cookie.relend = relocs.data() + relocs.size();
    _xof_elf_eh_frame_edit_section(in, info, s, hdr, every_other, &cookie);
    for (uint32_t o = 0; o < s->raw_size + 8; o += 4)
      xof_elf_section_offset(in, info, s, o);
  }
  for (xof_section *s = in->sections; s; s = s->next)
    if (s->sec_info_type == XOF_SEC_INFO_STABS)
      for (uint32_t o = 0; o < s->raw_size + 16; o += 4)
        xof_elf_section_offset(in, info, s, o);
}

// Moves the sections after an edited .eh_frame down to its new size.
void replace(xof_file *out)
{
  for (xof_section *o = out->sections; o; o = o->next) {
    uint32_t size = 0;
    for (xof_link_order *l = o->link_order_head; l; l = l->next) {
      if (l->type != lo_indirect || !l->u.indirect.section)
        continue;
      xof_section *s = l->u.indirect.section;
      uint32_t a = 1u << s->alignment_power;
      size = (size + a - 1) & ~(a - 1);
      s->output_offset = l->offset = size;
      l->size = s->cooked_size ? s->cooked_size : s->raw_size;
      size += l->size;
    }
    xof_set_section_size(out, o, size);
  }
}

void link(const uint8_t *data, size_t size)
{
  xof_elf_eh_frame_hdr_info hdr{};
  hdr.table = true;
  fuzz_link::link_with_fixed(
      fixed_bytes, data, size, XOF_LINK_EXECUTABLE,
      [&](xof_file *out, xof_file *fixed, xof_file *in, xof_link_info *info) {
        out->target->merge_sections(out, info);
        out->target->sizeof_headers(out, false);
        fuzz_link::place(out, {fixed, in}, size + fixed_bytes.size(),
                         fuzz_link::excluded::discarded, true);
        for (xof_file *f : {fixed, in})
          edit_eh_frames(f, info, &hdr);
        replace(out);
        fuzz_link::relax({fixed, in}, info, true);
        xof_elf_hash_table(info)->eh_info = &hdr;
        out->target->final_link(out, info);
        xof_elf_hash_table(info)->eh_info = nullptr;
      },
      [&](xof_file *fixed, xof_file *in) {
        std::free(hdr.array);
        for (xof_file *f : {fixed, in})
          for (xof_section *s = f->sections; s; s = s->next)
            _xof_elf_eh_frame_free(s);
      });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
  static bool init = [] {
    fuzz_link::init_quiet();
    fixed_bytes = fuzz_link::load_fixed("ELF_EDIT_FUZZ_FIXED");
    return true;
  }();
  (void)init;
  link(data, size);
  return 0;
}
