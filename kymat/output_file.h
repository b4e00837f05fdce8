// The output object: one file of the object-file library, opened at
// start-up, filled from the written sections and symbols, written at close.
#pragma once

struct xof_file;

namespace kymat {

void output_file_open(const char* name);
// Hands the sections, relocations and symbol table made by write_object to
// the library.
void output_file_fill();
// Writes the object when it is kept; closes it without writing otherwise.
void output_file_finish(const char* name, bool keep);
// Whether an output object exists (after a successful open).
bool output_file_is_open();
// The library's output file (none before it is opened).
xof_file* output_file_library();

}  // namespace kymat
