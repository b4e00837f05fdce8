// Target records: one constant record per object-format variant, holding its
// data words, byte-order accessors and operations.  Every format-dependent
// step of the library and of the tools calls through a slot of the file's
// target.  The comments give each slot's number in the system's 95-word
// layout, which other modules cite.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "xof/error.h"
#include "xof/symbol.h"
#include "xof/types.h"

struct stat;

struct xof_target {
  // 0-6: data.
  const char *target_name;
  xof_flavour flavour;
  xof_endian byte_order;         // of data
  xof_endian header_byte_order;  // of file headers
  uint32_t supported_file_flags;
  uint32_t supported_section_flags;
  char leading_char;
  char archive_pad_char;
  uint16_t archive_max_namelen;

  // 7-15: accessors in the data byte order; 16-24 in the header byte order.
  uint64_t (*get_64)(const void *);
  int64_t (*get_signed_64)(const void *);
  void (*put_64)(uint64_t, void *);
  uint32_t (*get_32)(const void *);
  int32_t (*get_signed_32)(const void *);
  void (*put_32)(uint32_t, void *);
  uint16_t (*get_16)(const void *);
  int16_t (*get_signed_16)(const void *);
  void (*put_16)(uint16_t, void *);
  uint64_t (*header_get_64)(const void *);
  int64_t (*header_get_signed_64)(const void *);
  void (*header_put_64)(uint64_t, void *);
  uint32_t (*header_get_32)(const void *);
  int32_t (*header_get_signed_32)(const void *);
  void (*header_put_32)(uint32_t, void *);
  uint16_t (*header_get_16)(const void *);
  int16_t (*header_get_signed_16)(const void *);
  void (*header_put_16)(uint16_t, void *);

  // 25-28, indexed by xof_format: recognise the file (positioned at 0);
  // the recognising target, or NULL with xof_error_wrong_format (or
  // wrong_member_format / format_ambiguous for an archive's members).
  const xof_target *(*check_format[xof_format_count])(xof_file *);
  // 29-32: prepare a file being written for a format.
  bool (*set_format[xof_format_count])(xof_file *);
  // 33-36: write the whole file; called by xof_close.
  bool (*write_file_contents[xof_format_count])(xof_file *);
  // 37-41.
  bool (*close_and_cleanup)(xof_file *);
  bool (*free_cached_info)(xof_file *);
  bool (*new_section_hook)(xof_file *, xof_section *);
  bool (*get_section_contents)(xof_file *, xof_section *, void *buffer, xof_file_ptr offset,
                               size_t count);
  bool (*get_section_contents_in_window)(xof_file *, xof_section *, xof_window *,
                                         xof_file_ptr offset, size_t count);
  // 42-47: format-private data.
  bool (*copy_private_file_data)(xof_file *in, xof_file *out);
  bool (*merge_private_file_data)(xof_file *in, xof_file *out);
  bool (*copy_private_section_data)(xof_file *in, xof_section *isec, xof_file *out,
                                    xof_section *osec);
  bool (*copy_private_symbol_data)(xof_file *in, xof_symbol *isym, xof_file *out,
                                   xof_symbol *osym);
  bool (*set_private_flags)(xof_file *, uint32_t flags);
  bool (*print_private_file_data)(xof_file *, FILE *);
  // 48-50: core files.
  const char *(*core_file_failing_command)(xof_file *);
  int (*core_file_failing_signal)(xof_file *);
  bool (*core_file_matches_executable)(xof_file *core, xof_file *exec);
  // 51-60: archives.
  bool (*read_archive_index)(xof_file *);
  bool (*read_extended_name_table)(xof_file *);
  bool (*build_extended_name_table)(xof_file *, char **table, size_t *size, const char **name);
  void (*truncate_member_name)(xof_file *, const char *path, char *header);
  bool (*write_archive_index)(xof_file *, uint32_t elength, xof_archive_map_entry *map,
                              uint32_t count, int32_t stridx);
  xof_archive_member_info *(*read_archive_header)(xof_file *);
  xof_file *(*open_next_archived_file)(xof_file *archive, xof_file *previous);
  xof_file *(*get_elt_at_index)(xof_file *archive, long index);
  int (*stat_arch_elt)(xof_file *member, struct stat *);
  bool (*update_archive_index_timestamp)(xof_file *);
  // 61-71: symbols.
  long (*get_symtab_upper_bound)(xof_file *);
  long (*read_symtab)(xof_file *, xof_symbol **);
  xof_symbol *(*make_empty_symbol)(xof_file *);
  void (*print_symbol)(xof_file *, FILE *, xof_symbol *, xof_print_symbol_type how);
  void (*get_symbol_info)(xof_file *, xof_symbol *, xof_symbol_info *);
  bool (*is_local_label_name)(xof_file *, const char *);
  xof_lineno *(*get_lineno)(xof_file *, xof_symbol *);
  bool (*find_nearest_line)(xof_file *, xof_section *, xof_symbol **, xof_vma offset,
                            const char **filename, const char **function, unsigned int *line);
  xof_symbol *(*make_debug_symbol)(xof_file *, void *ptr, size_t size);
  long (*read_symbols_compact)(xof_file *, bool dynamic, void **out,
                               unsigned int *element_size);
  xof_symbol *(*compact_symbol_to_symbol)(xof_file *, bool dynamic, const void *element,
                                          xof_symbol *record);
  // 72-79: relocations and output.
  long (*get_reloc_upper_bound)(xof_file *, xof_section *);
  long (*read_relocs)(xof_file *, xof_section *, xof_reloc **, xof_symbol **);
  const xof_reloc_howto *(*reloc_type_lookup)(xof_file *, xof_reloc_code);
  bool (*set_arch_mach)(xof_file *, int arch, unsigned long mach);
  bool (*set_section_contents)(xof_file *, xof_section *, const void *data,
                               xof_file_ptr offset, size_t count);
  int (*sizeof_headers)(xof_file *, bool relocatable);
  uint8_t *(*get_relocated_section_contents)(xof_file *output, xof_link_info *,
                                             xof_link_order *, uint8_t *data, bool relocatable,
                                             xof_symbol **symbols);
  bool (*relax_section)(xof_file *, xof_section *, xof_link_info *, bool *again);
  // 80-88: linking.
  xof_link_hash_table *(*link_hash_table_create)(xof_file *);
  void (*link_hash_table_free)(xof_link_hash_table *);
  bool (*link_add_symbols)(xof_file *, xof_link_info *);
  void (*link_just_syms)(xof_section *, xof_link_info *);
  bool (*final_link)(xof_file *, xof_link_info *);
  bool (*link_split_section)(xof_file *, xof_section *);
  bool (*gc_sections)(xof_file *, xof_link_info *);
  bool (*merge_sections)(xof_file *, xof_link_info *);
  bool (*discard_group)(xof_file *, xof_section *);
  // 89-92: dynamic symbols and relocations.
  long (*get_dynamic_symtab_upper_bound)(xof_file *);
  long (*read_dynamic_symtab)(xof_file *, xof_symbol **);
  long (*get_dynamic_reloc_upper_bound)(xof_file *);
  long (*read_dynamic_relocs)(xof_file *, xof_reloc **, xof_symbol **);
  // 93-94: data.
  const xof_target *alternative_target;  // the same format in the other byte order
  const void *backend_data;              // format-private constant data
};

// The targets, in vector order, and the vector itself (NULL-terminated).
extern const xof_target xof_elf32_littlenios2_vec;
extern const xof_target xof_elf32_little_vec;
extern const xof_target xof_elf32_big_vec;
extern const xof_target xof_srec_vec;
extern const xof_target xof_symbolsrec_vec;
extern const xof_target xof_tekhex_vec;
extern const xof_target xof_binary_vec;
extern const xof_target xof_ihex_vec;
inline constexpr size_t XOF_TARGET_VECTOR_LENGTH = 9;  // with the NULL
extern const xof_target *const xof_target_vector[XOF_TARGET_VECTOR_LENGTH];
// Consulted by recognition; empty in this library.
extern const xof_target *const xof_associated_vector[];
// The current default target (initially elf32-littlenios2).
const xof_target *xof_default_vector();

const xof_target *find_target_by_name(const char *name);
bool xof_set_default_target(const char *name);
// The target for an opened file: by name, from VADIRARUZER, or the default
// (which sets target_defaulted).  Becomes the file's target.
const xof_target *xof_find_target(const char *name, xof_file *file);
// malloc'd NULL-terminated array of the names in vector order.
const char **xof_target_list();
const xof_target *xof_search_for_target(bool (*search)(const xof_target *, void *), void *data);

// Stub operations for slots a target does not support.  They ignore their
// arguments, so one stub serves every slot of its result type: a slot is
// bound by naming the stub, e.g. `t.read_archive_index = xof_false;`.
template <typename... A> bool xof_false(A...) {
  xof_set_error(xof_error_invalid_operation);
  return false;
}
template <typename... A> bool xof_true(A...) { return true; }
template <typename R = void *, typename... A> R xof_null_pointer(A...) {
  xof_set_error(xof_error_invalid_operation);
  return nullptr;
}
template <typename R = int, typename... A> R xof_zero(A...) { return 0; }
template <typename R = unsigned, typename... A> R xof_zero_unsigned(A...) { return 0; }
template <typename R = long, typename... A> R xof_zero_long(A...) { return 0; }
template <typename R = long, typename... A> R xof_minus_one(A...) {
  xof_set_error(xof_error_invalid_operation);
  return -1;
}
template <typename... A> void xof_void(A...) {}
bool _xof_nocore_matches_executable(xof_file *core, xof_file *exec);
const char *_xof_nocore_failing_command(xof_file *file);
int _xof_nocore_failing_signal(xof_file *file);
// The recogniser that never matches.
const xof_target *_xof_dummy_target(xof_file *file);
