// DWARF 2 line-number output: rows from .loc directives or (with --gdwarf2)
// from every instruction, written at the end as .debug_line, and with
// --gdwarf2 a minimal .debug_info, .debug_abbrev and .debug_aranges.
#pragma once

#include <cstdint>
#include <climits>

#include "kymat/assembler.h"

namespace kymat {

struct frag;

// The --gdwarf2 value of the debugging format option.
constexpr int debug_format_dwarf2 = 5;

// The line delta that ends a sequence.
constexpr int64_t dwarf_line_end_sequence = INT_MAX;

// Length of the advance for (line delta, address delta).
int dwarf_line_advance_size(int64_t line_delta, uint32_t address_delta);
// Writes the advance into out, which holds exactly length bytes (the length
// reserved for it); a different length is an internal assertion.
void emit_inc_line_addr(int64_t line_delta, uint32_t address_delta, unsigned char* out,
                        int length);

// Directive handlers: .file N "name" and .loc file line [column].
void dwarf2_directive_file(int);
void dwarf2_directive_loc(int);

// After an instruction that began at (f, offset): records a row there.
// Asked after every instruction: without a .loc pending or --gdwarf2 it
// ends before the call.
extern bool dwarf_line_loc_seen;
void dwarf_line_note_row(frag* f, uint32_t offset);
inline void dwarf_line_note_insn_at(frag* f, uint32_t offset) {
  if (dwarf_line_loc_seen || opts.debug_format == debug_format_dwarf2) dwarf_line_note_row(f, offset);
}

// Relaxation of frag_dwarf_line fragments.
int dwarf_line_estimate_frag(frag* f);
int dwarf_line_relax_frag(frag* f);
void dwarf2dbg_convert_frag(frag* f);

// End of input: writes the sections (before the object is laid out).
void dwarf_line_finish();

// Largest file number .file accepts.
constexpr long dwarf_line_max_file_number = 65535;

}  // namespace kymat
