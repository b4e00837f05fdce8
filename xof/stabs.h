// Stabs debugging information held in ".stab" and ".stabstr" sections.
#pragma once

#include "xof/types.h"

struct xof_file;
struct xof_section;
struct xof_symbol;

// The name of a stab type ("SLINE" for 0x44), or NULL for a code that names
// no stab type.
const char *xof_stab_type_name(int code);

// File, function and line of `offset` in `section` from the file's stabs.
// False only for read failures and relocations the reader cannot apply;
// "nothing known" is true with *found false.  The outputs start as: found
// false, the file's own name, no function, line 0.  *cache holds what the
// first query read; free it with _xof_stab_free_cache.
bool _xof_stab_find_nearest_line(xof_file *file, xof_symbol **symbols, xof_section *section,
                                 xof_vma offset, bool *found, const char **filename,
                                 const char **function, unsigned *line, void **cache);
void _xof_stab_free_cache(void **cache);
