// The COFF records behind xof_coff_get_syment and xof_coff_get_auxent: a
// COFF target would hang xof_coff_file_data on its files and make its
// symbols xof_coff_symbol records.
#pragma once

#include "xof/xof.h"

// One native symbol-table entry, converted.  Fields that the reader turned
// into pointers to other entries are kept beside the record, with flags.
struct xof_coff_combined_entry {
  bool fix_value;   // the symbol's value refers to value_entry
  bool fix_tag;     // auxiliary: tagndx refers to tag_entry
  bool fix_end;     // auxiliary: endndx refers to end_entry
  bool fix_scnlen;  // auxiliary: scnlen refers to scnlen_entry
  const xof_coff_combined_entry *value_entry;
  const xof_coff_combined_entry *tag_entry;
  const xof_coff_combined_entry *end_entry;
  const xof_coff_combined_entry *scnlen_entry;
  union {
    xof_coff_internal_syment syment;
    xof_coff_internal_auxent auxent;
  } u;
};

struct xof_coff_symbol {
  xof_symbol symbol;
  xof_coff_combined_entry *native;  // followed by its auxiliary entries
  void *lineno;
  bool done_lineno;
};

struct xof_coff_file_data {
  xof_coff_combined_entry *raw_syments;
  uint32_t raw_syment_count;
  void *external_syms;
  char *strings;
  xof_file_ptr sym_filepos;
};
