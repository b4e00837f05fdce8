// The Nios II ELF backend record and its small hooks.
#include <cstring>

#include "xof/elf.h"
#include "xof/elf_edit.h"
#include "xof/elf_gc.h"
#include "xof/elf_link.h"
#include "xof/nios2_elf32.h"

namespace {

bool nios2_elf32_section_from_shdr(xof_file *file, elf_internal_section_header *hdr,
                                   const char *name)
{
  return xof_elf_make_section_from_shdr(file, hdr, name);
}

// Turns the header bit into SEC_SMALL_DATA when a section is read; nios2_elf32_fake_sections does
// the reverse on output. It only adds the bit, so flags that are already set survive.
bool nios2_elf32_section_flags(uint32_t *flags, const elf_internal_section_header *hdr)
{
  if (hdr->sh_flags & SHF_NIOS2_GPREL)
    *flags |= SEC_SMALL_DATA;
  return true;
}

// Marks an output section header as gp-relative, either from the section's flag or from its name,
// so a small-data section is marked even if SEC_SMALL_DATA was lost on the way.
bool nios2_elf32_fake_sections(xof_file *, elf_internal_section_header *hdr, xof_section *sec)
{
  const char *name = sec->name;
  // Leaving here keeps the bit off .mdebug even when that section carries SEC_SMALL_DATA.
  if (std::strcmp(name, ".mdebug") == 0)
    return true;
  if ((sec->flags & SEC_SMALL_DATA) || std::strcmp(name, ".sdata") == 0 ||
      std::strcmp(name, ".sbss") == 0 || std::strcmp(name, ".lit4") == 0 ||
      std::strcmp(name, ".lit8") == 0)
    hdr->sh_flags |= SHF_NIOS2_GPREL;
  return true;
}

void nios2_elf32_post_process_headers(xof_file *file, xof_link_info *)
{
  elf_tdata(file)->header.e_ident[7] = 255;
}

// Starts from a zeroed record, so a hook not assigned below stays null. Hooks cast to xof_elf_hook
// have other signatures and must be cast back to their own type before they are called.
xof_elf_backend make_nios2_backend()
{
  xof_elf_backend be{};
  be.arch = XOF_ARCH_NIOS2;
  be.machine_code = EM_NIOS2;
  be.max_page_size = 1;
  be.rela_to_howto = nios2_elf32_info_to_howto;
  be.rel_to_howto = nullptr;
  be.section_from_shdr = nios2_elf32_section_from_shdr;
  be.section_flags = nios2_elf32_section_flags;
  be.fake_sections = nios2_elf32_fake_sections;
  be.check_relocs = reinterpret_cast<xof_elf_hook>(nios2_elf32_check_relocs);
  be.relocate_section = reinterpret_cast<xof_elf_hook>(nios2_elf32_relocate_section);
  be.gc_mark_hook = reinterpret_cast<xof_elf_hook>(nios2_elf32_gc_mark_hook);
  be.post_process_headers = nios2_elf32_post_process_headers;
  be.sprintf_vma = xof_elf_sprintf_vma;
  be.fprintf_vma = xof_elf_fprintf_vma;
  be.reloc_type_class = xof_elf_reloc_type_class;
  be.can_make_relative_eh_frame = reinterpret_cast<xof_elf_hook>(_xof_elf_eh_frame_always_relative);
  be.can_make_lsda_relative_eh_frame =
      reinterpret_cast<xof_elf_hook>(_xof_elf_eh_frame_always_relative);
  be.encode_eh_address = reinterpret_cast<xof_elf_hook>(_xof_elf_eh_frame_encode_address);
  be.remote_memory_reader = xof_elf32_read_remote_image;
  be.size_info = &xof_elf32_size_info;
  be.backend_flags = 0x69018 | ELF_BACKEND_RELA_NORMAL;
  return be;
}

}  // namespace

// Locals keep their own section; the virtual-table records keep nothing.
xof_section *nios2_elf32_gc_mark_hook(xof_section *section, xof_link_info *,
                                      const elf_internal_reloc *rel, xof_elf_link_hash_entry *h,
                                      const elf_internal_symbol *sym)
{
  // Without a hash entry the symbol is local and its section comes from st_shndx. Undefined and
  // reserved indexes, such as SHN_ABS, name no real section and so keep nothing.
  if (!h) {
    if (!sym || sym->st_shndx == SHN_UNDEF ||
        (sym->st_shndx >= SHN_LORESERVE && sym->st_shndx <= SHN_HIRESERVE))
      return nullptr;
    return xof_elf_section_from_index(section->owner, sym->st_shndx);
  }
  uint32_t type = elf_r_type(rel->r_info);
  // These are R_NIOS2_GNU_VTINHERIT and R_NIOS2_GNU_VTENTRY.
  if (type == 16 || type == 17)
    return nullptr;
  // Indirect and warning entries are not followed here and give null, so the caller has to pass
  // the entry they lead to.
  switch (h->root.type) {
  case lh_defined:
  case lh_weak_defined:
    return h->root.u.def.section;
  case lh_common:
    return h->root.u.c.p ? h->root.u.c.p->section : nullptr;
  default:
    return nullptr;
  }
}

const xof_elf_backend nios2_elf32_backend_data = make_nios2_backend();
