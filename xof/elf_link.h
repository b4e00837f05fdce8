// The ELF linker: its link hash table and entries, adding ELF objects and
// archives, the final link that writes symbols, relocated contents and the
// relocations an output keeps, and the Nios II relocate and scan hooks.
//
// Entries are made only through xof_link_hash_lookup and turned into
// aliases only through xof_elf_make_indirect, which refuses a loop; every
// walk along alias links goes through _xof_link_hash_follow, which stops at
// the first entry met twice.
#pragma once

#include <cstdint>

#include "xof/elf.h"
#include "xof/linker_services.h"

// Entry flags.
enum : uint16_t {
  ELF_LINK_HASH_REF_REGULAR = 0x0001,
  ELF_LINK_HASH_DEF_REGULAR = 0x0002,
  ELF_LINK_HASH_REF_DYNAMIC = 0x0004,
  ELF_LINK_HASH_DEF_DYNAMIC = 0x0008,
  ELF_LINK_HASH_REF_REGULAR_NONWEAK = 0x0010,
  ELF_LINK_HASH_DYNAMIC_ADJUSTED = 0x0020,
  ELF_LINK_HASH_NEEDS_COPY = 0x0040,
  ELF_LINK_HASH_NEEDS_PLT = 0x0080,
  ELF_LINK_NON_ELF = 0x0100,
  ELF_LINK_HIDDEN = 0x0200,
  ELF_LINK_FORCED_LOCAL = 0x0400,
  ELF_LINK_HASH_MARK = 0x0800,
  ELF_LINK_NON_GOT_REF = 0x1000,
  ELF_LINK_DYNAMIC_DEF = 0x2000,
  ELF_LINK_DYNAMIC_WEAK = 0x4000,
  ELF_LINK_POINTER_EQUALITY_NEEDED = 0x8000,
};

struct xof_elf_link_hash_entry {
  xof_link_hash_entry root;
  int32_t indx;      // output symbol index; -1 none yet, -2 a kept relocation needs it
  int32_t dynindx;   // -1: not dynamic
  uint32_t dynstr_index;
  uint32_t vtable_entries_size;
  xof_elf_link_hash_entry *weakdef;
  void *verinfo;
  uint32_t *vtable_entries_used;  // the done flag sits just before element 0
  xof_elf_link_hash_entry *vtable_parent;  // xof_elf_vtable_no_parent(): a table without parent
  int32_t got;
  int32_t plt;
  uint32_t size;
  uint8_t type;
  uint8_t other;
  uint16_t flags;
};

struct elf_link_loaded_list {
  elf_link_loaded_list *next;
  xof_file *file;
};

struct xof_elf_link_hash_table {
  xof_link_hash_table root;  // kind 1
  bool dynamic_sections_created;
  xof_file *dynobj;
  int32_t init_refcount;
  int32_t init_offset;
  uint32_t dynsymcount;
  void *dynstr;
  uint32_t bucketcount;
  void *needed;
  xof_elf_link_hash_entry *hgot;
  void *stab_info;
  void *merge_info;
  void *eh_info;
  void *dynlocal;
  void *runpath;
  xof_section *tls_sec;
  uint32_t tls_size;
  elf_link_loaded_list *loaded;
};

inline xof_elf_link_hash_table *xof_elf_hash_table(const xof_link_info *info)
{
  return info->hash && info->hash->kind == 1
             ? reinterpret_cast<xof_elf_link_hash_table *>(info->hash)
             : nullptr;
}
inline xof_elf_link_hash_entry *elf_entry(xof_link_hash_entry *h)
{
  return reinterpret_cast<xof_elf_link_hash_entry *>(h);
}
// The marker of a virtual table without parent.
xof_elf_link_hash_entry *xof_elf_vtable_no_parent();

// ------------------------------------------------------------- the table

xof_hash_entry *xof_elf_link_hash_new_entry(xof_hash_entry *storage, xof_hash_table *table,
                                            const char *name);
bool xof_elf_link_hash_table_init(xof_elf_link_hash_table *table, xof_file *output,
                                  xof_hash_entry *(*constructor)(xof_hash_entry *,
                                                                 xof_hash_table *, const char *));
// Slot 80 of elf32-littlenios2.
xof_link_hash_table *xof_elf_link_hash_table_create(xof_file *output);
// Backend slots 36 and 37 (the defaults).
void xof_elf_copy_indirect_symbol(const xof_elf_backend *backend, xof_elf_link_hash_entry *dir,
                                  xof_elf_link_hash_entry *ind);
void xof_elf_hide_symbol(xof_link_info *info, xof_elf_link_hash_entry *h, bool force_local);
// Makes `h` an alias of `target`; a target whose chain leads back to `h`
// is refused with a report naming `file` and xof_error_invalid_operation.
bool xof_elf_make_indirect(xof_file *file, xof_elf_link_hash_entry *h,
                           xof_elf_link_hash_entry *target);
// The real entry behind aliases; NULL when the chain loops (reported, with
// xof_error_invalid_operation).
xof_link_hash_entry *xof_elf_follow_checked(xof_file *file, xof_link_hash_entry *h);

// Dynamic symbols and the predicates offered to backends (no backend of
// the kit makes dynamic sections, so these only keep the table's records).
bool xof_elf_link_record_dynamic_symbol(xof_link_info *info, xof_elf_link_hash_entry *h);
// A symbol a linker script assigns.
bool xof_elf_record_link_assignment(xof_file *output, xof_link_info *info, const char *name,
                                    bool provide);
uint32_t xof_elf_link_renumber_dynsyms(xof_file *output, xof_link_info *info);
bool xof_elf_dynamic_symbol_p(xof_elf_link_hash_entry *h, xof_link_info *info,
                              bool ignore_protected);
bool xof_elf_symbol_refs_local_p(xof_elf_link_hash_entry *h, xof_link_info *info,
                                 bool local_protected);
xof_section *xof_elf_tls_setup(xof_file *output, xof_link_info *info);
// Frees what an ELF table holds beside its entries; called by the common
// free slot.
void xof_elf_link_hash_table_release(xof_link_hash_table *table);

// The section's relocations as internal entries: the cached array, or a
// new one (cached with keep_memory); NULL for none or on failure (the
// error tells).  A caller frees an array that is not the cached one when
// it passed no buffer and keep_memory was false.
elf_internal_reloc *xof_elf_link_load_relocs(xof_file *file, xof_section *section,
                                             uint8_t *external, elf_internal_reloc *internal,
                                             bool keep_memory);
// Whether the symbol table lies inside the file (reported when not).
bool xof_elf_symtab_in_file(xof_file *file);
// Whether a section's relocation tables lie inside the file (reported
// when not).
bool xof_elf_relocs_in_file(xof_file *file, xof_section *section);
// What an input's non-local symbol is added with: its flags (SYM_GLOBAL,
// SYM_WEAK), section, value (made section-relative when `addresses`, for
// inputs whose values are addresses) and name.  False, with a report for an
// unknown section index and xof_error_bad_value, when either cannot be had.
bool xof_elf_link_symbol_place(xof_file *file, const elf_internal_symbol &sym, uint32_t strtab,
                               bool addresses, uint32_t *flags, xof_section **sec,
                               xof_vma *value, const char **name);
// Whether an entry is a (weak) definition.
inline bool xof_link_entry_defined(const xof_link_hash_entry *h)
{
  return h->type == lh_defined || h->type == lh_weak_defined;
}
// The file an entry's symbol comes from, when its kind records one.
inline xof_file *xof_link_entry_file(const xof_link_hash_entry *h)
{
  switch (h->type) {
  case lh_undefined:
  case lh_weak_undefined: return h->u.undef.file;
  case lh_defined:
  case lh_weak_defined: return h->u.def.section ? h->u.def.section->owner : nullptr;
  case lh_common: return h->u.c.p && h->u.c.p->section ? h->u.c.p->section->owner : nullptr;
  default: return nullptr;
  }
}
// External symbols of an input: the symbol count less the locals.
uint32_t xof_elf_external_symbol_count(xof_file *file);

// ------------------------------------------------------------- adding

// Slot 82 of elf32-littlenios2.
bool xof_elf_link_add_input(xof_file *file, xof_link_info *info);
bool xof_elf_link_add_object(xof_file *file, xof_link_info *info);
bool xof_elf_link_add_archive(xof_file *archive, xof_link_info *info);
bool xof_elf_is_global_data_definition(xof_file *file, const elf_internal_symbol *sym);
// Slot 82 of elf32-little and elf32-big: objects with relocations refused.
bool elf32_generic_link_add_symbols(xof_file *file, xof_link_info *info);
bool xof_elf_link_combine_symbol(xof_file *file, xof_link_info *info, const char *name,
                                 const elf_internal_symbol *sym, xof_section **section,
                                 xof_vma *value, xof_elf_link_hash_entry **entry, bool *skip,
                                 bool *override, bool *type_change_ok, bool *size_change_ok);
bool xof_elf_add_default_symbol(xof_file *file, xof_link_info *info,
                                xof_elf_link_hash_entry *h, const char *name,
                                const elf_internal_symbol *sym, xof_section **section,
                                xof_vma *value, bool override);

// Virtual-table use, recorded while relocations are scanned.
bool xof_elf_gc_record_vtinherit(xof_file *file, xof_section *section,
                                 xof_elf_link_hash_entry *parent, uint32_t offset);
bool xof_elf_gc_record_vtentry(xof_file *file, xof_section *section,
                               xof_elf_link_hash_entry *h, int32_t addend);

// ------------------------------------------------------------- final link

// Slot 84 of elf32-littlenios2.
bool xof_elf_final_link(xof_file *output, xof_link_info *info);

// ------------------------------------------------------------- Nios II hooks

bool nios2_elf32_check_relocs(xof_file *file, xof_link_info *info, xof_section *section,
                              const elf_internal_reloc *relocs);
bool nios2_elf32_relocate_section(xof_file *output, xof_link_info *info, xof_file *input,
                                  xof_section *section, uint8_t *contents,
                                  elf_internal_reloc *relocs, elf_internal_symbol *local_syms,
                                  xof_section **local_sections);

using xof_elf_check_relocs_hook = bool (*)(xof_file *, xof_link_info *, xof_section *,
                                           const elf_internal_reloc *);
using xof_elf_relocate_section_hook = bool (*)(xof_file *, xof_link_info *, xof_file *,
                                               xof_section *, uint8_t *, elf_internal_reloc *,
                                               elf_internal_symbol *, xof_section **);
