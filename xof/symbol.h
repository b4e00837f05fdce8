// Symbols: the shared symbol record, its flags, class letters and the
// generic symbol operations.
#pragma once

#include <cstdint>
#include <cstdio>

#include "xof/types.h"

enum : uint32_t {
  SYM_NO_FLAGS = 0x0,
  SYM_LOCAL = 0x1,
  SYM_GLOBAL = 0x2,
  SYM_DEBUGGING = 0x8,
  SYM_FUNCTION = 0x10,
  SYM_KEEP = 0x20,
  SYM_WEAK = 0x80,
  SYM_SECTION_SYM = 0x100,
  SYM_OLD_COMMON = 0x200,  // a common symbol chosen as its link entry's symbol
  SYM_NOT_AT_END = 0x400,  // a global written among its own file's symbols
  SYM_CONSTRUCTOR = 0x800,
  SYM_WARNING = 0x1000,
  SYM_INDIRECT = 0x2000,
  SYM_FILE = 0x4000,
  SYM_DYNAMIC = 0x8000,
  SYM_OBJECT = 0x10000,
};

// Formats put this record at the start of larger records of their own.
struct xof_symbol {
  xof_file *the_file;  // NULL for the standard sections' symbols
  const char *name;
  xof_vma value;       // relative to the section's address
  uint32_t flags;
  xof_section *section;
  union {
    void *p;
    intptr_t i;
  } udata;
};

// How much the print_symbol slot prints.
enum xof_print_symbol_type : uint32_t {
  xof_print_symbol_name = 0,
  xof_print_symbol_more = 1,
  xof_print_symbol_all = 2,
};

// The listing record of the get_symbol_info slot.
struct xof_symbol_info {
  xof_vma value;
  char type;  // class letter; '-' marks a stabs debugging symbol
  const char *name;
  uint8_t stab_type;
  int8_t stab_other;
  int16_t stab_desc;
  const char *stab_name;
};

xof_symbol *_xof_generic_make_empty_symbol(xof_file *file);
bool xof_is_local_label(xof_file *file, const xof_symbol *symbol);
bool xof_generic_is_local_label_name(xof_file *file, const char *name);
bool xof_set_symtab(xof_file *file, xof_symbol **symbols, uint32_t count);
// "<address> <seven flag letters>", the dumper's symbol line head.
void xof_print_symbol_value_and_flags(xof_file *file, FILE *stream, const xof_symbol *symbol);
char xof_symbol_class_letter(const xof_symbol *symbol);
bool xof_is_undefined_class_letter(char letter);
void xof_fill_symbol_info(const xof_symbol *symbol, xof_symbol_info *info);
// get_symbol_info slot of the simple formats and of ELF.
void _xof_generic_get_symbol_info(xof_file *file, xof_symbol *symbol, xof_symbol_info *info);
long _xof_generic_read_symbols_compact(xof_file *file, bool dynamic, void **out,
                                       unsigned int *element_size);
xof_symbol *_xof_generic_compact_symbol_to_symbol(xof_file *file, bool dynamic,
                                                  const void *element, xof_symbol *record);
int compare_index_entries(const void *a, const void *b);

// COFF symbols: only a symbol of a COFF-flavoured file with COFF private
// data has native entries; no target of this library is COFF, so these
// answer every symbol with xof_error_invalid_operation.
struct xof_coff_internal_syment {
  union {
    char short_name[8];
    struct {
      uint32_t zeroes;
      uint32_t offset;
    } l;
    const char *name;
  } n;
  uint32_t value;
  int16_t scnum;
  uint16_t type;
  uint8_t sclass;
  uint8_t numaux;
};
// An auxiliary entry; tagndx, endndx and scnlen are the fields that can
// refer to other entries of the symbol table.
struct xof_coff_internal_auxent {
  uint32_t tagndx;
  uint32_t endndx;
  uint32_t scnlen;
  uint8_t raw[18];
};
bool xof_coff_get_syment(xof_file *file, xof_symbol *symbol, xof_coff_internal_syment *out);
bool xof_coff_get_auxent(xof_file *file, xof_symbol *symbol, int n,
                         xof_coff_internal_auxent *out);
// One entry of a function symbol's line-number table (get_lineno slot):
// the first entry stands for the function itself, line number 0 ends it.
struct xof_lineno {
  uint32_t line_number;
  xof_vma offset;  // within the function's section
};
