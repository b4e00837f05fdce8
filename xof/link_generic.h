// The generic linker: the way to link that every target shares.  Its first
// half adds the symbols of objects and archives to the generic link hash
// table (xof/linker_services.h) through one state machine; its second half
// writes the output from the link orders of each output section.
//
// A link, as the linker program drives it: open the output, make its table
// with the target's link_hash_table_create slot and store it in info->hash;
// for each input, the link_add_symbols slot (an archive pulls in the members
// it needs through archive_member_needed; the linker chains every input on
// info->input_files through link_next); lay out the output sections, give
// each its link orders (xof_new_link_order); then the final_link slot, and
// xof_close writes the file.  Inputs stay open until the output is closed:
// the output's symbols and relocations point into their symbol arrays.  The
// table is freed last, by link_hash_table_free.
//
// Every operation reports failure by its result and xof_error; a callback's
// false result stops the operation that called it.  The ELF linker keeps
// its own symbol adding but passes each symbol through
// _xof_generic_link_add_one_symbol, and uses _xof_default_link_order for
// data orders and foreign input sections.
#pragma once

#include <cstdint>

#include "xof/linker_services.h"
#include "xof/xof.h"

// ---------------------------------------------------------------- adding

// Row of the action table: the kind of symbol being added.
enum link_row : uint32_t {
  row_undef = 0,
  row_weak_undef = 1,
  row_def = 2,
  row_weak_def = 3,
  row_common = 4,
  row_indirect = 5,
  row_warning = 6,
  row_set = 7,
};

enum link_action : uint32_t {
  act_fail = 0,
  act_undef = 1,
  act_weak_undef = 2,
  act_def = 3,
  act_weak_def = 4,
  act_common = 5,
  act_ref = 6,
  act_common_ref = 7,
  act_def_over_common = 8,
  act_none = 9,
  act_bigger_common = 10,
  act_multiple_def = 11,
  act_multiple_indirect = 12,
  act_indirect = 13,
  act_common_indirect = 14,
  act_set = 15,
  act_make_warning = 16,
  act_warn = 17,
  act_warn_or_make = 18,
  act_cycle = 19,
  act_ref_cycle = 20,
  act_warn_cycle = 21,
};

// [row][state of the entry]: what adding a symbol of that kind does.
extern const link_action link_action_table[8][8];

// Slot 82 of the simple targets: an object's symbols, or an archive's
// needed members; the "_GLOBAL_" constructor scan is off.
bool _xof_generic_link_add_symbols(xof_file *file, xof_link_info *info);
// The same with the constructor scan on; no target binds it.
bool _xof_generic_link_add_symbols_with_ctors(xof_file *file, xof_link_info *info);

// Adds one symbol.  `string` is the target name of an indirect symbol or the
// text of a warning (else NULL); `copy` copies names and warning texts into
// the table's pool; `ctor_scan` recognises "_GLOBAL_$I$..." style names.
// `entry_slot`, when given, supplies the entry to use when it holds one and
// receives the entry finally concerned (NULL after a failed lookup).
bool _xof_generic_link_add_one_symbol(xof_link_info *info, xof_file *file, const char *name,
                                      uint32_t flags, xof_section *section, xof_vma value,
                                      const char *string, bool copy, bool ctor_scan,
                                      xof_link_hash_entry **entry_slot);

// The archive scan: pulls in, through `check`, every member that defines a
// name on the undefined list (or a common one), rechecking earlier members
// after each pull.  `check` sets *needed and adds a needed member.
using xof_archive_member_check = bool (*)(xof_file *member, xof_link_info *info,
                                          bool *needed);
bool _xof_generic_link_add_archive_symbols(xof_file *archive, xof_link_info *info,
                                           xof_archive_member_check check);

// Reads a file's symbols once for the link into outsymbols/symcount (from
// the file's pool); later calls do nothing.
bool _xof_generic_link_read_symbols(xof_file *file);

// Slot 83 of the simple targets: the section keeps its own addresses and
// nothing of it is copied.
void _xof_generic_link_just_syms(xof_section *section, xof_link_info *info);
// Slot 85 of every target: no section is split.
bool _xof_generic_link_split_section(xof_file *file, xof_section *section);

// ---------------------------------------------------------------- final link

// Slot 84 of every target but elf32-littlenios2: chooses the output symbols,
// then carries out every section's link orders.
bool _xof_generic_final_link(xof_file *output, xof_link_info *info);

// Adds one input's symbols to the output's symbol array; *capacity is the
// array's allocated length, shared by the calls of one final link.
bool _xof_generic_link_output_symbols(xof_file *output, xof_file *input, xof_link_info *info,
                                      uint32_t *capacity);

struct xof_generic_write_global_data {
  xof_link_info *info;
  xof_file *output;
  uint32_t *capacity;
};
// Traversal function that writes the global symbols; `data` is an
// xof_generic_write_global_data.
bool _xof_generic_link_write_global_symbol(xof_link_hash_entry *entry, void *data);

// Makes a symbol describe its link hash entry (section, value, flags).
void set_symbol_from_hash(xof_symbol *symbol, xof_link_hash_entry *entry);

// lo_section_reloc and lo_symbol_reloc orders, in a relocatable link.
bool _xof_generic_reloc_link_order(xof_file *output, xof_link_info *info,
                                   xof_section *output_section, xof_link_order *order);
// lo_data and lo_indirect orders; an indirect order here is the input of a
// target's own linker, whose symbols are first brought up to date.
bool _xof_default_link_order(xof_file *output, xof_link_info *info, xof_section *output_section,
                             xof_link_order *order);
