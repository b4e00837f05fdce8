// Internals shared by the library's own files.
#pragma once

#include "xof/xof.h"

// Largest in-memory file: its size is kept in 32 bits.
inline constexpr uint64_t XOF_IN_MEMORY_MAX = UINT32_MAX;

// Format recognition over a given vector and default target, so that tests
// can run it over recognisers of their own.
bool _xof_check_format_matches_in(xof_file *file, xof_format format, char ***matching,
                                  const xof_target *const *vector,
                                  const xof_target *default_target);

// Separate debugging files.
bool debug_file_matches_crc(const char *path, uint32_t crc);
char *find_separate_debug_file(xof_file *file, const char *global_dir);

// The COFF-symbol test: the file's target is of a COFF flavour and the file
// has COFF private data.
bool _xof_coff_symbol_p(const xof_file *file, const xof_symbol *symbol);
