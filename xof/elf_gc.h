// Removal of unreferenced input sections from an ELF link: what stays is
// what the sections the linker keeps reach through their relocations, with
// virtual-table slots nobody uses cut off first.
#pragma once

#include <cstdint>

#include "xof/elf.h"
#include "xof/elf_link.h"
#include "xof/linker_services.h"

// The backend's gc_mark_hook: the section a relocation of `section` keeps
// alive (NULL for none).  `h` is set for a global symbol, `sym` for a
// local one.
using xof_elf_gc_mark_hook_fn = xof_section *(*)(xof_section *section, xof_link_info *info,
                                                 const elf_internal_reloc *rel,
                                                 xof_elf_link_hash_entry *h,
                                                 const elf_internal_symbol *sym);
using xof_elf_gc_sweep_hook_fn = bool (*)(xof_file *file, xof_link_info *info,
                                          xof_section *section, const elf_internal_reloc *relocs);

// The gc_sections slot of the ELF targets.  Sections nothing kept refers
// to get SEC_EXCLUDE; links that must keep every section (relocatable,
// emitting relocations, a backend that cannot) get a warning and no change.
bool xof_elf_gc_sections(xof_file *output, xof_link_info *info);

// GOT offsets for backends that count GOT references (none in the kit).
bool xof_elf_gc_finalize_got_offsets(xof_file *output, xof_link_info *info);
bool xof_elf_gc_final_link(xof_file *output, xof_link_info *info);

// The Nios II gc_mark_hook.
xof_section *nios2_elf32_gc_mark_hook(xof_section *section, xof_link_info *info,
                                      const elf_internal_reloc *rel, xof_elf_link_hash_entry *h,
                                      const elf_internal_symbol *sym);
