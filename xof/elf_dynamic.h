// Dynamic linking records of the ELF linker: the queries about shared
// objects, local dynamic symbols, the creation and sizing of the dynamic
// sections (.dynsym, .dynstr, .hash, .dynamic and their kin), the sort of
// dynamic relocations and the filling of .dynamic at the end of a link.
//
// No backend of the kit has the hooks that make the rest of the dynamic
// sections, so a real link never gets past their creation: a shared object
// given to a Nios II link is refused there with a report.
#pragma once

#include <cstdint>

#include "xof/elf_link.h"

// A DT_NEEDED or run-path name met during a link, or one of a file.
struct elf_link_needed_list {
  elf_link_needed_list *next;
  xof_file *by;
  const char *name;
};

// A local symbol that goes into .dynsym.
struct elf_link_local_dynamic_entry {
  elf_link_local_dynamic_entry *next;
  xof_file *input;
  uint32_t input_indx;
  int32_t dynindx;
  elf_internal_symbol isym;  // st_name: the dynstr handle, then its offset
};

// The version-script chain of the linker program.
struct version_tree;

// Backend hook forms.
using xof_elf_create_dynamic_sections_hook = bool (*)(xof_file *dynobj, xof_link_info *);
using xof_elf_adjust_dynamic_symbol_hook = bool (*)(xof_link_info *, xof_elf_link_hash_entry *);
// always_size_sections, size_dynamic_sections and finish_dynamic_sections.
using xof_elf_output_hook = bool (*)(xof_file *output, xof_link_info *);
using xof_elf_count_relocs_hook = uint32_t (*)(xof_section *, const elf_internal_reloc *);
using xof_elf_emit_relocs_hook = bool (*)(xof_file *output, xof_section *input_section,
                                          elf_internal_section_header *input_header,
                                          elf_internal_reloc *relocs);
using xof_elf_finish_dynamic_symbol_hook = bool (*)(xof_file *output, xof_link_info *,
                                                    xof_elf_link_hash_entry *,
                                                    elf_internal_symbol *);

// ------------------------------------------------------------- queries

void xof_elf_set_dt_needed_name(xof_file *file, const char *name);
void xof_elf_set_dyn_lib_class(xof_file *file, uint32_t lib_class);
elf_link_needed_list *xof_elf_get_needed_list(xof_file *file, xof_link_info *info);
elf_link_needed_list *xof_elf_get_runpath_list(xof_file *file, xof_link_info *info);
const char *xof_elf_get_dt_soname(xof_file *file);
// The DT_NEEDED names of a file's .dynamic, last first; false when the
// section cannot be read or names a string that is not there.
bool xof_elf_get_file_needed_list(xof_file *file, elf_link_needed_list **list);

// ------------------------------------------------------------- local dynamic symbols

// 0 failure, 1 recorded (or already), 2 its section is not in the output.
int xof_elf_link_record_local_dynamic_symbol(xof_link_info *info, xof_file *input,
                                             uint32_t index);
int32_t xof_elf_link_lookup_local_dynindx(xof_link_info *info, xof_file *input, uint32_t index);

// ------------------------------------------------------------- the dynamic sections

bool xof_elf_create_dynamic_sections(xof_file *file, xof_link_info *info);
bool xof_elf_create_got_section(xof_file *dynobj, xof_link_info *info);
bool xof_elf_create_plt_sections(xof_file *dynobj, xof_link_info *info);
bool xof_elf_add_dynamic_entry(xof_link_info *info, uint32_t tag, uint32_t value);
// -1 failure, 0 added (or only checked), 1 already present.
int xof_elf_add_dt_needed_tag(xof_link_info *info, const char *name, bool add);

struct elf_info_failed {
  xof_link_info *info;
  bool failed;
};
bool xof_elf_fix_symbol_flags(xof_elf_link_hash_entry *h, elf_info_failed *state);
// Traversal step; data is an elf_info_failed.
bool xof_elf_adjust_dynamic_symbol(xof_link_hash_entry *h, void *data);

// The .hash bucket count for the dynamic symbols, whose hashes it keeps
// in their entries; 0 when memory runs out.
uint32_t xof_elf_dynamic_bucket_count(xof_link_info *info);

// Called by a linker program before section sizes are fixed.  Version
// definitions from a version script are not written yet: a chain other
// than NULL is refused.
bool xof_elf_size_dynamic_sections(xof_file *output, const char *soname, const char *rpath,
                                   const char *filter, const char *const *auxiliary_filters,
                                   xof_link_info *info, xof_section **interp,
                                   version_tree *verdefs);

// ------------------------------------------------------------- final link pieces

// Sorts .rela.dyn (or .rel.dyn) in the output: relative relocations first,
// then by symbol; the number of relative ones (0 when nothing was sorted).
uint32_t xof_elf_sort_dynamic_relocs(xof_file *output, xof_link_info *info,
                                     xof_section **sorted);
// Fills the .dynamic entries that name output addresses and sizes; a
// spare DT_NULL carries the count of relative relocations of `sorted`.
bool xof_elf_finish_dynamic_entries(xof_file *output, xof_link_info *info, uint32_t relative,
                                    xof_section *sorted);
// The backend's finish hook, then the contents of the linker-made sections.
bool xof_elf_write_dynamic_sections(xof_file *output, xof_link_info *info);
// Writes the section symbols (shared outputs) and the local dynamic symbols
// into .dynsym.
bool xof_elf_link_output_local_dynsyms(xof_file *output, xof_link_info *info);
// Writes a global dynamic symbol into .dynsym, .hash and .gnu.version.
bool xof_elf_link_output_dynsym(xof_file *output, xof_link_info *info,
                                xof_elf_link_hash_entry *h, const elf_internal_symbol *sym);

// The size of the thread-local block that starts with `tls_sec`.
uint32_t xof_elf_link_tls_size(const xof_section *tls_sec);
// Writes the addend of a relocation order into the output's contents, for
// a kind whose addend lives there.
bool xof_elf_link_order_partial_field(xof_file *output, xof_link_info *info,
                                      xof_section *output_section, const xof_link_order *order,
                                      const xof_reloc_howto *howto, int32_t addend);

// ------------------------------------------------------------- adding a shared object

// The shared-object steps of adding an input: false (with a report) when
// it cannot join this link.
bool xof_elf_link_add_shared(xof_file *file, xof_link_info *info);
