// The 32-bit ELF class record and the generic ELF backend.
#include "xof/elf.h"
#include "xof/elf_edit.h"
#include "xof/elf_out.h"

// Ties 32-bit ELF record sizes and conversion routines into one table, and builds a backend record
// for files with no machine-specific handling. Code that holds a backend reaches the table through
// its size_info pointer and calls the other hooks directly. The initialiser is positional, so its
// entries must stay in the order of the struct's fields.
const xof_elf_size_info xof_elf32_size_info = {
    ELF_EHDR_SIZE, ELF_PHDR_SIZE, ELF_SHDR_SIZE, ELF_REL_SIZE, ELF_RELA_SIZE, ELF_SYM_SIZE,
    ELF_DYN_SIZE, 13, 4, 1, 32, 2, 1, 1,
    xof_elf32_write_program_headers,
    xof_elf32_write_headers,
    xof_elf32_write_relocs,
    xof_elf32_swap_symbol_in,
    xof_elf32_swap_symbol_out,
    xof_elf32_read_reloc_table,
    xof_elf32_read_symbol_table,
    xof_elf32_swap_dyn_in,
    xof_elf32_swap_dyn_out,
    xof_elf32_swap_rel_in,
    xof_elf32_swap_rel_out,
    xof_elf32_swap_rela_in,
    xof_elf32_swap_rela_out,
};

namespace {

// Every relocation type of a generic ELF file.
constexpr xof_reloc_howto unknown_howto = {0, 0, 0, 0, false, 0, ovf_dont, nullptr, "UNKNOWN",
                                           false, 0, 0, false};

void elf32_generic_info_to_howto(xof_file *, xof_reloc *reloc, const elf_internal_reloc *)
{
  // The relocation record is ignored: each entry gets the same shared howto, so its type number
  // does not survive here.
  reloc->howto = &unknown_howto;
}

void elf32_generic_info_to_howto_rel(xof_file *, xof_reloc *reloc, const elf_internal_reloc *)
{
  reloc->howto = &unknown_howto;
}

xof_elf_backend make_generic_backend()
{
  // Value-initialisation leaves unset hooks null, which callers test for, as
  // xof_elf32_recognise_core does with object_recognised.
  xof_elf_backend be{};
  be.arch = 0;
  // Zero also lets xof_elf32_recognise_core carry on when the architecture cannot be set.
  be.machine_code = 0;
  be.max_page_size = 1;
  be.rela_to_howto = elf32_generic_info_to_howto;
  be.rel_to_howto = elf32_generic_info_to_howto_rel;
  be.sprintf_vma = xof_elf_sprintf_vma;
  be.fprintf_vma = xof_elf_fprintf_vma;
  be.reloc_type_class = xof_elf_reloc_type_class;
  be.can_make_relative_eh_frame = reinterpret_cast<xof_elf_hook>(_xof_elf_eh_frame_always_relative);
  be.can_make_lsda_relative_eh_frame =
      reinterpret_cast<xof_elf_hook>(_xof_elf_eh_frame_always_relative);
  be.encode_eh_address = reinterpret_cast<xof_elf_hook>(_xof_elf_eh_frame_encode_address);
  be.remote_memory_reader = xof_elf32_read_remote_image;
  be.size_info = &xof_elf32_size_info;
  be.backend_flags = 0x61018;
  return be;
}

}  // namespace

const xof_elf_backend elf32_generic_backend_data = make_generic_backend();
