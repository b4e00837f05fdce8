// Writing a section's relocations as the contents of its REL or RELA section.
#include "xof/elf_out.h"

void xof_elf32_write_relocs(xof_file *file, xof_section *section, bool *failed)
{
  if (*failed || !(section->flags & SEC_RELOC) || section->reloc_count == 0)
    return;
  xof_elf_section_data *esd = elf_section_data(section);
  const xof_elf_size_info *si = elf_backend(file)->size_info;
  elf_internal_section_header &h = esd->reloc_header;

  if (!section->orelocation) {
    xof_set_error(xof_error_bad_value);
    *failed = true;
    return;
  }
  bool rela = h.sh_type == SHT_RELA;
  if (!rela && h.sh_type != SHT_REL)
    _xof_abort("xof/elfcode", __LINE__, "xof_elf32_write_relocs");
  h.sh_size = h.sh_entsize * section->reloc_count;
  h.contents = static_cast<uint8_t *>(xof_alloc(file, h.sh_size));
  if (!h.contents) {
    *failed = true;
    return;
  }

  xof_vma address_offset = (file->flags & (EXEC_P | DYNAMIC)) ? section->vma : 0;
  xof_symbol *last_sym = nullptr;
  int last_index = 0;
  uint8_t *out = h.contents;
  for (uint32_t i = 0; i < section->reloc_count; ++i, out += h.sh_entsize) {
    xof_reloc *r = section->orelocation[i];
    xof_symbol *sym = r->sym_ptr_ptr ? *r->sym_ptr_ptr : nullptr;
    if (!sym || !r->howto) {
      // A relocation of no kind or without a symbol cannot be written.
      xof_set_error(xof_error_bad_value);
      *failed = true;
      return;
    }
    int index;
    if (sym == last_sym) {
      index = last_index;
    } else if ((xof_is_abs_section(sym->section) && sym->value == 0) ||
               sym == xof_und_section.symbol) {
      // The undefined section's own symbol is no entry of the table: its
      // index 0 would otherwise name the first section's symbol.
      index = 0;
    } else {
      index = xof_elf_symbol_index(file, r->sym_ptr_ptr);
      if (index < 0) {
        *failed = true;
        return;
      }
    }
    last_sym = sym;
    last_index = index;

    if (sym->the_file && sym->the_file->target != file->target &&
        !xof_elf_validate_reloc(file, r)) {
      *failed = true;
      return;
    }
    elf_internal_reloc ir;
    ir.r_offset = r->address + address_offset;
    ir.r_info = (static_cast<uint32_t>(index) << 8) | (r->howto->type & 0xff);
    ir.r_addend = r->addend;
    if (rela)
      si->swap_rela_out(file, &ir, out);
    else
      si->swap_rel_out(file, &ir, out);
  }
}
