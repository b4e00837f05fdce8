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

// The relocations of one input section, with what it takes to tell the
// symbol of each: handed to the .stab and .eh_frame editors.
struct xof_elf_reloc_cookie {
  elf_internal_reloc *rels;
  elf_internal_reloc *rel;  // where the next search starts
  elf_internal_reloc *relend;
  elf_internal_symbol *locsyms;
  xof_file *file;
  uint32_t locsymcount;
  uint32_t extsymoff;  // index of the first symbol of sym_hashes
  xof_link_hash_entry **sym_hashes;
  uint32_t sym_hashes_count;
  int r_sym_shift;  // 8 for 32-bit ELF
  bool bad_symtab;
};

// Whether the relocation at `offset` names a symbol of a discarded section
// (true for one without a symbol; false when no relocation is there).
// Relocations are searched in offset order from the cookie's current one.
bool xof_elf_reloc_symbol_deleted(uint32_t offset, void *cookie);

// GOT offsets for backends that count GOT references (none in the kit).
bool xof_elf_gc_finalize_got_offsets(xof_file *output, xof_link_info *info);
bool xof_elf_gc_final_link(xof_file *output, xof_link_info *info);

// The Nios II gc_mark_hook.
xof_section *nios2_elf32_gc_mark_hook(xof_section *section, xof_link_info *info,
                                      const elf_internal_reloc *rel, xof_elf_link_hash_entry *h,
                                      const elf_internal_symbol *sym);
