// Nearest-line lookup from DWARF debugging information: version 1 (".debug"
// and ".line") and version 2 (".debug_info" and its companions).
#pragma once

#include "xof/types.h"

struct xof_file;
struct xof_section;
struct xof_symbol;

// File, function and line of `offset` in `section` from DWARF 1.  Prints
// nothing; false when nothing is known.  The state lives in the file's ELF
// data (dwarf1_cache).
bool _xof_dwarf1_find_nearest_line(xof_file *file, xof_section *section, xof_vma offset,
                                   const char **filename, const char **function,
                                   unsigned *line);
void _xof_dwarf1_free_cache(void **cache);

// The same from DWARF 2.  `address_size` 0 means 4.  *cache holds what the
// queries have read so far; free it with _xof_dwarf2_free_cache.
bool _xof_dwarf2_find_nearest_line(xof_file *file, xof_section *section, xof_symbol **symbols,
                                   xof_vma offset, const char **filename,
                                   const char **function, unsigned *line,
                                   unsigned address_size, void **cache);
void _xof_dwarf2_free_cache(void **cache);
