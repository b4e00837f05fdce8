// Debugging information held in a COFF symbol table: file symbols,
// functions with their ".bf"/".ef" markers and line tables, ".bb"/".eb"
// blocks, tags with their members and typed variables, read into the
// debugging model.
//
// Each symbol's native entry and first auxiliary entry come from
// xof_coff_get_syment and xof_coff_get_auxent.  The auxiliary entry's tag
// and end indexes are taken from the converted record; its line number and
// size (bytes 4 and 6, 16 bits each), function size (byte 4, 32 bits) and
// four array dimensions (bytes 8 to 14, 16 bits each) from its raw bytes,
// which hold the entry as the file stores it, in the target's data byte
// order.  Type words are taken apart with the usual COFF layout: a 4-bit
// basic type and 2-bit derived steps above it.
#pragma once

struct debug_handle;
struct xof_file;
struct xof_symbol;

// Records the symbols' debugging information in `h`.  False after a
// message (through tool_error) when a symbol cannot be read, the table is
// malformed or the model refuses a record.  The model points into the
// symbols' names, so the caller keeps the symbol table alive.
bool parse_coff(xof_file *file, xof_symbol **syms, long symcount, debug_handle *h);

// External (2) and weak external (127) storage classes.
bool external_coff_symbol_p(int sclass);
