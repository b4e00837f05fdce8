// Writes a debugging model as stabs: the records and the string table that
// the copier stores in ".stab" and ".stabstr".
#pragma once

#include <cstddef>
#include <cstdint>

struct xof_file;
struct debug_handle;

// The buffers are malloc'ed and belong to the caller.  False after a
// message when the model cannot be written as stabs.
bool write_stabs_in_sections_debugging_info(xof_file *output, debug_handle *h,
                                            uint8_t **symbols, size_t *symbols_size,
                                            uint8_t **strings, size_t *strings_size);
