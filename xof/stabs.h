// Stabs debugging information held in ".stab" and ".stabstr" sections.
#pragma once

#include "xof/types.h"

struct xof_file;
struct xof_section;
struct xof_symbol;

// Stab type codes the readers act on.
namespace xof_stab {
enum : int {
  N_WARNING = 0x1e, N_GSYM = 0x20, N_FUN = 0x24, N_STSYM = 0x26, N_LCSYM = 0x28, N_MAIN = 0x2a,
  N_OBJ = 0x38, N_OPT = 0x3c, N_RSYM = 0x40, N_SLINE = 0x44, N_ENDM = 0x62, N_SO = 0x64, N_LSYM = 0x80,
  N_BINCL = 0x82, N_SOL = 0x84, N_PSYM = 0xa0, N_EINCL = 0xa2, N_LBRAC = 0xc0, N_EXCL = 0xc2,
  N_RBRAC = 0xe0, N_BCOMM = 0xe2, N_ECOMM = 0xe4,
};
}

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
